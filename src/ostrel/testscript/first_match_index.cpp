/*
 * Keeps elements at fixed positions in a vector of slots and answers look-ups with the lowest
 * position whose key matches. Up to seven positions are scanned; from the eighth on, a hash table
 * serves text keys and a sorted list of positions the others. Slots and index point at each other,
 * and whichever is destroyed first clears the other's pointer.
 */
#include "ostrel/testscript/first_match_index.hpp"

#include <algorithm>

namespace ostrel {

IndexSlot::~IndexSlot() {
  if (!index_) return;
  index_->remove(pos_, key_);
  // The position is blanked rather than erased, because the later slots and the table refer to
  // elements by position.
  index_->slots_[pos_] = nullptr;
}

void IndexSlot::set_key(const Value& key) {
  // Numbers of different kinds can be equal, so the kind is compared too and the key is stored
  // exactly as given.
  if (key_ == key && key_.kind() == key.kind()) return;
  if (index_) {
    index_->remove(pos_, key_);
    index_->insert(pos_, key);
  }
  // Assigned last, since remove needs the old key to find the entry.
  key_ = key;
}

FirstMatchIndex::~FirstMatchIndex() {
  for (IndexSlot* slot : slots_)
    if (slot) slot->index_ = nullptr;
}

void FirstMatchIndex::add(IndexSlot& slot) {
  slot.index_ = this;
  slot.pos_ = static_cast<uint32_t>(slots_.size());
  slots_.push_back(&slot);
  if (hashed_) {
    insert(slot.pos_, slot.key_);
  } else if (slots_.size() == kHashFrom) {
    hashed_ = std::make_unique<Hashed>();
    for (uint32_t pos = 0; pos < slots_.size(); ++pos)
      if (slots_[pos]) insert(pos, slots_[pos]->key_);
  }
}

void FirstMatchIndex::insert(uint32_t pos, const Value& key) {
  if (!hashed_) return;
  std::vector<uint32_t>& other = hashed_->other;
  if (!key.is_text()) {
    other.insert(std::upper_bound(other.begin(), other.end(), pos), pos);
    return;
  }
  auto [it, fresh] = hashed_->text.try_emplace(key.as_text(), Positions{pos, {}});
  if (fresh) return;
  Positions& p = it->second;
  // With positions 2 and 5 under one text, renaming element 0 to it gives first 0 and rest 2, 5.
  if (pos < p.first) {
    p.rest.insert(p.rest.begin(), p.first);
    p.first = pos;
  } else {
    p.rest.insert(std::upper_bound(p.rest.begin(), p.rest.end(), pos), pos);
  }
}

void FirstMatchIndex::remove(uint32_t pos, const Value& key) {
  if (!hashed_) return;
  std::vector<uint32_t>& other = hashed_->other;
  if (!key.is_text()) {
    auto it = std::lower_bound(other.begin(), other.end(), pos);
    if (it != other.end() && *it == pos) other.erase(it);
    return;
  }
  auto& text = hashed_->text;
  auto it = text.find(key.as_text());
  if (it == text.end()) return;
  Positions& p = it->second;
  if (p.first == pos) {
    if (p.rest.empty()) {
      text.erase(it);
    } else {
      // The next lowest position takes over: removing 0 from first 0 and rest 2, 5 leaves first 2
      // and rest 5.
      p.first = p.rest.front();
      p.rest.erase(p.rest.begin());
    }
  } else if (auto r = std::lower_bound(p.rest.begin(), p.rest.end(), pos); r != p.rest.end() && *r == pos) {
    p.rest.erase(r);
  }
}

OstrelNode* FirstMatchIndex::find(const Value& key) const {
  if (!hashed_) {
    for (const IndexSlot* slot : slots_)
      if (slot && slot->key_ == key) return slot->owner_;
    return nullptr;
  }
  if (key.is_text()) {
    auto it = hashed_->text.find(key.as_text());
    if (it == hashed_->text.end()) return nullptr;
    const IndexSlot* slot = slots_[it->second.first];
    return slot ? slot->owner_ : nullptr;
  }
  // The positions ascend, so the first equal key is also the earliest element.
  for (uint32_t pos : hashed_->other) {
    const IndexSlot* slot = slots_[pos];
    if (slot && slot->key_ == key) return slot->owner_;
  }
  return nullptr;
}

}  // namespace ostrel
