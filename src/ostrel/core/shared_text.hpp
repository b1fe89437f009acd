// The texts of Values: immutable, reference-counted, and interned up to kInternLimit bytes,
// so that equal texts (a log file path, a result word, a step name) share one copy while
// any Value holds them. Any thread may make and drop texts. Only Value uses this.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::value_detail {

inline constexpr size_t kInternLimit = 4096;

struct TextRep {
  TextRep(std::string s, size_t h) : hash(h), text(std::move(s)) {}
  std::atomic<uint32_t> refs{1};
  bool interned = false;
  size_t hash;
  std::string text;
};

// A rep of text with one reference: the interned one when it exists, else a new one (taken
// from *owned when given).
TextRep* make_text(std::string_view text, std::string* owned);
// One more reference.
inline void keep_text(TextRep* rep) { rep->refs.fetch_add(1, std::memory_order_relaxed); }
// One reference less; the last frees the rep.
void drop_text(TextRep* rep) noexcept;

}  // namespace ostrel::value_detail
