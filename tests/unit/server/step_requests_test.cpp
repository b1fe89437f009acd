/*
 * Sends a report server the start and stop requests for shared subsections and steps, then checks
 * client h/1's context stack, the result tree and the log. A start works under the current
 * context: it pushes a new node there, updates a child that already has the same id, or is
 * refused. A stop acts on whatever is current, so the order of requests decides which node it
 * reaches. Until a test calls lenient(), a refused or duplicate request raises a fault; afterwards
 * it returns nil and logs a warning, and the tests read the outcome from there.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ostrel/log_file.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// The bare text, as lenient mode logs it; checks in strict mode put "111:In process 1 on h: " in
// front. cur is the str() of the context that holds the duplicate, not of the duplicate itself.
std::string dup_msg(const std::string& kind, const std::string& id, const std::string& cur) {
  return "DUPLICATE_ID. A " + kind + " with ID " + id + " already exists in " + cur +
         ". Attributes of the existing one will be updated.";
}

// The start helpers send a request that is valid as it stands, so a test spells out just the
// members it varies. Sections are built by hand instead of by a request, which lets a test pick
// any tag.
class StepRequestTest : public ContextRequestTest {
 protected:
  // A section under the test script with that tag, current for h/1, its log file set.
  std::shared_ptr<ScriptSection> open_section(const std::string& tag) {
    auto section = std::make_shared<ScriptSection>(tag);
    section->set_parent(script_.get());
    // Needed before start_sub is called without a logfilepath, since such a subsection takes its
    // slice from this file.
    section->start_logfile(logfile_);
    push(section);
    return section;
  }
  Value start_sub(const Value& name, std::initializer_list<Mapping::Entry> more = {}) {
    Value r = req({{"name", name}});
    for (const auto& [k, v] : more) r.as_map().set(k, v);
    return server().start_sharedsubsection(r);
  }
  Value start_step(const Value& id, std::initializer_list<Mapping::Entry> more = {}) {
    Value r = req({{"id", id}, {"index", "1"}, {"logfilepath", logfile_}, {"name", "a step"}, {"continue_", false}});
    // Set after the defaults, so a repeated key replaces one: start_step("s1", {{"index", "7"}})
    // sends index "7" and keeps the default logfilepath.
    for (const auto& [k, v] : more) r.as_map().set(k, v);
    return server().start_scriptstep(r);
  }
  // With each of contexts alone on h/1's stack (nullptr for none), start() is refused as an
  // invalid start of kind: nil, one warning, and the stack as it was.
  void expect_start_refused(const std::vector<NodePtr>& contexts, const std::string& kind,
                            const std::function<Value()>& start) {
    // The client node stays the same through the loop; its stack is emptied and refilled for each
    // context. The caller must have switched to lenient mode, or start() would raise instead of
    // returning nil.
    ClientNode* client = server().state().clients.find_client("h", "1");
    for (const NodePtr& ctx : contexts) {
      std::string text = ctx ? ctx->str() : "None";
      SCOPED_TRACE(text);
      client->ctx_stack.clear();
      if (ctx) push(ctx);
      clear_log();
      EXPECT_EQ(start(), Value());
      EXPECT_EQ(warnings(), std::vector<std::string>{start_msg(kind, text)});
      // A refused start may neither push nor pop. For the nullptr case this compares null with
      // null: the stack is still empty.
      EXPECT_EQ(current(), ctx);
    }
  }
  // Gives null when nothing is current or the current context is of another type, so asserting the
  // pointer also checks which kind of node the request opened.
  template <class T>
  std::shared_ptr<T> current_as() {
    return std::dynamic_pointer_cast<T>(current());
  }
  const Result& result_of(const OstrelNode& n) { return *n.node<Result>("result"); }
  // Reads the counter as an integer, so it suits holders whose counters have not been replaced by
  // text through set_summary.
  int64_t counter(const OstrelNode& holder, const char* word) {
    return holder.node<Summary>("summary")->get(word).as_int();
  }
};

// --- Shared subsections ------------------------------------------------------------------

TEST_F(StepRequestTest, SubsectionsOpenInEveryCommonSection) {
  // Runs over the class's own list of tags, so a tag added there is tested here without a change.
  for (std::string_view tag : SharedSubSection::valid_parents) {
    SCOPED_TRACE(std::string(tag));
    auto section = open_section(std::string(tag));
    // Puts text in the file ahead of the start, so that a slice beginning at 0 would fail. The
    // later write_log(4), made while the subsection is open, is what gives the slice its size of
    // 4.
    write_log(3);
    EXPECT_EQ(start_sub("shared"), Value());
    auto sub = current_as<SharedSubSection>();
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->get_parent(), section.get());
    EXPECT_EQ(section->get_sharedsubsection("shared"), sub.get());
    // Without a logfilepath member the slice is of the section's own file, from now.
    auto* slice = sub->node<LogFile>(field::logfile);
    EXPECT_EQ(slice->filepath(), Value(logfile_));
    // Compared with the file's present size because the same file keeps growing from one tag to
    // the next.
    EXPECT_EQ(slice->begin(), Value(int64_t(std::filesystem::file_size(logfile_))));

    write_log(4);
    ASSERT_EQ(server().stop_sharedsubsection(req()), Value());
    EXPECT_TRUE(sub->isstopped());
    EXPECT_EQ(slice->size(), Value(4));
    EXPECT_EQ(current(), section);
    // The stop took the subsection off the stack; this takes off the section too, so the next
    // round starts from the test script again.
    server().state().pop_context("h", "1");
  }
  EXPECT_TRUE(warnings().empty());

  // With the member, its value is used unchanged, an empty one too.
  open_section("commonSetup");
  // An empty path counts as given: the subsection does not fall back to the section's file.
  ASSERT_EQ(start_sub("other", {{"logfilepath", ""}}), Value());
  EXPECT_EQ(current_as<SharedSubSection>()->node<LogFile>(field::logfile)->filepath(), Value(""));
}

TEST_F(StepRequestTest, SubsectionsRefusedOutsideCommonSections) {
  lenient();
  auto tc = script_->add_testcase(Mapping{{"tcid", "tc"}});
  auto sub = std::make_shared<SharedSubSection>();
  auto step = std::make_shared<ScriptStep>();
  // Sections with other tags, the script, a testcase, a subsection, a step and an empty stack. The
  // nodes made here have no parent, which does not matter because the start is refused on the kind
  // of the current context.
  const std::vector<NodePtr> others{std::make_shared<ScriptSection>("setup"),
                                    std::make_shared<ScriptSection>("cleanup"),
                                    std::make_shared<ScriptSection>("mine"), script_, tc, sub, step, nullptr};
  expect_start_refused(others, "SharedSubSection", [&] { return start_sub("x"); });

  // The parent test reads the tag: a testcase's section tagged commonSetup accepts one.
  server().state().clients.find_client("h", "1")->ctx_stack.clear();
  auto section = tc->add_scriptsection(Mapping{{"sectionid", "commonSetup"}});
  push(section);
  EXPECT_EQ(start_sub("x"), Value());
  EXPECT_TRUE(current_as<SharedSubSection>());
}

TEST_F(StepRequestTest, RepeatedSubsectionNameUpdatesTheFirst) {
  auto setup = open_section("commonSetup");
  // Open, on a child client's stack: the parent's start finds it all the same.
  server().register_client("h", "2", "h", "1");
  // Client h/2 has no context of its own yet, so the request works under its parent's section. The
  // new subsection goes on h/2's stack, and h/1 still has the section current.
  ASSERT_EQ(server().start_sharedsubsection(req({{"pid", "2"}, {"name", "shared"}})), Value());
  auto sub = std::dynamic_pointer_cast<SharedSubSection>(current("h", "2"));
  ASSERT_TRUE(sub);
  // Strict mode raises after the update and closes nothing.
  EXPECT_EQ(fault([&] { return start_sub("shared", {{"description", "one"}}); }),
            "111:In process 1 on h: " + dup_msg("SharedSubSection", "shared", setup->str()));
  EXPECT_EQ(sub->get("description"), Value("one"));
  EXPECT_EQ(current(), setup);
  EXPECT_EQ(current("h", "2"), sub);
  EXPECT_FALSE(sub->isstopped());

  // Stopped: still found, updated, not reopened.
  ASSERT_EQ(server().stop_sharedsubsection(req({{"pid", "2"}})), Value());
  // From here a duplicate is a warning and a nil return; in strict mode the next start would raise
  // as the one above did.
  lenient();
  clear_log();
  EXPECT_EQ(start_sub("shared", {{"description", "two"}}), Value());
  EXPECT_EQ(sub->get("description"), Value("two"));
  EXPECT_EQ(current(), setup);
  EXPECT_EQ(warnings(), std::vector<std::string>{dup_msg("SharedSubSection", "shared", setup->str())});
  // Three starts of "shared" in this section have left one subsection: the repeats changed its
  // description and added nothing.
  EXPECT_EQ(setup->sharedsubsections().size(), 1u);

  // The same name in another common section is another subsection.
  server().state().pop_context("h", "1");
  auto verify = open_section("commonVerify");
  ASSERT_EQ(start_sub("shared"), Value());
  EXPECT_NE(current(), sub);
  EXPECT_EQ(verify->sharedsubsections().size(), 1u);
}

TEST_F(StepRequestTest, RenamedSubsectionIsFoundUnderItsNewNameOnly) {
  lenient();
  auto setup = open_section("commonSetup");
  ASSERT_EQ(start_sub("old"), Value());
  auto sub = current_as<SharedSubSection>();
  ASSERT_EQ(server().stop_sharedsubsection(req()), Value());
  // A duplicate start that carries an id record renames the subsection's id, and so
  // does set_attribute while it is current.
  ASSERT_EQ(start_sub("old", {{"id", Mapping{{"name", "mid"}}}}), Value());
  EXPECT_EQ(sub->id_name(), Value("mid"));
  // Pushed by hand because the subsection is stopped and a repeated start would not reopen it,
  // while set_attribute works on the current context. It has to come off again before the next
  // start, which must see the section as current.
  server().state().clients.find_client("h", "1")->ctx_stack.push_back(sub);
  ASSERT_EQ(server().set_attribute(req({{"id", Mapping{{"name", "new"}}}})), Value());
  server().state().pop_context("h", "1");
  EXPECT_EQ(sub->id_name(), Value("new"));
  clear_log();
  ASSERT_EQ(start_sub("mid"), Value());
  ASSERT_TRUE(current_as<SharedSubSection>());  // not found under an earlier name
  ASSERT_EQ(server().stop_sharedsubsection(req()), Value());

  clear_log();
  // The renamed subsection answers to "new", so this start is a duplicate and pushes nothing; the
  // section is still current for the start of "old" that follows.
  ASSERT_EQ(start_sub("new"), Value());
  EXPECT_EQ(warnings(), std::vector<std::string>{dup_msg("SharedSubSection", "new", setup->str())});
  ASSERT_EQ(start_sub("old"), Value());
  auto fresh = current_as<SharedSubSection>();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, sub);
  // The first subsection, now called "new", then the second "mid" and the second "old". Each
  // earlier name became free once the first had moved on from it.
  EXPECT_EQ(setup->sharedsubsections().size(), 3u);
}

TEST_F(StepRequestTest, SubsectionRulesAndStops) {
  auto setup = open_section("commonSetup");
  struct Case {
    // The first case has neither pid nor clienthost, and pid is the one reported. The others start
    // from a complete request and leave out or spoil one member.
    Value request;
    std::string error;
  } cases[] = {
      {Mapping{{"name", "n"}}, missing("pid")},
      {req(), missing("name")},
      {req({{"name", "n"}, {"logfilepath", 1}}), "1:TypeMismatchError:"},
      {req({{"name", "n"}, {"id", "x"}}), "1:TypeMismatchError:"},
      {req({{"name", "n"}, {"path", 1}}), "1:TypeMismatchError:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(repr(c.request));
    // Compares just the beginning of the fault, as long as the expected text. For
    // "1:TypeMismatchError:" that leaves open which member the rest of the message names.
    EXPECT_EQ(fault([&] { return server().start_sharedsubsection(c.request); }).substr(0, c.error.size()), c.error);
  }
  // A request refused for its members must not leave a half-made subsection in the section.
  EXPECT_TRUE(setup->sharedsubsections().empty());

  // The result is stored lower-cased and counted nowhere, whatever the option says.
  ASSERT_EQ(start_sub("s"), Value());
  auto sub = current_as<SharedSubSection>();
  clear_log();
  ASSERT_EQ(server().stop_sharedsubsection(req({{"result", Mapping{{"value", "FAILED"}}}})), Value());
  EXPECT_EQ(result_of(*sub).value(), Value("failed"));
  EXPECT_EQ(counter(*script_, "failed"), 0);
  EXPECT_EQ(counter(*suite_, "failed"), 0);
  // The inner pair of lines shows that stopping a subsection passes through set_result. A step's
  // stop has no such pair, and there the value is kept as sent.
  EXPECT_EQ(trace(), (std::vector<std::string>{"> stop_sharedsubsection", "> set_result", "< set_result",
                                               "< stop_sharedsubsection"}));

  // Refused with the section itself or a step in the subsection current.
  lenient();
  clear_log();
  EXPECT_EQ(server().stop_sharedsubsection(req()), Value());
  // at(0) throws if nothing was logged, which fails the test instead of reading past the end of an
  // empty vector.
  EXPECT_EQ(warnings().at(0), stop_msg("SharedSubSection", setup->str()));
  ASSERT_EQ(start_sub("t"), Value());
  // The subsection "t" is still open, but the step is now on top of it. A stop looks at the top
  // alone and does not search down for a subsection to close.
  ASSERT_EQ(start_step("1"), Value());
  auto step = current();
  clear_log();
  EXPECT_EQ(server().stop_sharedsubsection(req()), Value());
  EXPECT_EQ(warnings().at(0), stop_msg("SharedSubSection", step->str()));
  EXPECT_FALSE(step->isstopped());
}

// --- Steps ---------------------------------------------------------------------------

TEST_F(StepRequestTest, StepsOpenInSectionsSubsectionsAndSteps) {
  auto sub = std::make_shared<SharedSubSection>();
  auto outer = std::make_shared<ScriptStep>();
  const std::vector<NodePtr> parents{std::make_shared<ScriptSection>("setup"),
                                     std::make_shared<ScriptSection>("cleanup"),
                                     std::make_shared<ScriptSection>("mine"), sub, outer};
  for (const NodePtr& parent : parents) {
    SCOPED_TRACE(parent->str());
    push(parent);
    write_log(2);
    // Taken after the first write and before the start, so it is where the slice must begin; the 6
    // written later, before the stop, are its size.
    int64_t begin = std::filesystem::file_size(logfile_);
    ASSERT_EQ(start_step("s1", {{"index", "7"}, {"name", "first"}, {"continue_", true}}), Value());
    auto step = current_as<ScriptStep>();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->get_parent(), parent.get());
    EXPECT_EQ(step->get("id"), Value("s1"));
    EXPECT_EQ(step->get("index"), Value("7"));
    EXPECT_EQ(step->get("name"), Value("first"));
    // The request has no description, and the step takes its name for one.
    EXPECT_EQ(step->get("description"), Value("first"));
    EXPECT_EQ(step->get("continue_"), Value(true));
    // The link must hold both ways: the step knows its parent, and the parent lists the step last.
    EXPECT_EQ(parent->get("scriptsteps").as_list().back().as_node(), step);
    auto* slice = step->node<LogFile>(field::logfile);
    EXPECT_EQ(slice->begin(), Value(begin));

    write_log(6);
    ASSERT_EQ(server().stop_scriptstep(req()), Value());
    EXPECT_TRUE(step->isstopped());
    EXPECT_FALSE(step->get(field::runtime).is_nil());
    EXPECT_EQ(slice->size(), Value(6));
    EXPECT_EQ(current(), parent);
    server().state().pop_context("h", "1");
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(StepRequestTest, StepsRefusedElsewhere) {
  lenient();
  auto tc = script_->add_testcase(Mapping{{"tcid", "tc"}});
  auto st = tc->add_subtest(Mapping{{"subtcid", "st"}});
  std::vector<NodePtr> others{script_, tc, st, nullptr};
  // A common section takes no step directly; the step has to go into a shared subsection opened in
  // it.
  for (std::string_view tag : ScriptSection::common_section_tags) {
    others.push_back(std::make_shared<ScriptSection>(std::string(tag)));
  }
  expect_start_refused(others, "ScriptStep", [&] { return start_step("s"); });
}

TEST_F(StepRequestTest, NestedStepsAndTheirIds) {
  open_section("setup");
  ASSERT_EQ(start_step("a"), Value());
  auto a = current_as<ScriptStep>();
  // The same id one level deeper is a new step: only direct children are searched.
  ASSERT_EQ(start_step("a"), Value());
  auto inner = current_as<ScriptStep>();
  ASSERT_NE(inner, a);
  EXPECT_EQ(inner->get_parent(), a.get());
  ASSERT_EQ(server().stop_scriptstep(req()), Value());

  // A repeated direct id updates the step; the parent stays current.
  lenient();
  clear_log();
  EXPECT_EQ(start_step("a", {{"index", "9"}, {"name", "renamed"}, {"continue_", true}}), Value());
  // The warning names a, the context searched, and not inner, the step that was found. Being
  // stopped does not keep inner from being found and updated.
  EXPECT_EQ(warnings(), std::vector<std::string>{dup_msg("ScriptStep", "a", a->str())});
  EXPECT_EQ(current(), a);
  EXPECT_EQ(inner->get("index"), Value("9"));
  EXPECT_EQ(inner->get("name"), Value("renamed"));
  EXPECT_EQ(inner->get("continue_"), Value(true));
  EXPECT_EQ(a->scriptsteps().size(), 1u);
  // So the next stop closes the parent step.
  ASSERT_EQ(server().stop_scriptstep(req()), Value());
  EXPECT_TRUE(a->isstopped());

  // Deep chains stay iterative to free and look up.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(start_step("d"), Value());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(server().stop_scriptstep(req()), Value());
  EXPECT_TRUE(current_as<ScriptSection>());
}

TEST_F(StepRequestTest, DuplicateStepInStrictModeClosesNothing) {
  // This variable holds the section. The subsection opened next is parent, and both starts of "x"
  // take place under it.
  auto sub = open_section("commonSetup");
  ASSERT_EQ(start_sub("s"), Value());
  auto parent = current();
  ASSERT_EQ(start_step("x"), Value());
  ASSERT_EQ(server().stop_scriptstep(req()), Value());
  EXPECT_EQ(fault([&] { return start_step("x", {{"name", "again"}}); }),
            "111:In process 1 on h: " + dup_msg("ScriptStep", "x", parent->str()));
  EXPECT_EQ(current(), parent);
  // A duplicate start and a refused stop raise the same code, 111, but differ in effect: after the
  // duplicate the client goes on, after the refused stop below it is terminated and its open
  // contexts are stopped.
  EXPECT_FALSE(server().state().clients.find_client("h", "1")->terminated);
  // With the subsection current, a stop of a step is refused; strict mode closes all.
  EXPECT_EQ(fault([&] { return server().stop_scriptstep(req()); }),
            "111:In process 1 on h: " + stop_msg("ScriptStep", parent->str()));
  EXPECT_TRUE(parent->isstopped());
  EXPECT_TRUE(server().state().clients.find_client("h", "1")->terminated);
}

TEST_F(StepRequestTest, StepRuleList) {
  auto section = open_section("setup");
  struct Case {
    // Members to take out of a complete request, then members to set in it. Dropping both id and
    // pid shows the order of the checks, since id is the one reported.
    std::vector<std::string> drop;
    std::vector<Mapping::Entry> set;
    std::string error;
  } cases[] = {
      {{"pid"}, {}, missing("pid")},
      {{"clienthost"}, {}, missing("clienthost")},
      {{"id", "pid"}, {}, missing("id")},
      {{"logfilepath"}, {}, missing("logfilepath")},
      {{"continue_"}, {}, missing("continue_")},
      {{}, {{"continue_", "yes"}}, "1:TypeMismatchError:"},
      {{}, {{"index", 1}}, "1:TypeMismatchError:"},
      {{}, {{"xref", "x"}}, "1:TypeMismatchError:"},
  };
  for (const auto& c : cases) {
    // Built anew for every case, so a member dropped or spoiled in one does not carry over to the
    // next.
    Value r = req({{"id", "s"}, {"index", "1"}, {"logfilepath", logfile_}, {"name", "n"}, {"continue_", false}});
    for (const auto& d : c.drop) r.as_map().erase(d);
    for (const auto& [k, v] : c.set) r.as_map().set(k, v);
    SCOPED_TRACE(repr(r));
    EXPECT_EQ(fault([&] { return server().start_scriptstep(r); }).substr(0, c.error.size()), c.error);
  }
  EXPECT_TRUE(section->scriptsteps().empty());
  // No case pushed a step. If one had, the later cases would run under that step instead of the
  // section.
  EXPECT_EQ(current(), section);
}

TEST_F(StepRequestTest, StepResultIsStoredAsSentAndNeverCounted) {
  open_section("setup");
  ASSERT_EQ(start_step("s"), Value());
  auto step = current_as<ScriptStep>();
  // Refused results leave the step open and current.
  EXPECT_EQ(fault([&] { return server().stop_scriptstep(req({{"result", Mapping{{"mode", "override"}}}})); }),
            missing("value"));
  // A nil result is a member of the wrong type, which is refused; a result left out altogether is
  // accepted, as the stop of "u" below shows.
  EXPECT_EQ(fault([&] { return server().stop_scriptstep(req({{"result", nullptr}})); }),
            "1:TypeMismatchError:TypeMismatchError(<class 'dict'>, <class 'NoneType'>, 'result'): Expecting "
            "<class 'dict'>, Got <class 'NoneType'>, for result");
  EXPECT_EQ(current(), step);
  EXPECT_FALSE(step->isstopped());

  clear_log();
  ASSERT_EQ(server().stop_scriptstep(req({{"result", Mapping{{"value", "Passed"}}}})), Value());
  // The capital letter survives, whereas a subsection's "FAILED" is stored as "failed". The mode
  // was not sent and comes out as "auto".
  EXPECT_EQ(result_of(*step).value(), Value("Passed"));
  EXPECT_EQ(result_of(*step).mode(), Value("auto"));
  EXPECT_EQ(counter(*script_, "passed"), 0);
  EXPECT_EQ(counter(*suite_, "passed"), 0);
  EXPECT_EQ(trace(), (std::vector<std::string>{"> stop_scriptstep", "< stop_scriptstep"}));  // no set_result

  ASSERT_EQ(start_step("t"), Value());
  auto other = current_as<ScriptStep>();
  ASSERT_EQ(server().stop_scriptstep(req({{"result", Mapping{{"mode", "override"}, {"value", "x"}}}})), Value());
  EXPECT_EQ(result_of(*other).mode(), Value("override"));
  ASSERT_EQ(start_step("u"), Value());
  auto plain = current_as<ScriptStep>();
  ASSERT_EQ(server().stop_scriptstep(req()), Value());
  // Without a result in the request the step still has a result node, with an empty value.
  EXPECT_EQ(result_of(*plain).value(), Value(""));
}

TEST_F(StepRequestTest, StepStopsRefusedInOtherContexts) {
  lenient();
  auto tc = script_->add_testcase(Mapping{{"tcid", "tc"}});
  const std::vector<NodePtr> others{std::make_shared<SharedSubSection>(), std::make_shared<ScriptSection>("setup"), tc};
  ClientNode* client = server().state().clients.find_client("h", "1");
  for (const NodePtr& ctx : others) {
    SCOPED_TRACE(ctx->str());
    // Replaces the whole stack, so nothing beneath the context could be closed in its place.
    client->ctx_stack = {ctx};
    clear_log();
    EXPECT_EQ(server().stop_scriptstep(req()), Value());
    EXPECT_EQ(warnings().at(0), stop_msg("ScriptStep", ctx->str()));
    EXPECT_FALSE(ctx->isstopped());
  }
}

TEST_F(StepRequestTest, ChildClosesItsParentsStep) {
  open_section("setup");
  ASSERT_EQ(start_step("s"), Value());
  auto step = current();
  server().register_client("h", "2", "h", "1");
  // h/2 has nothing on its own stack, so the stop reaches the context it takes from its parent.
  ASSERT_EQ(server().stop_scriptstep(req({{"pid", "2"}})), Value());
  EXPECT_TRUE(step->isstopped());
  // The step is stopped but not popped, since it was never on h/2's stack. Both clients go on
  // seeing it as current until h/1's own stack changes.
  EXPECT_EQ(current(), step);  // still on the parent's stack
  EXPECT_EQ(current("h", "2"), step);
}

}  // namespace
}  // namespace ostrel
