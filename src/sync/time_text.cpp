/*
 * Writes nanosecond time points as RFC 3339 text in UTC, and compares two time texts by the
 * instant they name. The comparison uses a small cursor parser. digits and take each read at a
 * shared position and advance it, and instant chains them field by field, failing as soon as a
 * piece is missing or out of range.
 */
#include "sync/time_text.h"

#include <cstdio>
#include <optional>

namespace quelto::sync {

namespace {

using Nanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Checking the length first keeps the loop from reading past the end. A non-digit found midway
  // leaves at moved, but every caller gives up on failure.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

bool take(std::string_view text, std::size_t& at, std::string_view any_of) {
  if (at >= text.size() || any_of.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

// An RFC 3339 date-time: date, "T", time, an optional fraction (digits past the ninth are ignored) and
// "Z" or a numeric offset.
std::optional<Nanoseconds> instant(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto y = digits(text, at, 4);
  if (!y || !take(text, at, "-")) return std::nullopt;
  const auto mo = digits(text, at, 2);
  if (!mo || !take(text, at, "-")) return std::nullopt;
  const auto d = digits(text, at, 2);
  if (!d || !take(text, at, "Tt")) return std::nullopt;
  const auto h = digits(text, at, 2);
  if (!h || !take(text, at, ":")) return std::nullopt;
  const auto mi = digits(text, at, 2);
  if (!mi || !take(text, at, ":")) return std::nullopt;
  const auto s = digits(text, at, 2);
  if (!s) return std::nullopt;
  // date.ok() refuses days a month does not have, such as day 31 of a 30-day month.
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // A leap second (60) is allowed by the format and read as the next second.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  Nanoseconds moment = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);

  if (take(text, at, ".")) {
    const std::size_t first = at;
    long long fraction = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // Only the first nine digits count. The loop still runs over the rest, so at ends past them
      // all.
      if (at - first < 9) fraction = fraction * 10 + (text[at] - '0');
    }
    if (at == first) return std::nullopt;
    // Scales a short fraction up to nanoseconds. For example, ".5" reads 5 after one digit and is
    // multiplied by ten eight times, giving 500000000.
    for (std::size_t n = at - first; n < 9; ++n) fraction *= 10;
    moment += nanoseconds(fraction);
  }

  if (take(text, at, "Zz")) return at == text.size() ? std::optional(moment) : std::nullopt;
  // The sign is read before take moves past it. A time east of UTC is ahead, so its offset is
  // subtracted: 12:00:00+02:00 becomes 10:00:00 UTC.
  const bool ahead = at < text.size() && text[at] == '+';
  if (!take(text, at, "+-")) return std::nullopt;
  const auto oh = digits(text, at, 2);
  if (!oh || !take(text, at, ":")) return std::nullopt;
  const auto om = digits(text, at, 2);
  if (!om || *oh > 23 || *om > 59 || at != text.size()) return std::nullopt;
  const auto offset = hours(*oh) + minutes(*om);
  return ahead ? moment - offset : moment + offset;
}

}  // namespace

bool same_instant(std::string_view a, std::string_view b) {
  // Equal texts match even when neither parses. Otherwise both must parse to the same instant.
  if (a == b) return true;
  const auto first = instant(a);
  const auto second = instant(b);
  return first && second && *first == *second;
}

std::string time_text(std::chrono::sys_time<std::chrono::nanoseconds> moment) {
  using namespace std::chrono;
  // floor rounds down, so a moment before 1970 still lands on the start of its own day and the
  // time of day stays non-negative.
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};

  // Nanosecond time points span the years 1677 to 2262, so the year always has four digits.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string text = buffer;

  const long long nanos = time.subseconds().count();
  if (nanos != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing. For example, 2000 ns gives
    // ".000002" and 1500 ns gives ".000001500".
    if (nanos % 1'000'000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
    }
    text += buffer;
  }
  return text + "+00:00";
}

}  // namespace quelto::sync
