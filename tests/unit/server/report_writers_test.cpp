// The report files on a real server, called in process: ResultsSummary.xml, the details
// file beside its text, xunit.xml, report.html, and what a failed write leaves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ostrel/reports/xunit_report.hpp"
#include "report_job_fixture.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Adds to the job fixture what the reports need to be compared byte for byte: cases with pinned
// times, and a job whose scripts differ in how their modules are declared. Suite and job run are
// stopped through client 1, scripts and cases through client 2.
class ReportWritersTest : public testing::ReportJobTest {
 protected:
  // Ends the case now open for client h/2 with the result and pins its times.
  void close_case(const char* stop, const char* value, Duration elapsed) {
    // Taken before the stop request, because afterwards the case is no longer the current context
    // of h/2. The reference stays good since the script keeps its cases.
    OstrelNode& element = *current("2");
    Value r = req("2", result(value));
    // The word picks the request to send. A word that matches none of the three stops nothing, and
    // the case would stay open under the next one.
    if (std::string(stop) == "testcase") s().stop_testcase(r);
    if (std::string(stop) == "commonsetup") s().stop_commonsetup(r);
    if (std::string(stop) == "commoncleanup") s().stop_commoncleanup(r);
    element.set(field::starttime, at(10, 0, 0));
    // Set after the stop, which records times of its own. The xunit times follow from these two
    // fields: Duration{-5} puts the stop five microseconds before the start and is printed as
    // -0.000005.
    element.set(field::stoptime, DateTime{at(10, 0, 0).us + elapsed.us});
  }
  static Mapping module(const char* name) { return Mapping{{"extra", Mapping{{"module", name}}}}; }

  // Three scripts: cases with modules of one last piece; of two; none at all.
  void xunit_job() {
    // The first script has the modules pkg.sub.bgp and bgp, whose last pieces agree, so its suite
    // is named bgp even though tc2 declares none. The second has x.one and two, which differ, so
    // its task id T2 is used.
    open_job();
    open_script("T1");
    open_common("setup", module("pkg.sub.bgp"));
    close_case("commonsetup", "passed", Duration{250000});
    open_testcase("tc1", module("bgp"));
    close_case("testcase", "FAILED", Duration{1500000});
    open_testcase("tc2");
    close_case("testcase", "aborted", Duration{-5});
    s().stop_testscript(req("2"));
    open_script("T2");
    open_testcase("a", module("x.one"));
    close_case("testcase", "skipped", Duration{2000000});
    open_testcase("b", module("two"));
    close_case("testcase", "blocked", Duration{0});
    open_common("cleanup");
    close_case("commoncleanup", "passx", Duration{1});
    s().stop_testscript(req("2"));
    // A script with an empty task id and no cases. It still gets a suite element, named 003_ with
    // nothing after the number.
    open_script("");
    s().stop_testscript(req("2"));
  }

  // What fault() gives for f, run as "nobody" when the test runs as root.
  template <class F>
  static std::string fault_as_nobody(F&& f) {
    // Root may write to a folder whatever its permission bits say, so without the change of user
    // the read-only test would see no failure.
    return testing::as_nobody([&] { return fault(f); });
  }
};

TEST_F(ReportWritersTest, ResultsSummaryByteForByte) {
  // The name holds the characters XML treats specially. The expected text escapes four of them and
  // leaves the apostrophe as it is.
  open_job("nightly <&\"'>");
  // No release is given, which must come out as an empty element rather than be left out. The two
  // hosts become one host element each.
  suite().initinfo().set_args(Mapping{{"image", "img-7"}, {"testbed", "tb1"}, {"hosts", List{"alpha", "beta"}}});
  suite().initinfo().zolt().set_args(Mapping{{"path", "/ws/zolt"}});
  open_script("T1");
  open_testcase("tc1");
  s().stop_testcase(req("2", result("failed")));
  open_testcase("tc2");
  s().stop_testcase(req("2", result("passed")));
  s().stop_testscript(req("2"));
  s().stop_jobrun(req("1"));
  s().stop_testsuite(req("1"));
  // The times are pinned once the stop requests are done, as those would overwrite them. The
  // fraction 123 of the start does not appear in the file, and 1805000000 microseconds are 1805
  // seconds, printed as 0:30:05.
  suite().set(field::starttime, at(10, 0, 0, 123));
  suite().set(field::stoptime, at(10, 30, 5));
  suite().set(field::runtime, Duration{1805000000});

  // Any struct with a pid and a clienthost will do, registered or not.
  EXPECT_EQ(s().generate_xml_reports(Mapping{{"pid", "9"}, {"clienthost", "elsewhere"}, {"extra", 1}}), Value());
  // One passed case out of two gives the rate 50.0, and the counters that stayed at zero are
  // written too.
  const std::string expected =
      "<?xml version=\"1.0\" ?>\n"
      "<jobSummary archiveFilename=\"a.zip\" zoltTreePath=\"/ws/zolt\">\n"
      "  <jobName>nightly &lt;&amp;&quot;'&gt;</jobName>\n"
      "  <image>img-7</image>\n"
      "  <aborted>0</aborted>\n"
      "  <passed>1</passed>\n"
      "  <passx>0</passx>\n"
      "  <failed>1</failed>\n"
      "  <blocked>0</blocked>\n"
      "  <skipped>0</skipped>\n"
      "  <errored>0</errored>\n"
      "  <unknown>0</unknown>\n"
      "  <never_ran>0</never_ran>\n"
      "  <total>2</total>\n"
      "  <success_rate>50.0</success_rate>\n"
      "  <starttime>2024-05-17T10:00:00</starttime>\n"
      "  <stoptime>2024-05-17T10:30:05</stoptime>\n"
      "  <runtime>0:30:05</runtime>\n"
      "  <testbed>tb1</testbed>\n"
      "  <release/>\n"
      "  <submitter>me</submitter>\n"
      "  <debugProfile>0</debugProfile>\n"
      "  <host>alpha</host>\n"
      "  <host>beta</host>\n"
      "</jobSummary>\n";
  EXPECT_EQ(read("ResultsSummary.xml"), expected);
  EXPECT_EQ(s().generate_resultssummary(), Value(expected));
}

TEST_F(ReportWritersTest, BeforeAnySuiteBothFilesAreWrittenFromTheInitialSuite) {
  // No start request has been sent, so the text comes from the suite the server begins with. Names
  // and times are then empty elements, the counters are zero, and the absent host list gives a
  // single empty host element.
  EXPECT_EQ(s().generate_xml_reports(req("1")), Value());
  const std::string summary = read("ResultsSummary.xml");
  for (const char* line : {"<jobSummary archiveFilename=\"\" zoltTreePath=\"\">\n", "  <jobName/>\n",
                           "  <total>0</total>\n", "  <starttime/>\n", "  <runtime/>\n"})
    EXPECT_NE(summary.find(line), std::string::npos) << line;
  EXPECT_TRUE(summary.ends_with("  <debugProfile>0</debugProfile>\n  <host/>\n</jobSummary>\n")) << summary;

  const std::string details = read("ResultsDetails.xml");
  // The argument of generate_resultsdetails has no effect on the text: a number and a word both
  // give what the file holds.
  EXPECT_EQ(details, s().generate_resultsdetails(Value(5)).as_text());
  EXPECT_EQ(details, s().generate_resultsdetails(Value("any")).as_text());
  EXPECT_TRUE(details.starts_with("<?xml version=\"1.0\" ?>\n<ostrel xmlns=")) << details.substr(0, 80);
  EXPECT_NE(details.find("\n  <testsuite>\n"), std::string::npos);
  EXPECT_TRUE(details.ends_with("  </testsuite>\n</ostrel>\n"));
}

TEST_F(ReportWritersTest, RequestStructIsCheckedBeforeAnythingIsWritten) {
  // fault() turns what the call throws into text that begins with a code and the error type, and
  // gives an empty string when the call succeeds. Here the code is 1 for a missing and for a
  // mistyped argument.
  EXPECT_EQ(fault([&] { s().generate_xml_reports(Mapping{}); }),
            "1:MissingArgError:MissingArgError('pid',): Argument pid not provided");
  EXPECT_NE(fault([&] { s().generate_xml_reports(req("1", {{"clienthost", 3}})); }).find("1:TypeMismatchError:"),
            std::string::npos);
  EXPECT_NE(fault([&] { s().generate_xml_reports(Value()); }), "");
  EXPECT_NE(fault([&] { s().generate_xunit(Mapping{{"lorix_url", 1}}); }).find("1:TypeMismatchError:"),
            std::string::npos);
  // Checks the files of both requests, so an argument check that ran between two writes would be
  // noticed.
  for (const char* name : {"ResultsDetails.xml", "ResultsSummary.xml", "xunit.xml", "report.html"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
}

TEST_F(ReportWritersTest, XunitByteForByte) {
  xunit_job();
  EXPECT_EQ(s().generate_xunit(Mapping{{"lorix_url", "http://lorix/resultsviewer.faces?job=7"}}), Value());
  const std::string out = "      <system-out># FIXME: fill this with the STDOUT of the test run</system-out>\n"
                          "      <system-err># FIXME: fill this with the STDERR of the test run</system-err>\n";
  // Builds the expected link: the viewer page in the URL is replaced, its query is kept, and the
  // task, the case and a fixed ending are added. The ampersands are already in their XML form,
  // since the text sits inside an element.
  auto link = [](const char* task, const char* name) {
    return std::string(" Please see the lorix link to view the log: http://lorix/LorixLogViewer.jsp?job=7&amp;t=") +
           task + "&amp;tc=" + name + "&amp;top=tc";
  };
  // The suite times are sums of the case times: 250000 + 1500000 - 5 microseconds give 1.749995,
  // and 2000000 + 0 + 1 give 2.000001. A blocked case counts as skipped, hence skipped="2" for T2,
  // and a passx case gets no failure, error or skipped element.
  EXPECT_EQ(read("xunit.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites>\n"
            "  <testsuite name=\"001_bgp\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" time=\"1.749995\">\n"
            "    <testcase name=\"001_commonSetup\" time=\"0.250000\">\n" + out +
            "    </testcase>\n"
            "    <testcase name=\"002_tc1\" time=\"1.500000\">\n"
            "      <failure message=\"Test failed\" type=\"failure\">" + link("T1", "tc1") + "</failure>\n" + out +
            "    </testcase>\n"
            "    <testcase name=\"003_tc2\" time=\"-0.000005\">\n"
            "      <error message=\"Test aborted\" type=\"error\">" + link("T1", "tc2") + "</error>\n" + out +
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"002_T2\" tests=\"3\" failures=\"0\" errors=\"0\" skipped=\"2\" time=\"2.000001\">\n"
            "    <testcase name=\"001_a\" time=\"2.000000\">\n"
            "      <skipped message=\"Test skipped\" type=\"skipped\">" + link("T2", "a") + "</skipped>\n" + out +
            "    </testcase>\n"
            "    <testcase name=\"002_b\" time=\"0.000000\">\n"
            "      <skipped message=\"Test blocked\" type=\"skipped\">" + link("T2", "b") + "</skipped>\n" + out +
            "    </testcase>\n"
            "    <testcase name=\"003_commonCleanup\" time=\"0.000001\">\n" + out +
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"003_\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000000\"/>\n"
            "</testsuites>\n");
  // The cases without a module were logged, by their text forms.
  int logged = 0;
  // Adds one for each record that matches either text, so the expected 2 means that both cases
  // were logged and neither was logged twice.
  for (const auto& r : capture_->records()) {
    logged += r.message == "No testcase module declared for section Testcase(id=tc2)." ||
              r.message == "No testcase module declared for section ScriptSection(tag='commonCleanup', "
                           "name='commonCleanup').";
  }
  EXPECT_EQ(logged, 2);
}

TEST_F(ReportWritersTest, SuiteNamesComeFromOneModuleOrTheTaskId) {
  struct Case {
    std::vector<const char*> modules;  // nullptr: none declared
    const char* suite;
  };
  // An empty module is still a declared one and gives 001_, while a null one is passed over, so x,
  // none, x gives 001_x. With no module at all, or with different last pieces, the name is the
  // task id T9.
  for (const Case& c : {Case{{"a.b.bgp", "bgp"}, "001_bgp"}, Case{{"a.one", "two"}, "001_T9"},
                        Case{{nullptr}, "001_T9"}, Case{{""}, "001_"}, Case{{}, "001_T9"},
                        Case{{"x", nullptr, "x"}, "001_x"}}) {
    // The tree is built by hand and passed straight to xunit_suites, so no requests, clients or
    // files take part in these cases.
    auto script = std::make_shared<TestScript>(log_, LoggingMode::SingleFile);
    script->set_args(Mapping{{"taskid", "T9"}});
    int n = 0;
    for (const char* m : c.modules) {
      Mapping args{{"tcid", "tc" + std::to_string(++n)}};
      if (m) args.set("extra", Mapping{{"module", m}});
      script->add_testcase(args);
    }
    TestSuite suite;
    suite.jobrun().add_testscript(script);
    EXPECT_EQ(xunit_suites(suite, Mapping{}, *s().state().log).at(0).name, c.suite) << c.suite;
  }
}

TEST_F(ReportWritersTest, AModuleThatIsNoTextIsNoModule) {
  open_job();
  open_script("t1");
  // The module is a number. If it were taken as a name it would differ from mod, and the suite
  // would be called after its task id instead of 001_mod.
  open_testcase("tc1", Mapping{{"extra", Mapping{{"module", 5}}}});
  close_case("testcase", "passed", Duration{0});
  open_testcase("tc2", module("pkg.mod"));
  close_case("testcase", "passed", Duration{0});
  s().generate_xunit(req("2"));
  EXPECT_NE(read("xunit.xml").find("<testsuite name=\"001_mod\""), std::string::npos);
  int logged = 0;
  for (const auto& r : capture_->records())
    logged += r.message == "No testcase module declared for section Testcase(id=tc1).";
  EXPECT_EQ(logged, 1);
  // The testcase keeps what the client sent, which the summary answers as text.
  EXPECT_EQ(s().get_summary_test(req("2")).as_map().find("t1")->as_list()[0].as_map().find("module")->as_text(), "5");
}

TEST_F(ReportWritersTest, LorixLinks) {
  TestScript script(log_, LoggingMode::SingleFile);
  script.set_args(Mapping{{"taskid", "T1"}});
  CaseResult testcase("tc1", Mapping{{"name", "tc1"}});
  struct Case {
    std::optional<Value> url;
    Value link;
  };
  // An absent URL gives an empty link, but a nil one is handed back as nil. The ftp address names
  // the viewer page and is still returned unchanged, while the https one is rewritten.
  for (const Case& c : {Case{std::nullopt, ""}, Case{Value(""), ""}, Case{Value(), Value()},
                        Case{Value("ftp://x/resultsviewer.faces"), "ftp://x/resultsviewer.faces"},
                        Case{Value("https://l/resultsviewer.faces?j=1"),
                             "https://l/LorixLogViewer.jsp?j=1&t=T1&tc=tc1&top=tc"}}) {
    Mapping request;
    if (c.url) request.set("lorix_url", *c.url);
    // Compared by their repr, which shows the difference between nil and an empty text in a
    // failure message too.
    EXPECT_EQ(repr(get_lorix_url(request, script, testcase)), repr(c.link));
  }
}

TEST_F(ReportWritersTest, ReportHtmlEscapesWhatRequestsSent) {
  ::setenv("OSTREL_REPORT_ICON_URL", "http://icons/i.png?a=1&b=2", 1);
  open_job("<b>\"x\"</b> & co");
  open_script("T1");
  open_testcase("tc1");
  s().stop_testcase(req("2", result("passed")));
  open_testcase("tc2");
  s().stop_testcase(req("2", result("errored")));
  open_testcase("tc3");
  s().stop_testcase(req("2", result("passed")));
  // Replaces one counter with markup, to show that the numbers in the report are escaped like the
  // names. The other counters keep what the requests counted: two passed and one errored.
  suite().summary().set_args(Mapping{{"blocked", "<i>"}});
  // An unescaped quote in this URL would end the href attribute and turn the rest into an
  // attribute of its own.
  s().generate_xunit(Mapping{{"lorix_url", "http://l/\"onmouseover=\"x"}});
  ::unsetenv("OSTREL_REPORT_ICON_URL");

  std::vector<std::string> lines;
  std::istringstream html(read("report.html"));
  for (std::string line; std::getline(html, line);) lines.push_back(line);
  // Two passed cases of three give the rate 66.67%.
  const std::vector<std::string> expected{
      "<style type='text/css'>",
      "    div#main-panel-content>table table{min-width:580px;}",
      "    div#main-panel-content>table table tbody td.tdFirst{width:141px;}",
      "    div#main-panel-content>table.tblReport {margin-top: 1em; margin-left: 1em;}",
      "</style>",
      "<table class='tblReport'>",
      "    <tbody>",
      "        <tr>",
      "            <td class='tdFirst'>",
      "                <img style=\"width: 48px; height: 48px;",
      "                           \"src=",
      "                           \"http://icons/i.png?a=1&amp;b=2\"",
      "                />",
      "            </td>",
      "            <td>",
      "                <a href=\"http://l/&quot;onmouseover=&quot;x\">&lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; co</a> "
      "(P: 2, Px: 0, ",
      "                         F: 0,",
      "                         S: 0, B: &lt;i&gt;,",
      "                         E: 1, A: 0)",
      "                <br /><b>Success Rate</b>: 66.67%",
      "            </td>",
      "        </tr>",
      "    </tbody>",
      "</table>"};
  EXPECT_EQ(lines, expected);
  // Reading by lines cannot show whether the last line ended with a newline, so this is checked on
  // the whole text.
  EXPECT_FALSE(read("report.html").ends_with("\n"));

  // Without the member the title is the bare name; a nil one counts as present.
  s().generate_xunit(Mapping{});
  EXPECT_NE(read("report.html").find("\n                &lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; co (P: 2,"),
            std::string::npos);
  // Nil is written as the word None, both as the link target in the HTML and inside the error
  // element of the xunit file.
  s().generate_xunit(Mapping{{"lorix_url", Value()}});
  EXPECT_NE(read("report.html").find("<a href=\"None\">&lt;b&gt;"), std::string::npos);
  EXPECT_NE(read("xunit.xml").find("view the log: None</error>"), std::string::npos);
}

TEST_F(ReportWritersTest, ReadOnlyFolderFailsAndKeepsTheEarlierReports) {
  xunit_job();
  s().generate_xml_reports(req("1"));
  s().generate_xunit(Mapping{});
  const std::vector<std::string> names{"ResultsDetails.xml", "ResultsSummary.xml", "xunit.xml", "report.html"};
  std::vector<std::string> before;
  // Read before the folder is locked. The comparison at the end needs the exact bytes of the four
  // reports from the requests that succeeded.
  for (const auto& name : names) before.push_back(read(name));
  open_script("T4");  // the reports would change
  // Write permission is taken from everyone, the owner included, while read and execute stay, so
  // files can still be opened but none can be created or replaced.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string details = fault_as_nobody([&] { s().generate_xml_reports(req("1")); });
  const std::string xunit = fault_as_nobody([&] { s().generate_xunit(Mapping{}); });
  // Given back before the checks, because entries of a folder without write permission cannot be
  // deleted either.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_TRUE(details.starts_with("1:OSError:[Errno 13] Permission denied")) << details;
  // The error names the details file, so that is the one generate_xml_reports tries first. The
  // summary is then not reached and must be unchanged as well.
  EXPECT_NE(details.find("ResultsDetails.xml"), std::string::npos) << details;
  EXPECT_TRUE(xunit.starts_with("1:OSError:[Errno 13] Permission denied")) << xunit;
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read(names[i]), before[i]) << names[i];
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, names.size() + 2);  // and the two logs: no temporary file stays behind
}

// A sign counts towards the width of three and stays in front of the zeros: -5 becomes -05 and the
// text +3 becomes +03. Anything of three characters or more is returned as it is, whether or not
// it is a number.
TEST(PadNumber, ZeroFillsToThree) {
  struct Case {
    Value number;
    const char* text;
  } cases[] = {{0, "000"}, {7, "007"}, {42, "042"}, {999, "999"}, {1000, "1000"}, {-5, "-05"}, {"7", "007"},
               {"+3", "+03"}, {"abcd", "abcd"}};
  for (const auto& c : cases) EXPECT_EQ(pad_number(c.number), c.text);
}

}  // namespace
}  // namespace ostrel
