#include "ostrel/testscript/first_match_index.hpp"

#include <algorithm>

namespace ostrel {

IndexSlot::~IndexSlot() {
  if (index_) index_->slots_[pos_] = nullptr;
}

void IndexSlot::set_key(const Value& key) {
  if (key_ == key && key_.kind() == key.kind()) return;
  if (index_) {
    index_->remove(pos_, key_);
    index_->insert(pos_, key);
  }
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
  insert(slot.pos_, slot.key_);
}

void FirstMatchIndex::insert(uint32_t pos, const Value& key) {
  if (!key.is_text()) {
    other_.insert(std::upper_bound(other_.begin(), other_.end(), pos), pos);
    return;
  }
  auto [it, fresh] = text_.try_emplace(key.as_text(), Positions{pos, {}});
  if (fresh) return;
  Positions& p = it->second;
  if (pos < p.first) {
    p.rest.insert(p.rest.begin(), p.first);
    p.first = pos;
  } else {
    p.rest.insert(std::upper_bound(p.rest.begin(), p.rest.end(), pos), pos);
  }
}

void FirstMatchIndex::remove(uint32_t pos, const Value& key) {
  if (!key.is_text()) {
    auto it = std::lower_bound(other_.begin(), other_.end(), pos);
    if (it != other_.end() && *it == pos) other_.erase(it);
    return;
  }
  auto it = text_.find(key.as_text());
  if (it == text_.end()) return;
  Positions& p = it->second;
  if (p.first == pos) {
    if (p.rest.empty()) {
      text_.erase(it);
    } else {
      p.first = p.rest.front();
      p.rest.erase(p.rest.begin());
    }
  } else if (auto r = std::lower_bound(p.rest.begin(), p.rest.end(), pos); r != p.rest.end() && *r == pos) {
    p.rest.erase(r);
  }
}

OstrelNode* FirstMatchIndex::find(const Value& key) const {
  if (key.is_text()) {
    auto it = text_.find(key.as_text());
    if (it == text_.end()) return nullptr;
    const IndexSlot* slot = slots_[it->second.first];
    return slot ? slot->owner_ : nullptr;
  }
  for (uint32_t pos : other_) {
    const IndexSlot* slot = slots_[pos];
    if (slot && slot->key_ == key) return slot->owner_;
  }
  return nullptr;
}

}  // namespace ostrel
