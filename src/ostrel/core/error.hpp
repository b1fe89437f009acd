// The root of the system's error classes. Every failure of a request that is not a
// fault reaches the client as fault 1 with the text "TypeName:text form".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

class Error : public std::exception {
 public:
  // The bare class name, as the client sees it ("KeyError", "MissingArgError", ...).
  virtual std::string type_name() const = 0;
  // What str() of the error gives.
  virtual std::string text_form() const = 0;
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

// The text of fault 1 for any failure: "TypeName:text form".
std::string fault_one_text(const std::exception& e);

// Failures named as in the clients' language; the text form is the message.
class PlainError : public Error {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string text_form() const override { return message_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

#define OSTREL_PLAIN_ERROR(Name)                              \
  class Name : public PlainError {                            \
   public:                                                    \
    using PlainError::PlainError;                             \
    std::string type_name() const override { return #Name; }  \
  };

OSTREL_PLAIN_ERROR(TypeError)
OSTREL_PLAIN_ERROR(ValueError)
OSTREL_PLAIN_ERROR(AttributeError)
OSTREL_PLAIN_ERROR(OSError)
OSTREL_PLAIN_ERROR(IndexError)
OSTREL_PLAIN_ERROR(LookupError)
OSTREL_PLAIN_ERROR(OverflowError)

#undef OSTREL_PLAIN_ERROR

// "'<type>' object has no attribute '<name>'": a member that an object of type lacks.
inline AttributeError no_attribute(std::string_view type, std::string_view name) {
  return AttributeError("'" + std::string(type) + "' object has no attribute '" + std::string(name) + "'");
}

// "[Errno N] <description>: '<path>'": a system call on path that failed with errno err.
OSError os_error(int err, std::string_view path);

// A missing key; its text form is the key's representation, as the clients know it.
class KeyError : public Error {
 public:
  explicit KeyError(std::string key) : key_(std::move(key)) {}
  std::string type_name() const override { return "KeyError"; }
  std::string text_form() const override;

 private:
  std::string key_;
};

}  // namespace ostrel
