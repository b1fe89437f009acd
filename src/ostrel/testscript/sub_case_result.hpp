// The element of one subtest inside a testcase, written as <subtest>. Made by the
// testcase's add_subtest and owned by its `subtests` list. A subtest is no testcase:
// both derive from BaseCaseResult directly.
#pragma once

#include "ostrel/testscript/base_case_result.hpp"

namespace ostrel {

class SubCaseResult : public BaseCaseResult {
 public:
  // A subtest with that id; takes no request members (add_subtest applies them).
  explicit SubCaseResult(const Value& subtcid);
  // "SubTest(id=...)" with the current id.
  std::string str() const override;

 protected:
  const std::vector<Name>* children_list() const override;
};

}  // namespace ostrel
