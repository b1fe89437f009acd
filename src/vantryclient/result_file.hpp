// The Vantry result file: one JSON object per line, the global record first, then one
// line per result record, then the summary record (the README describes the format).
// Stateless; callable from any thread that owns its arguments.
#pragma once

#include <string>
#include <vector>

#include "vantryclient/records.hpp"

namespace vantry {

// The whole text of a result file made of these records.
std::string format_vantry_file(const GlobalRecord& global, const std::vector<ResultRecord>& results,
                               const SummaryRecord& summary);

// Writes the file prefix + ".results" in folder, replacing one that is there only once
// the whole text is written. prefix must be a plain file name (no "/" or NUL, not "."
// or ".."): ValueError otherwise, before anything is written; OSError when the file
// cannot be made.
void write_vantry_file(const std::string& folder, const std::string& prefix, const GlobalRecord& global,
                       const std::vector<ResultRecord>& results, const SummaryRecord& summary);

// The path that write_vantry_file writes: folder, "/", prefix and ".results", as given.
std::string vantry_file_path(const std::string& folder, const std::string& prefix);

}  // namespace vantry
