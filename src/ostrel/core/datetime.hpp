// Local wall-clock date-times and durations, to the microsecond.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/core/value.hpp"

namespace ostrel {

struct CivilTime {
  int year, month, day, hour, minute, second, microsecond;
};

// The current local date and time with its microseconds.
DateTime now_local();
DateTime make_datetime(const CivilTime& c);
CivilTime civil(DateTime t);
// The same moment with the microseconds set to 0.
DateTime truncate_to_second(DateTime t);

inline Duration operator-(DateTime a, DateTime b) { return Duration{a.us - b.us}; }

// strftime-style formatting of %Y %m %d %H %M %S %f and %%; other characters stand as they are.
std::string format_datetime(DateTime t, std::string_view format);
// "YYYY-MM-DD HH:MM:SS" with ".ffffff" when the microseconds are not 0.
std::string datetime_text(DateTime t);
std::string datetime_repr(DateTime t);
// "[D day[s], ]H:MM:SS[.ffffff]", days negative for negative durations.
std::string duration_text(Duration d);
std::string duration_repr(Duration d);

}  // namespace ostrel
