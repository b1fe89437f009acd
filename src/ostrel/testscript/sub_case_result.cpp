/*
 * Gives a subtest its tag, id, printed form and list of children, leaving the rest to
 * BaseCaseResult.
 */
#include "ostrel/testscript/sub_case_result.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

SubCaseResult::SubCaseResult(const Value& subtcid) {
  set_tag("subtest");
  set_id(subtcid, "subtc");
}

std::string SubCaseResult::str() const { return "SubTest(id=" + plain_text(id_value()) + ")"; }

const std::vector<Name>* SubCaseResult::children_list() const {
  // Built on the first call and kept for the program's life, so the returned pointer stays valid.
  static const std::vector<Name> children{"starttime", "initinfo",           "runinfo",  "setup",   "test",
                                          "sections",  "cleanup",            "result",   "caseresulthandlers",
                                          "stoptime",  "runtime",            "orvhandlers", "pause"};
  return &children;
}

}  // namespace ostrel
