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

// How a reader takes a log slice's bound ("begin" or "size") that a request set as text: the
// owner's stop, and the checks of a request that guard it, read the decimal integer that it
// holds, as the clients' int() reads it; the log page reads bytes at integers only.
enum class TextBound { ReadAsInt, Refused };

// The bound key of a log slice's attributes (nullptr: none) as an integer: an integer or a
// boolean as it is, a text that holds a decimal integer only with ReadAsInt; nullopt when it
// is missing or reads as none.
std::optional<int64_t> slice_bound(const Mapping* attrs, std::string_view key, TextBound text);
// The same for a bound that must read. Throws KeyError when it is missing; with ReadAsInt
// what the clients' int() raises (ValueError for another text, TypeError for another kind);
// with Refused a TypeError saying that it must be an integer.
int64_t required_slice_bound(const Mapping* attrs, std::string_view key, TextBound text);

}  // namespace ostrel
