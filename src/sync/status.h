// The records the engine reports: the status (answer of the commands and payload of `sync:status`) and
// the activity (payload of `sync:activity`), written as JSON with their keys in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelto::sync {

struct SyncStatus {
  bool running = false;
  std::string folder;
  std::optional<std::string> last_push_at;
  std::optional<std::string> last_pull_at;
  std::uint64_t queue_size = 0;  // the engine does not measure its queue
  std::optional<std::string> error;
};

struct SyncActivity {
  std::string kind;  // "push", "pull", "conflict" or "delete"
  std::string path;  // display text of the local path
  std::optional<std::string> message;
  std::string at;  // time text
};

std::string to_json(const SyncStatus& status);
std::string to_json(const SyncActivity& activity);
// A text as a JSON string: the payload of `sync:error`.
std::string to_json(std::string_view text);

}  // namespace quelto::sync
