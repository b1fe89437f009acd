#include "ostrel/core/shared_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace ostrel::value_detail {

namespace {

// Adds a reference unless the count is already zero; a count never rises from zero again,
// so that only the Value that dropped the last reference frees the rep.
bool keep_if_live(TextRep* r) {
  uint32_t n = r->refs.load(std::memory_order_relaxed);
  while (n != 0)
    if (r->refs.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
  return false;
}

// Reps in open addressing by their hash; a rep that leaves leaves a tombstone, so that
// probes go on past it.
class Slots {
 public:
  Slots() = default;
  // calloc: a large table's zero pages come as it fills, not in one stall.
  explicit Slots(size_t size) : slots_(static_cast<TextRep**>(std::calloc(size, sizeof(TextRep*)))), size_(size) {
    if (!slots_) throw std::bad_alloc();
  }
  Slots(Slots&& other) noexcept { *this = std::move(other); }
  Slots& operator=(Slots&& other) noexcept {
    std::free(slots_);
    slots_ = std::exchange(other.slots_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
    live_ = std::exchange(other.live_, 0);
    return *this;
  }
  ~Slots() { std::free(slots_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t used() const { return used_; }  // live reps and tombstones
  size_t live() const { return live_; }

  // The live rep of text with one more reference, or nullptr. A rep whose count has
  // fallen to zero is on its way out and is passed over.
  TextRep* take(std::string_view text, size_t hash) const {
    if (size_ == 0) return nullptr;
    size_t mask = size_ - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      TextRep* r = slots_[i];
      if (r == nullptr) return nullptr;
      if (r != tombstone() && r->hash == hash && r->text == text && keep_if_live(r)) return r;
    }
  }
  // Adds a rep that no slot holds; there must be a free slot.
  void insert(TextRep* rep) {
    size_t mask = size_ - 1;
    size_t i = rep->hash & mask;
    while (slots_[i] != nullptr && slots_[i] != tombstone()) i = (i + 1) & mask;
    if (slots_[i] == nullptr) ++used_;
    slots_[i] = rep;
    ++live_;
  }
  // True when rep was here and has left.
  bool erase(TextRep* rep) {
    if (size_ == 0) return false;
    size_t mask = size_ - 1;
    for (size_t i = rep->hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == nullptr) return false;
      if (slots_[i] == rep) {
        slots_[i] = tombstone();
        --live_;
        return true;
      }
    }
  }
  // Takes the live rep at slot i out, leaving a tombstone; nullptr for an empty slot.
  TextRep* take_at(size_t i) {
    TextRep* r = slots_[i];
    if (r == nullptr || r == tombstone()) return nullptr;
    slots_[i] = tombstone();
    --live_;
    return r;
  }

 private:
  static TextRep* tombstone() {
    static TextRep dead{std::string(), 0};
    return &dead;
  }

  TextRep** slots_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
  size_t live_ = 0;
};

// The interned reps. A table that fills up is not rebuilt at once (that would stall one
// request for milliseconds in a large job): a new table takes over and each later call
// moves a few reps from the old one, which look-ups search until it is empty. A rep whose
// last Value has gone is passed over by look-ups and leaves the table when its releaser
// gets the lock.
class InternTable {
 public:
  TextRep* take(std::string_view text, std::string* owned) {
    size_t h = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mutex_);
    move_some();
    if (TextRep* r = now_.take(text, h)) return r;
    if (TextRep* r = old_.take(text, h)) {
      old_.erase(r);
      add(r);
      return r;
    }
    auto* r = new TextRep(owned ? std::move(*owned) : std::string(text), h);
    r->interned = true;
    add(r);
    return r;
  }

  // Takes out and frees a rep whose count has fallen to zero.
  void release(TextRep* rep) {
    {
      std::lock_guard lock(mutex_);
      if (!now_.erase(rep)) old_.erase(rep);
    }
    delete rep;
  }

 private:
  static constexpr size_t kFirstSize = 1024;
  static constexpr size_t kScannedPerCall = 32;

  void add(TextRep* rep) {
    if ((now_.used() + 1) * 2 > now_.size()) start_new_table();
    now_.insert(rep);
  }

  // The live reps will fill a quarter of the new table, which the old one's reps reach
  // long before it is half full again.
  void start_new_table() {
    while (!old_.empty()) move_some();  // only when reps leave faster than they come
    size_t size = kFirstSize;
    while (size < (now_.live() + 1) * 4) size *= 2;
    old_ = std::move(now_);
    now_ = Slots(size);
    next_ = 0;
    move_some();
  }

  void move_some() {
    if (old_.empty()) return;
    for (size_t end = std::min(old_.size(), next_ + kScannedPerCall); next_ < end; ++next_)
      if (TextRep* r = old_.take_at(next_)) now_.insert(r);
    if (next_ == old_.size() || old_.live() == 0) old_ = Slots();
  }

  std::mutex mutex_;
  Slots now_;
  Slots old_;
  size_t next_ = 0;  // the next slot of old_ to move
};

InternTable& interned() {
  static auto* table = new InternTable;  // never destroyed: static Values outlive it otherwise
  return *table;
}

}  // namespace

TextRep* make_text(std::string_view text, std::string* owned) {
  if (text.size() <= kInternLimit) return interned().take(text, owned);
  return new TextRep(owned ? std::move(*owned) : std::string(text), 0);
}

void drop_text(TextRep* rep) noexcept {
  if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (rep->interned) {
    interned().release(rep);
  } else {
    delete rep;
  }
}

}  // namespace ostrel::value_detail
