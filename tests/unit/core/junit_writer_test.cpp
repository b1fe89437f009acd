#include "ostrel/core/junit_writer.hpp"

#include <gtest/gtest.h>

namespace ostrel::junit {
namespace {

TEST(JunitWriter, SuitesCasesEntriesAndTheirCounts) {
  TestCase passed("p\"1\"\n", std::nullopt, 0.5, "out <1>", "");
  TestCase failed("f", std::string("k"), 1.25, "", "err");
  failed.add_failure_info("Test failed", "see & read");
  TestCase errored("e", std::nullopt, -0.000001, "", "");
  errored.add_skipped_info("replaced", "x");
  errored.add_error_info("Test errored", "");
  TestCase skipped("s", std::nullopt, 2.0000004, "", "");
  skipped.add_skipped_info("Test skipped", "why\tnot");
  std::vector<TestSuite> suites{{"one", {passed, failed}}, {"two", {errored, skipped}}, {"three", {}}};
  EXPECT_EQ(to_xml_report_string(suites),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites>\n"
            "  <testsuite name=\"one\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"1.750000\">\n"
            "    <testcase name=\"p&quot;1&quot;&#10;\" time=\"0.500000\">\n"
            "      <system-out>out &lt;1&gt;</system-out>\n"
            "      <system-err/>\n"
            "    </testcase>\n"
            "    <testcase name=\"f\" classname=\"k\" time=\"1.250000\">\n"
            "      <failure message=\"Test failed\" type=\"failure\">see &amp; read</failure>\n"
            "      <system-out/>\n"
            "      <system-err>err</system-err>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"two\" tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"1\" time=\"1.999999\">\n"
            "    <testcase name=\"e\" time=\"-0.000001\">\n"
            "      <error message=\"Test errored\" type=\"error\"/>\n"
            "      <system-out/>\n"
            "      <system-err/>\n"
            "    </testcase>\n"
            "    <testcase name=\"s\" time=\"2.000000\">\n"
            "      <skipped message=\"Test skipped\" type=\"skipped\">why\tnot</skipped>\n"
            "      <system-out/>\n"
            "      <system-err/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"three\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000000\"/>\n"
            "</testsuites>\n");
  EXPECT_EQ(to_xml_report_string({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites/>\n");
}

}  // namespace
}  // namespace ostrel::junit
