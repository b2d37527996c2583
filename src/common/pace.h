// The minimum pace that keeps a trickling peer from holding a request, and the texts that name
// the limits in errors. Shared by the engine's client and the page's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quelto {

// "30 s", or "1500 ms" for a time that is no whole number of seconds.
inline std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// "64 MiB", or "1000 bytes" for a size that is no whole number of MiB.
inline std::string size_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A request is too slow once a whole window of `window` has moved fewer than `min_rate` bytes a
// second, up and down together.
class MinimumPace {
 public:
  using Clock = std::chrono::steady_clock;

  MinimumPace(std::uint64_t min_rate, std::chrono::milliseconds window)
      : min_rate_(min_rate), window_(window) {}

  // Given the bytes moved so far, answers why the request must end, or nothing.
  std::optional<std::string> check(Clock::time_point now, std::int64_t moved) {
    // A followed redirect counts its bytes afresh.
    if (moved < window_bytes_) window_bytes_ = 0;
    const auto elapsed = now - window_start_;
    if (elapsed < window_) return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (static_cast<double>(moved - window_bytes_) < static_cast<double>(min_rate_) * seconds) {
      return "slower than " + std::to_string(min_rate_) + " bytes a second for " + duration_text(window_);
    }
    window_start_ = now;
    window_bytes_ = moved;
    return std::nullopt;
  }

 private:
  std::uint64_t min_rate_;
  std::chrono::milliseconds window_;
  Clock::time_point window_start_ = Clock::now();
  std::int64_t window_bytes_ = 0;
};

}  // namespace quelto
