#include "ostrel/testscript/result_index.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "ostrel/testscript/case_result.hpp"

namespace ostrel {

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
      return std::hash<double>()(d == 0 ? 0.0 : d);
    }
    case Value::Kind::DateTime: return kind ^ std::hash<int64_t>()(id.as_datetime().us);
    case Value::Kind::Duration: return kind ^ std::hash<int64_t>()(id.as_duration().us);
    case Value::Kind::Binary: return kind ^ std::hash<std::string>()(id.as_binary().bytes);
    case Value::Kind::Node: return kind ^ std::hash<const void*>()(id.as_node().get());
    default: return kind;
  }
}

void ResultIndex::add(BaseCaseResult& result, Order order) {
  std::vector<Entry>& bucket = buckets_[result.id_value()];
  auto at = std::upper_bound(bucket.begin(), bucket.end(), order,
                             [](const Order& o, const Entry& e) { return o < e.order; });
  bucket.insert(at, Entry{order, &result});
}

void ResultIndex::rename(BaseCaseResult& result, Order order, const Value& old_id) {
  if (auto old = buckets_.find(old_id); old != buckets_.end()) {
    std::erase_if(old->second, [&](const Entry& e) { return e.result == &result; });
    if (old->second.empty()) buckets_.erase(old);
  }
  add(result, order);
}

BaseCaseResult* ResultIndex::find(const Value& id) const {
  auto bucket = buckets_.find(id);
  if (bucket == buckets_.end()) return nullptr;
  for (const Entry& e : bucket->second)
    if (e.result->id_value() == id) return e.result;
  return nullptr;
}

ScriptCaseIndex::~ScriptCaseIndex() {
  for (CaseResult* testcase : members_)
    if (testcase->holder() == this) testcase->set_holder(nullptr, 0);
}

void ScriptCaseIndex::add_testcase(CaseResult& testcase) {
  testcase.set_holder(this, members_.size());
  members_.push_back(&testcase);
  testcases_.add(testcase, {testcase.holder_seq(), 0});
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
