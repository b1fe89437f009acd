/*
 * Builds a script's sections and testcases from request members and finds them again. The add
 * methods make the object and apply its arguments first and file it last, so a refusal on the way
 * leaves the script unchanged. Common sections go into the list field named by their own tag,
 * while testcases go into one list and also into cases_, which answers the lookups of testcases
 * and subtests. The task id and log path are kept in the init information.
 */
#include "ostrel/testscript/test_script.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/script_section.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

TestScript::TestScript(const std::string& logfilepath, LoggingMode logging_mode) : OstrelNode("testscript") {
  set(field::logging, static_cast<int>(logging_mode));
  set(field::initinfo, std::make_shared<TestScriptInitInfo>());
  initinfo().logfile().set(field::filepath, logfilepath);
  set(field::testcases, List{});
  // The four common names must equal the section tags, because add_scriptsection and
  // get_scriptsection use the tag itself as the field name.
  for (const char* list : {"commonSetup", "commonVerify", "commonModify", "commonCleanup", "pretesthandlers",
                           "posttesthandlers"})
    set(list, List{});
  set(field::summary, std::make_shared<Summary>());
  set(field::starttime, truncate_to_second(now_local()));
  set(field::stoptime, nullptr);
  set(field::runtime, nullptr);
}

const std::vector<Name>* TestScript::children_list() const {
  static const std::vector<Name> children{"initinfo",      "starttime",     "commonSetup",      "pretesthandlers",
                                          "testcases",     "posttesthandlers", "commonVerify",  "commonModify",
                                          "commonCleanup", "summary",       "stoptime",         "runtime"};
  return &children;
}

void TestScript::set_args(const Mapping& kwargs) {
  // When the helper gives back no value, the task id stored earlier stays.
  if (std::optional<Value> taskid = text_or_leave_out(*this, kwargs, "taskid"))
    initinfo().set(field::taskid, std::move(*taskid));
}

std::shared_ptr<ScriptSection> TestScript::add_scriptsection(const Mapping& kwargs) {
  const Value* sectionid = kwargs.find("sectionid");
  if (!sectionid || !sectionid->is_text() || !ScriptSection::is_common_section_tag(sectionid->as_text()))
    return nullptr;
  auto section = std::make_shared<ScriptSection>(sectionid->as_text());
  section->set_args(kwargs);
  get_own(sectionid->as_text()).as_list().push_back(section);
  return section;
}

ScriptSection* TestScript::get_scriptsection(const Value& sectionid) const {
  // A common section's name is its tag and never changes, so the first one filed matches.
  if (!sectionid.is_text() || !ScriptSection::is_common_section_tag(sectionid.as_text())) return nullptr;
  const List& sections = get(sectionid.as_text()).as_list();
  return sections.empty() ? nullptr : sections.front().node_as<ScriptSection>();
}

OstrelNode* TestScript::get_infrahandler(Name tag, const Value& name) const {
  for (const char* list : {"pretesthandlers", "posttesthandlers"}) {
    for (const Value& h : get(list).as_list()) {
      auto* n = h.node_as<OstrelNode>();
      // A handler without a name field is passed over; if both lists hold a match, the one in
      // pretesthandlers wins.
      if (n && n->get_tag() == tag && n->find(field::name) && *n->find(field::name) == name) return n;
    }
  }
  return nullptr;
}

std::shared_ptr<CaseResult> TestScript::add_testcase(const Mapping& kwargs,
                                                     const std::function<void(CaseResult&)>& prepare) {
  const Value* tcid = kwargs.find("tcid");
  if (!tcid) throw KeyError("tcid");
  Mapping others = kwargs;
  // The id goes to the constructor on its own, so it is taken out of a copy and the caller's
  // mapping stays as it was.
  others.erase("tcid");
  auto testcase = std::make_shared<CaseResult>(*tcid, others);
  if (prepare) prepare(*testcase);
  get_own(field::testcases).as_list().push_back(testcase);
  // The index is handed a bare reference; the shared pointer in the list keeps the testcase alive.
  cases_.add_testcase(*testcase);
  return testcase;
}

CaseResult* TestScript::get_testcase(const Value& tcid) const { return cases_.find_testcase(tcid); }

SubCaseResult* TestScript::get_subtest(const Value& subtcid) const { return cases_.find_subtest(subtcid); }

}  // namespace ostrel
