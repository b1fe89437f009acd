/*
 * Builds testcase elements and keeps their subtests both in a list, which gives the order, and in
 * an id index, which gives quick look-ups. A new subtest is prepared first, then linked to its
 * testcase, listed and indexed, and last reported to the testcase's own holder. Id changes take
 * the same way up, so a script-wide index can follow them.
 */
#include "ostrel/testscript/case_result.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

const ArgRules& subtest_rules() {
  static const ArgRules rules{{"subtcid", kMandatory, kText},
                              {"variance", kOptional, kText},
                              {"name", kOptional, kText},
                              {"xref", kOptional, kDict},
                              {"id", kOptional, kDict}};
  return rules;
}

// Within one testcase the subtest's sequence number alone decides the order, so the second half
// stays 0.
ResultIndex::Order order_of(const BaseCaseResult& r) { return {r.holder_seq(), 0}; }
}  // namespace

CaseResult::CaseResult(const Value& tcid, const Mapping& kwargs) {
  set_tag("testcase");
  set(field::pretestcasehandlers, List{});
  set(field::subtests, List{});
  set(field::posttestcasehandlers, List{});
  set_id(tcid, "tc");
  set_args(kwargs);
}

// Subtests are shared and may outlive the testcase, so those that still name it as holder are
// unlinked.
CaseResult::~CaseResult() {
  for (const Value& member : subtests())
    if (auto* subtest = member.node_as<SubCaseResult>(); subtest && subtest->holder() == this)
      subtest->set_holder(nullptr, 0);
}

SubCaseResult* CaseResult::get_subtest(const Value& id) const {
  return static_cast<SubCaseResult*>(subtests_.find(id));
}

std::shared_ptr<SubCaseResult> CaseResult::add_subtest(const Mapping& kwargs,
                                                       const std::function<void(SubCaseResult&)>& prepare) {
  ArgChecker::validate(subtest_rules(), kwargs);
  // Validation has refused a call without subtcid, so find cannot give null here.
  auto subtest = std::make_shared<SubCaseResult>(*kwargs.find("subtcid"));
  subtest->set_args(kwargs);
  // The holder is set and the index filled only after prepare, so the subtest is indexed under
  // whatever id prepare leaves it with.
  if (prepare) prepare(*subtest);
  List& list = get_own(field::subtests).as_list();
  // The size is taken before the append: the first subtest gets 0, the next 1.
  subtest->set_holder(this, list.size());
  list.push_back(subtest);
  subtests_.add(*subtest, order_of(*subtest));
  if (holder()) holder()->subtest_added(*this, *subtest);
  return subtest;
}

bool CaseResult::is_last_subtest_closed() const {
  const List& list = subtests();
  if (list.empty()) return true;
  const auto* last = list.back().node_as<OstrelNode>();
  return last && last->isstopped();
}

void CaseResult::result_renamed(BaseCaseResult& subtest, const Value& old_id) {
  // The sequence number does not change with the id, so a renamed subtest keeps its rank among
  // subtests of equal id.
  subtests_.rename(subtest, order_of(subtest), old_id);
  if (holder()) holder()->subtest_renamed(*this, static_cast<SubCaseResult&>(subtest), old_id);
}

OstrelNode* CaseResult::get_infrahandler(Name tag, const Value& name) const {
  return traced_handler_lookup(tag, name, [&] {
    if (tag.is("pretestcaseHandler")) return find_handler(field::pretestcasehandlers, name);
    if (tag.is("posttestcaseHandler")) return find_handler(field::posttestcasehandlers, name);
    if (tag.is("caseresultHandler")) return find_handler("caseresulthandlers", name);
    // A tag of no known kind finds nothing.
    return Value();
  });
}

std::string CaseResult::str() const { return "Testcase(id=" + plain_text(id_value()) + ")"; }

const std::vector<Name>* CaseResult::children_list() const {
  static const std::vector<Name> children{
      "pretestcasehandlers", "starttime", "initinfo",           "runinfo",  "setup",   "test",
      "sections",            "subtests",  "cleanup",            "result",   "caseresulthandlers",
      "stoptime",            "runtime",   "posttestcasehandlers", "orvhandlers", "pause"};
  return &children;
}

}  // namespace ostrel
