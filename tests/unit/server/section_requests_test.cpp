/*
 * Drives the requests that start and stop script sections, both the general ones and the four
 * common kinds built on them. The fixture leaves client h/1 with a suite, a job run and a test
 * script on its stack. Each test brings a context to the top, sends a request, and then looks at
 * the stack, the tree, the warnings and the trace of nested calls. The server begins strict, where
 * a refused request faults and may terminate the client, so tests that go on after a refusal
 * switch to lenient first.
 */
#include <gtest/gtest.h>

#include "ostrel/log_file.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Both texts stop where the context is named. The tests add the text form of the context they
// expect to be current, so a refusal that looked at the wrong context would fail.
const std::string kStartMsg = "INVALID_START_REQUEST. Cannot start ScriptSection context inside ";
const std::string kStopMsg = "INVALID_STOP_REQUEST. Received stop request for ScriptSection in a ";

// Holds the shorthand for opening testcases and sections and for reading results and counters.
// With a testcase open, the client's own stack holds four contexts, the number several tests check
// to see that nothing was pushed or popped.
class SectionRequestTest : public ContextRequestTest {
 protected:
  // A testcase of the script, current for h/1 as start_testcase leaves it.
  std::shared_ptr<CaseResult> open_testcase(const Value& tcid = "tc1") {
    auto tc = script_->add_testcase(Mapping{{"tcid", tcid}});
    tc->set_parent(script_.get());
    tc->start_logfile(logfile_);
    push(tc);
    return tc;
  }
  // Null when the current context is of another kind or absent, so it also tells whether a start
  // opened a section.
  std::shared_ptr<ScriptSection> current_section() { return std::dynamic_pointer_cast<ScriptSection>(current()); }
  Value start(const std::string& sectionid, std::initializer_list<Mapping::Entry> more = {}) {
    Value r = req({{"sectionid", sectionid}, {"logfilepath", logfile_}});
    // Added after the two required members, so a test can send further ones without repeating
    // those.
    for (const auto& [k, v] : more) r.as_map().set(k, v);
    return server().start_scriptsection(r);
  }
  const Value& result_value(const OstrelNode& n) { return n.node<Result>("result")->value(); }
  int64_t counter(const OstrelNode& holder, const char* word) {
    return holder.node<Summary>("summary")->get(word).as_int();
  }
  // The option lives in the suite's parameters and decides whether results of common sections
  // reach the summaries. It is set on the tree directly and stays until it is set again.
  void count_common(bool on) { suite_->initinfo().params().report().set("count_common_result_summary", on); }
};

TEST_F(SectionRequestTest, SectionsOfTestcasesAndSubtestsTakeTheirTagAndSlice) {
  auto tc = open_testcase();
  // An id of "setup" or "cleanup" is used as the tag and also as the name, whatever name is sent.
  // Any other id here gets the tag "section", and its name is the one sent or else the id itself.
  struct Case {
    std::string sectionid;
    Value name;  // nil: not sent
    std::string tag, expected_name;
  } cases[] = {
      {"setup", nullptr, "setup", "setup"},
      {"cleanup", "ignored", "cleanup", "cleanup"},
      {"mine", nullptr, "section", "mine"},
      {"other", "Nice name", "section", "Nice name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectionid);
    // Makes the log grow before the start, so the slice has to begin at the present end of the
    // file and not at zero. The five bytes written while the section is open are then its whole
    // size.
    write_log(7);
    int64_t begin = std::filesystem::file_size(logfile_);
    EXPECT_EQ(c.name.is_nil() ? start(c.sectionid) : start(c.sectionid, {{"name", c.name}}), Value());
    auto section = current_section();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->get_tag().str(), c.tag);
    EXPECT_EQ(section->get("name"), Value(c.expected_name));
    EXPECT_EQ(section->get_parent(), tc.get());
    EXPECT_EQ(tc->sections().back().as_node(), section);
    auto* slice = section->node<LogFile>(field::logfile);
    EXPECT_EQ(slice->filepath(), Value(logfile_));
    EXPECT_EQ(slice->begin(), Value(begin));

    write_log(5);
    EXPECT_EQ(server().stop_scriptsection(req()), Value());
    // The stop takes the section off the stack, which makes the testcase current for the next row.
    EXPECT_EQ(current(), tc);
    EXPECT_TRUE(section->isstopped());
    EXPECT_FALSE(section->get(field::runtime).is_nil());
    EXPECT_EQ(slice->size(), Value(5));
    EXPECT_EQ(result_value(*section), Value(""));  // no result sent: left as it was
  }
  EXPECT_EQ(tc->sections().size(), 4u);
  EXPECT_TRUE(warnings().empty());

  // A subtest holds sections the same way.
  auto st = tc->add_subtest(Mapping{{"subtcid", "st1"}});
  st->set_parent(tc.get());
  push(st);
  EXPECT_EQ(start("setup"), Value());
  EXPECT_EQ(current_section()->get_parent(), st.get());
  EXPECT_EQ(st->sections().size(), 1u);
}

TEST_F(SectionRequestTest, WrongContextsRefuseTheStart) {
  lenient();
  auto tc = open_testcase();
  // A section has to exist in the tree for the rows below. It also makes the final count of 1
  // meaningful: none of the refused starts added another.
  ASSERT_EQ(start("setup"), Value());
  auto section = current_section();
  auto sub = std::make_shared<SharedSubSection>();
  auto step = std::make_shared<ScriptStep>();
  struct Case {
    std::vector<NodePtr> stack;  // what h/1's own stack holds
    std::string cur_text;
  } cases[] = {
      {{suite_}, suite_->str()},
      {{suite_, jobrun_}, jobrun_->str()},
      {{suite_, jobrun_, script_, tc, section}, section->str()},
      {{section, sub}, sub->str()},
      {{section, step}, step->str()},
      {{}, "None"},
  };
  // The stack is replaced directly, which allows contexts that no series of requests would leave,
  // such as a section without its testcase or no context at all.
  ClientNode* client = server().state().clients.find_client("h", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cur_text);
    client->ctx_stack = c.stack;
    clear_log();
    EXPECT_EQ(fault([&] { return start("cleanup"); }), "");
    EXPECT_EQ(warnings(), std::vector<std::string>{kStartMsg + c.cur_text + "."});
    EXPECT_EQ(client->ctx_stack, c.stack);
  }
  EXPECT_EQ(tc->sections().size(), 1u);
}

TEST_F(SectionRequestTest, StrictRefusalTerminatesTheClient) {
  // A section with the id "setup" cannot start in a test script. In strict mode the refusal also
  // closes the script and terminates the client, so the same request sent again meets another
  // fault, with the code 108.
  EXPECT_EQ(fault([&] { return start("setup"); }), strict_fault(kStartMsg + script_->str() + "."));
  EXPECT_TRUE(script_->isstopped());  // closed by the strict handling
  EXPECT_EQ(fault([&] { return start("setup"); }).substr(0, 4), "108:");
}

TEST_F(SectionRequestTest, TestScriptFilesOnlyCommonSections) {
  lenient();
  // The script refuses the id "setup" but takes "commonVerify" through the same request, so the
  // section id decides what a script may hold.
  EXPECT_EQ(start("setup"), Value());
  EXPECT_EQ(warnings(), std::vector<std::string>{kStartMsg + script_->str() + "."});
  EXPECT_EQ(current(), script_);

  EXPECT_EQ(start("commonVerify"), Value());
  auto section = current_section();
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get_tag().str(), "commonVerify");
  EXPECT_EQ(section->get_parent(), script_.get());
  // The script finds its common sections by tag, and the one found must be the very object on the
  // stack, not a copy.
  EXPECT_EQ(script_->get_scriptsection("commonVerify"), section.get());
}

TEST_F(SectionRequestTest, RepeatedSectionIdUpdatesTheExistingSection) {
  auto tc = open_testcase();
  // Open, on a child client's stack: the parent's start finds it all the same.
  server().register_client("h", "2", "h", "1");
  ASSERT_EQ(server().start_scriptsection(req({{"pid", "2"}, {"sectionid", "setup"}, {"logfilepath", logfile_}})),
            Value());
  auto section = std::dynamic_pointer_cast<ScriptSection>(current("h", "2"));
  ASSERT_TRUE(section);
  const std::string dup = "DUPLICATE_ID. A ScriptSection with ID setup already exists in " + tc->str() +
                          ". Attributes of the existing one will be updated.";

  // Strict mode raises after the update, without closing anything.
  EXPECT_EQ(fault([&] { return start("setup", {{"description", "first"}}); }), strict_fault(dup));
  EXPECT_EQ(section->get("description"), Value("first"));
  // Still the suite, the job run, the script and the testcase. A duplicate differs here from a
  // wrong context, whose strict refusal closes what is open.
  EXPECT_EQ(own_stack_size(), 4u);
  EXPECT_EQ(current("h", "2"), section);
  EXPECT_FALSE(section->isstopped());
  ASSERT_EQ(server().stop_scriptsection(req({{"pid", "2"}})), Value());

  // Stopped: found again, updated, not reopened.
  lenient();
  clear_log();
  EXPECT_EQ(start("setup", {{"description", "second"}}), Value());
  EXPECT_EQ(section->get("description"), Value("second"));
  EXPECT_EQ(current(), tc);
  EXPECT_EQ(warnings(), std::vector<std::string>{dup});
  EXPECT_EQ(tc->sections().size(), 1u);

  // A custom section renamed at its start is not found by its section id, and the same
  // id under another testcase is another section.
  ASSERT_EQ(start("mine", {{"name", "Renamed"}}), Value());
  ASSERT_EQ(server().stop_scriptsection(req()), Value());
  ASSERT_EQ(start("mine"), Value());
  ASSERT_EQ(server().stop_scriptsection(req()), Value());
  EXPECT_EQ(tc->sections().size(), 3u);
  // Takes the first testcase off without a stop request, which makes the script current again for
  // the second one.
  server().state().pop_context("h", "1");
  auto tc2 = open_testcase("tc2");
  ASSERT_EQ(start("setup"), Value());
  EXPECT_EQ(tc2->sections().size(), 1u);
  EXPECT_NE(current_section(), section);
}

TEST_F(SectionRequestTest, SectionRenamedWhileOpenIsFoundUnderItsNewNameOnly) {
  lenient();
  auto tc = open_testcase();
  ASSERT_EQ(start("mine"), Value());
  auto section = current_section();
  // The name changes while the section is open, and later starts go by the new one. "renamed" is
  // then a duplicate, with one warning and nothing opened, while "mine" is free again and opens
  // the second section.
  ASSERT_EQ(server().set_attribute(req({{"name", "renamed"}})), Value());
  ASSERT_EQ(server().stop_scriptsection(req()), Value());

  clear_log();
  ASSERT_EQ(start("renamed"), Value());
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(current(), tc);
  ASSERT_EQ(start("mine"), Value());
  EXPECT_NE(current_section(), section);
  EXPECT_EQ(tc->sections().size(), 2u);
}

TEST_F(SectionRequestTest, ArgumentErrorsComeFirstInRuleOrder) {
  open_testcase();
  struct Case {
    Value request;
    std::string error;
  } cases[] = {
      {Mapping{{"pid", 1}}, missing("sectionid")},
      {req({{"sectionid", "setup"}}), missing("logfilepath")},
      {Mapping{{"sectionid", "setup"}, {"logfilepath", "f"}, {"pid", 1}}, "1:TypeMismatchError:"},
      {req({{"sectionid", "setup"}, {"logfilepath", "f"}, {"extra", "x"}}), "1:TypeMismatchError:"},
      {req({{"sectionid", "setup"}, {"logfilepath", "f"}, {"xref", "x"}}), "1:TypeMismatchError:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(repr(c.request));
    // Compares only as much as the row spells out, since the type errors go on with text that does
    // not matter here. The first row lacks two members and has a numeric pid, yet the missing
    // sectionid is what gets reported.
    EXPECT_EQ(fault([&] { return server().start_scriptsection(c.request); }).substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(own_stack_size(), 4u);
  EXPECT_EQ(fault([&] { return server().stop_scriptsection(req({{"result", "passed"}})); }).substr(0, 20),
            "1:TypeMismatchError:");
}

TEST_F(SectionRequestTest, InheritedParentAndInheritedStop) {
  auto tc = open_testcase();
  server().register_client("h", "2", "h", "1");

  // The child's section goes on the child's own stack.
  ASSERT_EQ(server().start_scriptsection(req({{"pid", "2"}, {"sectionid", "setup"}, {"logfilepath", logfile_}})),
            Value());
  auto section = std::dynamic_pointer_cast<ScriptSection>(current("h", "2"));
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get_parent(), tc.get());
  // Holds the section alone. The testcase is inherited by lookup and is not copied to the child's
  // stack.
  EXPECT_EQ(own_stack_size("h", "2"), 1u);
  EXPECT_EQ(current(), tc);
  ASSERT_EQ(server().stop_scriptsection(req({{"pid", "2"}})), Value());
  EXPECT_EQ(own_stack_size("h", "2"), 0u);

  // A section of the parent is stopped by the child but stays on the parent's stack.
  ASSERT_EQ(start("cleanup"), Value());
  auto parents = current_section();
  // The child has nothing on its own stack, so the stop acts on the section it inherits. It is
  // marked stopped, but a pop works on the caller's own stack only, and h/1 still has it as
  // current.
  ASSERT_EQ(server().stop_scriptsection(req({{"pid", "2"}})), Value());
  EXPECT_TRUE(parents->isstopped());
  EXPECT_EQ(current(), parents);
}

TEST_F(SectionRequestTest, StopWithResultGoesThroughSetResult) {
  auto tc = open_testcase();
  ASSERT_EQ(start("setup"), Value());
  auto section = current_section();
  clear_log();
  // The trace shows set_result running inside the stop request, so a result sent along is treated
  // like one sent by itself: "PASSED" is stored in lower case and the mode is kept.
  ASSERT_EQ(server().stop_scriptsection(req({{"result", Mapping{{"mode", "override"}, {"value", "PASSED"}}}})),
            Value());
  EXPECT_EQ(result_value(*section), Value("passed"));
  EXPECT_EQ(section->node<Result>("result")->mode(), Value("override"));
  EXPECT_EQ(trace(), (std::vector<std::string>{"> stop_scriptsection", "> set_result", "< set_result",
                                               "< stop_scriptsection"}));
  EXPECT_EQ(counter(*script_, "passed"), 0);  // a setup section never counts

  // A result that set_result refuses leaves the section open and current.
  ASSERT_EQ(start("cleanup"), Value());
  auto cleanup = current_section();
  // The result is applied before the section is closed, so a fault in it leaves everything open. A
  // result that is present but nil also faults, unlike one that is not sent.
  EXPECT_EQ(fault([&] { return server().stop_scriptsection(req({{"result", Mapping{{"mode", "auto"}}}})); }),
            missing("value"));
  EXPECT_EQ(fault([&] { return server().stop_scriptsection(req({{"result", nullptr}})); }).substr(0, 2), "1:");
  EXPECT_FALSE(cleanup->isstopped());
  EXPECT_EQ(current(), cleanup);
}

TEST_F(SectionRequestTest, WrongContextsRefuseTheStop) {
  auto tc = open_testcase();
  ASSERT_EQ(start("commonSetup"), Value());  // a testcase's section may bear a common tag
  auto section = current_section();
  lenient();

  // With a step current the kinds cannot be ranked: nothing closes.
  auto step = section->add_scriptstep(Mapping{{"id", "s"}, {"index", "1"}});
  push(step);
  EXPECT_EQ(server().stop_scriptsection(req()), Value());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            kStopMsg + step->str() + " context.",
                            "Could not determine the relationship between ScriptSection and " + step->str(),
                        }));
  EXPECT_FALSE(step->isstopped());
  // The refused stop left the step open and current, so it has to be removed here before the
  // subsection can start in the section.
  server().state().pop_context("h", "1");

  // With a subsection current the recovery closes it, then the section.
  ASSERT_EQ(server().start_sharedsubsection(req({{"name", "sub"}})), Value());
  auto sub = current();
  clear_log();
  EXPECT_EQ(server().stop_scriptsection(req()), Value());
  // One warning this time, for the refusal itself. The recovery could rank a subsection below a
  // section, so it went on to finish the stop that was asked for.
  EXPECT_EQ(warnings(), std::vector<std::string>{kStopMsg + sub->str() + " context."});
  EXPECT_TRUE(sub->isstopped());
  EXPECT_TRUE(section->isstopped());
  EXPECT_EQ(current(), tc);

  // Strict: the client is closed and terminated.
  server().set_mode(Mapping{{"mode", "strict"}});
  // The testcase is current and no section is open. Strict mode closes the testcase that was in
  // the way instead of ignoring the request.
  EXPECT_EQ(fault([&] { return server().stop_scriptsection(req()); }),
            strict_fault(kStopMsg + tc->str() + " context."));
  EXPECT_TRUE(tc->isstopped());
}

// --- Common sections -----------------------------------------------------------------

struct CommonKind {
  // Serves as section id, as tag and as the script's member name, so all three must be spelled
  // alike.
  const char* tag;
  const char* name;  // of the requests, after start_ and stop_
  // Pointers to member functions, which let one loop send the requests of every kind. They are
  // called as (server().*kind.start)(request).
  Value (ReportServer::*start)(const Value&);
  Value (ReportServer::*stop)(const Value&);
};
// The order matters: CommonStopResultIsAppliedOnceAndCountedByKind picks the kinds by their index,
// with 2 for commonModify.
const CommonKind kCommonKinds[] = {
    {"commonSetup", "commonsetup", &ReportServer::start_commonsetup, &ReportServer::stop_commonsetup},
    {"commonVerify", "commonverify", &ReportServer::start_commonverify, &ReportServer::stop_commonverify},
    {"commonModify", "commonmodify", &ReportServer::start_commonmodify, &ReportServer::stop_commonmodify},
    {"commonCleanup", "commoncleanup", &ReportServer::start_commoncleanup, &ReportServer::stop_commoncleanup},
};

TEST_F(SectionRequestTest, CommonSectionsOpenAndCloseInTheTestScript) {
  for (const auto& kind : kCommonKinds) {
    SCOPED_TRACE(kind.tag);
    clear_log();
    // A section id sent along is replaced by the kind's.
    ASSERT_EQ((server().*kind.start)(req({{"logfilepath", logfile_}, {"sectionid", "setup"}})), Value());
    auto section = current_section();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->get_tag().str(), kind.tag);
    EXPECT_EQ(section->get_parent(), script_.get());
    EXPECT_EQ(script_->get_scriptsection(kind.tag), section.get());
    const std::string start = std::string("start_") + kind.name, stop = std::string("stop_") + kind.name;
    // The common request is traced around the general one, which shows that it checks and adapts
    // the request and leaves the opening to start_scriptsection.
    EXPECT_EQ(trace(), (std::vector<std::string>{"> " + start, "> start_scriptsection", "< start_scriptsection",
                                                 "< " + start}));

    clear_log();
    ASSERT_EQ((server().*kind.stop)(req()), Value());
    EXPECT_TRUE(section->isstopped());
    // Each kind has to be closed before the next can start, since a common section needs the
    // script itself as the current context.
    EXPECT_EQ(current(), script_);
    EXPECT_EQ(trace(), (std::vector<std::string>{"> " + stop, "> stop_scriptsection", "< stop_scriptsection",
                                                 "< " + stop}));
  }
  EXPECT_EQ(script_->get("commonSetup").as_list().size(), 1u);
  EXPECT_EQ(script_->get("commonCleanup").as_list().size(), 1u);
  EXPECT_TRUE(warnings().empty());

  // A second start of a kind is the duplicate case and opens nothing.
  lenient();
  ASSERT_EQ(server().start_commonverify(req({{"logfilepath", logfile_}})), Value());
  EXPECT_EQ(current(), script_);
  EXPECT_EQ(warnings().size(), 1u);
  // The 52 characters end inside the word "already", just far enough to tell the message and the
  // section id.
  EXPECT_EQ(warnings()[0].substr(0, 52), "DUPLICATE_ID. A ScriptSection with ID commonVerify a");
}

TEST_F(SectionRequestTest, CommonStartsNeedTheTestScriptItself) {
  lenient();
  ASSERT_EQ(server().start_commonsetup(req({{"logfilepath", logfile_}})), Value());
  auto setup = current_section();
  // The open common setup itself is a wrong context, not a duplicate.
  clear_log();
  ASSERT_EQ(server().start_commonsetup(req({{"logfilepath", logfile_}})), Value());
  EXPECT_EQ(warnings(), std::vector<std::string>{kStartMsg + setup->str() + "."});
  // The trace has no start_scriptsection in it, so the common request refuses a wrong context
  // before passing anything on. That is also why no duplicate is reported.
  EXPECT_EQ(trace(), (std::vector<std::string>{"> start_commonsetup", "< start_commonsetup"}));
  ASSERT_EQ(server().stop_commonsetup(req()), Value());

  open_testcase();
  clear_log();
  for (const auto& kind : kCommonKinds) {
    ASSERT_EQ((server().*kind.start)(req({{"logfilepath", logfile_}})), Value());
  }
  // One refusal for each of the four kinds, and the stack still ends with the testcase.
  EXPECT_EQ(warnings().size(), 4u);
  EXPECT_EQ(own_stack_size(), 4u);
}

// The kinds check different members themselves. A numeric module is refused for commonModify and a
// numeric name for commonSetup, but commonCleanup accepts both, as the last row shows.
TEST_F(SectionRequestTest, CommonStartRuleLists) {
  struct Case {
    Value (ReportServer::*start)(const Value&);
    Value request;
    std::string error;  // "" for a start that opens
  } cases[] = {
      {&ReportServer::start_commonsetup, req(), missing("logfilepath")},
      {&ReportServer::start_commonverify, Mapping{{"logfilepath", "f"}}, missing("pid")},
      {&ReportServer::start_commonmodify, req({{"logfilepath", "f"}, {"module", 3}}), "1:TypeMismatchError:"},
      {&ReportServer::start_commonsetup, req({{"logfilepath", "f"}, {"name", 3}}), "1:TypeMismatchError:"},
      // Checked again by start_scriptsection, whose rules name `extra`.
      {&ReportServer::start_commonsetup, req({{"logfilepath", "f"}, {"extra", "x"}}), "1:TypeMismatchError:"},
      {&ReportServer::start_commoncleanup, req({{"logfilepath", "f"}, {"extra", "x"}}), "1:TypeMismatchError:"},
      {&ReportServer::start_commoncleanup,
       req({{"logfilepath", "f"}, {"extra", Mapping{{"k", "v"}}}, {"name", 3}, {"module", 4}, {"path", 5}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(repr(c.request));
    std::string got = fault([&] { return (server().*c.start)(c.request); });
    EXPECT_EQ(got.substr(0, c.error.size()), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, "");
      // Takes the opened section off without stopping it, so that a following row would find the
      // script current again.
      server().state().pop_context("h", "1");
    }
  }
  auto cleanup = script_->get_scriptsection("commonCleanup");
  ASSERT_TRUE(cleanup);
  // The mapping sent as extra must reach the section unchanged through both requests.
  EXPECT_EQ(cleanup->get("extra").as_map().find("k")->as_text(), "v");
}

TEST_F(SectionRequestTest, CommonSetupDescription) {
  struct Case {
    std::vector<Mapping::Entry> members;
    Value description;
    bool calls_set_attribute;
  } cases[] = {
      {{{"description", "words"}}, "words", true},
      {{{"description", nullptr}}, "", true},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    // A new script for each row, because a second common setup in the same script would be a
    // duplicate and would not open.
    auto script = std::make_shared<TestScript>(logfile_, LoggingMode::SingleFile);
    script->set_parent(jobrun_.get());
    push(script);
    Value r = req({{"logfilepath", logfile_}});
    for (const auto& [k, v] : c.members) r.as_map().set(k, v);
    clear_log();
    ASSERT_EQ(server().start_commonsetup(r), Value());
    auto section = current_section();
    EXPECT_EQ(section->get("description"), c.description);
    std::vector<std::string> expected{"> start_commonsetup", "> start_scriptsection", "< start_scriptsection"};
    // Being present is what counts: a nil description still leads to the call and ends as an empty
    // text. Without the member there is no call, although the stored description looks the same.
    if (c.calls_set_attribute) expected.insert(expected.end(), {"> set_attribute", "< set_attribute"});
    expected.push_back("< start_commonsetup");
    EXPECT_EQ(trace(), expected);
    server().state().pop_context("h", "1");
    // The first pop removes the section and this one the row's script, which leaves the fixture's
    // script current.
    server().state().pop_context("h", "1");
  }
}

TEST_F(SectionRequestTest, CommonStopsTestTheTagOnly) {
  lenient();
  ASSERT_EQ(server().start_commonsetup(req({{"logfilepath", logfile_}})), Value());
  auto setup = current_section();
  clear_log();
  // The current context is a section, so its kind alone would pass. It is refused because its tag
  // is commonSetup and not commonVerify.
  EXPECT_EQ(server().stop_commonverify(req()), Value());
  // The lenient recovery finds no higher kind to close: a section within a section.
  EXPECT_EQ(warnings()[0], kStopMsg + setup->str() + " context.");
  EXPECT_FALSE(setup->isstopped());
  ASSERT_EQ(server().stop_commonsetup(req()), Value());

  // A testcase's section tagged commonSetup closes through stop_commonsetup.
  auto tc = open_testcase();
  // Here the holder is a testcase and not a script. The stop request looks at the tag and does not
  // ask where the section lies.
  ASSERT_EQ(start("commonSetup"), Value());
  auto section = current_section();
  ASSERT_EQ(server().stop_commonsetup(req()), Value());
  EXPECT_TRUE(section->isstopped());
  EXPECT_EQ(current(), tc);
}

TEST_F(SectionRequestTest, CommonStopResultIsAppliedOnceAndCountedByKind) {
  struct Case {
    const CommonKind* kind;
    bool option;
    int64_t counted;
  } cases[] = {
      {&kCommonKinds[0], true, 1}, {&kCommonKinds[0], false, 0}, {&kCommonKinds[1], true, 1},
      {&kCommonKinds[2], true, 0}, {&kCommonKinds[3], true, 1},
  };
  // Each row has a new script whose counter starts at zero, but all of them share one suite. After
  // the five rows the suite's counter reads 1, 1, 2, 2 and 3.
  int64_t script_total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind->tag) + (c.option ? " counted" : " not counted"));
    auto script = std::make_shared<TestScript>(logfile_, LoggingMode::SingleFile);
    jobrun_->add_testscript(script);
    script->set_parent(jobrun_.get());
    push(script);
    // Must be set before the stop, which is when the result is counted. commonModify adds nothing
    // even with the option on, and commonSetup adds nothing with it off.
    count_common(c.option);
    ASSERT_EQ((server().*c.kind->start)(req({{"logfilepath", logfile_}})), Value());
    auto section = current_section();
    clear_log();
    ASSERT_EQ((server().*c.kind->stop)(req({{"result", Mapping{{"value", "Passed"}}}})), Value());
    EXPECT_EQ(result_value(*section), Value("passed"));
    EXPECT_EQ(counter(*script, "passed"), c.counted);
    script_total += c.counted;
    EXPECT_EQ(counter(*suite_, "passed"), script_total);
    const std::string stop = std::string("stop_") + c.kind->name;
    // set_result appears once although two stop requests are nested, so the result is applied by
    // the inner one alone. Applied by both, it could be counted twice.
    EXPECT_EQ(trace(), (std::vector<std::string>{"> " + stop, "> stop_scriptsection", "> set_result",
                                                 "< set_result", "< stop_scriptsection", "< " + stop}));
    server().state().pop_context("h", "1");
  }
}

TEST_F(SectionRequestTest, CommonStopWithoutAnyContextFailsAlone) {
  ClientNode* client = server().state().clients.find_client("h", "1");
  // With no context there is no tag to read, and the request fails on that before it can be
  // refused as an invalid stop. Hence the client is not terminated even though the server is
  // strict, and no warning is logged.
  client->ctx_stack.clear();
  for (const auto& kind : kCommonKinds) {
    EXPECT_EQ(fault([&] { return (server().*kind.stop)(req()); }),
              "1:AttributeError:'NoneType' object has no attribute 'tag'");
  }
  EXPECT_FALSE(client->terminated);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SectionRequestTest, CommonStopResultChecksBeforeOrAfterTheTag) {
  // stop_commonsetup names `result` in its own rules; the others leave it to
  // stop_scriptsection, which runs only once the tag test has passed.
  lenient();
  // The type error comes first here, ahead of the wrong context, so no refusal is logged. The same
  // request to stop_commonverify is refused for its context and the bad result goes unnoticed.
  EXPECT_EQ(fault([&] { return server().stop_commonsetup(req({{"result", "passed"}})); }).substr(0, 20),
            "1:TypeMismatchError:");
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(fault([&] { return server().stop_commonverify(req({{"result", "passed"}})); }), "");
  EXPECT_EQ(warnings().at(0), kStopMsg + script_->str() + " context.");

  ASSERT_EQ(server().start_commonverify(req({{"logfilepath", logfile_}})), Value());
  auto verify = current_section();
  // Now the tag matches, so the request gets as far as stop_scriptsection and its type check. The
  // fault comes before the close, and the section stays current.
  EXPECT_EQ(fault([&] { return server().stop_commonverify(req({{"result", "passed"}})); }).substr(0, 20),
            "1:TypeMismatchError:");
  EXPECT_EQ(current(), verify);
}

TEST_F(SectionRequestTest, ForcedCloseAppliesErroredOnceToACommonSection) {
  count_common(true);
  server().register_client("h", "2", "h", "1");
  Value child = req({{"pid", "2"}});
  ASSERT_EQ(server().start_commoncleanup(req({{"pid", "2"}, {"logfilepath", logfile_}})), Value());
  auto cleanup = std::dynamic_pointer_cast<ScriptSection>(current("h", "2"));
  ASSERT_TRUE(cleanup);
  ASSERT_EQ(server().start_sharedsubsection(req({{"pid", "2"}, {"name", "sub"}})), Value());
  auto sub = current("h", "2");

  // Closes what h/2 has on its own stack, first the subsection and then the cleanup, and gives
  // each the result "errored".
  ASSERT_EQ(server().stop_open_contexts(Value()), Value());
  EXPECT_TRUE(sub->isstopped());
  EXPECT_EQ(result_value(*sub), Value("errored"));
  EXPECT_TRUE(cleanup->isstopped());
  EXPECT_EQ(result_value(*cleanup), Value("errored"));
  EXPECT_EQ(cleanup->node<Result>("result")->mode(), Value("auto"));
  // The subsection was errored as well but adds nothing, so the common cleanup alone makes the 1
  // in the script and in the suite.
  EXPECT_EQ(counter(*script_, "errored"), 1);
  EXPECT_EQ(counter(*suite_, "errored"), 1);
  // The child's own stack is empty again, so this is the script inherited from h/1, which the
  // forced close did not take away.
  EXPECT_EQ(current("h", "2"), script_);
}

TEST_F(SectionRequestTest, StrictCloseReachesEveryStopOfTheseKinds) {
  ASSERT_EQ(server().start_commonsetup(req({{"logfilepath", logfile_}})), Value());
  auto setup = current();
  ASSERT_EQ(server().start_sharedsubsection(req({{"name", "sub"}})), Value());
  auto sub = current();
  // With this step the stack holds a section, a subsection and a step above the script, so the
  // strict close has to pass through a stop of each kind.
  ASSERT_EQ(server().start_scriptstep(req({{"id", "1"}, {"index", "1"}, {"logfilepath", logfile_},
                                           {"name", "s"}, {"continue_", false}})),
            Value());
  auto step = current();
  // The start is refused because a step is current. Just the code is compared, as the message is
  // checked in full elsewhere.
  EXPECT_EQ(fault([&] { return start("setup"); }).substr(0, 4), "111:");
  // The script is wrapped so that all four entries have the same pointer type, which the list in a
  // range-based for needs.
  for (const NodePtr& ctx : {step, sub, setup, NodePtr(script_)}) EXPECT_TRUE(ctx->isstopped()) << ctx->str();
  EXPECT_TRUE(server().state().clients.find_client("h", "1")->terminated);
}

}  // namespace
}  // namespace ostrel
