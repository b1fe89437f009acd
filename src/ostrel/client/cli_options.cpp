#include "ostrel/client/cli_options.hpp"

#include <algorithm>

#include "ostrel/core/error.hpp"

namespace ostrel {

namespace {

// A word taken for an option rather than for a value: "-x", "--x", but not a negative
// number.
bool looks_like_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  return arg.substr(1).find_first_not_of("0123456789.") != std::string_view::npos;
}

// The value joined to arg when arg spells the option with one ("--tcid=X", "-tX");
// an empty optional when arg is the bare option; nullopt in the outer one when arg is
// another word.
std::optional<std::optional<std::string>> match(std::string_view arg, const CliOption& option) {
  for (std::string_view form : {option.long_form, option.short_form}) {
    if (form.empty() || !arg.starts_with(form)) continue;
    std::string_view rest = arg.substr(form.size());
    if (rest.empty()) return std::optional<std::string>();
    if (rest[0] == '=') return std::optional<std::string>(rest.substr(1));
    if (form == option.short_form && form.size() == 2) return std::optional<std::string>(rest);
  }
  return std::nullopt;
}

}  // namespace

std::string CliOption::shown() const {
  if (short_form.empty()) return std::string(long_form);
  return std::string(short_form) + "/" + std::string(long_form);
}

std::vector<std::string_view> cli_args(int argc, const char* const* argv) {
  return argc > 1 ? std::vector<std::string_view>(argv + 1, argv + argc) : std::vector<std::string_view>();
}

std::optional<std::string> find_option(const std::vector<std::string_view>& args, const CliOption& option) {
  std::optional<std::string> value;
  for (size_t i = 0; i < args.size(); ++i) {
    std::optional<std::optional<std::string>> found = match(args[i], option);
    if (!found) continue;
    if (*found) {
      value = **found;
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      value = std::string(args[++i]);
    } else {
      throw ValueError("argument " + option.shown() + ": expected one argument");
    }
  }
  return value;
}

bool asks_for_help(const std::vector<std::string_view>& args) {
  return std::any_of(args.begin(), args.end(), [](std::string_view a) { return a == "-h" || a == "--help"; });
}

}  // namespace ostrel
