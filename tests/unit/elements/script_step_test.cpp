/*
 * Tests ScriptStep both as a record and as a holder of further steps. Through StepHolder,
 * add_scriptstep checks the arguments, fills a new step and appends it when all went well;
 * get_scriptstep returns the first direct step whose id matches now, even after ids have changed.
 * Within a step, set_args checks types, stores the plain fields, then applies the records in order
 * and stops at the first that fails. Later tests fix the XML order and the text form of extra, and
 * check that a very long chain of steps can be written and freed.
 */
#include <gtest/gtest.h>

#include "ostrel/core/text.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/script_step.hpp"
#include "section_test_util.hpp"

namespace ostrel {
namespace {

using namespace section_tests;

// A holder of steps with nothing else in it.
class Holder : public OstrelNode, public StepHolder {
 public:
  // OstrelNode is the first base, so the node is already built when StepHolder receives a
  // reference to it. The empty list has to be in place before steps() reads the field as a list.
  Holder() : OstrelNode("holder"), StepHolder(static_cast<OstrelNode&>(*this)) { set("scriptsteps", List{}); }
  const List& steps() const { return get("scriptsteps").as_list(); }
};

TEST(ScriptStep, ConstructionKeepsTagStep) {
  struct Case {
    std::string arg;
    const char* name;
  } cases[] = {{"step", "step"}, {"setup", "setup"}, {"Step", "Step"}, {"", ""}};
  // Unlike a section, a step keeps its tag whatever it is called: "setup" becomes the name and
  // nothing more.
  for (const auto& c : cases) {
    ScriptStep s(c.arg);
    EXPECT_EQ(s.get_tag(), Name("step")) << c.arg;
    EXPECT_EQ(s.get("name"), Value(c.name)) << c.arg;
  }
  ScriptStep s;
  EXPECT_EQ(s.get("name"), Value("step"));
  EXPECT_EQ(s.get("id"), Value("step1"));
  EXPECT_EQ(s.get("extra"), Value(Mapping{}));
  EXPECT_EQ(s.str(), "ScriptStep");
  // Both times are filled in on construction, so having a start time does not mean that the step
  // has started.
  EXPECT_LE(s.get("starttime").as_datetime(), s.get("stoptime").as_datetime());
  EXPECT_FALSE(s.isstarted());
}

TEST(ScriptStep, AddCopiesNamedArguments) {
  Holder h;
  auto full = h.add_scriptstep({{"id", "s1"}, {"index", "1"}, {"name", "login"}, {"continue_", true}, {"pid", "7"}});
  EXPECT_EQ(full->get("name"), Value("login"));
  // No description was given, so it is taken from the name.
  EXPECT_EQ(full->get("description"), Value("login"));
  EXPECT_EQ(full->get("id"), Value("s1"));
  EXPECT_EQ(full->get("index"), Value("1"));
  EXPECT_EQ(full->get("continue_"), Value(true));
  EXPECT_EQ(full->get("extra"), Value(Mapping{}));

  auto bare = h.add_scriptstep({{"index", "2"}});
  EXPECT_EQ(bare->get("name"), Value("step"));
  // Just a name that was passed in is copied. The default name "step" leaves the description
  // empty.
  EXPECT_EQ(bare->get("description"), Value(""));
  EXPECT_EQ(bare->get("id"), Value("step1"));
  EXPECT_EQ(bare->get("continue_"), Value(false));
  ASSERT_EQ(h.steps().size(), 2u);
  // The holder keeps the very object that was returned, in the order of adding, so later changes
  // through the returned pointer are seen by its lookups.
  EXPECT_EQ(h.steps()[0].as_node().get(), full.get());
  EXPECT_EQ(h.steps()[1].as_node().get(), bare.get());

  // A name of no value leaves both name and description without a value.
  auto unnamed = h.add_scriptstep({{"index", "3"}, {"name", nullptr}});
  EXPECT_TRUE(unnamed->get("name").is_nil());
  EXPECT_TRUE(unnamed->get("description").is_nil());
  std::string xml = xml_of(*unnamed);
  EXPECT_EQ(xml.find("<name"), std::string::npos);
  EXPECT_EQ(xml.find("<description"), std::string::npos);
}

TEST(ScriptStep, AddFailuresLeaveHolderUnchanged) {
  Holder h;
  struct Case {
    Mapping kwargs;
    std::string error;
  } cases[] = {
      {{{"id", "s1"}}, "MissingArgError:MissingArgError('index',): Argument index not provided"},
      {{{"index", "1"}, {"continue_", "yes"}},
       "TypeMismatchError:TypeMismatchError(<class 'bool'>, <class 'str'>, 'continue_'): Expecting <class 'bool'>, "
       "Got <class 'str'>, for continue_"},
      {{{"index", 1}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'index'): Expecting <class 'str'>, Got "
       "<class 'int'>, for index"},
      // Passes the add check, fails in the new step's update.
      {{{"index", "1"}, {"id", "s1"}, {"result", Mapping{{"mode", "override"}}}},
       "MissingArgError:MissingArgError('value',): Argument value not provided"},
  };
  // The first three cases are refused before a step is filled, and the last one while it is being
  // filled. In either case the step is appended last, so the list and the id lookup stay empty.
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { h.add_scriptstep(c.kwargs); }), c.error);
    EXPECT_TRUE(h.steps().empty());
    EXPECT_EQ(h.get_scriptstep("s1"), nullptr);
  }
}

TEST(ScriptStep, LookupIsFirstMatchAmongDirectSteps) {
  Holder h;
  // A new step has the id "step1" by default, but the holder has no steps yet.
  EXPECT_EQ(h.get_scriptstep("step1"), nullptr);
  auto first = h.add_scriptstep({{"id", "a"}, {"index", "1"}});
  auto second = h.add_scriptstep({{"id", "a"}, {"index", "2"}});
  auto numbered = h.add_scriptstep({{"id", "7"}, {"index", "3"}});
  first->add_scriptstep({{"id", "deep"}, {"index", "1"}});
  // Ids need not be unique. Both steps are kept and the earlier one is returned.
  EXPECT_EQ(h.get_scriptstep("a"), first.get());
  EXPECT_EQ(h.get_scriptstep("deep"), nullptr);
  // Ids are compared together with their type: the number 7 does not match the text "7".
  EXPECT_EQ(h.get_scriptstep(7), nullptr);
  EXPECT_EQ(h.get_scriptstep("7"), numbered.get());
  // The nested step is found through the step that holds it.
  EXPECT_NE(first->get_scriptstep("deep"), nullptr);
  (void)second;
}

TEST(ScriptStep, LookupFollowsIdChanges) {
  Holder h;
  auto a = h.add_scriptstep({{"id", "x"}, {"index", "1"}});
  auto b = h.add_scriptstep({{"id", "x"}, {"index", "2"}});
  auto c = h.add_scriptstep({{"id", "y"}, {"index", "3"}});

  a->set_args({{"id", "y"}});  // a stands before c, so it is the first "y" now
  // The lookup for "x" moves on to b, the next step that still has this id.
  EXPECT_EQ(h.get_scriptstep("x"), b.get());
  EXPECT_EQ(h.get_scriptstep("y"), a.get());

  b->set_args({{"id", "z"}});
  EXPECT_EQ(h.get_scriptstep("x"), nullptr);
  a->set_args({{"id", "z"}});
  // Here b took the id "z" before a did, yet a is returned. Position in the list decides, not the
  // order of the changes.
  EXPECT_EQ(h.get_scriptstep("z"), a.get());
  EXPECT_EQ(h.get_scriptstep("y"), c.get());

  // An id of no value is found by no value only; a failing update still moves the id.
  c->set_args({{"id", nullptr}});
  EXPECT_EQ(h.get_scriptstep(Value()), c.get());
  EXPECT_EQ(h.get_scriptstep("y"), nullptr);
  EXPECT_NE(failure([&] { c->set_args({{"id", "w"}, {"xref", Mapping{{"line", "9"}}}}); }), "");
  // The id is a plain field and was stored before the cross reference refused its line, so the
  // lookup has to follow it even though the call threw.
  EXPECT_EQ(h.get_scriptstep("w"), c.get());
  EXPECT_EQ(h.get_scriptstep(Value()), nullptr);
}

TEST(ScriptStep, SetArgsAppliesInOrderAndStopsAtAFailingRecord) {
  ScriptStep s;
  // A check failure changes nothing.
  EXPECT_EQ(failure([&] { s.set_args({{"id", "new"}, {"continue_", "true"}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'bool'>, <class 'str'>, 'continue_'): Expecting <class "
            "'bool'>, Got <class 'str'>, for continue_");
  // The wrong type of continue_ is found before any field is stored, so the new id is lost with
  // it.
  EXPECT_EQ(s.get("id"), Value("step1"));

  // The cross reference refuses its line: the plain fields before it stay applied.
  EXPECT_NE(failure([&] {
              s.set_args({{"id", "s9"}, {"xref", Mapping{{"file", "a.py"}, {"line", "12"}}},
                          {"logfile", Mapping{{"begin", 40}}}, {"extra", Mapping{{"k", 1}}}});
            }),
            "");
  EXPECT_EQ(s.get("id"), Value("s9"));
  // The cross reference checks its own arguments as a whole, so the valid file "a.py" is not
  // stored either. The log file and extra come later in the order and were not reached.
  EXPECT_EQ(s.node<XRef>("xref")->get("file"), Value(""));
  EXPECT_EQ(s.node<LogFile>("logfile")->begin(), Value(0));
  EXPECT_EQ(s.get("extra"), Value(Mapping{}));

  // A result without value: xref, logfile and runinfo are applied, extra and description not.
  EXPECT_EQ(failure([&] {
              s.set_args({{"xref", Mapping{{"file", "a.py"}, {"line", 12}}},
                          {"logfile", Mapping{{"begin", 40}}},
                          {"runinfo", Mapping{{"comment", "seen"}}},
                          {"result", Mapping{{"mode", "override"}}},
                          {"extra", Mapping{{"k", 1}}},
                          {"description", "d"}});
            }),
            "MissingArgError:MissingArgError('value',): Argument value not provided");
  EXPECT_EQ(s.node<XRef>("xref")->get("file"), Value("a.py"));
  EXPECT_EQ(s.node<LogFile>("logfile")->begin(), Value(40));
  EXPECT_NE(xml_of(s).find("seen"), std::string::npos);
  // The result record refuses before it stores anything, so its value keeps the empty default.
  EXPECT_EQ(s.node<Result>("result")->get("value"), Value(""));
  EXPECT_EQ(s.get("extra"), Value(Mapping{}));

  // Members outside the rule list are ignored; the description field is never touched.
  s.set_args({{"result", Mapping{{"value", "PASSED"}}}, {"clienthost", "h"}, {"description", "d"}});
  EXPECT_EQ(s.node<Result>("result")->get("value"), Value("PASSED"));
  // The text went into the extra mapping under the key description. The field of that name is
  // filled when a holder adds the step.
  EXPECT_EQ(s.get("description"), Value(""));
  EXPECT_FALSE(s.has("clienthost"));
}

TEST(ScriptStep, ExtraAndDescription) {
  struct Case {
    const char* what;
    Mapping kwargs;
    Mapping extra;
  } cases[] = {
      {"description alone", {{"description", "d"}}, {{"old", 1}, {"description", "d"}}},
      {"empty description", {{"description", ""}}, {{"old", 1}, {"description", ""}}},
      {"description of no value", {{"description", nullptr}}, {{"old", 1}, {"description", ""}}},
      {"extra replaces", {{"extra", Mapping{{"a", 1}}}}, {{"a", 1}}},
      {"extra then description",
       {{"description", "d"}, {"extra", Mapping{{"a", 1}}}},
       {{"a", 1}, {"description", "d"}}},
      {"own description overwritten in place",
       {{"description", "d"}, {"extra", Mapping{{"description", "x"}, {"a", 1}}}},
       {{"description", "d"}, {"a", 1}}},
      {"extra of no value keeps the mapping", {{"extra", nullptr}}, {{"old", 1}}},
  };
  for (const auto& c : cases) {
    ScriptStep s;
    // Each case begins with one old entry, which tells merging from replacing. A description alone
    // is added beside it; a new extra removes it. Extra goes first even when the call names
    // description first, so description "d" with extra a=1 ends as a=1 followed by the
    // description.
    s.set_args({{"extra", Mapping{{"old", 1}}}});
    s.set_args(c.kwargs);
    EXPECT_EQ(s.get("extra"), Value(c.extra)) << c.what;
  }
}

TEST(ScriptStep, PlainFieldsOfNoValueWriteNothing) {
  ScriptStep s;
  // For these plain fields nil is a value to store, not a sign to skip them, and a field without a
  // value has no element.
  s.set_args({{"id", nullptr}, {"name", nullptr}, {"index", nullptr}, {"continue_", nullptr}});
  std::string xml = xml_of(s);
  for (const char* tag : {"<name", "<id", "<index", "<continue_"}) EXPECT_EQ(xml.find(tag), std::string::npos) << tag;
  // The description was not set to nil, so it is still written, empty.
  EXPECT_NE(xml.find("<description/>"), std::string::npos);
}

// The first line has no indent because the text before it supplies one. The others are indented
// for a step nested one level deep, so the constant fits just there.
const std::string kEmptyRecords =
    "<xref>\n"
    "      <file/>\n"
    "      <line/>\n"
    "    </xref>\n"
    "    <logfile begin=\"0\" size=\"-1\"/>\n"
    "    <runinfo/>\n";

TEST(ScriptStep, XmlChildOrderWithNestedSteps) {
  Holder h;
  auto outer = h.add_scriptstep({{"id", "s1"}, {"index", "1"}, {"name", "outer"}, {"continue_", true}});
  auto inner = outer->add_scriptstep({{"id", "s1.1"}, {"index", "1.1"}});
  // Both steps are pinned, as each writes its own start and stop times.
  pin(*outer);
  pin(*inner);
  // This description shows up inside extra, while the description element keeps "outer", copied
  // from the name when the step was added.
  outer->set_args({{"result", Mapping{{"value", "passed"}}}, {"description", "first"}});
  outer->set(field::runtime, Duration{5'000'000});  // as stop gives it
  // Nested steps come last, after extra. The inner step shows what an untouched one writes: an
  // empty description, 0 for continue_, empty records, and no run time because none was set.
  EXPECT_EQ(xml_of(*outer), kDecl +
                                "<step>\n"
                                "  <name>outer</name>\n"
                                "  <id>s1</id>\n"
                                "  <index>1</index>\n"
                                "  <description>outer</description>\n"
                                "  <continue_>1</continue_>\n"
                                "  " + kStartText + "\n"
                                "  <xref>\n"
                                "    <file/>\n"
                                "    <line/>\n"
                                "  </xref>\n"
                                "  <logfile begin=\"0\" size=\"-1\"/>\n"
                                "  <runinfo/>\n"
                                "  <result mode=\"auto\">passed</result>\n"
                                "  " + kStopText + "\n"
                                "  <runtime>0:00:05</runtime>\n"
                                "  <extra>{'description': 'first'}</extra>\n"
                                "  <step>\n"
                                "    <name>step</name>\n"
                                "    <id>s1.1</id>\n"
                                "    <index>1.1</index>\n"
                                "    <description/>\n"
                                "    <continue_>0</continue_>\n"
                                "    " + kStartText + "\n"
                                "    " + kEmptyRecords +
                                "    <result mode=\"auto\"/>\n"
                                "    " + kStopText + "\n"
                                "    <extra>{}</extra>\n"
                                "  </step>\n"
                                "</step>\n");
}

TEST(ScriptStep, StopSetsRunTime) {
  ScriptStep s;
  // Before the stop there is no run time at all, not a zero one.
  EXPECT_EQ(xml_of(s).find("<runtime>"), std::string::npos);
  s.stop();
  EXPECT_TRUE(s.isstopped());
  EXPECT_TRUE(s.get(field::runtime).is_duration());
  // Run times count whole seconds: a step that begins and stops across a second's turn ran for one.
  const std::string xml = xml_of(s);
  EXPECT_TRUE(xml.find("<runtime>0:00:00</runtime>") != std::string::npos ||
              xml.find("<runtime>0:00:01</runtime>") != std::string::npos)
      << xml;
}

TEST(ScriptStep, ExtraTextForm) {
  ScriptStep s;
  // The entries cover the quoting rules. Text is put in single quotes, but in double ones if it
  // holds just an apostrophe; with both kinds inside it stays in single quotes and the apostrophe
  // gets a backslash. Backslash, tab and line ends become two-character escapes. The last two show
  // that extra takes module and description of other types as they are.
  s.set_args({{"extra", Mapping{{"q", "it's"},
                                {"both", "a'b\"c"},
                                {"bs", "a\\b"},
                                {"ws", "t\tn\nr\r"},
                                {"n", 3},
                                {"b", true},
                                {"none", nullptr},
                                {"list", List{1, "x", List{false}}},
                                {"map", Mapping{{"k", Mapping{{"z", List{}}}}}},
                                {"empty", Mapping{}},
                                {"module", 5},
                                {"description", List{1}}}}});
  // The text of the element, before the report's XML escaping.
  EXPECT_EQ(plain_text(s.get("extra")),
            "{'q': \"it's\", 'both': 'a\\'b\"c', 'bs': 'a\\\\b', 'ws': 't\\tn\\nr\\r', 'n': 3, 'b': True, "
            "'none': None, 'list': [1, 'x', [False]], 'map': {'k': {'z': []}}, 'empty': {}, 'module': 5, "
            "'description': [1]}");
  // The XML writer then escapes the double quotes but leaves apostrophes and backslashes alone.
  EXPECT_NE(xml_of(s).find("<extra>{'q': &quot;it's&quot;, 'both': 'a\\'b&quot;c', 'bs': 'a\\\\b', "
                           "'ws': 't\\tn\\nr\\r', 'n': 3, "),
            std::string::npos);
}

TEST(ScriptStep, DeepNestingNeedsNoRecursion) {
  // One call per level could exhaust the stack at this depth. The chain has 50'001 steps, top and
  // those below it. If each writes the same number of nodes, the total is a multiple of 50'001
  // plus one for the root, hence the remainder of 1 checked below.
  constexpr int kDepth = 50'000;
  auto top = std::make_shared<ScriptStep>();
  ScriptStep* at = top.get();
  // Each new step is owned by the list of the step above it, so the plain pointer stays valid
  // after the returned shared pointer is gone, and top alone keeps the whole chain alive.
  for (int i = 0; i < kDepth; ++i) at = at->add_scriptstep({{"index", std::to_string(i)}}).get();
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  top->generate_dom(root);
  // Each step writes itself, its 10 plain children, its three records' children and an empty runinfo.
  EXPECT_EQ(doc.node_count() % (kDepth + 1), 1u);
  // Walks down by loop as well, starting at the element of top and going one nested step deeper
  // each round.
  XmlNode deepest = root.first_child();
  for (int i = 0; i < kDepth; ++i) {
    XmlNode next;
    for (XmlNode c = deepest.first_child(); c; c = c.next_sibling())
      if (c.name() == Name("step")) next = c;
    // Stops the test at the first missing level, before an empty node is used in the next round.
    ASSERT_TRUE(next);
    deepest = next;
  }
  // The first child is the name element. These steps were added without a name, so it holds the
  // default.
  EXPECT_EQ(deepest.first_child().text(), "step");
  top.reset();  // frees the chain without recursing
}

}  // namespace
}  // namespace ostrel
