/*
 * Finds results by id through hash maps whose entries are sorted by position, and ties a script's
 * testcases and subtests together on top of them. ScriptCaseIndex makes itself the holder of each
 * testcase it takes; from then on CaseResult reports new and renamed subtests to it. Growth is
 * spread over later changes by keeping two maps, with an id present in at most one of them.
 */
#include "ostrel/testscript/result_index.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "ostrel/testscript/case_result.hpp"

namespace ostrel {

// These do nothing by default because a holder of subtests, such as CaseResult, has no testcases
// below it to hear from.
void ResultHolder::subtest_added(CaseResult&, SubCaseResult&) {}
void ResultHolder::subtest_renamed(CaseResult&, SubCaseResult&, const Value&) {}

// Equal values hash alike: numbers by their value as a double (plain equality compares
// booleans, integers and floats by number); lists and mappings share one hash per kind.
size_t ResultIndex::Hash::operator()(const Value& id) const {
  const size_t kind = static_cast<size_t>(id.kind()) * 0x9e3779b97f4a7c15ULL;
  switch (id.kind()) {
    case Value::Kind::Text: return std::hash<std::string>()(id.as_text());
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float: {
      double d = id.as_float();
      // Negative and positive zero are equal, so both are hashed as 0.0.
      return std::hash<double>()(d == 0 ? 0.0 : d);
    }
    case Value::Kind::DateTime: return kind ^ std::hash<int64_t>()(id.as_datetime().us);
    case Value::Kind::Duration: return kind ^ std::hash<int64_t>()(id.as_duration().us);
    case Value::Kind::Binary: return kind ^ std::hash<std::string>()(id.as_binary().bytes);
    case Value::Kind::Node: return kind ^ std::hash<const void*>()(id.as_node().get());
    default: return kind;
  }
}

std::vector<ResultIndex::Entry>* ResultIndex::entries_for(const Value& id, bool create) {
  if (auto it = now_.find(id); it != now_.end()) return &it->second;
  if (!old_.empty()) {
    // The node moves over whole, which keeps its entries and leaves the id in one map only.
    if (auto node = old_.extract(id)) return &now_.insert(std::move(node)).position->second;
  }
  if (!create) return nullptr;
  // With 13 buckets and a load factor of 1, the fourteenth id starts a new map. The old map must
  // be drained first, so that the swap hands over an empty one.
  if (static_cast<float>(now_.size() + 1) > static_cast<float>(now_.bucket_count()) * now_.max_load_factor()) {
    while (!old_.empty()) move_some();  // only when ids move faster than they come
    old_.swap(now_);
    // From 1000 old ids this makes room for 2001. Each add moves two and brings at most one new,
    // so the old map is empty after 500 adds, with at most 1500 ids in the new one.
    now_.reserve(2 * old_.size() + 1);
  }
  return &now_[id];
}

void ResultIndex::erase_if_empty(const Value& id) {
  // Searching now_ is enough, as entries_for has just moved the id there.
  if (auto it = now_.find(id); it != now_.end() && it->second.empty()) now_.erase(it);
}

void ResultIndex::move_some() {
  for (int n = 0; n < 2 && !old_.empty(); ++n) now_.insert(old_.extract(old_.begin()));
}

void ResultIndex::add(BaseCaseResult& result, Order order) {
  move_some();
  std::vector<Entry>& entries = *entries_for(result.id_value(), true);
  // A subtest at {0, 1} added after one at {1, 0} with the same id goes before it and wins. Equal
  // orders keep the order of adding.
  auto at = std::upper_bound(entries.begin(), entries.end(), order,
                             [](const Order& o, const Entry& e) { return o < e.order; });
  entries.insert(at, Entry{order, &result});
}

void ResultIndex::rename(BaseCaseResult& result, Order order, const Value& old_id) {
  if (std::vector<Entry>* old = entries_for(old_id, false)) {
    // Only this result's entry goes; others that share the old id stay. The result already carries
    // its new id, which add reads.
    std::erase_if(*old, [&](const Entry& e) { return e.result == &result; });
    erase_if_empty(old_id);
  }
  add(result, order);
}

BaseCaseResult* ResultIndex::find(const Value& id) const {
  for (const Map* map : {&now_, &old_}) {
    auto it = map->find(id);
    if (it == map->end()) continue;
    for (const Entry& e : it->second)
      if (e.result->id_value() == id) return e.result;
    return nullptr;
  }
  return nullptr;
}

// The members are plain pointers that this class does not remove, so each testcase must still be
// alive here.
ScriptCaseIndex::~ScriptCaseIndex() {
  for (CaseResult* testcase : members_)
    if (testcase->holder() == this) testcase->set_holder(nullptr, 0);
}

void ScriptCaseIndex::add_testcase(CaseResult& testcase) {
  // The holder comes first because it gives the sequence number that the orders below are built
  // from.
  testcase.set_holder(this, members_.size());
  members_.push_back(&testcase);
  testcases_.add(testcase, {testcase.holder_seq(), 0});
  // Subtests made before the testcase joined were not reported here; later ones arrive through
  // CaseResult::add_subtest.
  for (const Value& member : testcase.subtests())
    if (auto* subtest = member.node_as<SubCaseResult>()) subtest_added(testcase, *subtest);
}

CaseResult* ScriptCaseIndex::find_testcase(const Value& id) const {
  return static_cast<CaseResult*>(testcases_.find(id));
}

SubCaseResult* ScriptCaseIndex::find_subtest(const Value& id) const {
  return static_cast<SubCaseResult*>(subtests_.find(id));
}

void ScriptCaseIndex::result_renamed(BaseCaseResult& testcase, const Value& old_id) {
  testcases_.rename(testcase, {testcase.holder_seq(), 0}, old_id);
}

void ScriptCaseIndex::subtest_added(CaseResult& testcase, SubCaseResult& subtest) {
  subtests_.add(subtest, {testcase.holder_seq(), subtest.holder_seq()});
}

void ScriptCaseIndex::subtest_renamed(CaseResult& testcase, SubCaseResult& subtest, const Value& old_id) {
  subtests_.rename(subtest, {testcase.holder_seq(), subtest.holder_seq()}, old_id);
}

}  // namespace ostrel
