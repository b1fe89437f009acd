/*
 * Lays environment variables over the struct's default limits. Lookups treat unset and blank
 * alike, so both keep the default, while a malformed value throws an error naming its variable.
 * The answer folder is settled last: one named by a variable must pass the probe, whereas the
 * default folders are probed in turn and may all fail, leaving the folder empty and the reasons
 * recorded.
 */
#include "ostrel/rpc/http_limits.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/rpc/answer_file.hpp"

namespace ostrel::rpc {

namespace {

// The view points into the environment's own storage, so use or copy it before the environment
// changes.
std::string_view setting(const char* name) {
  const char* value = std::getenv(name);
  return trim(value ? value : "", " \t");
}

constexpr const char* kTmpDirVariable = "TMPDIR";

ValueError bad_setting(const char* name, std::string_view value, const char* what) {
  return ValueError(std::string("invalid ") + name + ": " + quote(value) + " is not " + what);
}

// A positive number of bytes into bytes, when the variable is set and not blank.
void read_bytes(const char* name, uint64_t& bytes) {
  std::string_view s = setting(name);
  if (s.empty()) return;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Comparing end with the end of the text refuses trailing characters: "10MB" parses as 10 but
  // stops at "M".
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) {
    throw bad_setting(name, s, "a positive number of bytes");
  }
  bytes = n;
}

}  // namespace

HttpLimits HttpLimits::from_environment() {
  HttpLimits limits;
  if (std::string_view s = setting(kRequestDeadlineVariable); !s.empty()) {
    double seconds = 0;
    // from_chars also accepts "nan"; the negated range test below refuses it, since NaN fails both
    // comparisons.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
    // At least a millisecond, at most a day.
    if (ec != std::errc() || end != s.data() + s.size() || !(seconds >= 0.001 && seconds <= 86400)) {
      throw bad_setting(kRequestDeadlineVariable, s, "a number of seconds from 0.001 to 86400");
    }
    // Rounds to the nearest millisecond, so 0.0016 becomes 2.
    limits.request_deadline = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  read_bytes(kBodyBudgetVariable, limits.body_budget);
  read_bytes(kAnswerBudgetVariable, limits.answer_budget);
  read_bytes(kAnswerDiskBudgetVariable, limits.answer_disk_budget);
  const char* named_by = kAnswerDiskDirVariable;
  if (std::string_view dir = setting(kAnswerDiskDirVariable); !dir.empty()) {
    limits.answer_disk_dir = dir;
  } else if (std::string_view tmp = setting(kTmpDirVariable); !tmp.empty()) {
    limits.answer_disk_dir = tmp;
    named_by = kTmpDirVariable;
  } else {
    // A server that no setting pointed anywhere starts, with or without a folder.
    limits.answer_disk_dir = first_answer_folder(kDefaultAnswerDirs, limits.why_no_answer_disk_dir);
    // Skips the probe below, which would throw for an empty folder or repeat one already passed.
    return limits;
  }
  if (std::string why = AnswerFile::unusable(limits.answer_disk_dir); !why.empty()) {
    std::string what = "a folder that can hold answers past the answer budget (" + why + ")";
    if (named_by != kAnswerDiskDirVariable) what += std::string("; ") + kAnswerDiskDirVariable + " can name another";
    throw bad_setting(named_by, limits.answer_disk_dir, what.c_str());
  }
  return limits;
}

std::string first_answer_folder(std::span<const char* const> dirs, std::string& why) {
  why.clear();
  for (const char* dir : dirs) {
    std::string unusable = AnswerFile::unusable(dir);
    if (unusable.empty()) {
      // Drops the reasons of folders that failed earlier in the list.
      why.clear();
      return dir;
    }
    why += (why.empty() ? "" : " and ") + quote(dir) + " (" + unusable + ")";
  }
  return "";
}

}  // namespace ostrel::rpc
