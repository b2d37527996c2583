// The engine's time texts (activity `at`, `last_push_at`, `last_pull_at`): RFC 3339 in UTC with the
// offset written "+00:00", and a fraction of 3, 6 or 9 digits only as the nanoseconds require.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quelto::sync {

std::string time_text(std::chrono::sys_time<std::chrono::nanoseconds> moment);

// Whether two change times of the service name one instant: "2024-05-01T10:00:00Z",
// "2024-05-01T10:00:00.000+00:00" and "2024-05-01T12:00:00+02:00" do. The service may spell one time
// differently in two answers, and only a new instant means that an item moved on. Texts that are not
// RFC 3339 times are the same only when they are equal.
bool same_instant(std::string_view a, std::string_view b);

}  // namespace quelto::sync
