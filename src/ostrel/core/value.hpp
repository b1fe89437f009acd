// The dynamic value of requests, answers and element fields, in 24 bytes.
// A Value owns what it holds, except elements, which it shares with their holder, and
// texts, which are immutable and shared by equal values (shared_text.hpp). A Value is not
// thread-safe; different threads may hold Values of the same text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel {

class OstrelNode;
class Value;
using NodePtr = std::shared_ptr<OstrelNode>;
using List = std::vector<Value>;

// What a Value needs of the report element it holds, so that the text forms, the
// argument checker and the codec can show it; OstrelNode implements it.
class ValueElement {
 public:
  // The element's text form.
  virtual std::string str() const = 0;
  // The element's bare class name ("CaseResult").
  virtual std::string _get_type_as_str() const = 0;

 protected:
  ~ValueElement() = default;
};

// A local calendar date and wall-clock time, microseconds since 1970-01-01T00:00 (no zone).
struct DateTime {
  int64_t us = 0;
  friend bool operator==(DateTime, DateTime) = default;
  friend auto operator<=>(DateTime, DateTime) = default;
};

// The signed difference of two date-times, in microseconds.
struct Duration {
  int64_t us = 0;
  friend bool operator==(Duration, Duration) = default;
  friend auto operator<=>(Duration, Duration) = default;
};

// Raw bytes (XML-RPC base64).
struct Binary {
  std::string bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

// Text keys to values, in the order in which each key was first set. The entries live in
// one block (none while empty) that grows by one while small and doubles after.
class Mapping {
 public:
  using Entry = std::pair<std::string, Value>;

  Mapping() = default;
  Mapping(std::initializer_list<Entry> entries);
  Mapping(const Mapping& other);
  Mapping(Mapping&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Mapping& operator=(const Mapping& other);
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping() {
    if (block_) clear();
  }

  // The value of key, or nullptr when the key is absent (a present nil is not nullptr).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value of key when it is a mapping, else nullptr (absent, nil or another kind).
  const Mapping* find_mapping(std::string_view key) const;
  // Replaces the value of a present key in place, else appends the key.
  void set(std::string_view key, Value value);
  // The value of key, appended as nil when absent.
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);
  // Makes room for n entries in all.
  void reserve(size_t n);

  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  // Defined below Value, where the entries' type is complete.
  const Entry* begin() const;
  const Entry* end() const;
  Entry* begin();
  Entry* end();

  friend bool operator==(const Mapping& a, const Mapping& b);

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
    // Built once a mapping grows large, so that look-ups stay cheap.
    std::unordered_map<std::string, size_t>* index;
  };

  Entry* entries() const;
  long index_of(std::string_view key) const;
  Entry& append(std::string_view key, Value value);
  void regrow(uint32_t capacity);
  void clear() noexcept;

  Block* block_ = nullptr;
};

namespace value_detail {
// A shared, immutable text (shared_text.hpp).
struct TextRep;
// The element interface of a node; defined with OstrelNode.
const ValueElement& element_of(const OstrelNode& node);
}  // namespace value_detail

class Value {
 public:
  enum class Kind : uint8_t { Nil, Bool, Int, Float, Text, DateTime, Duration, Binary, Node, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }
  Value(int i) : kind_(Kind::Int) { u_.i = i; }
  Value(long i) : kind_(Kind::Int) { u_.i = i; }
  Value(long long i) : kind_(Kind::Int) { u_.i = i; }
  Value(double d) : kind_(Kind::Float) { u_.d = d; }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(std::string&& s);
  Value(std::string_view s);
  Value(DateTime t) : kind_(Kind::DateTime) { u_.i = t.us; }
  Value(Duration d) : kind_(Kind::Duration) { u_.i = d.us; }
  Value(Binary b);
  Value(List l);
  Value(Mapping m);
  template <class T, class = std::enable_if_t<std::is_base_of_v<OstrelNode, T>>>
  Value(std::shared_ptr<T> n) {
    if (n) {
      new (&u_.node) NodePtr(std::move(n));
      kind_ = Kind::Node;
    }
  }

  // Copies and moves take the value only: the spare word stays with its holder.
  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept { move_from(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::Text) reset();
  }

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::Nil; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_datetime() const { return kind_ == Kind::DateTime; }
  bool is_duration() const { return kind_ == Kind::Duration; }
  bool is_binary() const { return kind_ == Kind::Binary; }
  bool is_node() const { return kind_ == Kind::Node; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_map() const { return kind_ == Kind::Map; }

  // Accessors throw TypeError when the value is of another kind.
  bool as_bool() const;
  int64_t as_int() const;  // booleans read as 0 and 1
  double as_float() const;
  const std::string& as_text() const;
  DateTime as_datetime() const;
  Duration as_duration() const;
  const Binary& as_binary() const;
  const NodePtr& as_node() const;
  // The element held, through the interface that core reads it by; TypeError otherwise.
  const ValueElement& as_element() const;
  const List& as_list() const;
  List& as_list();
  const Mapping& as_map() const;
  Mapping& as_map();

  // The element held, cast to T, or nullptr when this is no element of class T.
  template <class T>
  T* node_as() const {
    return kind_ == Kind::Node ? dynamic_cast<T*>(u_.node.get()) : nullptr;
  }
  template <class T>
  std::shared_ptr<T> node_ptr_as() const {
    return kind_ == Kind::Node ? std::dynamic_pointer_cast<T>(u_.node) : nullptr;
  }

  // The truth value: nil, false, zero, empty text, list and mapping are false.
  bool truthy() const;
  // True for nil and the empty text: a name or id that was not given.
  bool nil_or_empty_text() const { return is_nil() || (is_text() && as_text().empty()); }

  // Plain equality; booleans, integers and floats compare by number, elements by identity.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class FieldTable;

  void copy_from(const Value& other);
  // Takes what other holds, leaving it nil; this holds nothing yet.
  void move_from(Value& other) noexcept {
    if (other.kind_ == Kind::Node) {
      new (&u_.node) NodePtr(std::move(other.u_.node));
      other.u_.node.~NodePtr();
    } else if (other.kind_ == Kind::Map) {
      new (&u_.map) Mapping(std::move(other.u_.map));
      other.u_.map.~Mapping();
    } else {
      u_.i = other.u_.i;
    }
    kind_ = other.kind_;
    other.kind_ = Kind::Nil;
    other.u_.i = 0;
  }
  void reset() noexcept;
  [[noreturn]] void wrong_kind(const char* wanted) const;

  // Texts, binaries and lists live behind a pointer so that every value stays small; an
  // empty list has none.
  union Payload {
    Payload() : i(0) {}
    ~Payload() {}
    bool b;
    int64_t i;  // integers, and the microseconds of date-times and durations
    double d;
    value_detail::TextRep* text;
    Binary* binary;
    List* list;
    Mapping map;
    NodePtr node;
  };
  Kind kind_ = Kind::Nil;
  // A word in the padding after kind_ for the container that holds this value (the field
  // table keeps the field's name there).
  uint32_t spare_ = 0;
  Payload u_;
};

inline Mapping::Entry* Mapping::entries() const {
  return block_ ? reinterpret_cast<Entry*>(block_ + 1) : nullptr;
}
inline const Mapping::Entry* Mapping::begin() const { return entries(); }
inline const Mapping::Entry* Mapping::end() const { return entries() + size(); }
inline Mapping::Entry* Mapping::begin() { return entries(); }
inline Mapping::Entry* Mapping::end() { return entries() + size(); }

// The kind's name in the clients' language ("str", "int", "NoneType", ...).
const char* kind_name(const Value& v);

}  // namespace ostrel
