/*
 * Turns the engine's status and activity records, and a bare error text, into single-line JSON
 * strings. Keys come out in the order they are assigned, and an absent optional text is written as
 * null rather than left out.
 */
#include "sync/status.h"

#include <nlohmann/json.hpp>

namespace quelto::sync {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Texts may carry operating-system messages; replacing invalid bytes keeps writing from failing.
std::string dump(const ordered_json& record) {
  // Indent -1 gives the compact one-line form, and false keeps non-ASCII characters as they are
  // instead of escaping them.
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const SyncStatus& status) {
  ordered_json record;
  record["running"] = status.running;
  record["folder"] = status.folder;
  record["last_push_at"] = text_or_null(status.last_push_at);
  record["last_pull_at"] = text_or_null(status.last_pull_at);
  record["queue_size"] = status.queue_size;
  record["error"] = text_or_null(status.error);
  return dump(record);
}

std::string to_json(const SyncActivity& activity) {
  ordered_json record;
  record["kind"] = activity.kind;
  record["path"] = activity.path;
  record["message"] = text_or_null(activity.message);
  record["at"] = activity.at;
  return dump(record);
}

std::string to_json(std::string_view text) { return dump(ordered_json(text)); }

}  // namespace quelto::sync
