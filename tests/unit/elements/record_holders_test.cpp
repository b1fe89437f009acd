// The containers that hold the records: run information, init information, id,
// script and the suite's Vantry settings.
#include <gtest/gtest.h>

#include "elements/element_test_util.hpp"
#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/init_info.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/runinfo/abort.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/runinfo/user_field.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"
#include "ostrel/tsinitinfo/params/params.hpp"
#include "ostrel/vantry/vantry.hpp"
#include "ostrel/vantry/vantry_attribute.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::body_of;

TEST(RunInfoRecords, KeepsUserFieldsAndStartedAborts) {
  RunInfo info;
  info.set_args({{"userField", Mapping{{"name", "n"}, {"value", "v"}, {"clienthost", "h"}, {"pid", 1}}}});
  info.set_args({{"abort", Mapping{{"condition", "c"}, {"abortfile", "f"}, {"clienthost", "h"}, {"pid", 1}}}});
  const List& fields = info.get("userfields").as_list();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(body_of(*fields[0].as_node()), "<userField name=\"n\">v</userField>\n");
  const List& aborts = info.get("aborts").as_list();
  ASSERT_EQ(aborts.size(), 1u);
  auto* abort = aborts[0].node_as<Abort>();
  ASSERT_NE(abort, nullptr);
  EXPECT_TRUE(abort->isstarted());
  EXPECT_EQ(abort->get("condition"), Value("c"));
  EXPECT_EQ(abort->get("abortfile"), Value("f"));
}

TEST(InitInfoRecords, DutAndInterfaceFollowTheirRules) {
  InitInfo info;
  EXPECT_EQ(info.node<DUT>("dut")->get("value"), Value(""));
  EXPECT_EQ(info.node<Interface>("interface")->get("value"), Value(""));
  info.set_args({{"dut", "router-1"}, {"interface", "ge-0/0/1"}, {"pid", 4}});
  EXPECT_EQ(body_of(*info.node<DUT>("dut")), "<dut>\n  <value>router-1</value>\n</dut>\n");
  EXPECT_EQ(body_of(*info.node<Interface>("interface")), "<interface>\n  <value>ge-0/0/1</value>\n</interface>\n");
  info.set_args({{"dut", false}, {"interface", false}});
  EXPECT_EQ(info.node<DUT>("dut")->get("value"), Value(""));
  EXPECT_TRUE(info.node<Interface>("interface")->get("value").is_bool());
}

TEST(IdAndScriptRecords, HoldVantryAndSourceCtl) {
  Id id;
  id.set_args({{"variance", "v1"}, {"vantry", Mapping{{"case", "c9"}}}});
  EXPECT_EQ(body_of(*id.node<OstrelNode>("vantry")), "<vantry>\n  <case>c9</case>\n</vantry>\n");
  Script script;
  EXPECT_EQ(body_of(script),
            "<script>\n  <name/>\n  <path/>\n  <version/>\n  <sourcectl>\n    <root/>\n    <repository/>\n"
            "  </sourcectl>\n</script>\n");
}

TEST(SuiteParamsRecords, HoldPiloAndMax) {
  Params params;
  EXPECT_EQ(params.max().get_tag(), Name("max"));
  EXPECT_EQ(params.report().pilo().get_tag(), Name("pilo"));
}

TEST(VantrySettings, PostAndAttributes) {
  Vantry vantry;
  EXPECT_EQ(body_of(vantry.post()), "<post>\n  <status/>\n  <cmd/>\n</post>\n");
  vantry.set_args({{"dnsname", "vantry.example"},
                   {"post", Mapping{{"status", "posted"}, {"cmd", "vimport -f x"}}},
                   {"bgPost", true},
                   {"attributes", List{Mapping{{"name", "a"}, {"value", "1"}}, Mapping{{"name", "b"}, {"value", "2"}}}}});
  vantry.set_args({{"attributes", List{Mapping{{"name", "c"}, {"value", "3"}}}}, {"post", Mapping{{"error", "e"}}}});
  EXPECT_EQ(body_of(vantry),
            "<vantry>\n  <dnsname>vantry.example</dnsname>\n  <post>\n    <status>posted</status>\n"
            "    <cmd>vimport -f x</cmd>\n    <error>e</error>\n  </post>\n  <bgPost>1</bgPost>\n"
            "  <attribute name=\"a\">1</attribute>\n  <attribute name=\"b\">2</attribute>\n"
            "  <attribute name=\"c\">3</attribute>\n</vantry>\n");
  ASSERT_EQ(vantry.attributes().size(), 3u);
  EXPECT_EQ(vantry.attributes()[2].node_as<VantryAttribute>()->get_attrs()->find("name")->as_text(), "c");
}

TEST(VantrySettings, BadMembers) {
  Vantry vantry;
  EXPECT_EQ(failure([&] { vantry.set_args({{"post", "posted"}}); }), "TypeError:post must be a mapping, not str");
  EXPECT_EQ(failure([&] { vantry.set_args({{"attributes", List{List{"a", "1"}}}}); }),
            "TypeError:an attribute must be a mapping, not list");
  EXPECT_NE(failure([&] { vantry.set_args({{"post", Mapping{{"cmd", 5}}}}); }).find("TypeMismatchError:"),
            std::string::npos);
  EXPECT_TRUE(vantry.attributes().empty());

  // A refused call stores none of its good members either.
  const std::string fresh = body_of(vantry);
  Mapping good{{"dnsname", "db"}, {"bgPost", true}, {"post", Mapping{{"status", "posted"}}},
               {"attributes", List{Mapping{{"name", "a"}, {"value", "1"}}}}};
  for (const auto& [name, bad] : {std::pair{"post", Value(Mapping{{"cmd", 5}})},
                                  std::pair{"attributes", Value(List{Mapping{{"name", "a"}}, Mapping{{"value", 2}}})}}) {
    Mapping request = good;
    request.set(name, bad);
    EXPECT_FALSE(failure([&] { vantry.set_args(request); }).empty()) << name;
    EXPECT_EQ(body_of(vantry), fresh) << name;
  }
}

}  // namespace
}  // namespace ostrel
