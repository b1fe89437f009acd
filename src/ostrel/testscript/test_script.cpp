#include "ostrel/testscript/test_script.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/testscript/case_result.hpp"

namespace ostrel {

TestScript::TestScript(const std::string& logfilepath, LoggingMode logging_mode) : OstrelNode("testscript") {
  set(field::logging, static_cast<int>(logging_mode));
  set(field::initinfo, std::make_shared<TestScriptInitInfo>());
  initinfo().logfile().set(field::filepath, logfilepath);
  set("testcases", List{});
  for (const char* list : {"commonSetup", "commonVerify", "commonModify", "commonCleanup", "pretesthandlers",
                           "posttesthandlers"})
    set(list, List{});
  set("summary", std::make_shared<Summary>());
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
  if (const Value* taskid = kwargs.find("taskid")) initinfo().set("taskid", *taskid);
}

OstrelNode* TestScript::get_infrahandler(Name tag, const Value& name) const {
  for (const char* list : {"pretesthandlers", "posttesthandlers"}) {
    for (const Value& h : get(list).as_list()) {
      auto* n = h.node_as<OstrelNode>();
      if (n && n->get_tag() == tag && n->find("name") && *n->find("name") == name) return n;
    }
  }
  return nullptr;
}

std::shared_ptr<CaseResult> TestScript::add_testcase(const Mapping& kwargs) {
  const Value* tcid = kwargs.find("tcid");
  if (!tcid) throw KeyError("tcid");
  Mapping others = kwargs;
  others.erase("tcid");
  auto testcase = std::make_shared<CaseResult>(*tcid, others);
  get_own("testcases").as_list().push_back(testcase);
  cases_.add_testcase(*testcase);
  return testcase;
}

CaseResult* TestScript::get_testcase(const Value& tcid) const { return cases_.find_testcase(tcid); }

SubCaseResult* TestScript::get_subtest(const Value& subtcid) const { return cases_.find_subtest(subtcid); }

}  // namespace ostrel
