// The pushes the watch loop tries again. A push that failed for a reason that can pass (the service did
// not answer or answered that it is in trouble, a listing failed, the state file could not be read or
// written) is kept and tried again after a pause that grows with each failure in a row, from a first
// short one up to a longest; one that cannot pass by waiting (a name that is not UTF-8, a file that
// cannot be read, an answer refused for its size, a request the service refuses) is left. Each path is
// reported once for each cause, however many tries it fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quelto::sync {

// Whether a push that failed with `error` can go through once some time has passed.
bool push_failure_can_pass(std::string_view error);

class PushRetries {
 public:
  using Clock = std::chrono::steady_clock;

  PushRetries(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest) {}

  // A push of `path` failed with `error`, which can pass: it is tried again after the next pause. True
  // when the path has not failed with this error since it was kept: the failure is to be reported.
  bool failed(const std::filesystem::path& path, const std::string& error, Clock::time_point now);
  // The path went through, or failed for good: nothing more is tried for it.
  void forget(const std::filesystem::path& path);

  // When the first kept path is due; none when none is kept.
  std::optional<Clock::time_point> next_due() const;
  // A kept path whose pause is over by `now`, the one due first; it stays kept until failed() or forget().
  std::optional<std::filesystem::path> due(Clock::time_point now) const;

 private:
  struct Kept {
    std::filesystem::path path;
    Clock::time_point due;
    std::chrono::milliseconds pause;
    std::set<std::string> reported;
  };

  const std::chrono::milliseconds first_, longest_;
  std::map<std::string, Kept> kept_;  // by the path's bytes
  // The same paths in the order they are due, so the loop's look at it costs nothing much.
  std::set<std::pair<Clock::time_point, std::string>> by_due_;
};

}  // namespace quelto::sync
