#include "ostrel/rpc/http_limits.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::rpc {

namespace {

std::string_view setting(const char* name) {
  const char* value = std::getenv(name);
  return trim(value ? value : "", " \t");
}

ValueError bad_setting(const char* name, std::string_view value, const char* what) {
  return ValueError(std::string("invalid ") + name + ": " + quote(value) + " is not " + what);
}

}  // namespace

HttpLimits HttpLimits::from_environment() {
  HttpLimits limits;
  if (std::string_view s = setting(kRequestDeadlineVariable); !s.empty()) {
    double seconds = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
    // At least a millisecond, at most a day.
    if (ec != std::errc() || end != s.data() + s.size() || !(seconds >= 0.001 && seconds <= 86400)) {
      throw bad_setting(kRequestDeadlineVariable, s, "a number of seconds from 0.001 to 86400");
    }
    limits.request_deadline = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  if (std::string_view s = setting(kBodyBudgetVariable); !s.empty()) {
    uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), bytes);
    if (ec != std::errc() || end != s.data() + s.size() || bytes == 0) {
      throw bad_setting(kBodyBudgetVariable, s, "a positive number of bytes");
    }
    limits.body_budget = bytes;
  }
  return limits;
}

}  // namespace ostrel::rpc
