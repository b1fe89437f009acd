// Interned names of fields, tags and XML elements: one shared copy of each spelling, held
// by a 32-bit number and compared by it. Interned names live until the process ends; any
// thread may make and read them.
#pragma once

#include <cstdint>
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

  const std::string& str() const { return text_of(id_); }
  const char* c_str() const { return str().c_str(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(Name a, Name b) { return a.id_ == b.id_; }
  bool is(std::string_view b) const { return str() == b; }
  size_t hash() const { return std::hash<uint32_t>()(id_); }

  // The number that stands for the name, and the name of a number that id() gave.
  uint32_t id() const { return id_; }
  static Name from_id(uint32_t id) { return Name(id, 0); }

 private:
  Name(uint32_t id, int) : id_(id) {}
  static const std::string& text_of(uint32_t id);

  uint32_t id_;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::Name> {
  size_t operator()(ostrel::Name n) const noexcept { return n.hash(); }
};
