// The Vantry importer call: runs the configured importer program on a written result
// file, with an argument vector (no shell) and a time limit, and waits for it in the
// calling thread. The importer's standard input is /dev/null and its standard output
// goes to the caller's standard error.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "vantryclient/records.hpp"

namespace vantry {

// An import that did not succeed: no importer configured, not started, a non-zero exit,
// a signal, or the time limit reached.
class ImportError : public ostrel::PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "ImportError"; }
};

struct ImporterSettings {
  static constexpr std::chrono::seconds kDefaultTimeLimit{300};

  std::string program;  // a path, or a name looked up on PATH; empty when none is configured
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;

  // OSTREL_VANTRY_IMPORTER and OSTREL_VANTRY_IMPORT_TIMEOUT (seconds, a positive number).
  // Throws ImportError for a time limit that is no positive number.
  static ImporterSettings from_environment();
};

// The importer's own named arguments, in the order in which it is given them.
inline constexpr std::array<std::string_view, 6> kImporterOptions{
    "dns", "user", "kelos_commands_file", "folder", "config_id", "importer_options"};

// The importer's arguments after the program: results_file, then "--NAME=VALUE" for
// each of dns, user, kelos_commands_file, folder, config_id, importer_options and the
// named values, in that order, leaving out nil values and the named values under one of
// the importer's own names (each is given once); a value that is not text is given as
// its text. Throws ImportError for a name that is no identifier.
std::vector<std::string> importer_arguments(const std::string& results_file, const Value& dns, const Value& user,
                                            const Value& kelos_commands_file, const Value& folder,
                                            const Value& config_id, const Value& importer_options,
                                            const Mapping& named_values);

// Runs the importer with importer_arguments(...) and returns when it exits with status 0.
// Throws ImportError otherwise; at the time limit the importer's process group is killed.
void call_importer(const std::string& results_file, const Value& dns, const Value& user,
                   const Value& kelos_commands_file, const Value& folder, const Value& config_id,
                   const Value& importer_options, const Mapping& named_values,
                   const ImporterSettings& settings = ImporterSettings::from_environment());

}  // namespace vantry
