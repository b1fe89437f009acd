// A writer of JUnit XML reports: suites of test cases, each case with its elapsed time, its
// standard output and error texts and at most one failure, error or skipped entry. It
// knows nothing of the report tree; the caller fills the suites. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::junit {

// What a failure, error or skipped entry carries.
struct Entry {
  std::string message;
  std::string output;
};

class TestCase {
 public:
  enum class Outcome { Passed, Failure, Error, Skipped };

  // classname nullopt writes no classname attribute.
  TestCase(std::string name, std::optional<std::string> classname, double elapsed_sec, std::string stdout_text,
           std::string stderr_text);

  // Each sets the case's one entry, replacing an earlier one.
  void add_failure_info(std::string message, std::string output) { set(Outcome::Failure, message, output); }
  void add_error_info(std::string message, std::string output) { set(Outcome::Error, message, output); }
  void add_skipped_info(std::string message, std::string output) { set(Outcome::Skipped, message, output); }

  const std::string& name() const { return name_; }
  const std::optional<std::string>& classname() const { return classname_; }
  // The elapsed time to the microsecond.
  long long elapsed_us() const { return elapsed_us_; }
  const std::string& stdout_text() const { return stdout_; }
  const std::string& stderr_text() const { return stderr_; }
  Outcome outcome() const { return outcome_; }
  // The entry; meaningful unless the outcome is Passed.
  const Entry& entry() const { return entry_; }

 private:
  void set(Outcome outcome, std::string& message, std::string& output);

  std::string name_;
  std::optional<std::string> classname_;
  long long elapsed_us_;
  std::string stdout_;
  std::string stderr_;
  Outcome outcome_ = Outcome::Passed;
  Entry entry_;
};

struct TestSuite {
  std::string name;
  std::vector<TestCase> test_cases;
};

// The whole document: the declaration naming encoding, then <testsuites> with one
// <testsuite name tests failures errors skipped time> per suite, in order, each case as
// <testcase name [classname] time> holding its entry, <system-out> and <system-err>.
// A suite's counts and time are those of its cases. Times are seconds with six decimals.
std::string to_xml_report_string(const std::vector<TestSuite>& suites, std::string_view encoding = "UTF-8");

}  // namespace ostrel::junit
