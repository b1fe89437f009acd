#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ostrel/testscript/first_match_index.hpp"

namespace ostrel {
namespace {

// An element with its own slot, as sections and steps hold one.
struct Keyed : OstrelNode {
  explicit Keyed(const Value& key) : slot(this) { slot.set_key(key); }
  IndexSlot slot;
};

// The first element in adding order whose key equals key, by looking at each.
OstrelNode* first_match(const std::vector<std::unique_ptr<Keyed>>& all, const Value& key) {
  for (const auto& e : all)
    if (e && e->slot.key() == key) return e.get();
  return nullptr;
}

// Small indexes scan, large ones hash: both give the first match, through renames, removals
// and keys that are no text (1 matches True and 1.0 but not "1").
TEST(FirstMatchIndex, FirstMatchOnBothSidesOfTheHashThreshold) {
  const Value probes[] = {"a", "b", "c", "1", 1, true, 2.5, "gone", "late", "none"};
  for (int count : {3, 7, 8, 9, 40}) {
    FirstMatchIndex index;
    std::vector<std::unique_ptr<Keyed>> all;
    auto add = [&](const Value& key) {
      all.push_back(std::make_unique<Keyed>(key));
      index.add(all.back()->slot);
    };
    const Value keys[] = {"a", "b", "a", 1, "1", "c", 1.0, "b"};
    for (int i = 0; i < count; ++i) add(keys[i % 8]);
    all[0]->slot.set_key("late");  // the first "a" moves; the next one is found
    all[1].reset();                // the first "b" is gone
    add("gone");
    all.back()->slot.set_key(2.5);
    for (const Value& key : probes) EXPECT_EQ(index.find(key), first_match(all, key)) << count;
  }
}

}  // namespace
}  // namespace ostrel
