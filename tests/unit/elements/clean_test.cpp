/*
 * Checks the XML written by a Clean record and its CleanInit, and how set_args changes each. Times
 * are pinned before the first comparison, because the constructor reads the clock and the text is
 * compared byte for byte. The default script and the run info are printed from their own objects
 * through nested, so a change in their layout does not break these tests.
 */
#include "element_test_util.hpp"
#include "ostrel/clean.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::kStartLine;
using testing::kStopLines;
using testing::nested;
using testing::pin_times;
using testing::xml_of;

TEST(Clean, Xml) {
  Clean c;
  EXPECT_EQ(c.str(), "Clean");
  EXPECT_EQ(c.get_logfile(), nullptr);
  pin_times(c);
  const std::string init = "  <initinfo>\n" + nested(Script(), 2) + "    <pargs/>\n  </initinfo>\n";
  EXPECT_EQ(xml_of(c), kDecl + "<clean>\n" + kStartLine + init + nested(c.runinfo(), 1) + kStopLines +
                           "  <result mode=\"auto\"/>\n</clean>\n");

  c.result().set_args({{"mode", "override"}, {"value", "passed"}});
  c.initinfo().set_args({{"script", "clean.py"}, {"pargs", "--all"}});
  EXPECT_EQ(xml_of(c), kDecl + "<clean>\n" + kStartLine +
                           "  <initinfo>\n    <script>clean.py</script>\n    <pargs>--all</pargs>\n  </initinfo>\n" +
                           nested(c.runinfo(), 1) + kStopLines +
                           "  <result mode=\"override\">passed</result>\n</clean>\n");

  EXPECT_EQ(Clean(Name("x")).get_tag(), Name("x"));
}

TEST(CleanInit, SetArgs) {
  CleanInit init;
  EXPECT_EQ(xml_of(init), kDecl + "<initinfo>\n" + nested(Script(), 1) + "  <pargs/>\n</initinfo>\n");

  init.set_args({{"clienthost", "h"}, {"pid", "2"}, {"script", "clean.py"}, {"pargs", "-v"}, {"testbed", "tb"}});
  // Keys that are no fields of the init info are dropped silently and must not turn up on the
  // node.
  EXPECT_FALSE(init.has("clienthost") || init.has("pid") || init.has("testbed"));
  init.set_args({{"pargs", "-q"}});
  EXPECT_EQ(xml_of(init), kDecl + "<initinfo>\n  <script>clean.py</script>\n  <pargs>-q</pargs>\n</initinfo>\n");

  // pargs is acceptable here and script is not. The XML compared below still shows -q, so no value
  // is stored until all have been checked.
  EXPECT_EQ(failure([&] { init.set_args({{"pargs", "-x"}, {"script", 1}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'script'): "
            "Expecting <class 'str'>, Got <class 'int'>, for script");
  EXPECT_EQ(failure([&] { init.set_args({{"pargs", List{}}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'list'>, 'pargs'): "
            "Expecting <class 'str'>, Got <class 'list'>, for pargs");
  EXPECT_EQ(xml_of(init), kDecl + "<initinfo>\n  <script>clean.py</script>\n  <pargs>-q</pargs>\n</initinfo>\n");

  // Null is accepted and removes the element, whereas a fresh record writes an empty pargs.
  init.set_args({{"pargs", nullptr}});
  EXPECT_EQ(xml_of(init), kDecl + "<initinfo>\n  <script>clean.py</script>\n</initinfo>\n");
  init.set_args({{"script", nullptr}});
  EXPECT_EQ(xml_of(init), kDecl + "<initinfo/>\n");
}

}  // namespace
}  // namespace ostrel
