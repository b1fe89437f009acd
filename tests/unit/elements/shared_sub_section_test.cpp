/*
 * Drives SharedSubSection through set_args and add_scriptstep and checks the effect through its
 * accessors and its printed XML. Tests that spell out the whole XML first fix the times with pin;
 * comparing two printings of the same object needs no such step. Updates can fail in two ways: a
 * wrong type is found before anything is stored, while a fault met during storing leaves the
 * members handled before it in place.
 */
#include <gtest/gtest.h>

#include "ostrel/initinfo/id/id.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/shared_sub_section.hpp"
#include "section_test_util.hpp"

namespace ostrel {
namespace {

using namespace section_tests;

TEST(SharedSubSection, XmlAfterConstruction) {
  SharedSubSection sub;
  EXPECT_EQ(sub.get_tag(), Name("subSection"));
  // This has to run before pin, which stores a run time of exactly 5 s although the pinned times
  // lie 5.749999 s apart (10:00:00.250000 to 10:00:05.999999).
  EXPECT_EQ(sub.get(field::runtime),
            Value(sub.get(field::stoptime).as_datetime() - sub.get(field::starttime).as_datetime()));
  pin(sub);
  // The id and run information texts come from the section's own nodes, indented one level, so the
  // comparison fixes their place among the children rather than their content.
  EXPECT_EQ(xml_of(sub), kDecl +
                             "<subSection>\n"
                             "  " + kStartText + "\n"
                             "  <xref>\n"
                             "    <file/>\n"
                             "    <line/>\n"
                             "  </xref>\n" +
                             nested(*sub.node<Id>("id"), 1) +
                             "  <name/>\n"
                             "  <description/>\n"
                             "  <logfile begin=\"0\" size=\"-1\"/>\n" +
                             nested(*sub.node<RunInfo>("runinfo"), 1) +
                             "  <result mode=\"auto\"/>\n"
                             "  " + kStopText + "\n"
                             "  <runtime>0:00:05</runtime>\n"
                             "  <extra>{}</extra>\n"
                             "</subSection>\n");
}

TEST(SharedSubSection, XmlWithStepsAndUpdates) {
  SharedSubSection sub("subSection");
  pin(sub);
  // Here begin is a number and size a text, yet both print alike; of the log file path just the
  // last part, job.log, is printed. The pinned times must survive this call, since the expected
  // text still holds them.
  sub.set_args({{"name", "ping"},
                {"description", "pings the peer"},
                {"xref", Mapping{{"file", "/s/t.py"}, {"line", 42}}},
                {"logfile", Mapping{{"filepath", "/logs/job.log"}, {"begin", 100}, {"size", "20"}}},
                {"result", Mapping{{"mode", "override"}, {"value", "passed"}}},
                {"extra", Mapping{{"module", "m"}}}});
  auto step = sub.add_scriptstep({{"id", "s1"}, {"index", "1"}});
  pin(*step);
  std::string xml = xml_of(sub);
  std::string head = kDecl +
                     "<subSection>\n"
                     "  " + kStartText + "\n"
                     "  <xref>\n"
                     "    <file>/s/t.py</file>\n"
                     "    <line>42</line>\n"
                     "  </xref>\n" +
                     nested(*sub.node<Id>("id"), 1) +
                     "  <name>ping</name>\n"
                     "  <description>pings the peer</description>\n"
                     "  <logfile begin=\"100\" size=\"20\">job.log</logfile>\n" +
                     nested(*sub.node<RunInfo>("runinfo"), 1) +
                     "  <result mode=\"override\">passed</result>\n"
                     "  " + kStopText + "\n"
                     "  <runtime>0:00:05</runtime>\n";
  std::string tail = "  <extra>{'module': 'm'}</extra>\n</subSection>\n";
  // Steps are printed between the run time and the extra element, so the expected text is split
  // there.
  EXPECT_EQ(xml, head + nested(*step, 1) + tail);
}

TEST(SharedSubSection, SetArgsFields) {
  SharedSubSection sub;
  sub.set_args({{"name", "n1"}, {"description", "d"}});
  EXPECT_EQ(sub.get("name"), Value("n1"));
  EXPECT_EQ(sub.get("description"), Value("d"));
  // An empty text and none both store an empty description; none given for name or extra further
  // down removes the element from the XML instead.
  for (Value empty : {Value(""), Value()}) {
    sub.set_args({{"description", empty}});
    EXPECT_EQ(sub.get("description"), Value(""));
  }
  sub.set_args({{"extra", Mapping{{"module", "m"}}}});
  // The module comes from the extra mapping and is the empty text when the key or the whole
  // mapping is absent.
  EXPECT_EQ(sub.module(), Value("m"));
  sub.set_args({{"extra", Mapping{}}});
  EXPECT_EQ(sub.module(), Value(""));
  sub.set_args({{"extra", nullptr}, {"name", nullptr}});
  EXPECT_EQ(sub.module(), Value(""));
  std::string xml = xml_of(sub);
  EXPECT_EQ(xml.find("<extra"), std::string::npos);
  EXPECT_EQ(xml.find("<name"), std::string::npos);

  EXPECT_EQ(sub.path(), Value(""));
  // The request's module and path members reach only the run information.
  sub.set_args({{"module", "other"}, {"path", "/p"}, {"clienthost", "h"}, {"variance", "v"}});
  EXPECT_EQ(sub.path(), Value(""));
  EXPECT_FALSE(sub.has("clienthost"));
  sub.set_args({{"xref", Mapping{{"file", "/p.py"}}}});
  EXPECT_EQ(sub.path(), Value("/p.py"));

  for (Value unpause : {Value(3), Value("3")}) EXPECT_EQ(failure([&] { sub.set_args({{"unpause", unpause}}); }), "");
  sub.set_args({});  // an update without arguments passes the run information nothing
}

TEST(SharedSubSection, CheckFailuresChangeNothing) {
  SharedSubSection sub;
  struct Case {
    Mapping kwargs;
    std::string error;
  } cases[] = {
      {{{"name", "n"}, {"comment", 5}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'comment'): Expecting <class 'str'>, Got "
       "<class 'int'>, for comment"},
      {{{"name", "n"}, {"unpause", 1.5}},
       "TypeMismatchError:TypeMismatchError([<class 'int'>, <class 'str'>], <class 'float'>, 'unpause'): Expecting "
       "[<class 'int'>, <class 'str'>], Got <class 'float'>, for unpause"},
      // `result` is outside the rule list; one that is no mapping is refused all the same.
      {{{"name", "n"}, {"comment", "c"}, {"result", "passed"}},
       "TypeMismatchError:TypeMismatchError(<class 'dict'>, <class 'str'>, 'result'): Expecting <class 'dict'>, Got "
       "<class 'str'>, for result"},
  };
  // The first two requests pair a valid name with one bad member, the third adds a valid comment
  // as well, so anything stored before the checks had finished would show up in the XML. One
  // object serves all the cases and must still print the text taken here.
  std::string before = xml_of(sub);
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { sub.set_args(c.kwargs); }), c.error);
    EXPECT_EQ(xml_of(sub), before);
  }
}

// The result mapping has the right type and so passes the checks; its missing value is noticed
// when the result is being stored. By then log file, name, description, xref, comment and id are
// in place, and they are not rolled back.
TEST(SharedSubSection, FailingResultKeepsEarlierSteps) {
  SharedSubSection sub;
  EXPECT_EQ(failure([&] {
              sub.set_args({{"logfile", Mapping{{"begin", 7}}},
                            {"name", "n"},
                            {"description", "d"},
                            {"xref", Mapping{{"file", "f.py"}}},
                            {"comment", "note"},
                            {"id", Mapping{{"name", "sid"}}},
                            {"result", Mapping{{"mode", "override"}}},
                            {"extra", Mapping{{"module", "m"}}}});
            }),
            "MissingArgError:MissingArgError('value',): Argument value not provided");
  EXPECT_EQ(sub.node<LogFile>("logfile")->begin(), Value(7));
  EXPECT_EQ(sub.get("name"), Value("n"));
  EXPECT_EQ(sub.get("description"), Value("d"));
  EXPECT_EQ(sub.path(), Value("f.py"));
  EXPECT_NE(xml_of(*sub.node<RunInfo>("runinfo")).find("note"), std::string::npos);
  EXPECT_EQ(sub.id_name(), Value("sid"));
  // The missing value is found before the mode is stored, so the mode stays auto; extra is not
  // reached after the failure.
  EXPECT_EQ(sub.node<Result>("result")->get_attrs()->find("mode")->as_text(), "auto");
  EXPECT_EQ(sub.module(), Value(""));
}

TEST(SharedSubSection, StepsAndTextForm) {
  SharedSubSection sub;
  // Repeated step ids are accepted: both steps are kept and a look-up gives the first. The search
  // covers direct steps, so the one added below the first step is not found from the section.
  auto first = sub.add_scriptstep({{"id", "s"}, {"index", "1"}});
  sub.add_scriptstep({{"id", "s"}, {"index", "2"}});
  first->add_scriptstep({{"id", "inner"}, {"index", "1.1"}});
  EXPECT_EQ(sub.get_scriptstep("s"), first.get());
  EXPECT_EQ(sub.get_scriptstep("inner"), nullptr);
  EXPECT_EQ(sub.scriptsteps().size(), 2u);

  sub.node<Id>("id")->set_name("sub1");
  sub.set_args({{"name", "Sub one"}});
  EXPECT_EQ(sub.str(), "SubSection(id='sub1', name='Sub one')");
  SharedSubSection other("customTag");
  EXPECT_EQ(other.get_tag(), Name("customTag"));
  // The 11 characters after the declaration are exactly the opening tag: nine for the name and two
  // brackets.
  EXPECT_EQ(xml_of(other).substr(kDecl.size(), 11), "<customTag>");
}

}  // namespace
}  // namespace ostrel
