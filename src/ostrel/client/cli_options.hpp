// Reads the value of one option from a program's command line and sets every other
// argument aside, as the developer programs and OrvClient::create_from_cli read theirs.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The spellings of one option that takes a value. short_form may be empty, one letter
// ("-t") or a word after a single dash ("-sid").
struct CliOption {
  std::string_view short_form;
  std::string_view long_form;
  // "-t/--tcid", as messages name the option.
  std::string shown() const;
};

// The arguments of a program's command line, without the program name.
std::vector<std::string_view> cli_args(int argc, const char* const* argv);

// The value of the last occurrence of option in args: "--tcid X", "--tcid=X", "-t X",
// "-t=X", "-tX" (one-letter short forms only), "-sid X", "-sid=X". nullopt when absent.
// Throws ValueError when an occurrence is the last argument or is followed by an option.
std::optional<std::string> find_option(const std::vector<std::string_view>& args, const CliOption& option);

// True when args hold "-h" or "--help".
bool asks_for_help(const std::vector<std::string_view>& args);

}  // namespace ostrel
