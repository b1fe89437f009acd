// The summary queries, the testcase and subtest result queries and the diagnostics, on a
// real server in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server/stack_fixture.hpp"

namespace ostrel {
namespace {

// Helpers that build expected counters and send the two summary queries. The zero counters come
// from ResultCounter itself, so the expected keys follow that class.
class QueryTest : public testing::StackTest {
 protected:
  static Mapping zeros() { return results::ResultCounter().to_mapping(); }
  static Mapping counted(const char* word, int n) {
    Mapping m = zeros();
    m.set(word, n);
    return m;
  }
  // Takes the client's identity as arguments, so a test can ask for a child client or one that was
  // never registered.
  Value summary(const Value& host = "h", const Value& pid = "1") {
    return server().get_summary(Mapping{{"clienthost", host}, {"pid", pid}});
  }
  Value detail() { return server().get_summary_detail(req()); }
};

TEST_F(QueryTest, SummariesAreThoseOfTheCurrentContext) {
  server().set_summary(req({{"passed", 5}}));
  EXPECT_EQ(summary(), Value(counted("passed", 5)));
  EXPECT_EQ(detail(), Value(counted("passed", 5)));
  // A child client without contexts of its own reads its parent's.
  server().register_client("h", "2", "h", "1");
  EXPECT_EQ(summary("h", "2"), Value(counted("passed", 5)));

  // A fresh testcase has counted nothing, and the queries differ here: get_summary answers zeros,
  // get_summary_detail answers nil.
  open(testing::make_testcase());
  EXPECT_EQ(summary(), Value(zeros()));
  EXPECT_TRUE(detail().is_nil());
  // Takes off the testcase and the script, which leaves the job run as the current context.
  pop(2);
  EXPECT_EQ(summary(), Value(zeros()));  // the job run keeps none
  EXPECT_TRUE(detail().is_nil());
  pop();
  // Changed on the suite object itself, not by a request, to show that the query reads the live
  // counter of the suite that is now current.
  suite_->summary().increment("failed");
  EXPECT_EQ(summary(), Value(counted("failed", 1)));
  // The stack is now empty, and a registered client still gets zeros, not a fault.
  pop();
  EXPECT_EQ(summary(), Value(zeros()));
  EXPECT_TRUE(detail().is_nil());

  clear_log();
  summary();
  EXPECT_EQ(trace(), (std::vector<std::string>{"> get_summary", "< get_summary"}));
  // get_summary_detail is not traced, so the two lines written by get_summary remain the only
  // ones.
  detail();
  EXPECT_EQ(trace().size(), 2u);
  EXPECT_EQ(fault([&] { return summary("x", "9"); }),
            "108:Client (host: x, pid: 9) not registered with the server (or has been terminated).");
  EXPECT_EQ(fault([&] { return server().get_summary(Mapping{{"clienthost", "h"}}); }), missing("pid"));
}

TEST_F(QueryTest, DiagnosticsAnswerAnyCaller) {
  // Neither a nil argument nor an unregistered client is a fault here; both get an empty mapping.
  EXPECT_EQ(server().get_testsuite_info(nullptr), Value(Mapping{}));
  EXPECT_EQ(server().get_testsuite_info(Mapping{{"clienthost", "x"}, {"pid", "9"}}), Value(Mapping{}));

  auto contains = [&](const Value& msg) { return server().log_file_contains(Mapping{{"msg", msg}}); };
  EXPECT_EQ(contains(""), Value(true));
  EXPECT_EQ(contains("never logged"), Value(false));
  EXPECT_EQ(contains("never logged"), Value(false));  // the query leaves no trace of its own
  // The search respects case: the same words in mixed case are found on the next line.
  EXPECT_EQ(contains("REPORTSERVER LOGGER"), Value(false));
  EXPECT_EQ(contains("ReportServer logger initialized"), Value(true));
  summary();
  EXPECT_EQ(contains("############### Exiting get_summary  ###############"), Value(true));
  // Errors other than the server's own faults carry code 1 and the error's type name before its
  // text.
  EXPECT_EQ(fault([&] { return server().log_file_contains(Mapping{}); }), "1:KeyError:'msg'");
  EXPECT_EQ(fault([&] { return server().log_file_contains(Mapping{{"msg", 3}}); }),
            "1:TypeError:'in <string>' requires string as left operand, not int");
  EXPECT_EQ(fault([&] { return server().log_file_contains("msg"); }), "1:TypeError:'str' object is not subscriptable");
  // The log is opened for each query, so even the empty text, which any log contains, faults once
  // the file is gone.
  std::filesystem::remove(server().state().logfile);
  EXPECT_EQ(fault([&] { return server().log_file_contains(Mapping{{"msg", ""}}); }),
            "1:OSError:[Errno 2] No such file or directory: '" + server().state().logfile + "'");
  std::ofstream(server().state().logfile).flush();
  EXPECT_EQ(contains(""), Value(true));  // an empty log too

  // The new client is a child of h/1, so it is printed one tab deeper, with an empty stack of its
  // own.
  server().register_client("h", "2", "h", "1");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(server().print_client_tree(nullptr).is_nil());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Client (h, 1, stack [TestSuite, JobRun, TestScript])\n\tClient (h, 2, stack [])\n\n");
}

TEST_F(QueryTest, PrintClientTreeOfAnEmptyRegistry) {
  // Has its own folder and log and no registered client, unlike the fixture's server.
  ReportServer fresh((dir_ / "fresh").string(), "fresh.log");
  ::testing::internal::CaptureStdout();
  fresh.print_client_tree(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Empty ClientsTree\n");
}

// Both queries search the test script that encloses the caller's context, from any depth.
TEST_F(QueryTest, ResultsAreLookedUpInTheEnclosingTestScript) {
  // These results are attached to the script directly and not opened, so the script stays the
  // current context for the first lookups.
  auto tc1 = script_->add_testcase(Mapping{{"tcid", "tc1"}});
  tc1->set_parent(script_.get());
  auto st1 = tc1->add_subtest(Mapping{{"subtcid", "st1"}});
  st1->set_parent(tc1.get());
  auto tc2 = script_->add_testcase(Mapping{{"tcid", "tc2"}});
  tc2->set_parent(script_.get());
  tc2->result().set_args(Mapping{{"value", "Passed"}});
  // fault() also turns a normal answer into text, "returned " and the value, so one helper serves
  // both found and missing IDs.
  auto tc_result = [&](const char* id) { return fault([&] { return server().get_tc_result(req({{"tcid", id}})); }); };
  auto st_result = [&](const char* id) {
    return fault([&] { return server().get_subtc_result(req({{"subtcid", id}})); });
  };

  EXPECT_EQ(tc_result("tc1"), "returned ''");
  EXPECT_EQ(tc_result("tc2"), "returned 'Passed'");
  EXPECT_EQ(st_result("st1"), "returned ''");
  open(tc1);
  // The request stores the value in lower case, "FAILED" as "failed", whereas "Passed", set
  // directly on tc2, keeps its capital.
  server().set_result(req({{"result", Mapping{{"value", "FAILED"}}}}));
  // With a section and a step open under tc1, the caller is three levels below the script, and the
  // lookups must still reach tc2 beside tc1.
  open(testing::make_section());
  open(testing::make_step());
  EXPECT_EQ(tc_result("tc1"), "returned 'failed'");
  EXPECT_EQ(tc_result("tc2"), "returned 'Passed'");
  EXPECT_EQ(st_result("st1"), "returned ''");
  EXPECT_EQ(tc_result("tc9"), "102:Testcase with ID tc9 not found");
  // tc1 exists, but as a testcase; the subtest query does not match testcase IDs.
  EXPECT_EQ(st_result("tc1"), "103:Subtest with ID tc1 not found");

  // Another script's testcases are not found; nor is anything outside a script.
  auto other = testing::make_script();
  other->add_testcase(Mapping{{"tcid", "x1"}});
  EXPECT_EQ(tc_result("x1"), "102:Testcase with ID x1 not found");
  // Closes the step, section, testcase, script and job run. Only the suite is left, so no script
  // encloses the caller and tc1 is no longer found.
  pop(5);
  EXPECT_EQ(tc_result("tc1"), "102:Testcase with ID tc1 not found");
  EXPECT_EQ(st_result("st1"), "103:Subtest with ID st1 not found");
  pop(2);
  EXPECT_EQ(tc_result("tc1"), "102:Testcase with ID tc1 not found");
  // A missing key is reported as such even with no context open, not as a testcase that was not
  // found.
  EXPECT_EQ(fault([&] { return server().get_tc_result(req()); }), missing("tcid"));
}

}  // namespace
}  // namespace ostrel
