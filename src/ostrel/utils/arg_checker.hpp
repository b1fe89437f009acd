// Checks named arguments against a rule list before the caller acts on them; the
// first failed check raises its argument error. Stateless; callable from anywhere.
//
// A rule list has one owner, the code that checks with it: a request's list is a constant
// of its request file under server/ (the lists that several requests share, such as the
// caller's pid and clienthost, live in server/request_steps), an element's list sits
// beside the element's set_args or add operation. Rules are typed:
//   {"tcid", kMandatory, kText}, {"xref", kOptional, kDict}, {"size", kOptional, kIntOrText}
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/core/value.hpp"
#include "ostrel/exceptions/arg_errors.hpp"

namespace ostrel {

enum class Need : uint8_t { Optional, Mandatory };

// The value kinds that a rule can ask for, each with the kind text of its errors.
enum class ArgKind : uint8_t { Text, Int, Bool, Float, List, Dict };

// What a rule accepts: one kind, a list of kinds (the value must pass one of them), or
// any value at all (no further check of the rule applies). A boolean passes Int.
class ArgType {
 public:
  constexpr ArgType(ArgKind kind) : kinds_{kind}, count_(1) {}  // NOLINT: one kind reads best in a rule
  // The kinds from first to last, at most six.
  template <class It>
  static constexpr ArgType any_of(It first, It last) {
    ArgType t;
    for (; first != last && t.count_ < t.kinds_.size(); ++first) t.kinds_[t.count_++] = *first;
    t.form_ = Form::Listed;
    return t;
  }
  static constexpr ArgType any_of(std::initializer_list<ArgKind> kinds) { return any_of(kinds.begin(), kinds.end()); }
  static constexpr ArgType any() {
    ArgType t;
    t.form_ = Form::Any;
    return t;
  }

  bool is_any() const { return form_ == Form::Any; }
  bool passes(const Value& v) const;
  // "<class 'str'>", or the bracketed list of kind texts for a list of kinds.
  std::string text() const;

 private:
  enum class Form : uint8_t { One, Listed, Any };
  constexpr ArgType() = default;

  std::array<ArgKind, 6> kinds_{};
  uint8_t count_ = 0;
  Form form_ = Form::One;
};

inline constexpr Need kMandatory = Need::Mandatory;
inline constexpr Need kOptional = Need::Optional;
inline constexpr ArgType kText{ArgKind::Text};
inline constexpr ArgType kInt{ArgKind::Int};
inline constexpr ArgType kBool{ArgKind::Bool};
inline constexpr ArgType kFloat{ArgKind::Float};
inline constexpr ArgType kList{ArgKind::List};
inline constexpr ArgType kDict{ArgKind::Dict};
inline constexpr ArgType kIntOrText = ArgType::any_of({ArgKind::Int, ArgKind::Text});
inline constexpr ArgType kTextOrInt = ArgType::any_of({ArgKind::Text, ArgKind::Int});
inline constexpr ArgType kTextOrDict = ArgType::any_of({ArgKind::Text, ArgKind::Dict});

// One rule: the argument's name, whether it must be given, what it accepts, then the
// valid values of a text or keys of a mapping and the mandatory keys of a mapping.
struct ArgRule {
  std::string name;
  Need need;
  ArgType type;
  std::optional<Texts> valid_keys = std::nullopt;
  std::optional<Texts> mand_keys = std::nullopt;

  // A rule in the loose form of the checker's callers in other languages: a mandatory
  // flag ("m", "1" or 1 make it mandatory, anything else optional), a type ("str",
  // "int", "bool", "float", "list", "dict", a List of those, or "any" in any case or "*"),
  // and lists of valid and mandatory keys (nil for none). Throws std::invalid_argument
  // for a type word outside these.
  static ArgRule loose(std::string name, const Value& mandatory, const Value& type, const Value& valid_keys = nullptr,
                       const Value& mand_keys = nullptr);
  // The texts of a List (nullopt for nil), as valid or mandatory keys.
  static std::optional<Texts> texts(const Value& list);
};
using ArgRules = std::vector<ArgRule>;

class ArgChecker {
 public:
  // restrict: also reject named arguments that no rule names.
  static void validate(const ArgRules& args_def, bool restrict, const Mapping& kwargs);
  static void validate(const ArgRules& args_def, const Mapping& kwargs) { validate(args_def, false, kwargs); }

  // The kind text of a value ("<class 'str'>", ...), as argument errors show it.
  static std::string kind_text(const Value& v);
};

}  // namespace ostrel
