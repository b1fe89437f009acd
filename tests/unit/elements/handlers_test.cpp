/*
 * Checks the tags, names, text forms and XML of OrvHandler and InfraHandlerSection, and the way a
 * TestSuite finds a section. Both records read the clock when built, so pin_times must run before
 * their XML is compared. Their layouts differ: OrvHandler writes its start time ahead of the name,
 * InfraHandlerSection after it.
 */
#include "element_test_util.hpp"
#include "ostrel/handlers.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::kStartLine;
using testing::kStopLines;
using testing::nested;
using testing::pin_times;
using testing::xml_of;

TEST(OrvHandler, Xml) {
  OrvHandler h;
  EXPECT_EQ(h.get_tag(), Name("orvhandler"));
  // An empty tag falls back to the default instead of giving an element without a name.
  EXPECT_EQ(OrvHandler(Name("")).get_tag(), Name("orvhandler"));
  EXPECT_EQ(h.str(), "OrvHandler");
  pin_times(h);
  EXPECT_EQ(xml_of(h),
            kDecl + "<orvhandler>\n" + kStartLine + "  <name/>\n  <condition/>\n" + kStopLines + "</orvhandler>\n");

  OrvHandler x(Name("x"));
  x.set_args({{"clienthost", "h"}, {"pid", "4"}, {"name", "collect_logs"}, {"condition", "fail|error"}, {"other", 1}});
  EXPECT_FALSE(x.has("clienthost") || x.has("pid") || x.has("other"));
  auto info = std::make_shared<RunInfo>();
  // A new handler writes no run info. Once set, it is printed between condition and stoptime,
  // whatever the order of the calls.
  x.set("runinfo", info);
  pin_times(x);
  EXPECT_EQ(xml_of(x), kDecl + "<x>\n" + kStartLine +
                           "  <name>collect_logs</name>\n  <condition>fail|error</condition>\n" + nested(*info, 1) +
                           kStopLines + "</x>\n");
}

TEST(OrvHandler, SetArgs) {
  OrvHandler h;
  h.set_args({{"name", "n1"}, {"condition", "c1"}});
  // A call changes just the keys it is given, so condition keeps c1, and the empty mapping further
  // down changes nothing.
  h.set_args({{"name", "n2"}});
  EXPECT_EQ(h.get("condition"), Value("c1"));
  h.set_args({});
  EXPECT_EQ(h.get("name"), Value("n2"));

  // The name n3 is valid but comes with a bad condition; the name must still be n2 afterwards, as
  // both are checked before either is stored.
  EXPECT_EQ(failure([&] { h.set_args({{"name", "n3"}, {"condition", 7}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'condition'): "
            "Expecting <class 'str'>, Got <class 'int'>, for condition");
  EXPECT_EQ(failure([&] { h.set_args({{"name", List{"a"}}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'list'>, 'name'): "
            "Expecting <class 'str'>, Got <class 'list'>, for name");
  EXPECT_EQ(h.get("name"), Value("n2"));
  EXPECT_EQ(h.get("condition"), Value("c1"));

  // Null leaves the name element out altogether, while a handler that was never given a name
  // writes an empty one.
  h.set_args({{"name", nullptr}});
  pin_times(h);
  EXPECT_EQ(xml_of(h), kDecl + "<orvhandler>\n" + kStartLine + "  <condition>c1</condition>\n" + kStopLines +
                           "</orvhandler>\n");
}

TEST(InfraHandlerSection, NamesAndTextForm) {
  // A missing or empty tag becomes infrahandler, and a missing, empty or null name becomes noname.
  // The replacement is stored, so the getters and the text form agree.
  struct Case {
    InfraHandlerSection section;
    const char* tag;
    const char* name;
    const char* text;
  } cases[] = {
      {InfraHandlerSection("setupHandler", ""), "setupHandler", "noname",
       "InfraHandlerSection(tag='setupHandler', name='noname')"},
      {InfraHandlerSection(), "infrahandler", "noname", "InfraHandlerSection(tag='infrahandler', name='noname')"},
      {InfraHandlerSection(Name(""), nullptr), "infrahandler", "noname",
       "InfraHandlerSection(tag='infrahandler', name='noname')"},
      {InfraHandlerSection("reportHandler", "it's"), "reportHandler", "it's",
       "InfraHandlerSection(tag='reportHandler', name='it's')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.section.get_tag(), Name(c.tag));
    EXPECT_EQ(c.section.name(), Value(c.name));
    // The name goes between single quotes unchanged: it's gives name='it's', with no escaping.
    EXPECT_EQ(c.section.str(), c.text);
    EXPECT_EQ(c.section.ctx_name(), "InfraHandlerSection");
  }
}

TEST(InfraHandlerSection, Xml) {
  InfraHandlerSection s("setupHandler", "prepare");
  EXPECT_EQ(s.get_logfilepath(), "");
  pin_times(s);
  EXPECT_EQ(xml_of(s), kDecl + "<setupHandler>\n  <name>prepare</name>\n" + kStartLine +
                           "  <initinfo>\n    <logfile begin=\"0\" size=\"-1\"/>\n  </initinfo>\n" +
                           nested(s.runinfo(), 1) + kStopLines + "</setupHandler>\n");
  // The error element has its place directly before the stop time; the search covers just that
  // joint, not the whole text.
  s.set("error", "handler failed");
  EXPECT_NE(xml_of(s).find("  <error>handler failed</error>\n" + kStopLines), std::string::npos);

  EXPECT_EQ(xml_of(InfraHandlerInitInfo()), kDecl + "<initinfo>\n  <logfile begin=\"0\" size=\"-1\"/>\n</initinfo>\n");
}

TEST(InfraHandlerSection, SuiteLookupComparesTheStoredName) {
  TestSuite suite;
  auto section = std::make_shared<InfraHandlerSection>("setupHandler", "");
  // The section goes straight into the suite's own list for this tag, the one get_infrahandler
  // searches for setupHandler.
  suite.get_own("setuphandlers").as_list().push_back(section);
  // The section was built with an empty name but stored noname, so asking with the empty name
  // finds nothing.
  EXPECT_EQ(suite.get_infrahandler("setupHandler", ""), nullptr);
  EXPECT_EQ(suite.get_infrahandler("setupHandler", "noname"), section.get());
  EXPECT_EQ(suite.get_infrahandler("prerunHandler", "noname"), nullptr);
}

}  // namespace
}  // namespace ostrel
