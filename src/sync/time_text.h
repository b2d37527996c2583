// The engine's time texts (activity `at`, `last_push_at`, `last_pull_at`): RFC 3339 in UTC with the
// offset written "+00:00", and a fraction of 3, 6 or 9 digits only as the nanoseconds require.
#pragma once

#include <chrono>
#include <string>

namespace quelto::sync {

std::string time_text(std::chrono::sys_time<std::chrono::nanoseconds> moment);

}  // namespace quelto::sync
