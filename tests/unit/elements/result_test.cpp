/*
 * Pins how a Result takes mode and value and writes them as one XML element, mode as an attribute
 * and value as text. The first test leads one object through successive set_args calls, so each
 * expectation depends on the state left before it; the second uses a new object per refusal.
 */
#include "element_test_util.hpp"
#include "ostrel/testscript/result.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::xml_of;

TEST(Result, Xml) {
  Result r;
  EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"auto\"/>\n");
  r.set_args({{"mode", "override"}, {"value", "failed"}, {"clienthost", "h"}});
  EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"override\">failed</result>\n");
  EXPECT_FALSE(r.has("clienthost"));

  // Stored as given; a call naming only value keeps the mode.
  r.set_args({{"value", "PASSED"}});
  EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"override\">PASSED</result>\n");
  r.set_args({{"value", "pass"}, {"mode", "by hand"}});
  EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"by hand\">pass</result>\n");
  // A nil value is a result never set.
  r.set_args({{"value", nullptr}, {"mode", nullptr}});
  // Nil differs by field: mode is written as the text None, while value falls back to empty text.
  EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"None\"/>\n");
  EXPECT_EQ(r.value(), Value(""));
}

TEST(Result, RefusalsStoreNothing) {
  struct Case {
    Mapping kwargs;
    std::string error;
  } cases[] = {
      {{{"mode", "auto"}}, "MissingArgError:MissingArgError('value',): Argument value not provided"},
      {{{"mode", 1}},  // mode is checked before the missing value
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'mode'): "
       "Expecting <class 'str'>, Got <class 'int'>, for mode"},
      {{{"mode", "auto"}, {"value", true}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'bool'>, 'value'): "
       "Expecting <class 'str'>, Got <class 'bool'>, for value"},
  };
  for (const auto& c : cases) {
    Result r;
    // Starts away from the defaults, so a refused call that had already stored its valid mode
    // "auto" would show in the XML.
    r.set_args({{"mode", "override"}, {"value", "passed"}});
    EXPECT_EQ(failure([&] { r.set_args(c.kwargs); }), c.error);
    EXPECT_EQ(xml_of(r), kDecl + "<result mode=\"override\">passed</result>\n");
  }
}

}  // namespace
}  // namespace ostrel
