// The check that a document is UTF-8 throughout, with the position of the first fault as
// Python's XML reader gives it. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::rpc {

// Nothing when text is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF); else "not well-formed (invalid token): line L, column C" at the first
// bad byte, or "partial character: line L, column C" when text ends inside a character.
// Lines count from 1 (CR, LF and CR LF each end one), columns in characters from 0.
std::optional<std::string> utf8_fault(std::string_view text);

}  // namespace ostrel::rpc
