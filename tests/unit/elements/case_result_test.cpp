/*
 * Exercises testcases and subtests through their life: creation, argument updates, sections,
 * nested subtests, handler lookups, log-file slices and XML output. Arguments given to set_args
 * are first checked as a whole and then applied step by step to the init information, run
 * information, result, parent script and extras, so a failure in the second phase leaves the
 * earlier steps in place. Lookups return the first match and follow later renames. The log-slice
 * tests work on real files, where start_logfile must come before stop_logfile for the slice to be
 * measured.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "element_test_util.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/handlers.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/test_script.hpp"

namespace ostrel {
namespace {

using testing::child_names;

// Puts a member straight into one of the owner's list fields. The list shares ownership, so the
// returned reference stays valid for as long as the member is in it, and its address can be
// compared with what a lookup returns.
template <class T>
T& append(OstrelNode& owner, const char* list, std::shared_ptr<T> member) {
  owner.get_own(list).as_list().push_back(member);
  return *member;
}

using Names = std::vector<std::string>;

TEST(CaseResult, NewTestcase) {
  CaseResult tc("tc1");
  EXPECT_EQ(tc.str(), "Testcase(id=tc1)");
  EXPECT_EQ(tc.get_tag().str(), "testcase");
  Id& id = tc.initinfo().id();
  EXPECT_EQ(id.get_attrs()->find("name")->as_text(), "tc1");
  EXPECT_EQ(id.get("idtypechoice"), Value("tc"));
  EXPECT_EQ(id.get("idtypevalue"), Value("tc1"));
  // These fields start as nil, unlike extra, which starts as an empty mapping.
  for (const char* none : {"setup", "test", "cleanup", "pause", "runtime", "vantryextra"})
    EXPECT_TRUE(tc.get(none).is_nil()) << none;
  EXPECT_TRUE(tc.get("extra").as_map().empty());
  EXPECT_LE(tc.get("starttime").as_datetime(), tc.get("stoptime").as_datetime());
  // The result value is an empty text and not nil, and the result element is written from the
  // start.
  EXPECT_EQ(tc.result().get("value"), Value(""));
  EXPECT_EQ(tc.result().get_attrs()->find("mode")->as_text(), "auto");
  EXPECT_EQ(tc.module(), Value(""));
  EXPECT_EQ(tc.get("module"), Value(""));
  EXPECT_TRUE(tc.subtests().empty());
  // A new testcase already has a stop time, but no runtime element, as runtime is still nil.
  EXPECT_EQ(child_names(tc), (Names{"starttime", "initinfo", "runinfo", "result", "stoptime"}));
}

TEST(CaseResult, AccessorsReadTheInitInformationNow) {
  CaseResult tc("tc1", {{"name", "Login"}, {"description", "d"}, {"xref", Mapping{{"file", "/a/b.py"}}}});
  EXPECT_EQ(tc.name(), Value("Login"));
  EXPECT_EQ(tc.get("name"), Value("Login"));
  EXPECT_EQ(tc.description(), Value("d"));
  EXPECT_EQ(tc.path(), Value("/a/b.py"));
  // The accessors hold no copy of their own: after an update of the init information they return
  // the new name, and str() follows a changed id in the same way.
  tc.set_args({{"name", "Logout"}});
  EXPECT_EQ(tc.name(), Value("Logout"));
  tc.set_args({{"id", Mapping{{"name", "tc9"}}}});
  EXPECT_EQ(tc.str(), "Testcase(id=tc9)");
}

// Handlers before starttime, subtests after the sections, post-testcase handlers after
// runtime; vantryextra, extra, setup, test, cleanup and pause never written.
TEST(CaseResult, XmlChildOrderWithEverythingPresent) {
  CaseResult tc("tc1");
  append(tc, "pretestcasehandlers", std::make_shared<InfraHandlerSection>("pretestcaseHandler", "pre"));
  append(tc, "posttestcasehandlers", std::make_shared<InfraHandlerSection>("posttestcaseHandler", "post"));
  append(tc, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "cr"));
  append(tc, "orvhandlers", std::make_shared<OrvHandler>());
  // The section id "setup" decides the element's tag; an ordinary id such as "s1" gives "section".
  // Both stand in one list, in the order they were added.
  tc.add_scriptsection({{"sectionid", "setup"}});
  tc.add_scriptsection({{"sectionid", "s1"}});
  auto st = tc.add_subtest({{"subtcid", "st1"}});
  tc.add_subtest({{"subtcid", "st2"}});
  tc.set_vantryextra({{"k", "v"}});
  tc.set_args({{"extra", Mapping{{"x", 1}}}});
  // Stopping is what supplies the runtime element expected below.
  tc.stop();
  EXPECT_EQ(child_names(tc), (Names{"pretestcaseHandler", "starttime", "initinfo", "runinfo", "setup", "section",
                                    "subtest", "subtest", "result", "caseresultHandler", "stoptime", "runtime",
                                    "posttestcaseHandler", "orvhandler"}));

  // A subtest writes its result handlers before the stop time and its "orvhandler" elements last,
  // as a testcase does.
  append(*st, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "cr"));
  append(*st, "orvhandlers", std::make_shared<OrvHandler>());
  st->add_scriptsection({{"sectionid", "s"}});
  st->stop();
  EXPECT_EQ(child_names(*st), (Names{"starttime", "initinfo", "runinfo", "section", "result", "caseresultHandler",
                                     "stoptime", "runtime", "orvhandler"}));
}

TEST(CaseResult, TestcaseXmlByteForByte) {
  CaseResult tc("tc1");
  // Both times are fixed so that the text does not depend on the clock. DateTime counts
  // microseconds from 1970, so 3,000,000 prints as three seconds past midnight. stop() is not
  // called, hence there is no runtime element.
  tc.set("starttime", DateTime{0});
  tc.set("stoptime", DateTime{3'000'000});
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  tc.generate_dom(root);
  // generate_dom adds the testcase below the node it is given; printing from that child makes the
  // testcase the document's root, without indentation.
  std::string xml = print_report_xml(root.first_child());
  // Only the text before and after the init and run information is compared.
  EXPECT_EQ(xml.substr(0, xml.find("<initinfo")),
            "<?xml version=\"1.0\" ?>\n<testcase>\n  <starttime>1970-01-01T00:00:00</starttime>\n  ");
  EXPECT_NE(xml.find("  <result mode=\"auto\"/>\n  <stoptime>1970-01-01T00:00:03</stoptime>\n</testcase>\n"),
            std::string::npos);
}

TEST(SubCaseResult, NewSubtestIsNoTestcase) {
  auto st = std::make_shared<SubCaseResult>("s1");
  EXPECT_EQ(st->str(), "SubTest(id=s1)");
  EXPECT_EQ(st->get_tag().str(), "subtest");
  EXPECT_EQ(st->initinfo().id().get("idtypechoice"), Value("subtc"));
  EXPECT_EQ(st->initinfo().id().get("idtypevalue"), Value("s1"));
  EXPECT_EQ(st->module(), Value(""));
  // The casts start from the general node pointer, so they test the real type of the object: a
  // search for testcases must pass over subtests, while code for both kinds can use
  // BaseCaseResult.
  NodePtr node = st;
  EXPECT_EQ(dynamic_cast<CaseResult*>(node.get()), nullptr);
  EXPECT_NE(dynamic_cast<BaseCaseResult*>(node.get()), nullptr);
  EXPECT_EQ(child_names(*st), (Names{"starttime", "initinfo", "runinfo", "result", "stoptime"}));
}

// A rule list of 23 optional rules, checked in order before anything changes.
TEST(BaseCaseResult, SetArgsRulesInOrder) {
  // When two arguments are wrong, the error names the one whose rule comes first, whatever the
  // order in the call. The cases show unpause before result, result before scriptname, and
  // description and scriptname before extra. The name is read from the end of the message, after
  // ", for ".
  struct Case {
    Mapping kwargs;
    const char* failing;  // nullptr: passes
  } cases[] = {
      {{{"clienthost", "h"}, {"pid", "1"}}, nullptr},
      {{{"unpause", 3}}, nullptr},
      {{{"unpause", "3"}}, nullptr},
      {{{"comment", 5}}, "comment"},
      {{{"extra", "x"}, {"description", 1}}, "description"},
      {{{"result", "passed"}, {"unpause", List{}}}, "unpause"},
      {{{"scriptname", 1}, {"result", "passed"}}, "result"},
      {{{"extra", List{}}, {"scriptname", 1}}, "scriptname"},
      {{{"extra", List{}}}, "extra"},
      {{{"logfile", "path"}}, "logfile"},
      {{{"id", "tc"}}, "id"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh testcase, so the checks for unchanged comments and extras concern
    // this call alone.
    CaseResult tc("tc1");
    try {
      tc.set_args(c.kwargs);
      // Reaching this line means that nothing was thrown, which is right only for the cases
      // without a failing name.
      EXPECT_EQ(c.failing, nullptr) << "passed unexpectedly";
    } catch (const TypeMismatchError& e) {
      ASSERT_NE(c.failing, nullptr) << e.text_form();
      EXPECT_TRUE(e.text_form().ends_with(std::string(", for ") + c.failing)) << e.text_form();
      EXPECT_TRUE(tc.runinfo().comments().items.empty());
      EXPECT_TRUE(tc.get("extra").as_map().empty());
    }
  }
}

TEST(BaseCaseResult, SetArgsStepsAndTheirPartialEffects) {
  CaseResult tc("tc1");
  tc.set_args({{"result", Mapping{{"mode", "override"}, {"value", "passed"}}}, {"comment", "c"}});
  EXPECT_EQ(tc.result().get("value"), Value("passed"));
  EXPECT_EQ(tc.result().get_attrs()->find("mode")->as_text(), "override");
  EXPECT_EQ(tc.runinfo().comments().items, std::vector<std::string>{"c"});

  // A nil result fails after the init and run information took their members.
  EXPECT_THROW(tc.set_args({{"description", "d"}, {"diag", "g"}, {"result", nullptr}}), TypeMismatchError);
  // The description and the diag stay although the call threw: a caller who catches the error must
  // not assume that nothing changed.
  EXPECT_EQ(tc.description(), Value("d"));
  EXPECT_EQ(tc.runinfo().diags().items, std::vector<std::string>{"g"});

  // A result without value fails in the result's own check, after the others took theirs.
  EXPECT_THROW(tc.set_args({{"comment", "c2"}, {"result", Mapping{{"mode", "auto"}}}}), MissingArgError);
  // "c2" was added before the result was refused, and the mode is still "override", so the failed
  // result changed nothing of its own.
  EXPECT_EQ(tc.runinfo().comments().items, (std::vector<std::string>{"c", "c2"}));
  EXPECT_EQ(tc.result().get_attrs()->find("mode")->as_text(), "override");

  // scriptname without a parent fails after the result was set; extra is not reached.
  EXPECT_THROW(tc.set_args({{"result", Mapping{{"value", "failed"}}}, {"scriptname", "s"}, {"extra", Mapping{}}}),
               AttributeError);
  EXPECT_EQ(tc.result().get("value"), Value("failed"));

  tc.set_args({{"extra", Mapping{{"a", 1}}}});
  EXPECT_EQ(tc.get("extra"), Value(Mapping{{"a", 1}}));
  // A new extra mapping replaces the old one whole: "a" is gone and only "b" is left. Nil is
  // accepted as well and clears the field.
  tc.set_args({{"extra", Mapping{{"b", 2}}}});
  EXPECT_EQ(tc.get("extra"), Value(Mapping{{"b", 2}}));
  tc.set_args({{"extra", nullptr}});
  EXPECT_TRUE(tc.get("extra").is_nil());
}

TEST(BaseCaseResult, ScriptnameNamesTheParentScript) {
  TestScript script("/tmp/none.log", LoggingMode::SingleFile);
  CaseResult tc("tc1");
  // The script name is written to the parent's record, so the parent has to be set first; without
  // one the same argument throws AttributeError.
  tc.set_parent(&script);
  tc.set_args({{"scriptname", "login.py"}});
  EXPECT_EQ(script.initinfo().script().get("name"), Value("login.py"));
  // A subtest's parent is a testcase, whose init information has no script record.
  auto st = tc.add_subtest({{"subtcid", "s"}});
  st->set_parent(&tc);
  EXPECT_THROW(st->set_args({{"scriptname", "x"}}), AttributeError);
}

TEST(BaseCaseResult, VantryExtras) {
  CaseResult tc("tc1");
  tc.set_vantryextra({{"k", "value"}});
  // Extras merge over several calls, and their values are put in upper case by Unicode rules, so
  // one letter may become two: "straße" gives "STRASSE".
  tc.set_vantryextra({{"other", "straße"}});
  EXPECT_EQ(tc.get("vantryextra"), Value(Mapping{{"k", "VALUE"}, {"other", "STRASSE"}}));
  tc.set_vantryextra({{"k", "again"}});
  EXPECT_EQ(tc.get("vantryextra").as_map().find("k")->as_text(), "AGAIN");
  // Entries are taken in order until one fails: "n" is stored, the integer under "bad" throws, and
  // "m" is never reached.
  EXPECT_THROW(tc.set_vantryextra({{"n", "x"}, {"bad", 3}, {"m", "y"}}), AttributeError);
  EXPECT_EQ(tc.get("vantryextra").as_map().find("n")->as_text(), "X");
  EXPECT_EQ(tc.get("vantryextra").as_map().find("m"), nullptr);
}

TEST(BaseCaseResult, ScriptSections) {
  CaseResult tc("tc1");
  EXPECT_TRUE(tc.is_last_scriptsection_closed());
  // For the id "setup" the section's name is the id itself, and the name argument has no effect.
  auto setup = tc.add_scriptsection({{"sectionid", "setup"}, {"name", "ignored"}});
  EXPECT_EQ(setup->get_tag().str(), "setup");
  EXPECT_EQ(setup->get("name"), Value("setup"));
  // The section is kept in the section list; the testcase's own setup field stays nil.
  EXPECT_TRUE(tc.get("setup").is_nil());
  auto custom = tc.add_scriptsection({{"sectionid", "check"}, {"name", "Check it"}});
  EXPECT_EQ(custom->get_tag().str(), "section");
  // Lookup goes by name and not by section id, so "check" finds nothing. Of two sections with
  // equal names the earlier is returned.
  EXPECT_EQ(tc.get_scriptsection("Check it"), custom.get());
  EXPECT_EQ(tc.get_scriptsection("check"), nullptr);
  auto twin = tc.add_scriptsection({{"sectionid", "x"}, {"name", "Check it"}});
  EXPECT_EQ(tc.get_scriptsection("Check it"), custom.get());
  custom->set_args({{"name", "Renamed"}});  // a later update of the section
  EXPECT_EQ(tc.get_scriptsection("Renamed"), custom.get());
  // Once the first holder is renamed, the old name leads to the second.
  EXPECT_EQ(tc.get_scriptsection("Check it"), twin.get());

  EXPECT_THROW(tc.add_scriptsection({{"name", "n"}}), MissingArgError);
  EXPECT_THROW(tc.add_scriptsection({{"sectionid", "s"}, {"xref", "f"}}), TypeMismatchError);
  // Both refused calls left the list at three, so a section is added only if its arguments are
  // accepted.
  EXPECT_EQ(tc.sections().size(), 3u);

  // Only the last section counts.
  EXPECT_FALSE(tc.is_last_scriptsection_closed());
  setup->stop();
  EXPECT_FALSE(tc.is_last_scriptsection_closed());
  twin->stop();
  EXPECT_TRUE(tc.is_last_scriptsection_closed());

  // A nil section id is allowed where a missing one throws. The section can then be found by
  // looking for nil.
  auto unnamed = tc.add_scriptsection({{"sectionid", nullptr}});
  EXPECT_EQ(unnamed->get_tag().str(), "section");
  EXPECT_EQ(tc.get_scriptsection(nullptr), unnamed.get());
  EXPECT_FALSE(tc.is_last_scriptsection_closed());
}

TEST(CaseResult, Subtests) {
  CaseResult tc("tc1");
  EXPECT_EQ(tc.get_subtest("a"), nullptr);
  // With no subtest at all, the last one counts as closed.
  EXPECT_TRUE(tc.is_last_subtest_closed());
  auto a = tc.add_subtest({{"subtcid", "a"}, {"clienthost", "h"}, {"description", "first"}});
  EXPECT_FALSE(tc.is_last_subtest_closed());
  auto b = tc.add_subtest({{"subtcid", "b"}});
  // Ids need not be unique: the second "a" is added as a third subtest, and the lookup still
  // returns the first.
  auto a2 = tc.add_subtest({{"subtcid", "a"}});
  EXPECT_EQ(a->description(), Value("first"));
  EXPECT_EQ(tc.get_subtest("b"), b.get());
  EXPECT_EQ(tc.get_subtest("a"), a.get());
  EXPECT_EQ(tc.get_subtest("A"), nullptr);
  EXPECT_EQ(tc.subtests().size(), 3u);
  a->stop();
  EXPECT_FALSE(tc.is_last_subtest_closed());
  a2->stop();
  // Only the last subtest is asked, so the answer is true although "b" was never stopped.
  EXPECT_TRUE(tc.is_last_subtest_closed());

  // A subtest needs its subtcid key, and a name does not replace it. The calls below have one but
  // fail on another argument, and none of them leaves a half-made subtest behind.
  EXPECT_THROW(tc.add_subtest({{"name", "n"}}), MissingArgError);
  EXPECT_THROW(tc.add_subtest({{"subtcid", "c"}, {"xref", "f"}}), TypeMismatchError);
  EXPECT_THROW(tc.add_subtest({{"subtcid", "c"}, {"variance", 1}}), TypeMismatchError);
  EXPECT_THROW(tc.add_subtest({{"subtcid", "c"}, {"scriptname", "s"}}), AttributeError);
  EXPECT_EQ(tc.subtests().size(), 3u);
  EXPECT_EQ(tc.get_subtest("c"), nullptr);

  // An explicit nil id passes, prints as None and can be looked up.
  auto unnamed = tc.add_subtest({{"subtcid", nullptr}});
  EXPECT_TRUE(unnamed->id_value().is_nil());
  EXPECT_EQ(unnamed->str(), "SubTest(id=None)");
  EXPECT_EQ(tc.get_subtest(nullptr), unnamed.get());
}

TEST(CaseResult, SubtestFoundUnderItsNewIdOnly) {
  CaseResult tc("tc1");
  auto a = tc.add_subtest({{"subtcid", "a"}});
  auto b = tc.add_subtest({{"subtcid", "b"}});
  // An id can change through the subtest, through its init information or on the id node itself.
  // This test takes all three ways, and the lookup must give the current answer after each.
  b->set_args({{"id", Mapping{{"name", "z"}}}});
  EXPECT_EQ(tc.get_subtest("z"), b.get());
  EXPECT_EQ(tc.get_subtest("b"), nullptr);
  // Renamed to an id that an earlier subtest holds: the earlier one stays first.
  b->initinfo().set_args({{"id", Mapping{{"name", "a"}}}});
  EXPECT_EQ(tc.get_subtest("a"), a.get());
  a->initinfo().id().set_name("y");
  // "a" now belongs to the later subtest alone, so the lookup has to move on to it.
  EXPECT_EQ(tc.get_subtest("a"), b.get());
  EXPECT_EQ(tc.get_subtest("y"), a.get());
}

TEST(CaseResult, HandlerLookups) {
  CaseResult tc("tc1");
  auto& pre = append(tc, "pretestcasehandlers", std::make_shared<InfraHandlerSection>("pretestcaseHandler", "h"));
  // A second handler with the same tag and name checks that the first one added is returned.
  append(tc, "pretestcasehandlers", std::make_shared<InfraHandlerSection>("pretestcaseHandler", "h"));
  auto& post = append(tc, "posttestcasehandlers", std::make_shared<InfraHandlerSection>("posttestcaseHandler", "h"));
  auto& cr = append(tc, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "h"));
  // The tag chooses the list to search and must match exactly, including case; an unknown tag
  // gives null and no error. The three handlers share the name "h", so a search in the wrong list
  // would show up as a wrong address.
  EXPECT_EQ(tc.get_infrahandler("pretestcaseHandler", "h"), &pre);
  EXPECT_EQ(tc.get_infrahandler("posttestcaseHandler", "h"), &post);
  EXPECT_EQ(tc.get_infrahandler("caseresultHandler", "h"), &cr);
  EXPECT_EQ(tc.get_infrahandler("caseresultHandler", "other"), nullptr);
  EXPECT_EQ(tc.get_infrahandler("setupHandler", "h"), nullptr);
  EXPECT_EQ(tc.get_infrahandler("PretestcaseHandler", "h"), nullptr);

  auto st = tc.add_subtest({{"subtcid", "s"}});
  auto& st_cr = append(*st, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "h"));
  append(*st, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "h"));
  EXPECT_EQ(st->get_infrahandler("caseresultHandler", "h"), &st_cr);
  // A subtest answers for result handlers only; the two other tags give null.
  EXPECT_EQ(st->get_infrahandler("pretestcaseHandler", "h"), nullptr);
  EXPECT_EQ(st->get_infrahandler("posttestcaseHandler", "h"), nullptr);
}

TEST(CaseResult, HandlerLookupIsTraced) {
  Logger& package = get_logger("zolt.ostrel");
  // The logger is shared by all who ask for this name. Its level is saved and restored, and the
  // capture handler removed, so that later tests do not log at debug level or into this capture.
  LogLevel saved = package.level();
  package.set_level(LogLevel::Debug);
  package.set_propagate(false);
  auto capture = std::make_shared<CaptureHandler>();
  package.add_handler(capture);

  CaseResult tc("tc1");
  append(tc, "caseresulthandlers", std::make_shared<InfraHandlerSection>("caseresultHandler", "h"));
  // One lookup that finds its handler and one that does not give both forms of the return line.
  // The testcase or subtest is itself listed as the first argument.
  tc.get_infrahandler("caseresultHandler", "h");
  auto st = tc.add_subtest({{"subtcid", "s1"}});
  st->get_infrahandler("pretestcaseHandler", "h");

  package.remove_handler(capture.get());
  package.set_propagate(true);
  package.set_level(saved);
  const std::string enter = "############### Entering get_infrahandler ###############";
  const std::string exit = "############### Exiting get_infrahandler  ###############";
  // The comparison is of the complete list, so adding the handler and the subtest must not log
  // anything here.
  EXPECT_EQ(capture->messages(),
            (Names{enter, "Arguments are: (Testcase(id=tc1), 'caseresultHandler', 'h'), {}",
                   "Returning InfraHandlerSection(tag='caseresultHandler', name='h')", exit, enter,
                   "Arguments are: (SubTest(id=s1), 'pretestcaseHandler', 'h'), {}", "Returning None", exit}));
}

// Log-file slices on real files, in both logging modes.
class CaseLogSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the directory unique, so tests running at the same
    // time do not touch each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel_slice_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "run.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Appending creates the file if needed, and the temporary stream closes with the statement, so
  // the new size is on disk when the next call measures it.
  void grow(size_t bytes) { std::ofstream(path_, std::ios::app) << std::string(bytes, 'x'); }
  const Mapping& slice(const BaseCaseResult& r) { return *r.initinfo().logfile().get_attrs(); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(CaseLogSlice, SingleFileModeMeasuresTheSlice) {
  grow(1000);
  CaseResult tc("tc1");  // no parent: single-file mode
  // The file's size at this moment, 1000, becomes the begin. At the end the file has 1500 bytes,
  // so the slice has 1500 - 1000 = 500.
  tc.start_logfile(path_);
  grow(500);
  tc.stop();
  tc.stop_logfile();
  EXPECT_EQ(tc.initinfo().logfile().get("filepath"), Value(path_));
  EXPECT_EQ(slice(tc).find("begin")->as_int(), 1000);
  EXPECT_EQ(slice(tc).find("size")->as_int(), 500);

  // A begin held as a text counts as its integer.
  auto st = tc.add_subtest({{"subtcid", "s"}});
  st->set_parent(&tc);
  st->start_logfile(path_);
  // The begin is replaced by a text after the start: 1500 - 1200 = 300.
  st->initinfo().logfile().attrs().set("begin", "1200");
  st->stop_logfile();
  EXPECT_EQ(slice(*st).find("size")->as_int(), 300);
}

TEST_F(CaseLogSlice, FilePerTestcaseModeRecordsOnlyThePath) {
  grow(1000);
  TestScript script(path_, LoggingMode::FilePerTestcase);
  CaseResult tc("tc1");
  tc.set_parent(&script);
  tc.start_logfile(path_);
  grow(500);
  tc.stop_logfile();
  EXPECT_EQ(tc.initinfo().logfile().get("filepath"), Value(path_));
  // 0 and -1 stand for a slice that was not measured: the growth of 500 bytes leaves no trace.
  EXPECT_EQ(slice(tc).find("begin")->as_int(), 0);
  EXPECT_EQ(slice(tc).find("size")->as_int(), -1);
  // No file is read in this mode.
  tc.start_logfile((dir_ / "missing.log").string());
  tc.stop_logfile();
}

TEST_F(CaseLogSlice, UnreadableFileFailsAndKeepsTheSlice) {
  CaseResult tc("tc1");
  std::string missing = (dir_ / "missing.log").string();
  // The path is recorded before the file is measured, so it stays after the error, while begin
  // keeps its 0.
  EXPECT_THROW(tc.start_logfile(missing), OSError);
  EXPECT_EQ(tc.initinfo().logfile().get("filepath"), Value(missing));
  EXPECT_EQ(slice(tc).find("begin")->as_int(), 0);
  // Stopping measures the file again and therefore fails on its own; the size is not touched.
  EXPECT_THROW(tc.stop_logfile(), OSError);
  EXPECT_EQ(slice(tc).find("size")->as_int(), -1);
  grow(10);
  tc.start_logfile(path_);
  // The file can be read now, but "ten" is no integer, so the size cannot be worked out and
  // remains -1.
  tc.initinfo().logfile().attrs().set("begin", "ten");
  EXPECT_THROW(tc.stop_logfile(), ValueError);
  EXPECT_EQ(slice(tc).find("size")->as_int(), -1);
}

}  // namespace
}  // namespace ostrel
