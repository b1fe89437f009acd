// The own fields of a report element: names and values in the order in which each name
// was first set, in one block sized to what it holds (a header and 24 bytes a field: the
// name's number lives in the spare word of its Value). Used from one thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <utility>

#include "ostrel/core/name.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel {

class FieldTable {
 public:
  FieldTable() = default;
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;
  ~FieldTable();

  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }

  // The value of name, or nullptr when it is not set.
  const Value* find(Name name) const;
  Value* find(Name name);
  // Replaces the value of a set name in place, else appends it (growing the block by one
  // while it is small, by four after). Returns the stored value.
  Value& set(Name name, Value value);
  // Makes room for n fields in all, so that setting up to n appends without growing.
  void reserve(size_t n);
  // Gives back the room that no field uses.
  void shrink_to_fit();

  // The name of the field at index i (below size()).
  Name name_at(size_t i) const { return Name::from_id(slots()[i].spare_); }

  // Iterates the fields in order as (name, value) pairs.
  class const_iterator {
   public:
    using value_type = std::pair<Name, const Value&>;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    value_type operator*() const { return {Name::from_id(slot_->spare_), *slot_}; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++slot_;
      return before;
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.slot_ == b.slot_; }

   private:
    friend class FieldTable;
    explicit const_iterator(const Value* slot) : slot_(slot) {}
    const Value* slot_ = nullptr;
  };
  const_iterator begin() const { return const_iterator(slots()); }
  const_iterator end() const { return const_iterator(slots() + size()); }

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };
  static_assert(sizeof(Block) % alignof(Value) == 0, "the fields follow the header");

  Value* slots() const { return block_ ? reinterpret_cast<Value*>(block_ + 1) : nullptr; }
  // Moves the fields into a block of that capacity.
  void regrow(uint32_t capacity);

  Block* block_ = nullptr;
};

}  // namespace ostrel
