/*
 * Tests ArgChecker::validate through the exact text of the error it raises. failure() turns every
 * outcome into a string, so passing and failing rows can share one table, and a single comparison
 * covers the error's type, its arguments and its message. The later tests take up restrict, which
 * refuses arguments that no rule names, and the quoting used when an error shows its own
 * arguments.
 */
#include <gtest/gtest.h>

#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {
namespace {

// The fault-1 text of whatever validate raises, or "" when it passes.
std::string failure(const ArgRules& rules, const Mapping& kwargs, bool restrict = false) {
  try {
    ArgChecker::validate(rules, restrict, kwargs);
    // Cannot be mistaken for a failure, since the expected error texts here begin with the name of
    // a type.
    return "";
  } catch (const std::exception& e) {
    // Catches any standard exception, not just argument errors, so an unexpected one appears as a
    // mismatch in the row that caused it and the other rows still run.
    return fault_one_text(e);
  }
}

// The rows run with restrict left false, so an argument without a rule is let through: the first
// row passes x with no rules at all.
TEST(ArgChecker, RuleKinds) {
  // A list of kinds accepts a value of either one, and a mismatch then prints the types in
  // brackets. An empty list, tried in a row of its own, accepts nothing, unlike ANY and the star,
  // which take any type.
  const List int_or_str{"int", "str"};
  // The flags 1, "1", "m" and true make an argument mandatory; 0 and the capital "M" leave it
  // optional. What counts is that the name is present: pid set to nil satisfies a mandatory str
  // rule, and its type is not held against it.
  struct Case {
    const char* what;
    // The fourth argument of loose depends on the value: for a str it lists the accepted values,
    // for a dict the accepted keys. The fifth lists keys a dict must hold. Neither is looked at
    // under ANY, where a dict with only z passes though a is the accepted key and b the mandatory
    // one. An int is not compared with the accepted values either, so 5 passes beside "a".
    ArgRules rules;
    // Types relate as in Python, where bool is a kind of int: true passes for int, but 1 fails for
    // bool, and it is not widened to float.
    Mapping kwargs;
    // Only the first problem is told. An empty xref lacks both name and file and is told of name;
    // with a of the wrong type and b absent, the text is about a.
    std::string expected;
  } cases[] = {
      {"empty rules pass", {}, {{"x", 1}}, ""},
      {"mandatory absent",
       {ArgRule::loose("clienthost", 1, "str")},
       {},
       "MissingArgError:MissingArgError('clienthost',): Argument clienthost not provided"},
      {"mandatory nil passes", {ArgRule::loose("pid", 1, "str")}, {{"pid", nullptr}}, ""},
      {"optional absent passes", {ArgRule::loose("pid", 0, "str")}, {}, ""},
      {"flag m",
       {ArgRule::loose("a", "m", "str")},
       {},
       "MissingArgError:MissingArgError('a',): Argument a not provided"},
      {"flag text 1",
       {ArgRule::loose("a", "1", "str")},
       {},
       "MissingArgError:MissingArgError('a',): Argument a not provided"},
      {"flag true",
       {ArgRule::loose("a", true, "str")},
       {},
       "MissingArgError:MissingArgError('a',): Argument a not provided"},
      {"flag M is optional", {ArgRule::loose("a", "M", "str")}, {}, ""},
      {"int for str",
       {ArgRule::loose("pid", 1, "str")},
       {{"pid", 42}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'pid'): Expecting <class 'str'>, Got <class "
       "'int'>, for pid"},
      {"bool passes int", {ArgRule::loose("n", 1, "int")}, {{"n", true}}, ""},
      {"int fails bool",
       {ArgRule::loose("b", 1, "bool")},
       {{"b", 1}},
       "TypeMismatchError:TypeMismatchError(<class 'bool'>, <class 'int'>, 'b'): Expecting <class 'bool'>, Got <class "
       "'int'>, for b"},
      {"int fails float",
       {ArgRule::loose("f", 1, "float")},
       {{"f", 1}},
       "TypeMismatchError:TypeMismatchError(<class 'float'>, <class 'int'>, 'f'): Expecting <class 'float'>, Got "
       "<class 'int'>, for f"},
      {"list of kinds",
       {ArgRule::loose("size", 1, int_or_str)},
       {{"size", Mapping{}}},
       "TypeMismatchError:TypeMismatchError([<class 'int'>, <class 'str'>], <class 'dict'>, 'size'): Expecting [<class "
       "'int'>, <class 'str'>], Got <class 'dict'>, for size"},
      {"empty list of kinds",
       {ArgRule::loose("x", 1, List{})},
       {{"x", "a"}},
       "TypeMismatchError:TypeMismatchError([], <class 'str'>, 'x'): Expecting [], Got <class 'str'>, for x"},
      {"ANY skips mapping checks",
       {ArgRule::loose("d", 1, "ANY", List{"a"}, List{"b"})},
       {{"d", Mapping{{"z", 1}}}},
       ""},
      {"star", {ArgRule::loose("d", 1, "*")}, {{"d", 1.5}}, ""},
      {"valid value",
       {ArgRule::loose("cause", 1, "str", List{"script", "device", "info"})},
       {{"cause", "fatal"}},
       "StrInvalidOptionError:StrInvalidOptionError('fatal', 'cause', ['script', 'device', 'info']): The provided "
       "value 'fatal' is not valid.\nThe value of string 'cause' should be in {script, device, info}"},
      {"valid value is case-sensitive",
       {ArgRule::loose("cause", 1, "str", List{"script"})},
       {{"cause", "Script"}},
       "StrInvalidOptionError:StrInvalidOptionError('Script', 'cause', ['script']): The provided value 'Script' is not "
       "valid.\nThe value of string 'cause' should be in {script}"},
      {"int not compared with valid values", {ArgRule::loose("n", 1, List{"int", "str"}, List{"a"})}, {{"n", 5}}, ""},
      {"invalid key",
       {ArgRule::loose("xref", 1, "dict", List{"file", "line"})},
       {{"xref", Mapping{{"file", "f"}, {"col", 1}}}},
       "DictInvalidKeyError:DictInvalidKeyError('col', 'xref', ['file', 'line']): The provided key 'col' is not "
       "valid.\nDictionary 'xref' can only accept file, line"},
      {"only keys are tested",
       {ArgRule::loose("xref", 1, "dict", List{"file"})},
       {{"xref", Mapping{{"file", "zzz"}}}},
       ""},
      {"missing mandatory key",
       {ArgRule::loose("xref", 1, "dict", nullptr, List{"name", "file"})},
       {{"xref", Mapping{}}},
       "DictMissingMandatoryKeyError:DictMissingMandatoryKeyError('name', 'xref', ['name', 'file']): Keys name, file "
       "are mandatory for dictionary xref.\nKey name was not provided."},
      {"first failing rule wins",
       {ArgRule::loose("a", 1, "str"), ArgRule::loose("b", 1, "str")},
       {{"a", 1}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'a'): Expecting <class 'str'>, Got <class "
       "'int'>, for a"},
  };
  // The row's label is printed on a mismatch, as the expected text alone may not tell which row
  // failed: several share the same one.
  for (const auto& c : cases) EXPECT_EQ(failure(c.rules, c.kwargs), c.expected) << c.what;
}

TEST(ArgChecker, Restrict) {
  // The message lists the accepted names in the order of these rules, pid before clienthost, not
  // sorted.
  ArgRules rules{ArgRule::loose("pid", 1, "str"), ArgRule::loose("clienthost", 1, "str")};
  // extra is nil and still refused: under restrict the name alone decides, whatever the value.
  EXPECT_EQ(failure(rules, {{"pid", "1"}, {"clienthost", "h"}, {"extra", nullptr}}, true),
            "InvalidArgumentError:InvalidArgumentError('extra', ['pid', 'clienthost']): API accepts only the "
            "following arguments: [pid, clienthost].\nArgument 'extra' is invalid.");
  // With restrict on, empty rules accept no argument at all, so an empty call passes while x, let
  // through in the table above, is refused.
  EXPECT_EQ(failure({}, {}, true), "");
  EXPECT_EQ(failure({}, {{"x", 1}}, true),
            "InvalidArgumentError:InvalidArgumentError('x', []): API accepts only the following arguments: [].\n"
            "Argument 'x' is invalid.");
  // A rule's own failure comes before the restrict check.
  EXPECT_EQ(failure(rules, {{"extra", 1}}, true),
            "MissingArgError:MissingArgError('pid',): Argument pid not provided");
}

TEST(ArgErrors, QuotingInRepresentation) {
  // Quoting follows Python's repr: a text with a single quote and no double one is put in double
  // quotes. The comma before the bracket is that of a tuple of one.
  EXPECT_EQ(MissingArgError("it's").repr(), "MissingArgError(\"it's\",)");
  // With both kinds of quote inside, single quotes are used outside and the inner single one gets
  // a backslash.
  EXPECT_EQ(MissingArgError("a'b\"c").repr(), "MissingArgError('a\\'b\"c',)");
}

}  // namespace
}  // namespace ostrel
