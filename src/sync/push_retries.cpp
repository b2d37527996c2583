#include "sync/push_retries.h"

#include <algorithm>
#include <charconv>

#include "sync/state_db.h"

namespace quelto::sync {

namespace {

// What a service answers when it is in trouble, or when it asks to be asked again later.
bool passing_status(int code) { return code >= 500 || code == 408 || code == 429; }

}  // namespace

bool push_failure_can_pass(std::string_view error) {
  // The push took the download's road for the service's file of the name: its failure decides.
  constexpr std::string_view kNamesake = "remote file of this name: ";
  if (error.starts_with(kNamesake)) return push_failure_can_pass(error.substr(kNamesake.size()));
  if (is_unreadable_state(error)) return true;
  // A row the file refuses is refused again; one it could not take (locked, full) is kept in memory
  // meanwhile, and the next try finds it there.
  if (error.starts_with("sqlite upsert: ") || error.starts_with("sqlite: ")) {
    return error.find("constraint failed") == std::string_view::npos;
  }
  // An answer cut for its size is cut again.
  if (error.find(": larger than ") != std::string_view::npos) return false;
  // A request's failure: "[what ]http: …" (no answer), "[what ]json: …" or "dl body: …" (an answer cut
  // short, or one that cannot be read), "what <status> …". Anything else is the push's own refusal or the
  // file's ("name: …", "read: …", "write: …").
  std::string_view word = error.substr(0, error.find(' '));
  std::string_view rest = error;
  if (!word.ends_with(':') && word.size() < error.size()) {
    rest = error.substr(word.size() + 1);
    word = rest.substr(0, rest.find(' '));
    int code = 0;
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), code);
    if (word.size() == 3 && failure == std::errc() && end == word.data() + word.size())
      return passing_status(code);
  }
  if (word == "http:") return true;
  if (word == "json:" || word == "body:") return rest.find("error decoding") == std::string_view::npos;
  return false;
}

bool PushRetries::failed(const std::filesystem::path& path, const std::string& error, Clock::time_point now) {
  auto [it, added] = kept_.try_emplace(path.native(), Kept{path, now, first_, {}});
  Kept& kept = it->second;
  if (!added) {
    by_due_.erase({kept.due, it->first});
    kept.pause = std::min(kept.pause * 2, longest_);
  }
  kept.due = now + kept.pause;
  by_due_.emplace(kept.due, it->first);
  return kept.reported.insert(error).second;
}

void PushRetries::forget(const std::filesystem::path& path) {
  const auto it = kept_.find(path.native());
  if (it == kept_.end()) return;
  by_due_.erase({it->second.due, it->first});
  kept_.erase(it);
}

std::optional<PushRetries::Clock::time_point> PushRetries::next_due() const {
  if (by_due_.empty()) return std::nullopt;
  return by_due_.begin()->first;
}

std::optional<std::filesystem::path> PushRetries::due(Clock::time_point now) const {
  if (by_due_.empty() || by_due_.begin()->first > now) return std::nullopt;
  return kept_.at(by_due_.begin()->second).path;
}

}  // namespace quelto::sync
