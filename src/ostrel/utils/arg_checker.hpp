// Checks named arguments against a rule list before the caller acts on them; the
// first failed check raises its argument error. Stateless; callable from anywhere.
#pragma once

#include <string>
#include <vector>

#include "ostrel/core/value.hpp"

namespace ostrel {

// One rule: the argument's name, its mandatory flag (1, "1" or "m" make it mandatory),
// its type (a kind name "str", "int", "bool", "float", "list", "dict"; a List of kind
// names; or "any"/"*" for no check), then the valid values or keys and the mandatory
// keys of a mapping (nil for none).
struct ArgRule {
  std::string name;
  Value mandatory;
  Value type;
  Value valid_keys = nullptr;
  Value mand_keys = nullptr;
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
