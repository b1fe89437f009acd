// set_zolt, add_zolt_packages, set_summary, abort_testsuite and set_sectiontype, and how
// result counting meets the counters that set_summary leaves, on a real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"
#include "server/stack_fixture.hpp"

namespace ostrel {
namespace {

// From the bottom, the stack starts as suite, job run and test script. The tests reach an outer
// context by popping: pop() makes the job run current, pop(2) the suite.
class SuiteInfoTest : public testing::StackTest {
 protected:
  ZoltTree& zolt() { return suite_->initinfo().zolt(); }
  static Value result(const char* value) { return req({{"result", Mapping{{"value", value}}}}); }
  // Returns the Value itself and not an integer, because set_summary may have stored text in the
  // counter.
  static Value count(const Summary& s, const char* word) { return s.get(Name(word)); }
};

TEST_F(SuiteInfoTest, TheProductFamilyTreeIsSetInTheSuiteContextOnly) {
  Value packages = req({{"packages", List{List{"libfoo", "1.2"}, List{"bar", "3"}}}});
  EXPECT_EQ(fault([&] { return server().set_zolt(req({{"path", "/zolt/7"}, {"version", "7.0"}})); }),
            "111:In process 1 on h: INVALID_OPERATION. Cannot ' set zolt ' in TestScript.");
  EXPECT_EQ(fault([&] { return server().add_zolt_packages(packages); }),
            "111:In process 1 on h: INVALID_OPERATION. Cannot ' set zolt ' in TestScript.");
  pop();
  EXPECT_EQ(fault([&] { return server().set_zolt(req({{"path", "/zolt/7"}})); }),
            "111:In process 1 on h: INVALID_OPERATION. Cannot ' set zolt ' in JobRun.");
  // Still empty after two refusals, in the script and in the job run: the context is checked
  // before anything is stored.
  EXPECT_EQ(zolt().get(field::path), "");
  pop();
  // The suite is current now. The extra member x does not make the request fail.
  EXPECT_EQ(fault([&] { return server().set_zolt(req({{"path", "/zolt/7"}, {"version", "7.0"}, {"x", 1}})); }), "");
  EXPECT_EQ(zolt().get(field::path), "/zolt/7");
  EXPECT_EQ(zolt().get(field::version), "7.0");
  EXPECT_EQ(fault([&] { return server().add_zolt_packages(packages); }), "");
  EXPECT_EQ(fault([&] { return server().add_zolt_packages(req({{"packages", List{List{"baz", "1"}}}})); }), "");
  // A reference into the tree, so the last check of this test sees the list as it is then. The
  // second request appended to the first: libfoo, bar, then baz at index 2.
  const List& kept = zolt().get(field::packages).as_list();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].as_node()->get(field::name), "baz");
  for (const Value& wrong : {Value(Mapping{}), Value("libfoo")}) {
    EXPECT_EQ(fault([&] { return server().add_zolt_packages(req({{"packages", wrong}})); }).substr(0, 20),
              "1:TypeMismatchError:");
  }
  EXPECT_EQ(fault([&] { return server().add_zolt_packages(req()); }), missing("packages"));
  // Two requests with the wrong type and one without the member have added nothing.
  EXPECT_EQ(kept.size(), 3u);
}

TEST_F(SuiteInfoTest, SetSummaryReplacesTheGivenCountersOfTheSuiteOrScript) {
  EXPECT_EQ(fault([&] { return server().set_summary(req({{"passed", 3}, {"failed", "1"}})); }), "");
  EXPECT_EQ(count(script_->summary(), "passed"), 3);
  EXPECT_EQ(count(script_->summary(), "failed"), "1");  // kept as sent
  EXPECT_EQ(count(script_->summary(), "errored"), 0);
  // A fresh counter serves as the untouched state: setting the script's counters is not passed up
  // to the suite.
  EXPECT_EQ(suite_->summary().to_mapping(), results::ResultCounter().to_mapping());
  EXPECT_EQ(fault([&] { return server().set_summary(req({{"passed", 1.5}, {"blocked", 2}})); }).substr(0, 20),
            "1:TypeMismatchError:");
  // The 1.5 spoils the whole request. The valid blocked counter beside it is not stored either, so
  // there is no partial update.
  EXPECT_EQ(count(script_->summary(), "blocked"), 0);
  EXPECT_EQ(fault([&] { return server().set_summary(req()); }), "");

  open(testing::make_testcase());
  lenient();
  EXPECT_EQ(fault([&] { return server().set_summary(req({{"passed", 9}})); }), "");
  EXPECT_EQ(warnings().back(), "INVALID_OPERATION. Cannot ' set summary ' in Testcase(id=tc1).");
  EXPECT_EQ(count(script_->summary(), "passed"), 3);
  // Takes off the testcase, the script and the job run, which leaves the suite current.
  pop(3);
  EXPECT_EQ(fault([&] { return server().set_summary(req({{"aborted", 2}})); }), "");
  EXPECT_EQ(count(suite_->summary(), "aborted"), 2);
}

// Counting goes on from a counter of digits that set_summary stored; any other text, or a
// count past the 64-bit limit, fails, and then neither the script's nor the suite's
// counter changes.
TEST_F(SuiteInfoTest, CountingGoesOnFromDigitsAndChangesBothCountersOrNeither) {
  // Two kinds of trouble are prepared: text in the script's failed counter here, and text and the
  // largest 64-bit number in the suite's counters next. Each later result then meets its obstacle
  // in one of the two.
  server().set_summary(req({{"passed", "5"}, {"failed", "many"}}));
  pop(2);
  server().set_summary(req({{"errored", "x"}, {"aborted", "9223372036854775807"}}));
  // set_result needs a testcase under the script, so the popped contexts go back before one is
  // opened.
  restore();
  open(testing::make_testcase());
  EXPECT_EQ(fault([&] { return server().set_result(result("Passed")); }), "");
  // The text "5" is read as a number and becomes the integer 6. The suite had its own counter at
  // 0, so it goes to 1 and not to 6.
  EXPECT_EQ(count(script_->summary(), "passed"), 6);
  EXPECT_EQ(count(suite_->summary(), "passed"), 1);
  EXPECT_EQ(fault([&] { return server().set_result(result("failed")); }),
            "1:TypeError:can only concatenate str (not \"int\") to str");
  EXPECT_EQ(count(script_->summary(), "failed"), "many");
  EXPECT_EQ(count(suite_->summary(), "failed"), 0);
  EXPECT_EQ(fault([&] { return server().set_result(result("errored")); }),
            "1:TypeError:can only concatenate str (not \"int\") to str");
  EXPECT_EQ(count(script_->summary(), "errored"), 0);  // the suite's counter refused
  EXPECT_EQ(count(suite_->summary(), "errored"), "x");
  EXPECT_EQ(fault([&] { return server().set_result(result("aborted")); }),
            "1:OverflowError:the counter 'aborted' cannot count past 9223372036854775807");
  // Adding 1 to the suite's 9223372036854775807 would overflow. The script's counter could have
  // gone from 0 to 1, but it stays put because the two change together.
  EXPECT_EQ(count(script_->summary(), "aborted"), 0);
  EXPECT_EQ(count(suite_->summary(), "aborted"), "9223372036854775807");
}

TEST_F(SuiteInfoTest, AbortTestsuiteRecordsTheAbortInTheSuite) {
  EXPECT_EQ(fault([&] { return server().abort_testsuite(req({{"time", "12:00"}})); }),
            "111:In process 1 on h: INVALID_OPERATION. Cannot ' abort testsuite ' in TestScript.");
  pop(2);
  // The type has to be text: the number 15 is refused, while "15" is stored further down.
  EXPECT_EQ(fault([&] { return server().abort_testsuite(req({{"type", 15}})); }).substr(0, 20),
            "1:TypeMismatchError:");
  // Null until an abort is accepted, so the refused request has not created a record.
  EXPECT_EQ(suite_->abort(), nullptr);
  EXPECT_EQ(fault([&] { return server().abort_testsuite(req()); }), "");
  // A second abort request is accepted after the first, which carried no details, and its time and
  // type are the ones recorded.
  EXPECT_EQ(fault([&] { return server().abort_testsuite(req({{"time", "12:00"}, {"type", "15"}})); }), "");
  ASSERT_NE(suite_->abort(), nullptr);
  EXPECT_EQ(suite_->abort()->get(field::time), "12:00");
  EXPECT_EQ(suite_->abort()->get(field::type), "15");
}

// The flag is the server's, whatever the caller's context, and only true turns the
// counting of plain sections on.
TEST_F(SuiteInfoTest, TheSectionTypeSwitchesCountingOfPlainSections) {
  open(testing::make_testcase());
  auto section = open(testing::make_section());
  clear_log();
  EXPECT_EQ(fault([&] { return server().set_sectiontype(req({{"unittest", true}})); }), "");
  EXPECT_TRUE(trace().empty());
  server().set_result(result("skipped"));
  EXPECT_EQ(count(script_->summary(), "skipped"), 1);
  EXPECT_EQ(count(suite_->summary(), "skipped"), 1);

  EXPECT_EQ(fault([&] { return server().set_sectiontype(req({{"unittest", 1}})); }),
            "1:TypeMismatchError:TypeMismatchError(<class 'bool'>, <class 'int'>, 'unittest'): "
            "Expecting <class 'bool'>, Got <class 'int'>, for unittest");
  EXPECT_TRUE(server().state().unittest);
  // Nil is accepted and turns counting off, unlike the number 1, which is refused and leaves the
  // flag as it was.
  EXPECT_EQ(fault([&] { return server().set_sectiontype(req({{"unittest", nullptr}})); }), "");
  server().set_result(result("skipped"));
  // Still 1 from the first result: the section keeps its own result, but the counters no longer
  // move.
  EXPECT_EQ(count(script_->summary(), "skipped"), 1);
  EXPECT_EQ(section->node<Result>(field::result)->value(), "skipped");

  EXPECT_EQ(fault([&] {
              return server().set_sectiontype(Mapping{{"clienthost", "x"}, {"pid", "9"}, {"unittest", true}});
            }),
            "108:Client (host: x, pid: 9) not registered with the server (or has been terminated).");
  // The request of an unregistered client asked for true, yet the flag stays false: the client is
  // checked before the flag is set.
  EXPECT_FALSE(server().state().unittest);
  // Leaving the member out is an error, though sending it as nil is not.
  EXPECT_EQ(fault([&] { return server().set_sectiontype(req()); }), missing("unittest"));
}

}  // namespace
}  // namespace ostrel
