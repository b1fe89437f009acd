/*
 * Builds the texts of the argument errors. Each constructor hands ArgError two things made from
 * the same arguments: their quoted forms, from which repr() is put together on request, and a
 * finished message with the plain values. Lists therefore come in two shapes, bracketed and quoted
 * for the representation, bare and comma-separated for the message.
 */
#include "ostrel/exceptions/arg_errors.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {
std::string joined(const Texts& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

std::string quoted_list(const Texts& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quote(items[i]);
  return out + "]";
}
}  // namespace

// Assembled on each call and not in the constructor, because type_name() is virtual and would not
// reach the subclass while the base is being built.
std::string ArgError::repr() const {
  std::string out = type_name() + "(";
  for (size_t i = 0; i < args_repr_.size(); ++i) out += (i ? ", " : "") + args_repr_[i];
  // A single argument keeps a trailing comma, as in a Python tuple of one: the form ends in ",)".
  if (args_repr_.size() == 1) out += ",";
  return out + ")";
}

MissingArgError::MissingArgError(const std::string& arg)
    : ArgError({quote(arg)}, "Argument " + arg + " not provided") {}

// expecting and got enter the representation without quoting, so callers pass them just as they
// should appear; only var_name is quoted. For int, str and x the message is "Expecting int, Got
// str, for x".
TypeMismatchError::TypeMismatchError(const std::string& expecting, const std::string& got,
                                     const std::string& var_name)
    : ArgError({expecting, got, quote(var_name)},
               "Expecting " + expecting + ", Got " + got + ", for " + var_name) {}

// The message spans two lines. An empty valid_keys gives "[]" in the representation and nothing
// after "can only accept".
DictInvalidKeyError::DictInvalidKeyError(const std::string& k, const std::string& dict_name,
                                         const Texts& valid_keys)
    : ArgError({quote(k), quote(dict_name), quoted_list(valid_keys)},
               "The provided key '" + k + "' is not valid.\nDictionary '" + dict_name +
                   "' can only accept " + joined(valid_keys)) {}

StrInvalidOptionError::StrInvalidOptionError(const std::string& k, const std::string& str_name,
                                             const Texts& valid_keys)
    : ArgError({quote(k), quote(str_name), quoted_list(valid_keys)},
               "The provided value '" + k + "' is not valid.\nThe value of string '" + str_name +
                   "' should be in {" + joined(valid_keys) + "}") {}

// The message names all of mand_keys first and the missing k on its second line.
DictMissingMandatoryKeyError::DictMissingMandatoryKeyError(const std::string& k, const std::string& dict_name,
                                                           const Texts& mand_keys)
    : ArgError({quote(k), quote(dict_name), quoted_list(mand_keys)},
               "Keys " + joined(mand_keys) + " are mandatory for dictionary " + dict_name + ".\nKey " + k +
                   " was not provided.") {}

InvalidArgumentError::InvalidArgumentError(const std::string& arg_name, const Texts& accepted_args)
    : ArgError({quote(arg_name), quoted_list(accepted_args)},
               "API accepts only the following arguments: [" + joined(accepted_args) + "].\nArgument '" +
                   arg_name + "' is invalid.") {}

}  // namespace ostrel
