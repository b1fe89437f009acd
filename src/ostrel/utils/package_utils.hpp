// Small helpers that the elements and the server share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/core/value.hpp"

namespace ostrel {

// The text of a duration in the reports: "H:MM:SS", with days and microseconds when present.
std::string format_timedelta(Duration d);
// The size in bytes of the file at path; throws OSError when it cannot be read.
int64_t get_file_size(const std::string& path);
// The last component of path ("" for an empty path).
std::string get_file_name(std::string_view path);
// A decimal integer held by a text, blanks around it allowed; nullopt otherwise.
std::optional<int64_t> parse_int(std::string_view text);
// An integer, a boolean or the text of an integer as an integer, as the clients' int()
// reads it (a slice's begin, for one). Throws ValueError for another text, TypeError for
// another kind.
int64_t int_of(const Value& v);

}  // namespace ostrel
