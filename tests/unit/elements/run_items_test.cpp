/*
 * Checks the small records of a run report by feeding them named arguments through set_args and
 * comparing the XML or the stored fields. Where a call is refused, failure turns the thrown error
 * into text and the record is read again, to show that nothing was stored. Pause also carries
 * start and stop times, so its XML test pins them first. The last test follows a pause inside
 * RunInfo, which creates, keeps and ends it.
 */
#include "element_test_util.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/run_info.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::kStart;
using testing::kStartLine;
using testing::kStopLines;
using testing::pin_times;
using testing::xml_of;

// Spells out the whole refusal for an argument that had to be a string, so a case names just the
// argument and the type it got. Both go in twice, once among the quoted error arguments and once
// in the sentence after them. The type is given as the messages print it: a List is "list", a
// Mapping is "dict", 1.0 is "float".
std::string not_a_str(const char* name, const char* got) {
  return std::string("TypeMismatchError:TypeMismatchError(<class 'str'>, <class '") + got + "'>, '" + name +
         "'): Expecting <class 'str'>, Got <class '" + got + "'>, for " + name;
}

TEST(XRef, Xml) {
  XRef x;
  // Unset fields hold empty values, not nil, so both elements are written without text.
  EXPECT_EQ(xml_of(x), kDecl + "<xref>\n  <file/>\n  <line/>\n</xref>\n");
  x.set_args({{"file", "tests/ping.py"}, {"line", 42}, {"pid", "1"}});
  const std::string filled = kDecl + "<xref>\n  <file>tests/ping.py</file>\n  <line>42</line>\n</xref>\n";
  EXPECT_EQ(xml_of(x), filled);
  EXPECT_FALSE(x.has("pid"));

  // An empty file, a zero line or nil never empties a field.
  x.set_args({{"file", ""}, {"line", 0}});
  x.set_args({{"file", nullptr}, {"line", nullptr}});
  EXPECT_EQ(xml_of(x), filled);

  EXPECT_EQ(xml_of(XRef(Name("source"), {{"file", "a.py"}, {"line", 3}})),
            kDecl + "<source>\n  <file>a.py</file>\n  <line>3</line>\n</source>\n");
  // Here the tag comes from the mapping. Unlike set_args, the constructor stores nil, and a nil
  // field writes no element; line was not named, so it keeps its empty default and still appears.
  EXPECT_EQ(xml_of(XRef(Mapping{{"tag", "source"}, {"file", nullptr}})), kDecl + "<source>\n  <line/>\n</source>\n");
}

TEST(XRef, LineAsTextIsRefused) {
  XRef x(Mapping{{"file", "a.py"}, {"line", 3}});
  // The valid file "b.py" stands beside the bad line. The final XML still shows a.py, so types
  // must be checked before either field is stored.
  EXPECT_EQ(failure([&] { x.set_args({{"file", "b.py"}, {"line", "12"}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'int'>, <class 'str'>, 'line'): "
            "Expecting <class 'int'>, Got <class 'str'>, for line");
  EXPECT_EQ(failure([&] { x.set_args({{"file", 7}}); }), not_a_str("file", "int"));
  EXPECT_EQ(xml_of(x), kDecl + "<xref>\n  <file>a.py</file>\n  <line>3</line>\n</xref>\n");
}

TEST(Checkpoint, Xml) {
  EXPECT_EQ(xml_of(Checkpoint()), kDecl + "<checkpoint>\n  <name/>\n  <result/>\n</checkpoint>\n");
  Checkpoint c({{"clienthost", "h"}, {"pid", "9"}, {"name", "ping"}, {"result", "Passed"}});
  EXPECT_EQ(xml_of(c), kDecl + "<checkpoint>\n  <name>ping</name>\n  <result>Passed</result>\n</checkpoint>\n");
  c.set_args({{"result", "failed"}});
  EXPECT_EQ(xml_of(c), kDecl + "<checkpoint>\n  <name>ping</name>\n  <result>failed</result>\n</checkpoint>\n");
  // The name "x" is valid, yet it must not replace "ping" once result is refused.
  EXPECT_EQ(failure([&] { c.set_args({{"name", "x"}, {"result", List{}}}); }), not_a_str("result", "list"));
  EXPECT_EQ(c.get("name"), Value("ping"));
  // A nil argument of the constructor is kept and writes nothing.
  EXPECT_EQ(xml_of(Checkpoint({{"name", nullptr}})), kDecl + "<checkpoint>\n  <result/>\n</checkpoint>\n");
}

TEST(Image, Xml) {
  Image i;
  EXPECT_EQ(xml_of(i), kDecl + "<image>\n  <name/>\n  <directory/>\n</image>\n");
  i.set_args({{"name", "sim.bin"}, {"directory", "/images"}});
  const std::string filled = kDecl + "<image>\n  <name>sim.bin</name>\n  <directory>/images</directory>\n</image>\n";
  EXPECT_EQ(xml_of(i), filled);
  // The name is required in every call, even though the image already holds "sim.bin" from the
  // call before.
  EXPECT_EQ(failure([&] { i.set_args({{"directory", "/other"}}); }),
            "MissingArgError:MissingArgError('name',): Argument name not provided");
  EXPECT_EQ(failure([&] { i.set_args({{"name", "n"}, {"directory", 1.0}}); }), not_a_str("directory", "float"));
  EXPECT_EQ(xml_of(i), filled);
}

TEST(ErrorType, Xml) {
  // One expected text serves the causes info, device and script, as the element shows just the log
  // file.
  const std::string xml = kDecl + "<error>\n  <info begin=\"0\" size=\"-1\"/>\n</error>\n";
  ErrorType e;
  EXPECT_EQ(e.get("cause"), Value("info"));
  EXPECT_EQ(xml_of(e), xml);
  EXPECT_EQ(e.get_children(), (std::vector<Name>{"cause", "logfile"}));
  // The child list can also be read as an ordinary field, where it comes back as a List of text.
  EXPECT_EQ(e.get("children"), Value(List{"cause", "logfile"}));

  ErrorType device({{"cause", "device"}});
  EXPECT_EQ(xml_of(device), xml);
  e.set_args({{"cause", "script"}, {"directory", "/logs"}});
  EXPECT_EQ(e.get("cause"), Value("script"));
  EXPECT_EQ(e.get("directory"), Value("/logs"));
  EXPECT_EQ(xml_of(e), xml);  // neither cause nor directory is written
}

TEST(ErrorType, RefusalsStoreNothing) {
  struct Case {
    Mapping kwargs;
    std::string error;
  } cases[] = {
      {{{"directory", "/d"}}, "MissingArgError:MissingArgError('cause',): Argument cause not provided"},
      {{{"cause", "fatal"}, {"directory", "/d"}},
       "StrInvalidOptionError:StrInvalidOptionError('fatal', 'cause', ['script', 'device', 'info']): "
       "The provided value 'fatal' is not valid.\nThe value of string 'cause' should be in {script, device, info}"},
      {{{"cause", "Script"}},
       "StrInvalidOptionError:StrInvalidOptionError('Script', 'cause', ['script', 'device', 'info']): "
       "The provided value 'Script' is not valid.\nThe value of string 'cause' should be in {script, device, info}"},
      {{{"cause", 2}}, not_a_str("cause", "int")},
      {{{"cause", "device"}, {"directory", 5}}, not_a_str("directory", "int")},
  };
  // Each refusal meets a new ErrorType, whose cause is info and which has no directory field. The
  // "Script" case shows that causes are matched by case. The last case pairs a good cause with a
  // bad directory, so storing cause before checking directory would leave device behind.
  for (const auto& c : cases) {
    ErrorType e;
    EXPECT_EQ(failure([&] { e.set_args(c.kwargs); }), c.error);
    EXPECT_EQ(e.get("cause"), Value("info"));
    EXPECT_FALSE(e.has("directory"));
  }
}

TEST(Pause, Xml) {
  Pause p({{"condition", "link down"}, {"pausefile", "/tmp/pause"}, {"pid", "1"}});
  // Arguments given to the constructor are stored without starting the pause; a later set_args is
  // what starts it.
  EXPECT_FALSE(p.isstarted());
  EXPECT_FALSE(p.has("pid"));
  pin_times(p);
  EXPECT_EQ(xml_of(p), kDecl + "<pause>\n" + kStartLine +
                           "  <condition>link down</condition>\n  <pausefile>/tmp/pause</pausefile>\n" + kStopLines +
                           "</pause>\n");
  Pause fresh;
  pin_times(fresh);
  EXPECT_EQ(xml_of(fresh),
            kDecl + "<pause>\n" + kStartLine + "  <condition/>\n  <pausefile/>\n" + kStopLines + "</pause>\n");
}

TEST(Pause, FirstSetArgsStartsIt) {
  Pause p;
  p.set_args({{"condition", "c1"}});
  EXPECT_TRUE(p.isstarted());
  DateTime started = p.get("starttime").as_datetime();
  // Cutting the start time to the second changes nothing, so it is stored without a fraction.
  EXPECT_EQ(started, truncate_to_second(started));
  // A known time replaces the clock's, so a second set_args that started the pause again would be
  // noticed.
  p.set("starttime", testing::kStart);
  p.set_args({{"pausefile", "f"}});
  EXPECT_EQ(p.get("starttime"), Value(testing::kStart));
  EXPECT_EQ(p.get("condition"), Value("c1"));
  EXPECT_EQ(p.get("pausefile"), Value("f"));
}

TEST(Pause, RefusalNeitherStoresNorStarts) {
  Pause p;
  // The first argument is fine and the second is not: both have to pass before the pause file is
  // stored or the start time taken.
  EXPECT_EQ(failure([&] { p.set_args({{"pausefile", "f"}, {"condition", 1}}); }), not_a_str("condition", "int"));
  EXPECT_EQ(failure([&] { p.set_args({{"pausefile", Mapping{}}}); }), not_a_str("pausefile", "dict"));
  EXPECT_FALSE(p.isstarted());
  EXPECT_EQ(p.get("pausefile"), Value(""));
}

TEST(Pause, RunInfoKeepsAndEndsPauses) {
  RunInfo info;
  info.set_args({{"clienthost", "h"}, {"pid", "1"}, {"pause", Mapping{{"condition", "c"}, {"pausefile", "f"}}}});
  ASSERT_EQ(info.pauses().size(), 1u);
  // This plain pointer stays usable below because info keeps the pause in its list, even after it
  // has ended.
  auto* pause = info.pauses()[0].node_as<Pause>();
  ASSERT_NE(pause, nullptr);
  EXPECT_TRUE(pause->isstarted());
  EXPECT_EQ(pause->get("condition"), Value("c"));

  EXPECT_EQ(failure([&] { info.set_args({{"pause", Mapping{{"condition", 3}}}}); }), not_a_str("condition", "int"));
  // The refused pause is not appended; the earlier one remains alone.
  EXPECT_EQ(info.pauses().size(), 1u);

  info.set_args({{"unpause", "1"}});
  EXPECT_TRUE(pause->isstopped());
}

}  // namespace
}  // namespace ostrel
