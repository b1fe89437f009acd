/*
 * Stores the fields in one raw heap block, a header followed by the Values, and finds a name by
 * linear scan over their spare words. set appends through regrow when the block is full, while
 * reserve and shrink_to_fit call it to fit the room. Each regrow moves the fields, so pointers
 * from find or set do not outlive it.
 */
#include "ostrel/core/field_table.hpp"

#include <new>

namespace ostrel {

FieldTable::~FieldTable() {
  Value* s = slots();
  for (size_t i = 0; i < size(); ++i) s[i].~Value();
  ::operator delete(block_);
}

const Value* FieldTable::find(Name name) const {
  const Value* s = slots();
  for (size_t i = 0, n = size(); i < n; ++i)
    if (s[i].spare_ == name.id()) return &s[i];
  return nullptr;
}

Value* FieldTable::find(Name name) {
  return const_cast<Value*>(static_cast<const FieldTable*>(this)->find(name));
}

Value& FieldTable::set(Name name, Value value) {
  if (Value* v = find(name)) {
    *v = std::move(value);
    return *v;
  }
  uint32_t n = static_cast<uint32_t>(size());
  // Without reserve the capacity goes 1, 2, 3, 7, 11.
  if (!block_ || n == block_->capacity) regrow(n + (n < 3 ? 1 : 4));
  Value* slot = new (slots() + n) Value(std::move(value));
  slot->spare_ = name.id();
  ++block_->size;
  return *slot;
}

void FieldTable::reserve(size_t n) {
  if (n > (block_ ? block_->capacity : 0)) regrow(static_cast<uint32_t>(n));
}

void FieldTable::shrink_to_fit() {
  if (block_ && block_->size < block_->capacity) regrow(block_->size);
}

// capacity must be at least size(), or the moves run past the new block; 0 leaves no block.
void FieldTable::regrow(uint32_t capacity) {
  uint32_t n = static_cast<uint32_t>(size());
  Block* grown = nullptr;
  if (capacity > 0) {
    grown = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(Value)));
    grown->size = n;
    grown->capacity = capacity;
    auto* to = reinterpret_cast<Value*>(grown + 1);
    Value* from = slots();
    for (uint32_t i = 0; i < n; ++i) {
      new (to + i) Value(std::move(from[i]));
      // The name's number is carried over explicitly, before the old Value is destroyed.
      to[i].spare_ = from[i].spare_;
      from[i].~Value();
    }
  }
  ::operator delete(block_);
  block_ = grown;
}

}  // namespace ostrel
