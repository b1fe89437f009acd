/*
 * Checks the small records type by type: the XML of a new one, what construction accepts, what
 * set_args changes and what it refuses. Cases are mostly rows of a table that hold functions, so a
 * record is built only when its row runs, and a short loop compares the exact text. The pattern
 * behind the rows is that construction stores field values without checking their kind, whereas
 * set_args checks first and stores nothing on failure. The remaining tests cover the allowed
 * constructor forms at compile time and the records that carry times.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "elements/element_test_util.hpp"
#include "ostrel/core/datetime.hpp"
#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/id/id_vantry.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/runinfo/abort.hpp"
#include "ostrel/runinfo/device.hpp"
#include "ostrel/runinfo/user_field.hpp"
#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"
#include "ostrel/tsinitinfo/params/max_count.hpp"
#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"
#include "ostrel/utils/package_utils.hpp"
#include "ostrel/vantry/vantry_attribute.hpp"
#include "ostrel/vantry/vantry_post.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::body_of;

// Builds a record from named arguments, applies the updates in order and returns its XML. An empty
// list of updates shows the result of construction alone; an empty mapping inside the list is
// still a call, one that sends no member.
template <class T>
std::string updated_xml(const Mapping& ctor, const std::vector<Mapping>& updates) {
  T record(ctor);
  for (const Mapping& u : updates) record.set_args(u);
  return body_of(record);
}

// The class name appears twice because the failure text is the error's type, a colon, and then a
// text form that opens with the name again. For ("str", "int", "value") the end reads: Expecting
// <class 'str'>, Got <class 'int'>, for value.
std::string mismatch(const char* expecting, const char* got, const char* key) {
  return std::string("TypeMismatchError:TypeMismatchError(<class '") + expecting + "'>, <class '" + got +
         "'>, '" + key + "'): Expecting <class '" + expecting + "'>, Got <class '" + got + "'>, for " + key;
}

// Construction with named arguments, then updates, then the XML.
struct XmlCase {
  const char* what;
  // Called by check_xml while it walks the table, so anything captured by reference must still be
  // alive then; the tables are passed to it within one statement.
  std::function<std::string()> make;
  std::string expected;
};

void check_xml(const std::vector<XmlCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.expected) << c.what;
}

TEST(NamedValueRecords, Xml) {
  // The extra key is there to show that attrs is filtered: only name is taken from it.
  const Mapping named{{"attrs", Mapping{{"name", "build"}, {"extra", "x"}}}, {"value", "42"}};
  // The same key counts or not depending on the route. A bare name at construction is ignored,
  // since the name is expected inside attrs, but set_args reads it directly. A nil value is
  // written as the text None here, whereas other records drop the element.
  check_xml({
      {"fresh user field", [] { return body_of(UserField()); }, "<userField name=\"\"/>\n"},
      {"fresh attribute", [] { return body_of(VantryAttribute()); }, "<attribute name=\"\"/>\n"},
      {"attrs name taken, extra keys dropped", [&] { return updated_xml<UserField>(named, {}); },
       "<userField name=\"build\">42</userField>\n"},
      {"attrs without name", [] { return updated_xml<UserField>({{"attrs", Mapping{{"x", "y"}}}}, {}); },
       "<userField name=\"\"/>\n"},
      {"bare name at construction ignored", [] { return updated_xml<VantryAttribute>({{"name", "n"}}, {}); },
       "<attribute name=\"\"/>\n"},
      {"set_args with request struct",
       [] {
         // Shaped like a real request: clienthost and pid travel with it and are ignored, and the
         // number 7 is not checked as text.
         return updated_xml<UserField>({}, {{{"name", "n"}, {"value", "v"}, {"clienthost", "h"}, {"pid", 7}}});
       },
       "<userField name=\"n\">v</userField>\n"},
      {"set_args with one key keeps the other",
       [&] { return updated_xml<VantryAttribute>(named, {{{"value", "43"}}}); },
       "<attribute name=\"build\">43</attribute>\n"},
      {"set_args with neither changes nothing", [&] { return updated_xml<VantryAttribute>(named, {{}}); },
       "<attribute name=\"build\">42</attribute>\n"},
      {"no value is written None", [] { return updated_xml<UserField>({}, {{{"value", nullptr}}}); },
       "<userField name=\"\">None</userField>\n"},
  });
}

TEST(NamedValueRecords, OwnAttrsMapping) {
  Mapping given{{"name", "a"}};
  UserField field({{"attrs", given}});
  // The record must hold its own mapping; if it shared the caller's, this change would show up in
  // given.
  field.attrs().set("name", "b");
  EXPECT_EQ(given.find("name")->as_text(), "a");
  EXPECT_EQ(field.get_attrs()->size(), 1u);
}

// A failed set_args raises the exact error and leaves the XML as it was.
struct RefusalCase {
  const char* what;
  // Returns the base type so that records of different classes fit in one table.
  std::function<std::shared_ptr<OstrelNode>()> make;
  // Casts back to the concrete class, because each record has its own set_args. The row must name
  // the same class here as in make.
  std::function<void(OstrelNode&)> update;
  std::string error;
};

template <class T>
std::function<void(OstrelNode&)> update_with(Mapping kwargs) {
  // The cast is unchecked, so T has to be the type that make_with built in that row. The arguments
  // are captured by value, since the function runs long after the call that created it.
  return [kwargs](OstrelNode& n) { static_cast<T&>(n).set_args(kwargs); };
}

// The default of no arguments gives a fresh record, which is what the rows of the refusal table
// start from.
template <class T>
std::function<std::shared_ptr<OstrelNode>()> make_with(Mapping kwargs = {}) {
  return [kwargs] { return std::make_shared<T>(kwargs); };
}

TEST(RecordSetArgs, RefusalsChangeNothing) {
  // Several rows put a valid member next to a bad one, to prove that it is not stored: errors "5"
  // must not survive the refusal of jobs 2. In the row with two bad members, error is sent first
  // but status is reported, so the checks follow a fixed order of the record and not the order of
  // the request. IdVantry has no constructor with arguments, hence its own lambda.
  const RefusalCase cases[] = {
      {"user field value int", make_with<UserField>(), update_with<UserField>({{"name", "n"}, {"value", 3}}),
       mismatch("str", "int", "value")},
      {"attribute name bool", make_with<VantryAttribute>(), update_with<VantryAttribute>({{"name", true}}),
       mismatch("str", "bool", "name")},
      {"max errors int", make_with<MaxCount>(), update_with<MaxCount>({{"errors", 5}, {"jobs", "2"}}),
       mismatch("str", "int", "errors")},
      {"max jobs int after valid errors", make_with<MaxCount>(), update_with<MaxCount>({{"errors", "5"}, {"jobs", 2}}),
       mismatch("str", "int", "jobs")},
      {"package version float", make_with<ZoltPackage>(), update_with<ZoltPackage>({{"name", "p"}, {"version", 1.5}}),
       mismatch("str", "float", "version")},
      {"post cmd int after valid status", make_with<VantryPost>(),
       update_with<VantryPost>({{"status", "ok"}, {"cmd", 1}}), mismatch("str", "int", "cmd")},
      {"post error list", make_with<VantryPost>(), update_with<VantryPost>({{"error", List{}}}),
       mismatch("str", "list", "error")},
      {"post status first in rule order", make_with<VantryPost>(),
       update_with<VantryPost>({{"error", 1}, {"status", Mapping{}}}), mismatch("str", "dict", "status")},
      {"sourcectl root bool", make_with<SourceCtl>(), update_with<SourceCtl>({{"root", false}, {"repository", "r"}}),
       mismatch("str", "bool", "root")},
      {"idvantry config int", [] { return std::make_shared<IdVantry>(); },
       [](OstrelNode& n) { static_cast<IdVantry&>(n).set_args({{"case", "c"}, {"config", 9}}); },
       mismatch("str", "int", "config")},
  };
  for (const auto& c : cases) {
    auto node = c.make();
    // Taken before the update, since the comparison is with this very record and not with a fresh
    // one.
    const std::string before = body_of(*node);
    EXPECT_EQ(failure([&] { c.update(*node); }), c.error) << c.what;
    EXPECT_EQ(body_of(*node), before) << c.what;
  }
}

TEST(SuiteRecords, Xml) {
  // Nil clears a member and does not bring back its default: errors starts at 10, and after nil
  // there is no errors element. Texts are kept as sent, so " 4" keeps its blank. Construction
  // accepts what set_args would refuse, which is why true is stored and written as 1, and unknown
  // names are dropped in both.
  check_xml({
      {"fresh max", [] { return body_of(MaxCount()); }, "<max>\n  <errors>10</errors>\n  <jobs>-1</jobs>\n</max>\n"},
      {"max texts through set_args",
       [] { return updated_xml<MaxCount>({}, {{{"errors", "3"}, {"jobs", " 4"}, {"other", 1}}}); },
       "<max>\n  <errors>3</errors>\n  <jobs> 4</jobs>\n</max>\n"},
      {"max constructed with jobs no value", [] { return updated_xml<MaxCount>({{"jobs", nullptr}}, {}); },
       "<max>\n  <errors>10</errors>\n</max>\n"},
      {"max constructed with boolean errors", [] { return updated_xml<MaxCount>({{"errors", true}}, {}); },
       "<max>\n  <errors>1</errors>\n  <jobs>-1</jobs>\n</max>\n"},
      {"max set_args no value clears", [] { return updated_xml<MaxCount>({}, {{{"errors", nullptr}}}); },
       "<max>\n  <jobs>-1</jobs>\n</max>\n"},
      {"fresh package", [] { return body_of(ZoltPackage()); }, "<package/>\n"},
      {"package by construction", [] { return updated_xml<ZoltPackage>({{"name", "zlib"}, {"version", "1.2"}}, {}); },
       "<package>\n  <name>zlib</name>\n  <version>1.2</version>\n</package>\n"},
      {"package constructed unchecked", [] { return updated_xml<ZoltPackage>({{"version", 3}, {"x", 1}}, {}); },
       "<package>\n  <version>3</version>\n</package>\n"},
      {"package set_args version only", [] { return updated_xml<ZoltPackage>({}, {{{"version", "2"}}}); },
       "<package>\n  <version>2</version>\n</package>\n"},
  });
}

TEST(PostingRecords, Xml) {
  // A new post has empty status and cmd, which are written as empty elements, but no error at all.
  // So an empty error text adds an element, and nil takes it away again. The source control row
  // with an empty second update shows that sending nothing leaves both members alone.
  check_xml({
      {"fresh post", [] { return body_of(VantryPost()); }, "<post>\n  <status/>\n  <cmd/>\n</post>\n"},
      {"post with error only", [] { return updated_xml<VantryPost>({{"error", "boom"}}, {}); },
       "<post>\n  <status/>\n  <cmd/>\n  <error>boom</error>\n</post>\n"},
      {"post status cleared", [] { return updated_xml<VantryPost>({{"status", "ok"}}, {{{"status", nullptr}}}); },
       "<post>\n  <cmd/>\n</post>\n"},
      {"post empty error kept", [] { return updated_xml<VantryPost>({}, {{{"error", ""}}}); },
       "<post>\n  <status/>\n  <cmd/>\n  <error/>\n</post>\n"},
      {"post error cleared again",
       [] {
         // Sets all three members first, so that clearing the error can be seen to leave the other
         // two as they were.
         return updated_xml<VantryPost>({{"status", "s"}, {"cmd", "c"}, {"error", "e"}}, {{{"error", nullptr}}});
       },
       "<post>\n  <status>s</status>\n  <cmd>c</cmd>\n</post>\n"},
      {"post number unchecked at construction", [] { return updated_xml<VantryPost>({{"status", 200}}, {}); },
       "<post>\n  <status>200</status>\n  <cmd/>\n</post>\n"},
      {"fresh sourcectl", [] { return body_of(SourceCtl()); },
       "<sourcectl>\n  <root/>\n  <repository/>\n</sourcectl>\n"},
      {"sourcectl root only", [] { return updated_xml<SourceCtl>({{"root", "/cvs"}, {"user", "u"}}, {}); },
       "<sourcectl>\n  <root>/cvs</root>\n  <repository/>\n</sourcectl>\n"},
      {"sourcectl repository update keeps root",
       [] { return updated_xml<SourceCtl>({{"root", "/cvs"}}, {{{"repository", "a/b"}}, {}}); },
       "<sourcectl>\n  <root>/cvs</root>\n  <repository>a/b</repository>\n</sourcectl>\n"},
      {"fresh id vantry", [] { return body_of(IdVantry()); }, "<vantry/>\n"},
      {"id vantry config then case keeps field order",
       [] {
         // The config is set first and the case second, yet the case is written first: the order
         // is fixed by the record.
         IdVantry v;
         v.set_args({{"config", "cfg"}});
         // Captured before the second update, so the single expected text covers both states.
         std::string one = body_of(v);
         v.set_args({{"case", "c1"}, {"pid", 3}});
         return one + body_of(v);
       },
       "<vantry>\n  <config>cfg</config>\n</vantry>\n<vantry>\n  <case>c1</case>\n  <config>cfg</config>\n</vantry>\n"},
  });
}

// These rules are checked while compiling: a constructor that becomes too generous breaks the
// build and does not wait for the test to run.
TEST(ConstructorRules, ByType) {
  // Named arguments only: no positional form.
  static_assert(!std::is_constructible_v<UserField, Value>);
  // The concrete argument types matter as well, since a text or an int could reach a constructor
  // by implicit conversion.
  static_assert(!std::is_constructible_v<VantryAttribute, std::string>);
  static_assert(!std::is_constructible_v<MaxCount, int>);
  static_assert(!std::is_constructible_v<ZoltPackage, Value>);
  static_assert(!std::is_constructible_v<VantryPost, Value>);
  static_assert(!std::is_constructible_v<SourceCtl, Value>);
  // No arguments at all.
  static_assert(!std::is_constructible_v<IdVantry, Mapping>);
  static_assert(!std::is_constructible_v<IdVantry, Value>);
  static_assert(!std::is_constructible_v<Device, Mapping>);
  // One value, by position or by name, never two.
  static_assert(std::is_constructible_v<DUT, Value> && std::is_constructible_v<DUT, Mapping>);
  // A second value must not be accepted silently, because these records have a single member to
  // put it in.
  static_assert(!std::is_constructible_v<DUT, Value, Value>);
  static_assert(!std::is_constructible_v<Interface, Value, Value>);
  // Nothing is left to do at run time; this only records the test as passed.
  SUCCEED();
}

TEST(ConstructorRules, OneValueRecordsRefuseOtherNames) {
  // Each record knows its one argument by its own name, value for the first and itf_name for the
  // second, and refuses the other's name.
  EXPECT_EQ(failure([] { DUT(Mapping{{"itf_name", "x"}}); }),
            "TypeError:DUT() got an unexpected keyword argument 'itf_name'");
  EXPECT_EQ(failure([] { Interface(Mapping{{"value", "x"}}); }),
            "TypeError:Interface() got an unexpected keyword argument 'value'");
  // A correct name does not excuse an extra one. Request data such as clienthost, which set_args
  // of other records skips, is an error in this constructor.
  EXPECT_EQ(failure([] { DUT(Mapping{{"value", "a"}, {"clienthost", "h"}}); }),
            "TypeError:DUT() got an unexpected keyword argument 'clienthost'");
  EXPECT_EQ(DUT(Mapping{{"value", "eth"}}).get("value"), Value("eth"));
  EXPECT_EQ(Interface(Mapping{{"itf_name", "ge-0"}}).get("value"), Value("ge-0"));
}

TEST(UnitAndInterface, TruthRules) {
  // One argument with the text expected from each of the two records. The first turns whatever
  // counts as false into empty text; the second does that for nil alone and keeps the rest. So 0.0
  // gives an empty value in one and 0.0 in the other, while two blanks count as true and are kept
  // by both.
  struct Case {
    const char* what;
    Value arg;
    const char* dut_text;
    const char* itf_text;
  } cases[] = {
      {"no value", nullptr, "", ""},
      {"empty text", "", "", ""},
      {"false", false, "", "0"},
      {"zero", 0, "", "0"},
      {"zero real", 0.0, "", "0.0"},
      {"true", true, "1", "1"},
      {"blanks", "  ", "  ", "  "},
      {"text kept as is", " Router-1 ", " Router-1 ", " Router-1 "},
      {"number", 7, "7", "7"},
  };
  for (const auto& c : cases) {
    // An empty expected text has to be spelled as the short form of the element, so the two shapes
    // are chosen here.
    EXPECT_EQ(body_of(DUT(c.arg)), std::string("<dut>\n  <value") +
                                       (*c.dut_text ? std::string(">") + c.dut_text + "</value>" : "/>") + "\n</dut>\n")
        << c.what;
    EXPECT_EQ(body_of(Interface(c.arg)), std::string("<interface>\n  <value") +
                                             (*c.itf_text ? std::string(">") + c.itf_text + "</value>" : "/>") +
                                             "\n</interface>\n")
        << c.what;
  }
  EXPECT_EQ(body_of(DUT()), "<dut>\n  <value/>\n</dut>\n");
  EXPECT_EQ(body_of(Interface()), "<interface>\n  <value/>\n</interface>\n");
  // The XML of an empty text hides its kind, so the stored values are checked directly: text in
  // one, the original boolean in the other.
  EXPECT_TRUE(DUT(false).get("value").is_text());
  EXPECT_TRUE(Interface(false).get("value").is_bool());
  EXPECT_TRUE(Interface(List{}).get("value").is_list());
  // No named argument at all, so the default applies. The next line passes an empty mapping as the
  // value itself, which counts as false and ends in the same empty text.
  EXPECT_EQ(DUT(Mapping{}).get("value"), Value(""));
  EXPECT_EQ(DUT(Value(Mapping{})).get("value"), Value(""));

  DUT dut("a");
  // The truth rule belongs to construction. A later set() stores the value as it is, and nil
  // removes the element.
  dut.set("value", 5);
  EXPECT_EQ(body_of(dut), "<dut>\n  <value>5</value>\n</dut>\n");
  dut.set("value", nullptr);
  EXPECT_EQ(body_of(dut), "<dut/>\n");
  // The text form is the class name, not the tag used in the XML.
  EXPECT_EQ(dut.str(), "DUT");
  EXPECT_EQ(Interface().str(), "Interface");
}

TEST(AbortRecord, Lifecycle) {
  Abort fresh;
  // A new abort already carries a start time but does not count as started; the flag and the field
  // are separate.
  EXPECT_FALSE(fresh.isstarted());
  // Read from the record itself, so the expected text does not depend on when the test runs.
  const std::string stamp = format_datetime(fresh.get("starttime").as_datetime(), "%Y-%m-%dT%H:%M:%S");
  EXPECT_EQ(body_of(fresh),
            "<abort>\n  <starttime>" + stamp + "</starttime>\n  <condition/>\n  <abortfile/>\n</abort>\n");

  Abort a({{"condition", "c0"}, {"abortfile", "f0"}, {"pid", 1}});
  EXPECT_EQ(a.get("condition"), Value("c0"));
  // Updating is what starts the record; no explicit start() is made in this test.
  a.set_args({{"condition", "c1"}, {"clienthost", "h"}, {"pid", 5}});
  EXPECT_TRUE(a.isstarted());
  const DateTime first = a.get("starttime").as_datetime();
  // Starting stores whole seconds, so cutting the time again must change nothing.
  EXPECT_EQ(first, truncate_to_second(first));
  a.set_args({{"abortfile", "f2"}});
  // A later update must keep the first start time, and the condition it did not mention stays c1.
  EXPECT_EQ(a.get("starttime").as_datetime(), first);
  EXPECT_EQ(a.get("condition"), Value("c1"));
  EXPECT_EQ(a.get("abortfile"), Value("f2"));

  Abort empty;
  // Even an update without members starts the record.
  empty.set_args({});
  EXPECT_TRUE(empty.isstarted());
  // Nil removes the condition, while the start time and the empty file name are still written.
  empty.set_args({{"condition", nullptr}});
  const std::string t = format_datetime(empty.get("starttime").as_datetime(), "%Y-%m-%dT%H:%M:%S");
  EXPECT_EQ(body_of(empty), "<abort>\n  <starttime>" + t + "</starttime>\n  <abortfile/>\n</abort>\n");
}

TEST(DeviceRecord, Xml) {
  Device d;
  // Holds the record by reference and reads the field when called, so the same helper gives the
  // new times after start() and stop().
  auto stamp = [&](const char* f) { return format_datetime(d.get(f).as_datetime(), "%Y-%m-%dT%H:%M:%S"); };
  // Both times are present before any start, which is why the fresh XML below has a stop time but
  // no run time.
  EXPECT_LE(d.get("starttime").as_datetime(), d.get("stoptime").as_datetime());
  EXPECT_EQ(body_of(d), "<device>\n  <starttime>" + stamp("starttime") +
                           "</starttime>\n  <subcmd/>\n  <name/>\n  <libref/>\n  <transmit/>\n"
                           "  <logfile begin=\"0\" size=\"-1\"/>\n  <stoptime>" +
                           stamp("stoptime") + "</stoptime>\n</device>\n");
  // Set last, yet written before the stop time: this record too has a fixed order. A fresh device
  // has no reload element.
  d.set("reload", "again");
  // The record returned here is the one written as logfile, and of its path just dev.log appears.
  d.receive().set("filepath", "/tmp/logs/dev.log");
  d.start();
  d.stop();
  // The run time is read back from the record, since its length depends on the clock; the test
  // fixes only its format and its place at the end.
  EXPECT_EQ(body_of(d), "<device>\n  <starttime>" + stamp("starttime") +
                           "</starttime>\n  <subcmd/>\n  <name/>\n  <libref/>\n  <transmit/>\n"
                           "  <logfile begin=\"0\" size=\"-1\">dev.log</logfile>\n  <reload>again</reload>\n"
                           "  <stoptime>" + stamp("stoptime") + "</stoptime>\n  <runtime>" +
                           format_timedelta(d.get("runtime").as_duration()) + "</runtime>\n</device>\n");
}

}  // namespace
}  // namespace ostrel
