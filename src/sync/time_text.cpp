#include "sync/time_text.h"

#include <cstdio>

namespace quelto::sync {

std::string time_text(std::chrono::sys_time<std::chrono::nanoseconds> moment) {
  using namespace std::chrono;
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
