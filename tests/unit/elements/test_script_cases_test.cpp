/*
 * Checks how a TestScript keeps its testcases and finds them, and their subtests, by id. Testcases
 * stay in the order added, repeated ids are allowed, and a look-up gives the earliest one whose id
 * matches at that moment. Ids can change through set_args, the init information or the id record,
 * so look-ups have to follow each of these routes.
 */
#include <gtest/gtest.h>

#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/test_script.hpp"

namespace ostrel {
namespace {

class ScriptCases : public ::testing::Test {
 protected:
  // Takes the mapping by value, so adding tcid does not alter the caller's.
  std::shared_ptr<CaseResult> add(const char* tcid, Mapping more = {}) {
    more.set("tcid", tcid);
    return script.add_testcase(more);
  }
  TestScript script{"/tmp/none.log", LoggingMode::SingleFile};
};

TEST_F(ScriptCases, AddTestcaseBuildsKeepsAndFindsFirst) {
  auto a = add("a", {{"name", "A"}, {"clienthost", "h"}, {"pid", "1"}, {"comment", "c"}});
  auto b = add("b");
  auto a2 = add("a");
  EXPECT_EQ(script.testcases().size(), 3u);
  EXPECT_EQ(script.testcases()[1].node_as<CaseResult>(), b.get());
  EXPECT_EQ(a->name(), Value("A"));
  EXPECT_EQ(a->runinfo().comments().items, std::vector<std::string>{"c"});
  EXPECT_EQ(script.get_testcase("a"), a.get());
  EXPECT_EQ(script.get_testcase("b"), b.get());
  EXPECT_EQ(script.get_testcase("B"), nullptr);
  EXPECT_EQ(script.get_testcase("c"), nullptr);
}

TEST_F(ScriptCases, FailedBuildKeepsNothing) {
  // Both requests fail while the testcase is being built, so neither the list nor the look-up may
  // know it afterwards.
  EXPECT_THROW(add("a", {{"comment", 1}}), TypeMismatchError);
  EXPECT_THROW(add("a", {{"scriptname", "s"}}), AttributeError);
  EXPECT_TRUE(script.testcases().empty());
  EXPECT_EQ(script.get_testcase("a"), nullptr);
}

// The id given in the start request's `id` member wins over tcid, and later changes
// through set_args, the init information or the id record itself are followed.
TEST_F(ScriptCases, TestcaseFoundUnderItsCurrentIdOnly) {
  auto a = add("a", {{"id", Mapping{{"name", "x"}}}});
  EXPECT_EQ(script.get_testcase("x"), a.get());
  EXPECT_EQ(script.get_testcase("a"), nullptr);

  auto b = add("b");
  auto c = add("c");
  b->set_args({{"id", Mapping{{"name", "x"}}}});
  EXPECT_EQ(script.get_testcase("x"), a.get());  // a came first
  EXPECT_EQ(script.get_testcase("b"), nullptr);
  // Once a gives up x, the later b becomes the first match for it.
  a->initinfo().set_args({{"id", Mapping{{"name", "y"}}}});
  EXPECT_EQ(script.get_testcase("x"), b.get());
  EXPECT_EQ(script.get_testcase("y"), a.get());
  c->initinfo().id().set_name("y");
  EXPECT_EQ(script.get_testcase("y"), a.get());
  // Ids keep their type: the number 7 matches 7.0 but not the text 7.
  a->initinfo().id().set_name(7);
  EXPECT_EQ(script.get_testcase("y"), c.get());
  EXPECT_EQ(script.get_testcase(7.0), a.get());  // plain equality of numbers
  EXPECT_EQ(script.get_testcase("7"), nullptr);
}

// The index outgrows its buckets several times while ids repeat and earlier testcases are
// renamed: every look-up still gives the first testcase with that id.
TEST_F(ScriptCases, FirstMatchThroughTheIndexGrowing) {
  std::vector<std::shared_ptr<CaseResult>> all;
  // Each of t0 to t999 is added three times. Every seventh step also renames a testcase added
  // earlier: at i = 10 the one at index 5, added as t5, becomes r10.
  for (int i = 0; i < 3000; ++i) {
    all.push_back(add(("t" + std::to_string(i % 1000)).c_str()));
    if (i % 7 == 3) all[size_t(i / 2)]->initinfo().id().set_name("r" + std::to_string(i % 50));
  }
  // A plain scan in the order of adding gives the expected answer without using the index.
  auto first = [&](const Value& id) -> CaseResult* {
    for (const auto& tc : all)
      if (tc->id_value() == id) return tc.get();
    return nullptr;
  };
  for (int i = 0; i < 1000; i += 7)
    ASSERT_EQ(script.get_testcase("t" + std::to_string(i)), first("t" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(script.get_testcase("r" + std::to_string(i)), first("r" + std::to_string(i)));
}

TEST_F(ScriptCases, SubtestsSearchedTestcaseByTestcase) {
  auto t1 = add("t1");
  auto t2 = add("t2");
  auto s2 = t2->add_subtest({{"subtcid", "s"}});
  EXPECT_EQ(script.get_subtest("s"), s2.get());
  // s2 was added before s1, but t1 comes before t2 in the script, and the search goes by testcase
  // order.
  auto s1 = t1->add_subtest({{"subtcid", "s"}});
  EXPECT_EQ(script.get_subtest("s"), s1.get());  // the earlier testcase wins
  EXPECT_EQ(script.get_subtest("t1"), nullptr);
  EXPECT_EQ(script.get_subtest("none"), nullptr);

  s1->set_args({{"id", Mapping{{"name", "r"}}}});
  EXPECT_EQ(script.get_subtest("s"), s2.get());
  EXPECT_EQ(script.get_subtest("r"), s1.get());
  EXPECT_EQ(t1->get_subtest("r"), s1.get());
  EXPECT_EQ(t1->get_subtest("s"), nullptr);
}

TEST(ScriptCaseLifetime, ResultsMayOutliveTheirHolders) {
  std::shared_ptr<CaseResult> tc;
  std::shared_ptr<SubCaseResult> st;
  {
    TestScript script("/tmp/none.log", LoggingMode::SingleFile);
    tc = script.add_testcase({{"tcid", "a"}});
    st = tc->add_subtest({{"subtcid", "s"}});
  }
  // The script is gone here and the shared pointers keep the two results alive; renaming must work
  // without the holder, and tc still finds its subtest under the new id.
  tc->initinfo().id().set_name("b");
  st->initinfo().id().set_name("r");
  EXPECT_EQ(tc->get_subtest("r"), st.get());
  tc.reset();
  st->initinfo().id().set_name("q");
  EXPECT_EQ(st->str(), "SubTest(id=q)");
}

}  // namespace
}  // namespace ostrel
