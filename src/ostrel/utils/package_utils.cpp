/*
 * These helpers turn durations, paths, file sizes and log slice bounds into plain values. The two
 * bound readers build on each other: required_slice_bound first asks slice_bound, which hands text
 * to parse_int, and looks at the mapping again only to choose an exception. No state is kept
 * between calls.
 */
#include "ostrel/utils/package_utils.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

std::string format_timedelta(Duration d) { return duration_text(d); }

int64_t get_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw os_error(errno, path);
  return static_cast<int64_t>(st.st_size);
}

std::string get_file_name(std::string_view path) {
  // With no slash the whole path is the name; "a/b.log" gives "b.log", and "a/" gives "".
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<int64_t> parse_int(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars accepts a leading minus but no plus, so the plus is dropped first: " +42 " reads as
  // 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping early counts as failure, so "12x" gives nullopt, as does a number beyond 64 bits.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> slice_bound(const Mapping* attrs, std::string_view key, TextBound text) {
  const Value* v = attrs ? attrs->find(key) : nullptr;
  if (!v) return std::nullopt;
  if (v->is_int() || v->is_bool()) return v->as_int();
  if (v->is_text() && text == TextBound::ReadAsInt) return parse_int(v->as_text());
  return std::nullopt;
}

int64_t required_slice_bound(const Mapping* attrs, std::string_view key, TextBound text) {
  // A bound of 0 still returns here, since the test is on the optional and not on its number.
  if (const auto bound = slice_bound(attrs, key, text)) return *bound;
  const Value* v = attrs ? attrs->find(key) : nullptr;
  if (!v) throw KeyError(std::string(key));
  if (text == TextBound::Refused)
    throw TypeError("the log slice's " + std::string(key) + " must be an integer, not '" + kind_name(*v) + "'");
  if (v->is_text()) throw ValueError("invalid literal for int() with base 10: " + quote(v->as_text()));
  throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                  kind_name(*v) + "'");
}

}  // namespace ostrel
