/*
 * Compares named arguments with rules and throws at the first mismatch. validate walks the rules,
 * asks ArgType whether a value's kind fits, and then looks at valid and mandatory keys;
 * ArgType::text and kind_text supply the expected and actual kinds for the error. ArgRule::loose
 * builds the same rules from untyped values, reading its type words through the table that the
 * error texts use. Nothing is stored between calls.
 */
#include "ostrel/utils/arg_checker.hpp"

#include <algorithm>
#include <stdexcept>

#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/arg_errors.hpp"

namespace ostrel {

namespace {

// These words serve twice, in error texts and as the type words that kind_of_word accepts, so
// changing one changes both.
const char* kind_word(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "str";
    case ArgKind::Int: return "int";
    case ArgKind::Bool: return "bool";
    case ArgKind::Float: return "float";
    case ArgKind::List: return "list";
    case ArgKind::Dict: return "dict";
  }
  return "object";
}

bool passes_kind(const Value& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return v.is_text();
    // The leeway goes one way: true passes an int rule, but a bool rule asks for is_bool alone.
    case ArgKind::Int: return v.is_int() || v.is_bool();
    case ArgKind::Bool: return v.is_bool();
    case ArgKind::Float: return v.is_float();
    case ArgKind::List: return v.is_list();
    case ArgKind::Dict: return v.is_map();
  }
  return false;
}

// Finds the kind by comparing with each kind_word. The match is exact, so "str" is found and "Str"
// throws, as does a value that is not a text.
ArgKind kind_of_word(const Value& word) {
  static constexpr ArgKind kinds[] = {ArgKind::Text, ArgKind::Int,  ArgKind::Bool,
                                      ArgKind::Float, ArgKind::List, ArgKind::Dict};
  if (word.is_text()) {
    for (ArgKind k : kinds) {
      if (word.as_text() == kind_word(k)) return k;
    }
  }
  throw std::invalid_argument("no argument kind " + plain_text(word));
}

bool contains(const Texts& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}
}  // namespace

bool ArgType::passes(const Value& v) const {
  if (form_ == Form::Any) return true;
  for (uint8_t i = 0; i < count_; ++i) {
    if (passes_kind(v, kinds_[i])) return true;
  }
  return false;
}

std::string ArgType::text() const {
  auto one = [](ArgKind k) { return std::string("<class '") + kind_word(k) + "'>"; };
  // An Any type has no kind to name; validate skips such rules before it would ask for this text.
  if (form_ != Form::Listed) return one(kinds_[0]);
  std::string out = "[";
  // The separator goes before each kind but the first, so kIntOrText reads as int, then str, in
  // one pair of brackets.
  for (uint8_t i = 0; i < count_; ++i) out += (i ? ", " : "") + one(kinds_[i]);
  return out + "]";
}

// A value that is neither nil nor a list gives an empty set, not nullopt; as valid keys that
// refuses every key or text. An item that is not a text becomes an empty text.
std::optional<Texts> ArgRule::texts(const Value& list) {
  if (list.is_nil()) return std::nullopt;
  Texts out;
  if (list.is_list())
    for (const Value& v : list.as_list()) out.push_back(v.is_text() ? v.as_text() : "");
  return out;
}

ArgRule ArgRule::loose(std::string name, const Value& mandatory, const Value& type, const Value& valid_keys,
                       const Value& mand_keys) {
  // Texts are compared exactly, so "M" or "0" leaves the argument optional.
  bool needed = mandatory.is_text() ? mandatory.as_text() == "m" || mandatory.as_text() == "1" : mandatory == Value(1);
  ArgType accepts = ArgType::any();
  // An empty list makes a type that no value passes, so the rule then accepts only nil or absence.
  if (type.is_list()) {
    std::vector<ArgKind> kinds;
    for (const Value& word : type.as_list()) kinds.push_back(kind_of_word(word));
    // any_of stops silently at six kinds, so a longer list, repeats included, has to be refused
    // before it.
    if (kinds.size() > 6) throw std::invalid_argument("too many argument kinds for " + name);
    accepts = ArgType::any_of(kinds.begin(), kinds.end());
  } else {
    std::string word = type.is_text() ? lower_case(type.as_text()) : std::string();
    // Only "any" ignores case; the original word goes on to kind_of_word, which does not.
    if (word != "any" && word != "*") accepts = kind_of_word(type);
  }
  return {std::move(name), needed ? Need::Mandatory : Need::Optional, accepts, texts(valid_keys), texts(mand_keys)};
}

// For the six rule kinds the names agree with kind_word, so the expected and actual kinds in an
// error can be compared directly. The others occur only as actual kinds.
std::string ArgChecker::kind_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return "<class 'str'>";
    case Value::Kind::Int: return "<class 'int'>";
    case Value::Kind::Bool: return "<class 'bool'>";
    case Value::Kind::Float: return "<class 'float'>";
    case Value::Kind::List: return "<class 'list'>";
    case Value::Kind::Map: return "<class 'dict'>";
    case Value::Kind::Nil: return "<class 'NoneType'>";
    case Value::Kind::DateTime: return "<class 'xmlrpc.client.DateTime'>";
    case Value::Kind::Binary: return "<class 'xmlrpc.client.Binary'>";
    case Value::Kind::Duration: return "<class 'datetime.timedelta'>";
    // A record shows its own type name in place of a fixed one.
    case Value::Kind::Node: return "<class '" + v.as_element()._get_type_as_str() + "'>";
  }
  return "<class 'object'>";
}

// The order of the rules decides which error is raised when several arguments are wrong.
void ArgChecker::validate(const ArgRules& args_def, bool restrict, const Mapping& kwargs) {
  for (const ArgRule& rule : args_def) {
    const Value* v = kwargs.find(rule.name);
    if (!v) {
      if (rule.need == Need::Mandatory) throw MissingArgError(rule.name);
      continue;
    }
    // A nil argument counts as given: it satisfies even a mandatory rule and skips the kind and
    // key checks.
    if (v->is_nil() || rule.type.is_any()) continue;
    if (!rule.type.passes(*v)) throw TypeMismatchError(rule.type.text(), kind_text(*v), rule.name);
    if (v->is_map()) {
      // Unknown keys are reported before missing ones. With valid keys a and b and mandatory key
      // a, {c: 1} fails on c, and {b: 1} on the missing a.
      if (rule.valid_keys) {
        for (const auto& [key, member] : v->as_map())
          if (!contains(*rule.valid_keys, key)) throw DictInvalidKeyError(key, rule.name, *rule.valid_keys);
      }
      if (rule.mand_keys) {
        for (const std::string& key : *rule.mand_keys)
          if (!v->as_map().contains(key)) throw DictMissingMandatoryKeyError(key, rule.name, *rule.mand_keys);
      }
    }
    // For a text, valid_keys lists the allowed values. Other plain kinds are not compared, so
    // under kIntOrText the integer 5 passes whatever the list holds.
    if (v->is_text() && rule.valid_keys && !contains(*rule.valid_keys, v->as_text())) {
      throw StrInvalidOptionError(v->as_text(), rule.name, *rule.valid_keys);
    }
  }
  // Runs after every rule has passed, so a missing or mistyped argument is reported ahead of an
  // unknown name.
  if (restrict) {
    Texts accepted;
    for (const ArgRule& rule : args_def) accepted.push_back(rule.name);
    for (const auto& [name, member] : kwargs)
      if (!contains(accepted, name)) throw InvalidArgumentError(name, accepted);
  }
}

}  // namespace ostrel
