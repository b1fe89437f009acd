// A test script of the job run: its init information, common sections, testcases,
// handler sections and summary.
#pragma once

#include <functional>
#include <string>

#include "ostrel/results/summary.hpp"
#include "ostrel/testscript/result_index.hpp"
#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"

namespace ostrel {

class TestScript : public OstrelNode {
 public:
  TestScript(const std::string& logfilepath, LoggingMode logging_mode);
  // Uses taskid (a text member, request_members.hpp); takes whole
  // set_attribute structs without error.
  void set_args(const Mapping& kwargs);
  // Builds a common section from a start_scriptsection struct (its tag is `sectionid`),
  // files it in the list of its name and returns it; nullptr refuses any other section.
  std::shared_ptr<class ScriptSection> add_scriptsection(const Mapping& kwargs);
  // The first common section filed under sectionid, or nullptr.
  ScriptSection* get_scriptsection(const Value& sectionid) const;
  // The handler section of that tag and name, or nullptr.
  OstrelNode* get_infrahandler(Name tag, const Value& name) const;

  TestScriptInitInfo& initinfo() const { return *node<TestScriptInitInfo>(field::initinfo); }
  Summary& summary() const { return *node<Summary>(field::summary); }
  const List& testcases() const { return get(field::testcases).as_list(); }

  // Builds a testcase from the members of a start_testcase struct (`tcid` among them),
  // runs prepare on it when given, keeps it last among the testcases and returns it; a
  // failure, prepare's included, keeps nothing.
  std::shared_ptr<CaseResult> add_testcase(const Mapping& kwargs,
                                           const std::function<void(CaseResult&)>& prepare = nullptr);
  // The first testcase whose id equals tcid, or nullptr.
  CaseResult* get_testcase(const Value& tcid) const;
  // The first subtest with that id, testcase by testcase in script order, or nullptr.
  SubCaseResult* get_subtest(const Value& subtcid) const;

 protected:
  const std::vector<Name>* children_list() const override;

 private:
  ScriptCaseIndex cases_;
};

}  // namespace ostrel
