// The six errors of a failed argument check. Each keeps its constructor arguments,
// which make its representation, and a message built once from them; the text form
// is "representation: message".
#pragma once

#include <string>
#include <vector>

#include "ostrel/core/error.hpp"

namespace ostrel {

using Texts = std::vector<std::string>;

class ArgError : public Error {
 public:
  const std::string& message() const { return message_; }
  std::string repr() const;
  std::string text_form() const override { return repr() + ": " + message_; }

 protected:
  // args_repr: the constructor arguments, each already in its quoted form.
  ArgError(Texts args_repr, std::string message)
      : args_repr_(std::move(args_repr)), message_(std::move(message)) {}

 private:
  Texts args_repr_;
  std::string message_;
};

class MissingArgError : public ArgError {
 public:
  explicit MissingArgError(const std::string& arg);
  std::string type_name() const override { return "MissingArgError"; }
};

class TypeMismatchError : public ArgError {
 public:
  TypeMismatchError(const std::string& expecting, const std::string& got, const std::string& var_name);
  std::string type_name() const override { return "TypeMismatchError"; }
};

class DictInvalidKeyError : public ArgError {
 public:
  DictInvalidKeyError(const std::string& k, const std::string& dict_name, const Texts& valid_keys);
  std::string type_name() const override { return "DictInvalidKeyError"; }
};

class StrInvalidOptionError : public ArgError {
 public:
  StrInvalidOptionError(const std::string& k, const std::string& str_name, const Texts& valid_keys);
  std::string type_name() const override { return "StrInvalidOptionError"; }
};

class DictMissingMandatoryKeyError : public ArgError {
 public:
  DictMissingMandatoryKeyError(const std::string& k, const std::string& dict_name, const Texts& mand_keys);
  std::string type_name() const override { return "DictMissingMandatoryKeyError"; }
};

class InvalidArgumentError : public ArgError {
 public:
  InvalidArgumentError(const std::string& arg_name, const Texts& accepted_args);
  std::string type_name() const override { return "InvalidArgumentError"; }
};

}  // namespace ostrel
