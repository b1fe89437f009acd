// The log page's markup of a job that holds what a page can show (two parts of a script, every
// kind of log text, versions, missing results, empty scripts), against the golden file beside
// this source, under a small template that frames the scripts with the suite's values.
// OSTREL_UPDATE_GOLDEN=1 rewrites the golden file instead; read the difference before
// committing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ostrel/logview/log_pages.hpp"
#include "ostrel/logview/page_template.hpp"
#include "report_job_fixture.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class LogPageGoldenTest : public testing::ReportJobTest {
 protected:
  void TearDown() override {
    ::unsetenv("OSTREL_LOGVIEW_TEMPLATES");
    ReportJobTest::TearDown();
  }

  void write_log(std::string_view bytes) const {
    FILE* f = std::fopen(log_.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void section(const char* id, std::string_view log, const char* result) {
    open_section(id);
    write_log(log);
    s().stop_scriptsection(result ? req("2", this->result(result)) : req("2"));
  }

  void job() {
    const fs::path templates = dir_ / "templates";
    fs::create_directories(templates);
    std::ofstream(templates / kLogViewTemplate) << "{{overall_result}} {{date}} {{runtime}}\n{{{testscripts}}}"
                                                   "{{total_pass}}/{{total_fail}} {{end_time}}\n";
    ::setenv("OSTREL_LOGVIEW_TEMPLATES", templates.c_str(), 1);

    open_job("golden");
    TestScript& script = open_script("task-1");
    script.initinfo().script().set("name", "login <&> \"one\".py");
    open_common("setup");
    s().start_sharedsubsection(req("2", {{"name", "connect\tnow"}, {"logfilepath", log_}}));
    write_log("\nafter a blank line\r\nCRLF\rlone CR\r");
    s().stop_sharedsubsection(req("2", result("passed")));
    s().stop_commonsetup(req("2", result("passed")));

    std::string tall;
    for (int i = 0; i < 45; ++i) tall += "line " + std::to_string(i) + "\n";
    open_testcase("T1", {{"name", "Login"}, {"swversion", "1.2"}, {"hwversion", "none"}, {"fwversion", ""},
                         {"tstversion", "t\x1b" "9"}});
    section("setup", "<b>bold</b> & \"quoted\" 'single'\n\ttab\x1b[0m\x7f\n", "FAILED");
    section("test", "\xc2\x85 \xef\xbf\xbe \xef\xb7\x90 \xff\xfe \xe2\x82 \xf0\x9f\x98\x80 \xed\xa0\x80 \xe2\x80\xa8\n",
            nullptr);
    section("tall", tall, "passed");
    s().stop_testcase(req("2", result("failed")));
    for (int i = 2; i <= 101; ++i) {
      open_testcase(("T" + std::to_string(i)).c_str(), {{"swversion", i % 2 ? "none" : "2.0"}});
      section("test", "line of T" + std::to_string(i) + "\n", "passed");
      s().stop_testcase(req("2", result("passed")));
    }
    open_testcase("T102");  // no sections
    s().stop_testcase(req("2", result("skipped")));
    open_common("cleanup");
    s().start_sharedsubsection(req("2", {{"name", "disconnect"}, {"logfilepath", log_}}));
    write_log("bye");
    s().stop_sharedsubsection(req("2"));
    s().stop_commoncleanup(req("2", result("passed")));
    s().stop_testscript(req("2"));

    open_script("task-2");  // nothing in it
    s().stop_testscript(req("2"));
    s().stop_jobrun(req("1"));
    pin_times(at(8, 30, 0, 250), Duration{61000000});
  }
};

TEST_F(LogPageGoldenTest, PageOfAJobAsTheGoldenFileHasIt) {
  job();
  const std::string page = generate_html(s().state().ostrel->get(Ostrel::kTestsuite).as_node());
  const std::string expected = golden("log_view.html", page);
  EXPECT_EQ(page, expected);

  // The request writes the same bytes.
  s().generate_html_logs(req("1", {{"file", (dir_ / "page.html").string()}}));
  EXPECT_EQ(read("page.html"), expected);
}

}  // namespace
}  // namespace ostrel
