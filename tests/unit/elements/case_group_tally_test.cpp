/*
 * Checks which child elements the group, its id, the tally and the roll-up outcome write, and in
 * what order. A field that is empty but set gives an empty element, while a nil field gives none;
 * list fields give one element per member. The tests print a node, change its fields and print
 * again, so both the defaults and the effect of each change are seen.
 */
#include <gtest/gtest.h>

#include "element_test_util.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/results/result_tally.hpp"
#include "ostrel/results/roll_up_outcome.hpp"
#include "ostrel/results/summary.hpp"
#include "ostrel/testscript/case_group.hpp"
#include "ostrel/testscript/case_result.hpp"

namespace ostrel {
namespace {

using testing::child_names;
using testing::xml_of;

using Names = std::vector<std::string>;

TEST(CaseGroup, NewGroupChildren) {
  CaseGroup g;
  EXPECT_EQ(g.get_tag().str(), "multitest");
  EXPECT_EQ(g.str(), "CaseGroup");
  EXPECT_LE(g.get("starttime").as_datetime(), g.get("stoptime").as_datetime());
  EXPECT_EQ(child_names(g),
            (Names{"starttime", "stoptime", "runtime", "id", "initinfo", "runinfo", "result", "summary"}));
  std::string xml = xml_of(g);
  EXPECT_NE(xml.find("  <runtime/>\n  <id>\n    <name/>\n  </id>\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("  <result/>\n  <summary>\n"), std::string::npos) << xml;
}

TEST(CaseGroup, FilledGroupAndNoSharing) {
  // The second group is left untouched, to show that changes to the first do not reach it through
  // shared defaults.
  CaseGroup g, other;
  g.get_own("subtests").as_list().push_back(std::make_shared<SubCaseResult>("s1"));
  g.get_own("subtests").as_list().push_back(std::make_shared<SubCaseResult>("s2"));
  g.set("cleanup", std::make_shared<ScriptSection>("cleanup"));
  // The fields are filled in another order than they are written: the sections come out before the
  // subtests and the cleanup after them. The empty handler list adds no element.
  g.set("sections", List{std::make_shared<ScriptSection>("x")});
  g.set("orvhandlers", List{});
  // Nil takes the result and runtime elements away, although a new group writes both.
  g.set("result", nullptr);
  g.set("runtime", nullptr);
  g.node<Summary>("summary")->set_args({{"passed", 2}});
  EXPECT_EQ(child_names(g), (Names{"starttime", "stoptime", "id", "initinfo", "runinfo", "section", "subtest",
                                   "subtest", "cleanup", "summary"}));
  EXPECT_EQ(other.node<Summary>("summary")->get("passed"), Value(0));
  EXPECT_TRUE(other.get("subtests").as_list().empty());
  // The id must be a separate node for each group, or naming one would name the other.
  EXPECT_NE(g.node<OstrelNode>("casegroupid"), other.node<OstrelNode>("casegroupid"));
}

// The name element is written even while empty; the other fields appear only once set.
TEST(CaseGroupId, OnlySetFieldsBesideName) {
  CaseGroupId id;
  EXPECT_EQ(id.str(), "CaseGroupId");
  id.set("vantry", "V1");
  id.set("md5", "abc");
  EXPECT_EQ(xml_of(id), "<?xml version=\"1.0\" ?>\n<id>\n  <name/>\n  <vantry>V1</vantry>\n  <md5>abc</md5>\n</id>\n");
}

TEST(ResultTally, CountsAsTextsInOrder) {
  ResultTally t;
  EXPECT_EQ(t.get_tag().str(), "resulttally");
  EXPECT_EQ(t.str(), "ResultTally");
  EXPECT_EQ(xml_of(t),
            "<?xml version=\"1.0\" ?>\n<resulttally>\n  <NumAbort/>\n  <NumPass/>\n  <NumBlock/>\n  <NumSkip/>\n"
            "  <NumPauses/>\n  <NumCleans/>\n  <NumReloads/>\n  <NumCrashes/>\n</resulttally>\n");
  // A text and an integer print alike. The counts not set here keep their empty elements, and only
  // the one set to nil disappears.
  t.set("NumAbort", "5");
  t.set("NumPass", 12);
  t.set("NumSkip", nullptr);
  EXPECT_EQ(xml_of(t),
            "<?xml version=\"1.0\" ?>\n<resulttally>\n  <NumAbort>5</NumAbort>\n  <NumPass>12</NumPass>\n"
            "  <NumBlock/>\n  <NumPauses/>\n  <NumCleans/>\n  <NumReloads/>\n  <NumCrashes/>\n</resulttally>\n");
}

TEST(RollUpOutcome, ValueIsAChildElement) {
  RollUpOutcome o;
  EXPECT_EQ(o.get_tag().str(), "rollUpOutcome");
  EXPECT_EQ(xml_of(o), "<?xml version=\"1.0\" ?>\n<rollUpOutcome>\n  <value/>\n</rollUpOutcome>\n");
  o.set("value", "PassX");
  EXPECT_EQ(xml_of(o), "<?xml version=\"1.0\" ?>\n<rollUpOutcome>\n  <value>PassX</value>\n</rollUpOutcome>\n");
  // With its only child gone, the outcome closes as one empty tag.
  o.set("value", nullptr);
  EXPECT_EQ(xml_of(o), "<?xml version=\"1.0\" ?>\n<rollUpOutcome/>\n");
}

}  // namespace
}  // namespace ostrel
