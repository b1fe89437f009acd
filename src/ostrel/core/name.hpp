// Interned names of fields, tags and XML elements: one shared copy of each spelling,
// compared by address. Interned names live until the process ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

class Name {
 public:
  Name() : Name(std::string_view{}) {}
  Name(std::string_view text);
  Name(const char* text) : Name(std::string_view(text)) {}
  Name(const std::string& text) : Name(std::string_view(text)) {}

  const std::string& str() const { return *text_; }
  const char* c_str() const { return text_->c_str(); }
  bool empty() const { return text_->empty(); }

  friend bool operator==(Name a, Name b) { return a.text_ == b.text_; }
  bool is(std::string_view b) const { return *text_ == b; }
  size_t hash() const { return std::hash<const void*>()(text_); }

 private:
  const std::string* text_;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::Name> {
  size_t operator()(ostrel::Name n) const noexcept { return n.hash(); }
};
