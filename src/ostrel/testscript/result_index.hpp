// Indexes of case results by id (the "name" attribute of their id record), so that a
// look-up costs the same however many results a holder keeps. A look-up gives the first
// result, in the holder's order, whose current id equals the one sought (plain
// equality). Results tell their holder when their id changes, and the holder moves them
// in its indexes. Indexes refer to results without owning them; one thread only.
// This is the second first-match index beside FirstMatchIndex (first_match_index.hpp):
// that one orders by adding, this one by an explicit position, because a subtest added
// to an earlier testcase comes before the subtests of later testcases.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/core/value.hpp"

namespace ostrel {

class BaseCaseResult;
class CaseResult;
class SubCaseResult;

// Whoever keeps case results in order and indexes them by id.
class ResultHolder {
 public:
  // One of the holder's own results changed its id from old_id.
  virtual void result_renamed(BaseCaseResult& result, const Value& old_id) = 0;
  // A testcase of the holder gained a subtest, or one of its subtests changed its id.
  virtual void subtest_added(CaseResult& testcase, SubCaseResult& subtest);
  virtual void subtest_renamed(CaseResult& testcase, SubCaseResult& subtest, const Value& old_id);

 protected:
  ~ResultHolder() = default;
};

class ResultIndex {
 public:
  // Position in the holder's order; earlier positions win.
  using Order = std::pair<uint64_t, uint64_t>;

  // Indexes result under its current id.
  void add(BaseCaseResult& result, Order order);
  // Moves result, indexed at order, from old_id to its current id.
  void rename(BaseCaseResult& result, Order order, const Value& old_id);
  // The first result whose current id equals id, or nullptr.
  BaseCaseResult* find(const Value& id) const;

 private:
  struct Hash {
    size_t operator()(const Value& id) const;
  };
  struct Entry {
    Order order;
    BaseCaseResult* result;
  };
  using Map = std::unordered_map<Value, std::vector<Entry>, Hash>;

  // The entries of id for changing (moved over from old_ first), made when create is set;
  // nullptr when there are none.
  std::vector<Entry>* entries_for(const Value& id, bool create);
  void erase_if_empty(const Value& id);
  void move_some();

  // A map that outgrows its buckets is not rehashed at once (a stall of milliseconds with
  // 100,000 testcases): a new map with room for twice as many takes over, and each change
  // moves a few ids from the old one, which look-ups search until it is empty.
  Map now_;
  Map old_;
};

// The testcases of a test script and the subtests under them, in script order: testcases
// in the order added, a testcase's subtests in its own order.
class ScriptCaseIndex final : public ResultHolder {
 public:
  ScriptCaseIndex() = default;
  ScriptCaseIndex(const ScriptCaseIndex&) = delete;
  ScriptCaseIndex& operator=(const ScriptCaseIndex&) = delete;
  // Lets go of the testcases, which may outlive the index.
  ~ScriptCaseIndex();

  // Takes testcase, with the subtests it has, as the last testcase of the script.
  void add_testcase(CaseResult& testcase);
  CaseResult* find_testcase(const Value& id) const;
  SubCaseResult* find_subtest(const Value& id) const;

  void result_renamed(BaseCaseResult& result, const Value& old_id) override;
  void subtest_added(CaseResult& testcase, SubCaseResult& subtest) override;
  void subtest_renamed(CaseResult& testcase, SubCaseResult& subtest, const Value& old_id) override;

 private:
  ResultIndex testcases_;
  ResultIndex subtests_;
  std::vector<CaseResult*> members_;
};

}  // namespace ostrel
