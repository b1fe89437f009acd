#include "ostrel/core/name.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace ostrel {

namespace {

// The texts by number, in blocks that never move, so that reading a text takes no lock.
constexpr uint32_t kBlockBits = 12;
constexpr uint32_t kBlockSize = 1u << kBlockBits;
constexpr uint32_t kBlocks = 1u << 12;

struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::string_view, uint32_t> ids;
  std::atomic<const std::string*>* blocks[kBlocks] = {};
  uint32_t count = 0;
};

NameTable& table() {
  static auto* t = new NameTable;  // never destroyed: names outlive static objects
  return *t;
}

}  // namespace

Name::Name(std::string_view text) {
  NameTable& t = table();
  std::lock_guard lock(t.mutex);
  if (auto it = t.ids.find(text); it != t.ids.end()) {
    id_ = it->second;
    return;
  }
  uint32_t id = t.count;
  if (id >> kBlockBits >= kBlocks) throw std::length_error("too many interned names");
  auto*& block = t.blocks[id >> kBlockBits];
  if (!block) block = new std::atomic<const std::string*>[kBlockSize]();
  const auto* kept = new std::string(text);
  block[id & (kBlockSize - 1)].store(kept, std::memory_order_release);
  t.ids.emplace(*kept, id);
  ++t.count;
  id_ = id;
}

const std::string& Name::text_of(uint32_t id) {
  return *table().blocks[id >> kBlockBits][id & (kBlockSize - 1)].load(std::memory_order_acquire);
}

}  // namespace ostrel
