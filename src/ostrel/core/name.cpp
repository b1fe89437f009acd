#include "ostrel/core/name.hpp"

#include <mutex>
#include <unordered_set>

namespace ostrel {

Name::Name(std::string_view text) {
  static std::mutex mutex;
  static auto* table = new std::unordered_set<std::string>();
  std::lock_guard lock(mutex);
  text_ = &*table->emplace(text).first;
}

}  // namespace ostrel
