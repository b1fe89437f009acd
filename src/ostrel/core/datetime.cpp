/*
 * Converts between calendar fields and one signed count of microseconds, and renders such counts
 * as text. The count runs from 1970-01-01 00:00 on the local clock, not in UTC, so a difference
 * taken across a change of the zone's offset includes that change. Every split into days and a
 * rest rounds down, which keeps the rest from 0 to just under a day even for negative counts; the
 * formatting functions rely on this.
 */
#include "ostrel/core/datetime.hpp"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace ostrel {

namespace {
constexpr int64_t kUsPerSecond = 1'000'000;
constexpr int64_t kUsPerDay = 86'400 * kUsPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year: 2024-02-29
  // belongs to 2023.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Taking off 399 first makes the division round down for
  // negative years: -1 falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year, with March 1 as 0. For 2024-02-29 the month term is (153 * 11
  // + 2) / 5 = 337, and 337 + 29 - 1 = 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. The example ends as 5 * 146097 +
  // 8765 - 719468 = 19782.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far are taken out before dividing by 365. On an era's last day,
  // 146096, this gives 145999 / 365 = 399; dividing directly would give 400, a year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the (m <= 2) below adds it.
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// C++ division rounds toward zero, so a negative inexact quotient is lowered by one: -1 over 86400
// gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

DateTime now_local() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The local time of the current second, converted once per second (and thread): the zone's
  // offset changes only on a whole second.
  thread_local time_t second = -1;
  thread_local int64_t second_us = 0;
  if (tv.tv_sec != second) {
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    // tm counts years from 1900 and months from 0. The microseconds stay out of the kept value and
    // are added on return.
    second_us = make_datetime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0}).us;
    second = tv.tv_sec;
  }
  return DateTime{second_us + tv.tv_usec};
}

// Nothing is range-checked. Times past their limit carry over, so 23:59:60 becomes the next day's
// midnight, but the month must be 1 to 12.
DateTime make_datetime(const CivilTime& c) {
  int64_t days = days_from_civil(c.year, c.month, c.day);
  int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return DateTime{secs * kUsPerSecond + c.microsecond};
}

// One microsecond before the epoch, -1, splits into day -1 and a rest of 86399999999, giving
// 1969-12-31 23:59:59.999999.
CivilTime civil(DateTime t) {
  int64_t days = floor_div(t.us, kUsPerDay);
  int64_t rest = t.us - days * kUsPerDay;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  int64_t secs = rest / kUsPerSecond;
  c.microsecond = static_cast<int>(rest % kUsPerSecond);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

DateTime truncate_to_second(DateTime t) {
  return DateTime{floor_div(t.us, kUsPerSecond) * kUsPerSecond};
}

std::string format_datetime(DateTime t, std::string_view format) {
  CivilTime c = civil(t);
  std::string out;
  char buf[16];
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign that ends the format has no letter to read and is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'Y': std::snprintf(buf, sizeof buf, "%04d", c.year); break;
      case 'm': std::snprintf(buf, sizeof buf, "%02d", c.month); break;
      case 'd': std::snprintf(buf, sizeof buf, "%02d", c.day); break;
      case 'H': std::snprintf(buf, sizeof buf, "%02d", c.hour); break;
      case 'M': std::snprintf(buf, sizeof buf, "%02d", c.minute); break;
      case 'S': std::snprintf(buf, sizeof buf, "%02d", c.second); break;
      case 'f': std::snprintf(buf, sizeof buf, "%06d", c.microsecond); break;
      case '%': std::snprintf(buf, sizeof buf, "%%"); break;
      // An unsupported letter keeps its percent sign, so "%j" comes out as "%j".
      default: std::snprintf(buf, sizeof buf, "%%%c", format[i]); break;
    }
    out += buf;
  }
  return out;
}

std::string datetime_text(DateTime t) {
  std::string out = format_datetime(t, "%Y-%m-%d %H:%M:%S");
  if (civil(t).microsecond != 0) out += format_datetime(t, ".%f");
  return out;
}

std::string datetime_repr(DateTime t) {
  CivilTime c = civil(t);
  std::string out = "datetime.datetime(" + std::to_string(c.year) + ", " + std::to_string(c.month) +
                    ", " + std::to_string(c.day) + ", " + std::to_string(c.hour) + ", " +
                    std::to_string(c.minute);
  // The arguments are positional, so a zero second must still be written when microseconds follow:
  // 12:30:00.000005 ends in "12, 30, 0, 5)".
  if (c.second || c.microsecond) out += ", " + std::to_string(c.second);
  if (c.microsecond) out += ", " + std::to_string(c.microsecond);
  return out + ")";
}

// Only the days carry the sign: minus one second is day -1 plus 86399 seconds, shown as "-1 day,
// 23:59:59".
std::string duration_text(Duration d) {
  int64_t days = floor_div(d.us, kUsPerDay);
  int64_t rest = d.us - days * kUsPerDay;
  int64_t secs = rest / kUsPerSecond;
  int64_t us = rest % kUsPerSecond;
  std::string out;
  if (days != 0) out = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  out += buf;
  if (us) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(us));
    out += buf;
  }
  return out;
}

std::string duration_repr(Duration d) {
  int64_t days = floor_div(d.us, kUsPerDay);
  int64_t rest = d.us - days * kUsPerDay;
  std::string out = "datetime.timedelta(";
  std::string sep;
  // The comma operator puts both assignments under the if, so sep stays empty until a part has
  // been written.
  if (days) out += "days=" + std::to_string(days), sep = ", ";
  if (rest / kUsPerSecond) out += sep + "seconds=" + std::to_string(rest / kUsPerSecond), sep = ", ";
  if (rest % kUsPerSecond) out += sep + "microseconds=" + std::to_string(rest % kUsPerSecond);
  if (d.us == 0) out += "0";
  return out + ")";
}

}  // namespace ostrel
