// The containers that hold the records: run information, init information, id,
// script and the suite's Vantry settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "elements/element_test_util.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/init_info.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/runinfo/abort.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/runinfo/user_field.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"
#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"
#include "ostrel/tsinitinfo/params/params.hpp"
#include "ostrel/tsinitinfo/ts_init_info.hpp"
#include "ostrel/vantry/vantry.hpp"
#include "ostrel/vantry/vantry_attribute.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::body_of;

TEST(RunInfoRecords, KeepsUserFieldsAndStartedAborts) {
  RunInfo info;
  // The request uses the singular key userField, and the record is added to the list userfields;
  // abort and aborts pair up in the same way.
  info.set_args({{"userField", Mapping{{"name", "n"}, {"value", "v"}, {"clienthost", "h"}, {"pid", 1}}}});
  info.set_args({{"abort", Mapping{{"condition", "c"}, {"abortfile", "f"}, {"clienthost", "h"}, {"pid", 1}}}});
  const List& fields = info.get("userfields").as_list();
  ASSERT_EQ(fields.size(), 1u);
  // The name becomes an attribute and the value becomes the text, while clienthost and pid are
  // request data that leave no trace in the record.
  EXPECT_EQ(body_of(*fields[0].as_node()), "<userField name=\"n\">v</userField>\n");
  const List& aborts = info.get("aborts").as_list();
  ASSERT_EQ(aborts.size(), 1u);
  auto* abort = aborts[0].node_as<Abort>();
  // The typed lookup gives null for another type, so this stops the test before the pointer is
  // used.
  ASSERT_NE(abort, nullptr);
  // Nobody calls start() here: an abort that arrives through a request is already started when it
  // is stored.
  EXPECT_TRUE(abort->isstarted());
  EXPECT_EQ(abort->get("condition"), Value("c"));
  EXPECT_EQ(abort->get("abortfile"), Value("f"));
}

TEST(InitInfoRecords, DutAndInterfaceFollowTheirRules) {
  InitInfo info;
  EXPECT_EQ(info.node<DUT>("dut")->get("value"), Value(""));
  EXPECT_EQ(info.node<Interface>("interface")->get("value"), Value(""));
  // A plain text goes into the value of the record that already exists under that name.
  info.set_args({{"dut", "router-1"}, {"interface", "ge-0/0/1"}, {"pid", 4}});
  EXPECT_EQ(body_of(*info.node<DUT>("dut")), "<dut>\n  <value>router-1</value>\n</dut>\n");
  EXPECT_EQ(body_of(*info.node<Interface>("interface")), "<interface>\n  <value>ge-0/0/1</value>\n</interface>\n");
  info.set_args({{"dut", false}, {"interface", false}});
  // The two records treat false differently: the dut turns it into empty text, the interface keeps
  // the boolean.
  EXPECT_EQ(info.node<DUT>("dut")->get("value"), Value(""));
  EXPECT_TRUE(info.node<Interface>("interface")->get("value").is_bool());
}

// The members of an init-information request reach the records inside the three init
// informations, given directly or, for the parameters' records, as structs of their own.
TEST(InitInfoRecords, RequestMembersReachTheRecordsThatHoldThem) {
  TsInitInfo suite;
  // Both hosts and host feed one list, the former adding its items and the latter a single one,
  // which gives h1 then h2.
  suite.set_args({{"hosts", List{"h1"}},
                  {"host", "h2"},
                  {"params", Mapping{{"cli", "-v"},
                                     {"rerun", true},
                                     {"jobs", "4"},
                                     {"max", Mapping{{"errors", "3"}}},
                                     {"pilo", Mapping{{"alignment", true}}},
                                     {"report", Mapping{{"sort", true}, {"pilo", Mapping{{"traceback", false}}}}}}},
                  {"zolt", Mapping{{"path", "/z"}}}});
  const Params& params = suite.params();
  EXPECT_EQ(suite.hosts().items, (std::vector<std::string>{"h1", "h2"}));
  // Members that belong together may arrive by two routes. Here jobs is given straight in params
  // and errors inside max, yet both end up in the one max record; likewise alignment comes from
  // params and traceback from report, and they meet in the pilo record under report. Members that
  // were not sent keep their defaults, such as uniquetid.
  EXPECT_EQ(body_of(params),
            "<params>\n  <rerun>1</rerun>\n  <uniquetid>0</uniquetid>\n  <cli>-v</cli>\n  <report>\n"
            "    <sort>1</sort>\n    <outofrange>0</outofrange>\n    <uniquesuites>0</uniquesuites>\n"
            "    <count_common_result_summary>1</count_common_result_summary>\n    <pilo>\n"
            "      <alignment>1</alignment>\n      <traceback>0</traceback>\n    </pilo>\n  </report>\n"
            "  <max>\n    <errors>3</errors>\n    <jobs>4</jobs>\n  </max>\n</params>\n");
  EXPECT_EQ(suite.zolt().get("path"), Value("/z"));

  TestScriptInitInfo script;
  script.set_args({{"script", Mapping{{"version", "2"}, {"sourcectl", Mapping{{"root", "/cvs"}}}}},
                   {"logfile", "/logs/s.log"}});
  // The nested struct is merged as well: root is taken and repository keeps its empty default.
  EXPECT_EQ(body_of(script.script()),
            "<script>\n  <name/>\n  <path/>\n  <version>2</version>\n  <sourcectl>\n    <root>/cvs</root>\n"
            "    <repository/>\n  </sourcectl>\n</script>\n");
  // The record holds the full path, although the XML shows only the last part of it.
  EXPECT_EQ(script.logfile().filepath(), Value("/logs/s.log"));

  InitInfo testcase;
  testcase.set_args({{"logfile", Mapping{{"begin", 7}, {"size", "12"}}}});
  // A plain text as logfile replaces the path alone, so the begin of 7 and the size of 12 from the
  // first call survive.
  testcase.set_args({{"logfile", "/logs/t.log"}});
  EXPECT_EQ(body_of(testcase.logfile()), "<logfile begin=\"7\" size=\"12\">t.log</logfile>\n");
}

// A member of a kind that its record does not keep is left out and the rest is stored: one
// value of any kind is written as its text, a list or a struct is not.
TEST(InitInfoRecords, MembersOfAnotherKindAreLeftOut) {
  TsInitInfo suite;
  suite.set_args({{"image", 5},
                  {"release", List{"r1"}},
                  {"testbed", Mapping{{"lab", "9"}}},
                  {"host", List{"a"}},
                  {"params", "-x"},
                  {"zolt", Mapping{{"path", List{"/z"}}, {"version", 7.5}}}});
  // The number is converted to text on the way in, so the field holds "5" and not 5.
  EXPECT_EQ(suite.get("image"), Value("5"));
  EXPECT_EQ(suite.get("release"), Value(""));
  EXPECT_EQ(suite.get("testbed"), Value(""));
  // The key host stands for one host; a list under it is left out, not unpacked.
  EXPECT_EQ(suite.hosts().size(), 0u);
  EXPECT_EQ(body_of(suite.zolt()), "<zolt>\n  <path/>\n  <version>7.5</version>\n</zolt>\n");
  Script script;
  script.set_args({{"name", true}, {"path", nullptr}, {"version", List{1}}, {"sourcectl", "cvs"}});
  // Four outcomes in one call: true becomes the text 1, nil removes the path element, the list
  // leaves version at its empty default, and a plain text in place of the sourcectl struct leaves
  // that record untouched.
  EXPECT_EQ(body_of(script),
            "<script>\n  <name>1</name>\n  <version/>\n  <sourcectl>\n    <root/>\n    <repository/>\n"
            "  </sourcectl>\n</script>\n");
}

// A text member of another plain kind is kept as the text that the XML rule writes for it,
// so the XML is what it was when the value itself was stored; nil stays nil.
TEST(InitInfoRecords, TextMembersKeepTheTextThatTheXmlWrites) {
  // The values cover each spelling that could differ between the two routes: an integer beyond 32
  // bits, not-a-number, negative infinity, a time with a fraction and bytes that are not valid
  // UTF-8.
  const Value kinds[] = {5,   int64_t{1} << 40, 2.5, std::numeric_limits<double>::quiet_NaN(), -HUGE_VAL, true,
                         nullptr, make_datetime({2024, 3, 5, 14, 7, 9, 500000}), Binary{"a\xff"}};
  for (const Value& v : kinds) {
    SCOPED_TRACE(repr(v));
    InitInfo as_stored;
    // set() and the attribute mapping store the value itself, which gives the reference XML;
    // set_args below has to reach the same output through its conversion to text.
    as_stored.set("description", v);
    as_stored.id().attrs().set("name", v);
    InitInfo as_sent;
    as_sent.set_args({{"description", v}, {"id", Mapping{{"name", v}}}});
    EXPECT_EQ(body_of(as_sent), body_of(as_stored));
    // A child and an attribute are both checked, because nil is written differently in the two
    // places.
    const Value* kept[] = {&as_sent.get("description"), as_sent.id().get_attrs()->find("name")};
    for (const Value* k : kept) EXPECT_TRUE(v.is_nil() ? k->is_nil() : k->is_text()) << repr(*k);
  }
}

// The small records' own checks run before anything of the request is stored; a slice whose
// begin or size is no number, whose begin is negative or that ends past 64 bits is refused
// whole, since the stop counts on from begin.
TEST(InitInfoRecords, RefusedMembersChangeNothing) {
  // Fresh once for both rounds, so a value leaking from the first refusal would show up in the
  // second.
  TsInitInfo suite;
  // A member of max in its own struct, and straight in params.
  for (const Mapping& params : {Mapping{{"max", Mapping{{"jobs", 4}}}}, Mapping{{"rerun", true}, {"jobs", 4}}}) {
    // Only the type of the error is compared: "TypeMismatchError:" is 18 characters long.
    EXPECT_EQ(failure([&] { suite.set_args({{"image", "img"}, {"params", params}}); }).substr(0, 18),
              "TypeMismatchError:");
    // The image is valid and would have been stored had the checks run member by member. The same
    // holds for rerun in the second request.
    EXPECT_EQ(suite.get("image"), Value(""));
    EXPECT_EQ(suite.params().get("rerun"), Value(false));
  }
  InitInfo testcase;
  // Each slice is sent together with a valid name. The last one starts at the largest signed
  // 64-bit number, so a size of just 1 already goes past the end.
  const std::pair<Mapping, const char*> slices[] = {
      {{{"begin", "8"}, {"size", "ten"}}, "ValueError:invalid literal for int() with base 10: 'ten'"},
      {{{"begin", nullptr}}, "TypeError:int() argument must be a string, a bytes-like object or a real number, not "
                             "'NoneType'"},
      {{{"begin", -1}, {"size", 5}}, "ValueError:the begin of a log slice cannot be negative: -1"},
      {{{"begin", "9223372036854775807"}, {"size", "1"}},
       "OverflowError:the begin and size of a log slice add up past 9223372036854775807"},
  };
  for (const auto& [slice, error] : slices) {
    EXPECT_EQ(failure([&] { testcase.set_args({{"name", "n"}, {"logfile", slice}}); }), error);
    EXPECT_EQ(testcase.get("name"), Value(""));
  }
  // Text is refused for the line of an xref, although a log slice accepts its numbers as text.
  EXPECT_EQ(failure([&] { testcase.set_args({{"name", "n"}, {"xref", Mapping{{"line", "3"}}}}); }).substr(0, 18),
            "TypeMismatchError:");
  EXPECT_EQ(testcase.get("name"), Value(""));
  // After all the refusals the slice still has the values of a new record.
  EXPECT_EQ(body_of(testcase.logfile()), "<logfile begin=\"0\" size=\"-1\"/>\n");
}

TEST(IdAndScriptRecords, HoldVantryAndSourceCtl) {
  Id id;
  id.set_args({{"variance", "v1"}, {"vantry", Mapping{{"case", "c9"}}}});
  // The lookup by base type finds the derived record, so the test does not need its exact class.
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
  vantry.set_args(
      {{"dnsname", "vantry.example"},
       {"post", Mapping{{"status", "posted"}, {"cmd", "vimport -f x"}}},
       {"bgPost", true},
       {"attributes", List{Mapping{{"name", "a"}, {"value", "1"}}, Mapping{{"name", "b"}, {"value", "2"}}}}});
  // The second call adds to the attributes instead of replacing them, giving a, b, c. For post it
  // changes only the key that was sent, so the error joins the earlier status and cmd.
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
  // A name and value pair given as a list is not accepted as an attribute.
  EXPECT_EQ(failure([&] { vantry.set_args({{"attributes", List{List{"a", "1"}}}}); }),
            "TypeError:an attribute must be a mapping, not list");
  EXPECT_NE(failure([&] { vantry.set_args({{"post", Mapping{{"cmd", 5}}}}); }).find("TypeMismatchError:"),
            std::string::npos);
  EXPECT_TRUE(vantry.attributes().empty());

  // A refused call stores none of its good members either.
  const std::string fresh = body_of(vantry);
  // Each member is valid by itself, so whatever remains after a refusal must have been stored too
  // early.
  Mapping good{{"dnsname", "db"}, {"bgPost", true}, {"post", Mapping{{"status", "posted"}}},
               {"attributes", List{Mapping{{"name", "a"}, {"value", "1"}}}}};
  const std::pair<const char*, Value> refused[] = {
      {"post", Mapping{{"cmd", 5}}},
      {"attributes", List{Mapping{{"name", "a"}}, Mapping{{"value", 2}}}},  // the second attribute fails
  };
  for (const auto& [name, bad] : refused) {
    Mapping request = good;
    // Replaces one good member and leaves the others, so a single fault has to hold back the whole
    // request, including the valid first attribute of the second case.
    request.set(name, bad);
    EXPECT_FALSE(failure([&] { vantry.set_args(request); }).empty()) << name;
    EXPECT_EQ(body_of(vantry), fresh) << name;
  }
}

}  // namespace
}  // namespace ostrel
