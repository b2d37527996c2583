// The dispatcher of the four native commands the interface calls by name.
#pragma once

#include <optional>
#include <string_view>

#include "shell/app.h"

namespace quelto::app {

enum class Command { kStatus, kStart, kStop, kDefaultFolder };

// The command a name stands for: exact bytes, nothing trimmed or folded.
std::optional<Command> match_command(std::string_view name);

// Answers the call and returns true for the four commands; returns false (unanswered) otherwise.
bool handle_command(shell::CommandCall& call);

}  // namespace quelto::app
