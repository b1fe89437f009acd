#include "ostrel/core/value.hpp"

#include "ostrel/core/error.hpp"

namespace ostrel {

namespace {
constexpr size_t kIndexThreshold = 16;
}

Mapping::Mapping(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}
Mapping::Mapping(const Mapping& other) : entries_(other.entries_) {}
Mapping& Mapping::operator=(const Mapping& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
  }
  return *this;
}
Mapping::~Mapping() = default;

long Mapping::index_of(std::string_view key) const {
  if (entries_.size() < kIndexThreshold) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return static_cast<long>(i);
    return -1;
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }
  auto it = index_->find(std::string(key));
  return it == index_->end() ? -1 : static_cast<long>(it->second);
}

const Value* Mapping::find(std::string_view key) const {
  long i = index_of(key);
  return i < 0 ? nullptr : &entries_[i].second;
}
Value* Mapping::find(std::string_view key) {
  long i = index_of(key);
  return i < 0 ? nullptr : &entries_[i].second;
}

const Mapping* Mapping::find_mapping(std::string_view key) const {
  const Value* v = find(key);
  return v && v->is_map() ? &v->as_map() : nullptr;
}

void Mapping::set(std::string_view key, Value value) { (*this)[key] = std::move(value); }

Value& Mapping::operator[](std::string_view key) {
  long i = index_of(key);
  if (i >= 0) return entries_[i].second;
  entries_.emplace_back(std::string(key), Value());
  if (index_) index_->emplace(entries_.back().first, entries_.size() - 1);
  return entries_.back().second;
}

bool Mapping::erase(std::string_view key) {
  long i = index_of(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  index_.reset();
  return true;
}

bool operator==(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Value* o = b.find(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

namespace {
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw TypeError(std::string("expected ") + wanted + ", got " + kind_name(v));
}
}  // namespace

bool Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  wrong_kind(*this, "bool");
}
int64_t Value::as_int() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  wrong_kind(*this, "int");
}
double Value::as_float() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  wrong_kind(*this, "float");
}
const std::string& Value::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  wrong_kind(*this, "str");
}
DateTime Value::as_datetime() const {
  if (auto* t = std::get_if<DateTime>(&v_)) return *t;
  wrong_kind(*this, "datetime");
}
Duration Value::as_duration() const {
  if (auto* d = std::get_if<Duration>(&v_)) return *d;
  wrong_kind(*this, "timedelta");
}
const Binary& Value::as_binary() const {
  if (auto* b = std::get_if<Binary>(&v_)) return *b;
  wrong_kind(*this, "bytes");
}
const NodePtr& Value::as_node() const {
  if (auto* n = std::get_if<NodeRef>(&v_)) return n->node;
  wrong_kind(*this, "element");
}
const ValueElement& Value::as_element() const {
  if (auto* n = std::get_if<NodeRef>(&v_)) return *n->element;
  wrong_kind(*this, "element");
}
const List& Value::as_list() const {
  if (auto* l = std::get_if<List>(&v_)) return *l;
  wrong_kind(*this, "list");
}
List& Value::as_list() {
  if (auto* l = std::get_if<List>(&v_)) return *l;
  wrong_kind(*this, "list");
}
const Mapping& Value::as_map() const {
  if (auto* m = std::get_if<Mapping>(&v_)) return *m;
  wrong_kind(*this, "dict");
}
Mapping& Value::as_map() {
  if (auto* m = std::get_if<Mapping>(&v_)) return *m;
  wrong_kind(*this, "dict");
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::Nil: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<int64_t>(v_) != 0;
    case Kind::Float: return std::get<double>(v_) != 0.0;
    case Kind::Text: return !std::get<std::string>(v_).empty();
    case Kind::Duration: return std::get<Duration>(v_).us != 0;
    case Kind::Binary: return !std::get<Binary>(v_).bytes.empty();
    case Kind::List: return !std::get<List>(v_).empty();
    case Kind::Map: return !std::get<Mapping>(v_).empty();
    case Kind::DateTime:
    case Kind::Node: return true;
  }
  return true;
}

bool operator==(const Value& a, const Value& b) {
  auto numeric = [](const Value& v) {
    return v.kind() == Value::Kind::Bool || v.kind() == Value::Kind::Int ||
           v.kind() == Value::Kind::Float;
  };
  if (numeric(a) && numeric(b)) {
    if (a.is_float() || b.is_float()) return a.as_float() == b.as_float();
    return a.as_int() == b.as_int();
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_node()) return a.as_node().get() == b.as_node().get();
  return a.v_ == b.v_;
}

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
