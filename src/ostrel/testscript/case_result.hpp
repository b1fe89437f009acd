// The element of one testcase of a test script, written as <testcase>: the base case
// result with pre- and post-testcase handler sections and its subtests. Made by the
// test script's add_testcase and owned by its `testcases` list; it owns its subtests
// and indexes them by id.
#pragma once

#include <functional>
#include <memory>

#include "ostrel/testscript/base_case_result.hpp"
#include "ostrel/testscript/sub_case_result.hpp"

namespace ostrel {

class CaseResult : public BaseCaseResult, public ResultHolder {
 public:
  // A testcase with that id; kwargs are the other members of its start request, applied
  // through set_args (whose failure leaves no testcase).
  explicit CaseResult(const Value& tcid, const Mapping& kwargs = Mapping{});
  ~CaseResult() override;

  // The first subtest whose id equals id, or nullptr.
  SubCaseResult* get_subtest(const Value& id) const;
  // Builds a subtest from the members of a start_subtest struct (subtcid mandatory),
  // runs prepare on it when given, keeps it last among the subtests and returns it; sets
  // no parent and starts nothing. A failure, prepare's included, keeps nothing.
  std::shared_ptr<SubCaseResult> add_subtest(const Mapping& kwargs,
                                             const std::function<void(SubCaseResult&)>& prepare = nullptr);
  // True when there is no subtest or the last one is stopped.
  bool is_last_subtest_closed() const;
  // The first handler section of that kind ("pretestcaseHandler", "posttestcaseHandler"
  // or "caseresultHandler") with that name, or nullptr. Traced.
  OstrelNode* get_infrahandler(Name tag, const Value& name) const override;
  // "Testcase(id=...)" with the current id.
  std::string str() const override;

  const List& subtests() const { return get(field::subtests).as_list(); }

  void result_renamed(BaseCaseResult& subtest, const Value& old_id) override;

 protected:
  const std::vector<Name>* children_list() const override;

 private:
  ResultIndex subtests_;
};

}  // namespace ostrel
