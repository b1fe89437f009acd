// The result objects of the framework's results package: Passed, Failed, Errored,
// Aborted, Blocked and Skipped. Results combine with += into the worse of the two, by
// the one order of severity below. Plain values; copy freely.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::results {

class TestResult {
 public:
  // Order of severity, mildest first. This order alone decides how results combine.
  enum class Severity : uint8_t { Passed, Skipped, Blocked, Failed, Errored, Aborted };

  constexpr explicit TestResult(Severity severity) : severity_(severity) {}

  // Keeps the worse of this result and other.
  constexpr TestResult& operator+=(TestResult other) {
    if (other.severity_ > severity_) severity_ = other.severity_;
    return *this;
  }
  friend constexpr TestResult operator+(TestResult a, TestResult b) { return a += b; }
  friend constexpr bool operator==(TestResult, TestResult) = default;

  constexpr Severity severity() const { return severity_; }
  // The result word: "passed", "skipped", "blocked", "failed", "errored" or "aborted".
  constexpr std::string_view str() const {
    switch (severity_) {
      case Severity::Passed: return "passed";
      case Severity::Skipped: return "skipped";
      case Severity::Blocked: return "blocked";
      case Severity::Failed: return "failed";
      case Severity::Errored: return "errored";
      case Severity::Aborted: return "aborted";
    }
    return "";
  }

 private:
  Severity severity_;
};

inline constexpr TestResult Passed{TestResult::Severity::Passed};
inline constexpr TestResult Skipped{TestResult::Severity::Skipped};
inline constexpr TestResult Blocked{TestResult::Severity::Blocked};
inline constexpr TestResult Failed{TestResult::Severity::Failed};
inline constexpr TestResult Errored{TestResult::Severity::Errored};
inline constexpr TestResult Aborted{TestResult::Severity::Aborted};

}  // namespace ostrel::results
