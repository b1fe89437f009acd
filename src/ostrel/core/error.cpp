/*
 * Turns errors into the texts that callers and clients see, built from each error's type name and
 * text form.
 */
#include "ostrel/core/error.hpp"

#include <cstring>

#include "ostrel/core/text.hpp"

namespace ostrel {

const char* Error::what() const noexcept {
  // The text is stored in the error so that the returned pointer stays valid; a throwing
  // text_form() must not escape noexcept.
  try {
    what_ = text_form();
  } catch (...) {
    what_ = type_name();
  }
  return what_.c_str();
}

std::string fault_one_text(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->type_name() + ":" + err->text_form();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError:";
  return std::string("RuntimeError:") + e.what();
}

OSError os_error(int err, std::string_view path) {
  return OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + quote(path));
}

std::string KeyError::text_form() const { return quote(key_); }

}  // namespace ostrel
