/*
 * Builds the report by appending to one string, from the suites down to the cases and their text
 * elements. Attribute values and element texts go through append_xml_escaped, each with its own
 * mode, while tag and attribute names are written raw and so must be valid XML names. Times stay
 * whole microseconds until seconds_text prints them, so a suite's time is the exact sum of its
 * cases' times.
 */
#include "ostrel/core/junit_writer.hpp"

#include <cmath>
#include <cstdio>

#include "ostrel/core/xml_printer.hpp"

namespace ostrel::junit {

namespace {

// Seconds with six decimals, exact to the microsecond.
std::string seconds_text(long long us) {
  // Negated as unsigned, because the lowest long long has no positive counterpart. For -1500000
  // the magnitude is 1500000, which prints as -1.500000; the sign is written apart so that -0.5 s
  // keeps it.
  const unsigned long long magnitude = us < 0 ? 0ULL - static_cast<unsigned long long>(us) : us;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%06llu", us < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
  return buf;
}

void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_xml_escaped(out, value, XmlEscape::Attr);
  out += '"';
}

// <name>text</name>, or <name/> for an empty text, at the given indent.
void text_element(std::string& out, std::string_view indent, std::string_view name, std::string_view text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> attrs = {}) {
  out += indent;
  out += '<';
  out += name;
  for (const auto& [k, v] : attrs) attr(out, k, v);
  if (text.empty()) {
    out += "/>\n";
    return;
  }
  out += '>';
  append_xml_escaped(out, text, XmlEscape::ReportText);
  out += "</";
  out += name;
  out += ">\n";
}

// The element name for the case's entry; nullptr for Passed tells write_case to write none.
const char* entry_tag(TestCase::Outcome outcome) {
  switch (outcome) {
    case TestCase::Outcome::Failure: return "failure";
    case TestCase::Outcome::Error: return "error";
    case TestCase::Outcome::Skipped: return "skipped";
    case TestCase::Outcome::Passed: break;
  }
  return nullptr;
}

void write_case(std::string& out, const TestCase& c) {
  out += "    <testcase";
  attr(out, "name", c.name());
  if (c.classname()) attr(out, "classname", *c.classname());
  attr(out, "time", seconds_text(c.elapsed_us()));
  out += ">\n";
  if (const char* tag = entry_tag(c.outcome())) {
    // The tag doubles as the type attribute. An entry without output still keeps its message, as
    // the attributes come before the self-closing end.
    text_element(out, "      ", tag, c.entry().output, {{"message", c.entry().message}, {"type", tag}});
  }
  // Both stream elements are written even when empty, then as <system-out/> and <system-err/>.
  text_element(out, "      ", "system-out", c.stdout_text());
  text_element(out, "      ", "system-err", c.stderr_text());
  out += "    </testcase>\n";
}

void write_suite(std::string& out, const TestSuite& suite) {
  // Totals come first, since they are attributes of the opening tag and the cases follow it.
  long long failures = 0, errors = 0, skipped = 0, us = 0;
  for (const TestCase& c : suite.test_cases) {
    failures += c.outcome() == TestCase::Outcome::Failure;
    errors += c.outcome() == TestCase::Outcome::Error;
    skipped += c.outcome() == TestCase::Outcome::Skipped;
    us += c.elapsed_us();
  }
  out += "  <testsuite";
  attr(out, "name", suite.name);
  attr(out, "tests", std::to_string(suite.test_cases.size()));
  attr(out, "failures", std::to_string(failures));
  attr(out, "errors", std::to_string(errors));
  attr(out, "skipped", std::to_string(skipped));
  attr(out, "time", seconds_text(us));
  if (suite.test_cases.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const TestCase& c : suite.test_cases) write_case(out, c);
  out += "  </testsuite>\n";
}

}  // namespace

// Rounds to the nearest microsecond: 1.2345678 s becomes 1234568.
TestCase::TestCase(std::string name, std::optional<std::string> classname, double elapsed_sec,
                   std::string stdout_text, std::string stderr_text)
    : name_(std::move(name)),
      classname_(std::move(classname)),
      elapsed_us_(std::llround(elapsed_sec * 1e6)),
      stdout_(std::move(stdout_text)),
      stderr_(std::move(stderr_text)) {}

// Moves out of both strings, which are the by-value parameters of the add functions, so no
// caller's string is emptied.
void TestCase::set(Outcome outcome, std::string& message, std::string& output) {
  outcome_ = outcome;
  entry_ = Entry{std::move(message), std::move(output)};
}

// encoding is only named in the declaration; the texts are not converted to it, so it must match
// the bytes that they hold.
std::string to_xml_report_string(const std::vector<TestSuite>& suites, std::string_view encoding) {
  std::string out = "<?xml version=\"1.0\" encoding=\"";
  append_xml_escaped(out, encoding, XmlEscape::Attr);
  out += "\"?>\n";
  if (suites.empty()) return out + "<testsuites/>\n";
  out += "<testsuites>\n";
  for (const TestSuite& suite : suites) write_suite(out, suite);
  out += "</testsuites>\n";
  return out;
}

}  // namespace ostrel::junit
