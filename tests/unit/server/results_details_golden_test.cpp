// ResultsDetails.xml of a job that holds every kind of element the tree can hold, against
// the golden file beside this source. OSTREL_UPDATE_GOLDEN=1 rewrites the golden file
// instead; read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"
#include "report_job_fixture.hpp"

namespace ostrel {
namespace {

// Builds one job that reaches each kind of element, partly through requests and partly by writing
// into the tree. Only the text of the finished file is compared, so the order of the steps in
// job() is part of what the golden file records.
class ResultsDetailsGoldenTest : public testing::ReportJobTest {
 protected:
  // The comment in the run info carries the handler's name, so two handlers written in each
  // other's place would change the text.
  static std::shared_ptr<InfraHandlerSection> handler(const char* tag, const char* name) {
    auto h = std::make_shared<InfraHandlerSection>(tag, name);
    h->runinfo().set_args(Mapping{{"comment", std::string("ran ") + name}});
    return h;
  }
  // Puts the element straight into the named list of the holder. No request runs for it, so no
  // context is opened and nothing has to be stopped.
  static void append(OstrelNode& holder, const char* list, NodePtr element) {
    holder.get_own(list).as_list().push_back(std::move(element));
  }
  void close_step(const char* value) { s().stop_scriptstep(req("2", result(value))); }

  void job() {
    // The name holds markup characters and quotes, so the golden file also pins how they are
    // escaped.
    open_job("golden <job> & \"co\"");
    TestSuite& ts = suite();
    ts.initinfo().set_args(
        Mapping{{"image", "img-1"}, {"release", "r9"}, {"testbed", "tb"}, {"hosts", List{"h1", "h2"}}});
    ts.initinfo().params().set("cli", "-x");
    ts.initinfo().zolt().set_args(Mapping{{"path", "/zolt"}, {"version", "3.1"}});
    ts.initinfo().zolt().add_packages(List{List{"pkg", "1.0"}});
    ts.set_args(Mapping{{"mailFiles", List{"/mail/one.txt"}}, {"abort", Mapping{{"type", "user"}}}});
    append(ts, "setuphandlers", handler("setupHandler", "s"));
    append(ts, "prerunhandlers", handler("prerunHandler", "pre"));
    append(ts, "postrunhandlers", handler("postrunHandler", "post"));
    // Unlike the handlers above, this one is a single member of the suite and not a list, hence
    // set() instead of append().
    ts.set("reporthandler", handler("reportHandler", "rep"));
    auto clean = std::make_shared<Clean>();
    clean->initinfo().set_args(Mapping{{"script", "clean.py"}, {"pargs", "-f"}});
    clean->result().set_args(Mapping{{"value", "passed"}});
    ts.set("clean", clean);

    TestScript& script = open_script("T1");
    script.initinfo().script().set_args(Mapping{{"name", "golden"}, {"path", "/t/golden.tst"}, {"version", "7"}});
    script.initinfo().orvhandlers().push_back(
        std::make_shared<ScriptOrvHandler>(Mapping{{"name", "h"}, {"type", "testcase"}, {"criteria", "c"}}));
    append(script, "pretesthandlers", handler("pretestHandler", "ptest"));

    // The shared subsection lies inside the common setup and the step inside the subsection. They
    // are stopped in the reverse order, since a stop request has to match the current context.
    open_common("setup", {{"xref", Mapping{{"file", "/t/lib.tst"}, {"line", 4}}}, {"description", "set up"}});
    s().start_sharedsubsection(req("2", {{"name", "sub"}}));
    open_step("s1", "connect");
    close_step("passed");
    s().stop_sharedsubsection(req("2", result("passed")));
    s().stop_commonsetup(req("2", result("passed")));

    // The description spans two lines, which shows how a line break inside a value is written.
    CaseResult& tc = open_testcase("tc1", {{"description", "first\ncase"},
                                           {"swversion", "1.2"},
                                           {"dut", "router-1"},
                                           {"interface", "eth0"},
                                           {"xref", Mapping{{"file", "/t/tc.tst"}, {"line", 9}}}});
    tc.runinfo().set_args(Mapping{{"comment", "c"},
                                  {"diag", "d"},
                                  {"error", "e"},
                                  {"userField", Mapping{{"name", "u"}, {"value", "v"}}},
                                  {"abort", Mapping{{"condition", "cond"}}},
                                  {"pause", Mapping{{"condition", "p"}, {"pausefile", "/p"}}}});
    append(tc, "pretestcasehandlers", handler("pretestcaseHandler", "ptc"));
    ScriptSection& section = open_section("setup");
    section.set_args(Mapping{{"checkpoint", Mapping{{"name", "cp"}, {"result", "passed"}}}});
    append(section, "orvhandlers", std::make_shared<OrvHandler>());
    open_step("a", "outer");
    // Opened while step "a" is still current. The first close below therefore ends "b" with
    // "Failed", and the second ends "a" with "passed".
    open_step("b", "inner");
    close_step("Failed");
    close_step("passed");
    s().stop_scriptsection(req("2", result("failed")));
    // The setup section has been stopped by now, so the testcase is current again and the subtest
    // starts directly in it.
    s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
    s().stop_subtest(req("2", result("skipped")));
    append(tc, "caseresulthandlers", handler("caseresultHandler", "cr"));
    append(tc, "posttestcasehandlers", handler("posttestcaseHandler", "potc"));
    s().stop_testcase(req("2", result("failed")));

    open_common("verify");
    s().stop_commonverify(req("2", result("passed")));
    s().start_commonmodify(req("2", {{"logfilepath", log_}}));
    s().stop_commonmodify(req("2", result("passed")));
    open_common("cleanup");
    s().stop_commoncleanup(req("2", result("errored")));
    append(script, "posttesthandlers", handler("posttestHandler", "potest"));
    s().stop_testscript(req("2"));
    s().stop_jobrun(req("1"));
    s().stop_testsuite(req("1"));
    // Comes last because the start and stop requests record the real time. Pinned any earlier, the
    // later requests would bring changing times back into the file.
    pin_times(at(8, 30, 0, 250), Duration{61000000});
  }
};

TEST_F(ResultsDetailsGoldenTest, EveryKindOfElementAsTheGoldenFileHasIt) {
  ::unsetenv("OSTREL_SCHEMA_BASE_URL");
  job();
  s().generate_xml_reports(req("1"));
  const std::string text = read("ResultsDetails.xml");
  // The text is passed along with the file name so that the golden file can be rewritten from it
  // when an update is asked for.
  EXPECT_EQ(text, golden("results_details.xml", text));
  // The request that answers the details must give the same text as the one that writes them to
  // the folder.
  EXPECT_EQ(text, s().generate_resultsdetails("1").as_text());
}

}  // namespace
}  // namespace ostrel
