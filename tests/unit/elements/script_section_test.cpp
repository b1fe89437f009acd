/*
 * Drives ScriptSection, and the TestScript that files common sections, through creation, update,
 * lookup and XML. The constructor argument settles the tag, and set_args then checks plain types
 * before storing anything and applies the nested records in a fixed order, so a record that fails
 * late leaves the earlier ones applied. Subsections and steps are created through their section,
 * which appends them once their own update succeeds and finds them by their current key. XML tests
 * pin the times first and render child records separately, so they test order and not the
 * children's own text.
 */
#include <gtest/gtest.h>

#include "ostrel/handlers.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/script_halt.hpp"
#include "ostrel/testscript/script_section.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "section_test_util.hpp"

namespace ostrel {
namespace {

using namespace section_tests;

TEST(ScriptSection, TagRule) {
  struct Case {
    std::string arg;
    const char* tag;
  } cases[] = {
      {"section", "section"},       {"setup", "setup"},           {"cleanup", "cleanup"},
      {"commonSetup", "commonSetup"}, {"commonVerify", "commonVerify"}, {"commonCleanup", "commonCleanup"},
      {"commonModify", "commonModify"}, {"Setup", "section"},     {"tc_login", "section"},
      {"", "section"},
  };
  // An argument that matches a known tag exactly becomes the tag, and the others fall back to
  // section. The name keeps the argument either way: "tc_login" gives tag section and name
  // tc_login, and "Setup" fails to match because of its capital.
  for (const auto& c : cases) {
    ScriptSection s(c.arg);
    EXPECT_EQ(s.get_tag(), Name(c.tag)) << c.arg;
    EXPECT_EQ(s.get("name"), Value(c.arg)) << c.arg;
  }
  ScriptSection plain;
  EXPECT_EQ(plain.get_tag(), Name("section"));
  EXPECT_EQ(plain.get("name"), Value("section"));
  EXPECT_TRUE(plain.get(field::runtime).is_nil());
  EXPECT_FALSE(plain.isstarted());
  // A section has no attributes, so its XML element opens with the bare tag.
  EXPECT_EQ(plain.get_attrs(), nullptr);
}

TEST(ScriptSection, NameChangesOnlyOnPlainSections) {
  struct Case {
    const char* tag;
    Value name;
    const char* text;
  } cases[] = {
      {"setup", "other", "ScriptSection(tag='setup', name='setup')"},
      {"commonSetup", "other", "ScriptSection(tag='commonSetup', name='commonSetup')"},
      {"mine", "other", "ScriptSection(tag='section', name='other')"},
      {"mine", "", "ScriptSection(tag='section', name='')"},
      {"mine", nullptr, "ScriptSection(tag='section', name='')"},
      {"mine", 5, "ScriptSection(tag='section', name='5')"},  // name is not type-checked
  };
  // Where the tag is not section, the name stays equal to the tag and a new one is dropped without
  // an error. On a plain section nil turns into empty text and the number 5 into "5". The
  // sectionid and logfilepath arguments change nothing in this text.
  for (const auto& c : cases) {
    ScriptSection s(c.tag);
    s.set_args({{"name", c.name}, {"sectionid", "x"}, {"logfilepath", "/l"}});
    EXPECT_EQ(s.str(), c.text);
  }
}

TEST(ScriptSection, DescriptionLivesInExtra) {
  ScriptSection s;
  EXPECT_EQ(s.description(), Value(""));
  s.set_args({{"description", "d1"}});
  EXPECT_EQ(s.description(), Value("d1"));
  // The description is an entry of the extra mapping, so replacing extra can also remove it.
  EXPECT_EQ(s.get("extra"), Value(Mapping{{"description", "d1"}}));
  s.set_args({{"description", nullptr}});
  EXPECT_EQ(s.description(), Value(""));
  s.set_args({{"extra", Mapping{{"module", "m"}}}, {"description", "d2"}});
  // Extra is applied before description. The new mapping first replaces the old one, then d2 is
  // added to it, which leaves module and description side by side.
  EXPECT_EQ(s.get("extra"), Value(Mapping{{"module", "m"}, {"description", "d2"}}));
  EXPECT_EQ(s.module(), Value("m"));
  s.set_args({{"extra", Mapping{}}});
  // An empty mapping still counts as a replacement, unlike nil. Both entries are gone, and their
  // readers fall back to empty text.
  EXPECT_EQ(s.description(), Value(""));
  EXPECT_EQ(s.module(), Value(""));
  EXPECT_NE(xml_of(s).find("<description/>"), std::string::npos);
  // A section writes its description as an element of its own and leaves extra out, whereas a step
  // writes the whole mapping.
  EXPECT_EQ(xml_of(s).find("<extra"), std::string::npos);

  EXPECT_EQ(s.path(), Value(""));
  s.set_args({{"xref", Mapping{{"file", "/t.py"}, {"line", 3}}}, {"path", "/ignored"}, {"module", "ignored"}});
  // The path is read from the file of the cross reference. The path and module arguments of the
  // call are not used: module comes from extra alone.
  EXPECT_EQ(s.path(), Value("/t.py"));
  EXPECT_EQ(s.module(), Value(""));
}

TEST(ScriptSection, CheckpointsAppend) {
  ScriptSection s;
  for (const char* result : {"passed", "failed"})
    s.set_args({{"checkpoint", Mapping{{"name", "cp"}, {"result", result}, {"clienthost", "h"}, {"pid", "1"}}},
                {"clienthost", "h"},
                {"pid", "1"}});
  // Each call carries one checkpoint, and the second is added behind the first instead of
  // replacing it.
  const List& cps = s.get("checkpoints").as_list();
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(cps[1].as_node()->get("result"), Value("failed"));
  EXPECT_FALSE(cps[0].as_node()->has("clienthost"));
}

TEST(ScriptSection, SetArgsPartialUpdates) {
  ScriptSection s("mine");
  EXPECT_EQ(failure([&] { s.set_args({{"name", "n"}, {"pause", 1}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'pause'): Expecting <class 'str'>, Got "
            "<class 'int'>, for pause");
  // The bad pause is found before the valid name "n" is stored, so this failure changes nothing.
  EXPECT_EQ(s.get("name"), Value("mine"));

  // The log-file slice refuses a real number: name and cross reference stay applied.
  EXPECT_NE(failure([&] {
              s.set_args({{"name", "n"},
                          {"xref", Mapping{{"file", "f.py"}}},
                          {"logfile", Mapping{{"begin", 1.5}}},
                          {"runinfo", Mapping{{"comment", "c1"}}}});
            }),
            "");
  EXPECT_EQ(s.get("name"), Value("n"));
  EXPECT_EQ(s.path(), Value("f.py"));
  // The run info comes after the log file in the order of application, so its comment was never
  // reached.
  EXPECT_EQ(xml_of(s).find("c1"), std::string::npos);

  // A result without value: the checkpoint before it is kept, extra and description not applied.
  EXPECT_EQ(failure([&] {
              s.set_args({{"checkpoint", Mapping{{"name", "cp"}}},
                          {"result", Mapping{{"mode", "override"}}},
                          {"extra", Mapping{{"k", 1}}},
                          {"description", "d"}});
            }),
            "MissingArgError:MissingArgError('value',): Argument value not provided");
  // Checkpoint and result are applied in that order, with no rollback when the second one fails.
  EXPECT_EQ(s.get("checkpoints").as_list().size(), 1u);
  EXPECT_EQ(s.get("extra"), Value(Mapping{}));

  // Members that are only checked leave their fields alone.
  s.set_args({{"orvhandlers", Mapping{}}, {"pause", "p"}, {"sharedsubsections", Mapping{}}, {"xref", nullptr}});
  EXPECT_TRUE(s.get("pause").is_nil());
  EXPECT_TRUE(s.get("orvhandlers").as_list().empty());
}

TEST(ScriptSection, SharedSubSections) {
  ScriptSection s("commonSetup");
  EXPECT_EQ(s.get_sharedsubsection("a"), nullptr);
  // With no subsections there is none left open, so the answer is true.
  EXPECT_TRUE(s.is_last_sharedsubsection_closed());
  EXPECT_EQ(failure([&] { s.add_sharedsubsection({{"variance", "v"}}); }),
            "MissingArgError:MissingArgError('name',): Argument name not provided");
  // This one gets past the name check and fails on its result. Neither the list nor the lookup may
  // keep a trace of it.
  EXPECT_EQ(failure([&] { s.add_sharedsubsection({{"name", "a"}, {"result", Mapping{}}}); }),
            "MissingArgError:MissingArgError('value',): Argument value not provided");
  EXPECT_TRUE(s.sharedsubsections().empty());
  EXPECT_EQ(s.get_sharedsubsection("a"), nullptr);

  auto a1 = s.add_sharedsubsection({{"name", "a"}, {"logfilepath", "/l"}, {"clienthost", "h"}});
  auto a2 = s.add_sharedsubsection({{"name", "a"}});
  auto b = s.add_sharedsubsection({{"name", "b"}, {"id", Mapping{{"name", "b-id"}}}});
  EXPECT_EQ(a1->get("name"), Value("a"));
  // Without an id record, the name also serves as the id.
  EXPECT_EQ(a1->str(), "SubSection(id='a', name='a')");
  // Two subsections share the key "a", and the one added first wins.
  EXPECT_EQ(s.get_sharedsubsection("a"), a1.get());
  EXPECT_EQ(s.get_sharedsubsection("b"), nullptr);  // the id record's name counts
  EXPECT_EQ(s.get_sharedsubsection("b-id"), b.get());

  // Renamed through its identifier record: found under the new name only.
  a1->set_args({{"id", Mapping{{"name", "c"}}}});
  // With a1 now filed under "c", the second holder of "a" becomes its first match. No call is
  // needed to refresh the lookup.
  EXPECT_EQ(s.get_sharedsubsection("a"), a2.get());
  EXPECT_EQ(s.get_sharedsubsection("c"), a1.get());

  struct Case {
    bool a1, a2, b;
    bool closed;
  } cases[] = {{false, false, false, false}, {true, true, false, false}, {false, false, true, true}};
  // Just the last subsection decides. Stopping x and y while z runs gives false; stopping z alone
  // gives true, although the two before it are still open.
  for (const auto& c : cases) {
    ScriptSection t("commonCleanup");
    auto x = t.add_sharedsubsection({{"name", "x"}});
    auto y = t.add_sharedsubsection({{"name", "y"}});
    auto z = t.add_sharedsubsection({{"name", "z"}});
    if (c.a1) x->stop();
    if (c.a2) y->stop();
    if (c.b) z->stop();
    EXPECT_EQ(t.is_last_sharedsubsection_closed(), c.closed);
  }
}

TEST(ScriptSection, StepsFollowTheStepRule) {
  ScriptSection s("setup");
  auto first = s.add_scriptstep({{"id", "s"}, {"index", "1"}, {"name", "n"}});
  s.add_scriptstep({{"id", "s"}, {"index", "2"}});
  // A step holds steps of its own. The lookup of the section covers its direct steps, so "inner"
  // is not found from there.
  first->add_scriptstep({{"id", "inner"}, {"index", "1"}});
  EXPECT_EQ(s.get_scriptstep("s"), first.get());
  EXPECT_EQ(s.get_scriptstep("inner"), nullptr);
  EXPECT_EQ(failure([&] { s.add_scriptstep({{"id", "t"}}); }),
            "MissingArgError:MissingArgError('index',): Argument index not provided");
  // The step refused for its missing index was not appended.
  EXPECT_EQ(s.scriptsteps().size(), 2u);
}

TEST(ScriptSection, XmlChildOrder) {
  ScriptSection s("commonSetup");
  pin(s);
  s.set_args({{"description", "common"},
              {"xref", Mapping{{"file", "/s.py"}, {"line", 9}}},
              {"logfile", Mapping{{"filepath", "/logs/a.log"}, {"begin", 3}}},
              {"checkpoint", Mapping{{"name", "cp1"}, {"result", "passed"}}},
              {"result", Mapping{{"value", "passed"}}}});
  // The duration counts microseconds: 5'000'000 is written as 0:00:05. It is set by hand because
  // the section is not stopped in this test.
  s.set(field::runtime, Duration{5'000'000});
  auto handler = std::make_shared<OrvHandler>();
  // set_args merely checks orvhandlers and pause, so the test puts both straight into their
  // fields.
  s.get_own("orvhandlers").as_list().push_back(handler);
  auto pause = std::make_shared<Pause>();
  s.set("pause", pause);
  auto sub = s.add_sharedsubsection({{"name", "sub"}});
  auto step = s.add_scriptstep({{"index", "1"}});
  // Children such as the handler, the pause, subsections and steps follow the stop and run times,
  // whatever order they were added in. The log file shows a.log without its directory. The nested
  // calls render each child with its own writer, one level deeper.
  EXPECT_EQ(xml_of(s), kDecl +
                           "<commonSetup>\n"
                           "  " + kStartText + "\n"
                           "  <name>commonSetup</name>\n"
                           "  <description>common</description>\n"
                           "  <xref>\n"
                           "    <file>/s.py</file>\n"
                           "    <line>9</line>\n"
                           "  </xref>\n"
                           "  <logfile begin=\"3\" size=\"-1\">a.log</logfile>\n" +
                           nested(*s.node<RunInfo>("runinfo"), 1) +
                           "  <checkpoint>\n"
                           "    <name>cp1</name>\n"
                           "    <result>passed</result>\n"
                           "  </checkpoint>\n"
                           "  <result mode=\"auto\">passed</result>\n"
                           "  " + kStopText + "\n"
                           "  <runtime>0:00:05</runtime>\n" +
                           nested(*handler, 1) + nested(*pause, 1) + nested(*sub, 1) + nested(*step, 1) +
                           "</commonSetup>\n");
}

TEST(ScriptSection, XmlOfAFreshSection) {
  ScriptSection s("cleanup");
  pin(s);
  // Empty records are written all the same, while checkpoints, run time, handlers, subsections and
  // steps have no element until there is something to show.
  EXPECT_EQ(xml_of(s), kDecl +
                           "<cleanup>\n"
                           "  " + kStartText + "\n"
                           "  <name>cleanup</name>\n"
                           "  <description/>\n"
                           "  <xref>\n"
                           "    <file/>\n"
                           "    <line/>\n"
                           "  </xref>\n"
                           "  <logfile begin=\"0\" size=\"-1\"/>\n" +
                           nested(*s.node<RunInfo>("runinfo"), 1) +
                           "  <result mode=\"auto\"/>\n"
                           "  " + kStopText + "\n"
                           "</cleanup>\n");
  s.stop();
  // Stopping computes the run time, which is what makes the element appear.
  EXPECT_NE(xml_of(s).find("<runtime>"), std::string::npos);
  EXPECT_TRUE(s.isstopped());
}

TEST(ScriptSection, NameSlotFollowsRenames) {
  // The index holds the slots of the names, not copies of their text. After the rename both
  // sections are called "two", and a is found because it was added first. Nothing has to be added
  // again.
  FirstMatchIndex by_name;
  ScriptSection a("one"), b("two");
  by_name.add(a.name_slot());
  by_name.add(b.name_slot());
  EXPECT_EQ(by_name.find("one"), &a);
  a.set_args({{"name", "two"}});
  EXPECT_EQ(by_name.find("one"), nullptr);
  EXPECT_EQ(by_name.find("two"), &a);
}

TEST(TestScript, CommonSectionsOnly) {
  TestScript script("/logs/script.log", LoggingMode::SingleFile);
  // These ids are good section tags but not common ones. They are turned down with a null result,
  // not an error.
  for (const char* id : {"setup", "mine", "section"}) {
    EXPECT_EQ(script.add_scriptsection({{"sectionid", id}}), nullptr) << id;
    EXPECT_EQ(script.get_scriptsection(id), nullptr) << id;
  }
  // A missing sectionid is treated the same way.
  EXPECT_EQ(script.add_scriptsection({{"name", "x"}}), nullptr);
  EXPECT_EQ(script.get_scriptsection("commonSetup"), nullptr);

  for (const char* id : {"commonSetup", "commonVerify", "commonModify", "commonCleanup"}) {
    auto section = script.add_scriptsection({{"sectionid", id}, {"name", "ignored"}, {"clienthost", "h"}});
    ASSERT_NE(section, nullptr) << id;
    EXPECT_EQ(section->get_tag(), Name(id));
    // The name argument is dropped, because a common section is named after its tag.
    EXPECT_EQ(section->get("name"), Value(id));
    EXPECT_EQ(script.get_scriptsection(id), section.get());
    // The script has a list field for each of these ids, and the section is filed under its own.
    const List& filed = script.get(id).as_list();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].as_node().get(), section.get());
  }
  // A section whose update fails is not filed.
  EXPECT_NE(failure([&] { script.add_scriptsection({{"sectionid", "commonSetup"}, {"result", Mapping{}}}); }), "");
  // The one entry is left from the loop above.
  EXPECT_EQ(script.get("commonSetup").as_list().size(), 1u);
}

TEST(ScriptHalt, Xml) {
  ScriptHalt plain;
  // A fixed time replaces the halt's own, so the text can be compared.
  plain.set("time", kStart);
  EXPECT_EQ(xml_of(plain), kDecl + "<abort>\n  <time>2026-12-19T10:00:00</time>\n  <abortfile/>\n</abort>\n");
  // The braces matter: with round brackets this line would declare a function. A nil file drops
  // the element, whereas the default constructor keeps an empty one.
  ScriptHalt none{Value()};
  none.set("time", kStart);
  EXPECT_EQ(xml_of(none), kDecl + "<abort>\n  <time>2026-12-19T10:00:00</time>\n</abort>\n");
  ScriptHalt named("/tmp/abort.file");
  named.set("time", kStop);  // the fraction is not written
  EXPECT_EQ(xml_of(named),
            kDecl + "<abort>\n  <time>2026-12-19T10:00:05</time>\n"
                    "  <abortfile>/tmp/abort.file</abortfile>\n</abort>\n");
  EXPECT_TRUE(plain.get("time").is_datetime());
  EXPECT_EQ(plain.get_tag(), Name("abort"));
}

}  // namespace
}  // namespace ostrel
