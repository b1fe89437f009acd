// The first-match index of sections, subsections and steps: finds the first element, in
// the order of adding, whose key equals a value, in constant time for text keys. Each
// element owns an IndexSlot that keeps its place and key. The case results have a second
// index of this kind, ResultIndex (result_index.hpp), ordered by an explicit position
// instead. Used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class FirstMatchIndex;

// The place of one element in a FirstMatchIndex, with the key it is found under. The
// element owns its slot and calls set_key whenever that key may have changed.
class IndexSlot {
 public:
  explicit IndexSlot(OstrelNode* owner) : owner_(owner) {}
  IndexSlot(const IndexSlot&) = delete;
  IndexSlot& operator=(const IndexSlot&) = delete;
  ~IndexSlot();

  const Value& key() const { return key_; }
  // Moves the element to key within its index (if it is in one).
  void set_key(const Value& key);

 private:
  friend class FirstMatchIndex;
  OstrelNode* owner_;
  Value key_;
  FirstMatchIndex* index_ = nullptr;
  uint32_t pos_ = 0;
};

// Finds the first element, in the order of adding, whose key equals a value by plain
// equality, in constant time for text keys (other keys are rare and scanned). A small
// index (most hold a few steps or sections) scans its slots and builds its hash table
// only when it grows. Elements are only appended; each is in at most one index. Either
// may be destroyed first.
class FirstMatchIndex {
 public:
  FirstMatchIndex() = default;
  // Unlinks the slots still in it, whose elements then belong to no index.
  ~FirstMatchIndex();
  FirstMatchIndex(const FirstMatchIndex&) = delete;
  FirstMatchIndex& operator=(const FirstMatchIndex&) = delete;

  // Appends the slot's element under its current key; the slot must be in no index.
  void add(IndexSlot& slot);
  // The first element under key, or nullptr.
  OstrelNode* find(const Value& key) const;

 private:
  friend class IndexSlot;
  struct Positions {
    uint32_t first;
    std::vector<uint32_t> rest;  // ascending; empty unless ids repeat
  };
  void insert(uint32_t pos, const Value& key);
  void remove(uint32_t pos, const Value& key);

  struct Hashed {
    std::unordered_map<std::string, Positions> text;
    std::vector<uint32_t> other;  // positions of elements whose key is not a text, ascending
  };
  static constexpr size_t kHashFrom = 8;

  std::vector<IndexSlot*> slots_;
  std::unique_ptr<Hashed> hashed_;  // once there are kHashFrom slots
};

}  // namespace ostrel
