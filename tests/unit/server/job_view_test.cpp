// The job view on trees built directly: the named case orders, and the one step walk's
// order, levels, depth bound and members that hold no element.
#include "ostrel/reports/job_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace job_view;

TEST(JobView, CaseOrdersListTheNamedListsWhateverTheOrderOfStarting) {
  auto script = testing::make_script();
  script->add_testcase(Mapping{{"tcid", "tc"}});
  for (const char* tag : {"commonCleanup", "commonModify", "commonVerify", "commonSetup"})
    script->add_scriptsection(Mapping{{"sectionid", tag}});
  auto tags = [&](std::span<const CaseList> order) {
    std::string out;
    for_each_case(*script, order, NonElements::Fail, [&](const OstrelNode& e) { out += e.get_tag().str() + " "; });
    return out;
  };
  EXPECT_EQ(tags(kOutline), "commonSetup testcase commonCleanup ");
  EXPECT_EQ(tags(kEveryCase), "commonSetup commonVerify commonModify testcase commonCleanup ");
  EXPECT_EQ(tags(kChecks), "commonVerify commonModify testcase ");

  script->set(Name("commonModify"), List{7});
  EXPECT_EQ(tags(kOutline), "commonSetup testcase commonCleanup ");
  EXPECT_THROW(tags(kChecks), TypeError);
  std::string skipped;
  for_each_case(*script, kChecks, NonElements::Skip, [&](const OstrelNode& e) { skipped += e.get_tag().str(); });
  EXPECT_EQ(skipped, "commonVerifytestcase");
}

class StepWalkTest : public ::testing::Test {
 protected:
  // Section steps A (holding B, which holds C) and D.
  void SetUp() override {
    auto a = section_->add_scriptstep(step("A"));
    a->add_scriptstep(step("B"))->add_scriptstep(step("C"));
    d_ = section_->add_scriptstep(step("D"));
  }
  static Mapping step(const char* name) { return Mapping{{"index", "1"}, {"name", name}}; }

  // "+name level" on entering a step, "-name level" on leaving it.
  std::string walk(const StepWalk& bound) {
    std::string seen;
    auto note = [&](char sign) {
      return [&seen, sign](const OstrelNode& s, size_t level) {
        seen += sign + plain_text(s.get(field::name)) + std::to_string(level) + " ";
      };
    };
    try {
      walk_steps(*section_, bound, note('+'), note('-'));
    } catch (const ValueError& e) {
      seen += e.message();
    }
    return seen;
  }

  std::shared_ptr<ScriptSection> section_ = testing::make_section();
  std::shared_ptr<ScriptStep> d_;
};

TEST_F(StepWalkTest, DepthFirstWithLevelsAndABoundOnTheDeepestLevel) {
  EXPECT_EQ(walk(StepWalk{}), "+A1 +B2 +C3 -C3 -B2 -A1 +D1 -D1 ");
  EXPECT_EQ(walk(StepWalk{.max_level = 3}), "+A1 +B2 +C3 -C3 -B2 -A1 +D1 -D1 ");
  // The step past the bound is never entered.
  EXPECT_EQ(walk(StepWalk{.max_level = 2}), std::string("+A1 +B2 ") + kTooDeep);
}

TEST_F(StepWalkTest, AMemberThatHoldsNoElementFailsOrIsPassedOver) {
  d_->set(field::scriptsteps, List{7});
  EXPECT_EQ(walk(StepWalk{.non_elements = NonElements::Skip}), "+A1 +B2 +C3 -C3 -B2 -A1 +D1 -D1 ");
  EXPECT_THROW(walk(StepWalk{}), TypeError);
}

}  // namespace
}  // namespace ostrel
