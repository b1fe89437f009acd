/*
 * Implements a tagged value of eleven kinds and the ordered mapping it can hold. Value keeps small
 * kinds directly in its union and the others behind pointers or as objects built in place;
 * copy_from and reset each switch over the kind and must agree on what is owned. Mapping keeps a
 * header and its entries in one raw allocation, and its look-ups by key go through index_of. The
 * accessors here check the kind first and throw TypeError through wrong_kind.
 */
#include "ostrel/core/value.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/core/shared_text.hpp"

namespace ostrel {

namespace {
constexpr size_t kIndexThreshold = 16;
}

// Goes through set, so of two entries with the same key the later value wins, at the earlier one's
// place.
Mapping::Mapping(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}

// The keys of a mapping are distinct, so append can skip the look-up. The index is not copied;
// index_of builds one when it is needed.
Mapping::Mapping(const Mapping& other) {
  reserve(other.size());
  for (const auto& [k, v] : other) append(k, v);
}

Mapping& Mapping::operator=(const Mapping& other) {
  if (this != &other) {
    // The copy is finished before anything here is freed, so a failed copy leaves this mapping as
    // it was, and other may be nested inside it.
    Mapping copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    clear();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void Mapping::clear() noexcept {
  if (!block_) return;
  Entry* e = entries();
  for (uint32_t i = 0; i < block_->size; ++i) e[i].~Entry();
  delete block_->index;
  ::operator delete(block_);
  block_ = nullptr;
}

// capacity must be at least size(), as all entries move over. Pointers to entries, such as those
// from find, are invalid afterwards.
void Mapping::regrow(uint32_t capacity) {
  static_assert(sizeof(Block) % alignof(Entry) == 0, "the entries follow the header");
  uint32_t n = static_cast<uint32_t>(size());
  auto* grown = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(Entry)));
  grown->size = n;
  grown->capacity = capacity;
  // The index stays valid because it holds copies of the keys and their positions, not addresses.
  grown->index = block_ ? block_->index : nullptr;
  auto* to = reinterpret_cast<Entry*>(grown + 1);
  Entry* from = entries();
  for (uint32_t i = 0; i < n; ++i) {
    new (to + i) Entry(std::move(from[i]));
    from[i].~Entry();
  }
  ::operator delete(block_);
  block_ = grown;
}

void Mapping::reserve(size_t n) {
  if (n > (block_ ? block_->capacity : 0)) regrow(static_cast<uint32_t>(n));
}

// The caller must know that key is absent, as no look-up is made here.
Mapping::Entry& Mapping::append(std::string_view key, Value value) {
  uint32_t n = static_cast<uint32_t>(size());
  // Without reserve, capacities run 1, 2, 3, 4, 8, 16: a full block of 3 grows to 4, and one of 4
  // to 8.
  if (!block_ || n == block_->capacity) regrow(n < 4 ? n + 1 : 2 * n);
  Entry* e = new (entries() + n) Entry(std::string(key), std::move(value));
  ++block_->size;
  if (block_->index) block_->index->emplace(e->first, n);
  return *e;
}

// Gives the position of key, or -1. Below 16 entries the keys are compared in turn; from 16 on a
// hash index is used, built at the first look-up that needs it, so even a const look-up may write
// to the block.
long Mapping::index_of(std::string_view key) const {
  size_t n = size();
  const Entry* e = entries();
  if (n < kIndexThreshold) {
    for (size_t i = 0; i < n; ++i)
      if (e[i].first == key) return static_cast<long>(i);
    return -1;
  }
  if (!block_->index) {
    block_->index = new std::unordered_map<std::string, size_t>();
    for (size_t i = 0; i < n; ++i) block_->index->emplace(e[i].first, i);
  }
  auto it = block_->index->find(std::string(key));
  return it == block_->index->end() ? -1 : static_cast<long>(it->second);
}

const Value* Mapping::find(std::string_view key) const {
  long i = index_of(key);
  return i < 0 ? nullptr : &entries()[i].second;
}
Value* Mapping::find(std::string_view key) {
  long i = index_of(key);
  return i < 0 ? nullptr : &entries()[i].second;
}

const Mapping* Mapping::find_mapping(std::string_view key) const {
  const Value* v = find(key);
  return v && v->is_map() ? &v->as_map() : nullptr;
}

void Mapping::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
  } else {
    append(key, std::move(value));
  }
}

Value& Mapping::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  return append(key, Value()).second;
}

bool Mapping::erase(std::string_view key) {
  long i = index_of(key);
  if (i < 0) return false;
  Entry* e = entries();
  uint32_t n = block_->size;
  // Shifts the later entries down to keep their order: erasing b from a, b, c moves c to slot 1
  // and destroys slot 2. Positions change, so the index is dropped, and a later look-up rebuilds
  // it if the mapping is still large.
  for (uint32_t j = static_cast<uint32_t>(i); j + 1 < n; ++j) e[j] = std::move(e[j + 1]);
  e[n - 1].~Entry();
  --block_->size;
  delete block_->index;
  block_->index = nullptr;
  return true;
}

bool operator==(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  // Order does not count. With equal sizes and distinct keys, finding each key of a in b with an
  // equal value is enough.
  for (const auto& [k, v] : a) {
    const Value* o = b.find(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

namespace {

using value_detail::drop_text;
using value_detail::keep_text;
using value_detail::make_text;

const List& empty_list() {
  static const List empty;
  return empty;
}

}  // namespace

// ---- values

Value::Value(std::string&& s) : kind_(Kind::Text) { u_.text = make_text(s, &s); }
Value::Value(std::string_view s) : kind_(Kind::Text) { u_.text = make_text(s, nullptr); }
Value::Value(Binary b) : kind_(Kind::Binary) { u_.binary = new Binary(std::move(b)); }
// An empty list is stored as a null pointer, which as_list and truthy allow for.
Value::Value(List l) : kind_(Kind::List) { u_.list = l.empty() ? nullptr : new List(std::move(l)); }
Value::Value(Mapping m) : kind_(Kind::Map) { new (&u_.map) Mapping(std::move(m)); }

// This value must hold nothing yet, since no old payload is released. A text is shared through
// keep_text and a node through its shared_ptr, while binaries, lists and maps get their own copy.
// kind_ is set last, so it does not name a payload that failed to build.
void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::Text:
      u_.text = other.u_.text;
      keep_text(u_.text);
      break;
    case Kind::Binary: u_.binary = new Binary(*other.u_.binary); break;
    case Kind::List: u_.list = other.u_.list ? new List(*other.u_.list) : nullptr; break;
    case Kind::Map: new (&u_.map) Mapping(other.u_.map); break;
    case Kind::Node: new (&u_.node) NodePtr(other.u_.node); break;
    default: u_.i = other.u_.i; break;
  }
  kind_ = other.kind_;
}

// Leaves the value nil, so a second call finds nothing to free.
void Value::reset() noexcept {
  switch (kind_) {
    case Kind::Text: drop_text(u_.text); break;
    case Kind::Binary: delete u_.binary; break;
    case Kind::List: delete u_.list; break;
    case Kind::Map: u_.map.~Mapping(); break;
    case Kind::Node: u_.node.~NodePtr(); break;
    default: break;
  }
  kind_ = Kind::Nil;
  u_.i = 0;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);  // other may live inside this value
    reset();
    move_from(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value taken(std::move(other));  // other may live inside this value
    reset();
    move_from(taken);
  }
  return *this;
}

void Value::wrong_kind(const char* wanted) const {
  throw TypeError(std::string("expected ") + wanted + ", got " + kind_name(*this));
}

bool Value::as_bool() const {
  if (kind_ == Kind::Bool) return u_.b;
  wrong_kind("bool");
}
// Floats are refused, even whole ones such as 3.0.
int64_t Value::as_int() const {
  if (kind_ == Kind::Int) return u_.i;
  if (kind_ == Kind::Bool) return u_.b ? 1 : 0;
  wrong_kind("int");
}
double Value::as_float() const {
  if (kind_ == Kind::Float) return u_.d;
  if (kind_ == Kind::Int) return static_cast<double>(u_.i);
  if (kind_ == Kind::Bool) return u_.b ? 1.0 : 0.0;
  wrong_kind("float");
}
const std::string& Value::as_text() const {
  if (kind_ == Kind::Text) return u_.text->text;
  wrong_kind("str");
}
DateTime Value::as_datetime() const {
  if (kind_ == Kind::DateTime) return DateTime{u_.i};
  wrong_kind("datetime");
}
Duration Value::as_duration() const {
  if (kind_ == Kind::Duration) return Duration{u_.i};
  wrong_kind("timedelta");
}
const Binary& Value::as_binary() const {
  if (kind_ == Kind::Binary) return *u_.binary;
  wrong_kind("bytes");
}
const NodePtr& Value::as_node() const {
  if (kind_ == Kind::Node) return u_.node;
  wrong_kind("element");
}
const ValueElement& Value::as_element() const {
  if (kind_ == Kind::Node) return value_detail::element_of(*u_.node);
  wrong_kind("element");
}
const List& Value::as_list() const {
  if (kind_ == Kind::List) return u_.list ? *u_.list : empty_list();
  wrong_kind("list");
}
List& Value::as_list() {
  if (kind_ != Kind::List) wrong_kind("list");
  // A caller that may modify the list needs one of its own, not the shared empty list the const
  // overload returns, so it is made on demand.
  if (!u_.list) u_.list = new List;
  return *u_.list;
}
const Mapping& Value::as_map() const {
  if (kind_ == Kind::Map) return u_.map;
  wrong_kind("dict");
}
Mapping& Value::as_map() {
  if (kind_ == Kind::Map) return u_.map;
  wrong_kind("dict");
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Nil: return false;
    case Kind::Bool: return u_.b;
    case Kind::Int: return u_.i != 0;
    case Kind::Float: return u_.d != 0.0;
    case Kind::Text: return !u_.text->text.empty();
    case Kind::Duration: return u_.i != 0;
    case Kind::Binary: return !u_.binary->bytes.empty();
    case Kind::List: return u_.list && !u_.list->empty();
    case Kind::Map: return !u_.map.empty();
    // A date-time is true even at 0 microseconds, unlike a duration.
    case Kind::DateTime:
    case Kind::Node: return true;
  }
  return true;
}

bool operator==(const Value& a, const Value& b) {
  auto numeric = [](const Value& v) {
    return v.kind() == Value::Kind::Bool || v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Float;
  };
  if (numeric(a) && numeric(b)) {
    // Two integers compare exactly. With a float on either side both become doubles, so
    // 9007199254740993 equals 9007199254740992.0.
    if (a.is_float() || b.is_float()) return a.as_float() == b.as_float();
    return a.as_int() == b.as_int();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Nil: return true;
    case Value::Kind::Text: return a.u_.text == b.u_.text || a.u_.text->text == b.u_.text->text;
    case Value::Kind::DateTime:
    case Value::Kind::Duration: return a.u_.i == b.u_.i;
    case Value::Kind::Binary: return *a.u_.binary == *b.u_.binary;
    case Value::Kind::Node: return a.u_.node.get() == b.u_.node.get();
    // Goes through as_list because an empty list may be a null pointer on one side and an empty
    // vector on the other.
    case Value::Kind::List: return a.as_list() == b.as_list();
    case Value::Kind::Map: return a.as_map() == b.as_map();
    default: return false;
  }
}

// These names end the messages of wrong_kind: as_int on a text says "expected int, got str".
const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: return "NoneType";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Text: return "str";
    case Value::Kind::DateTime: return "DateTime";
    case Value::Kind::Duration: return "timedelta";
    case Value::Kind::Binary: return "Binary";
    case Value::Kind::Node: return "OstrelNode";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "dict";
  }
  return "object";
}

}  // namespace ostrel
