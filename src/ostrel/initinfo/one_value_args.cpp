/*
 * Looks up one named argument after refusing all others, so a misspelt name raises an error
 * instead of passing as absent.
 */
#include "ostrel/initinfo/one_value_args.hpp"

#include <string>

#include "ostrel/core/error.hpp"

namespace ostrel {

Value single_named_arg(const Mapping& kwargs, std::string_view key, std::string_view class_name) {
  for (const auto& [name, value] : kwargs)
    if (name != key)
      throw TypeError(std::string(class_name) + "() got an unexpected keyword argument '" + name + "'");
  const Value* v = kwargs.find(key);
  return v ? *v : Value();
}

}  // namespace ostrel
