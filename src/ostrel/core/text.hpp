// The two text forms of values (plain text and representation), used alike by
// messages, trace lines and the XML writer. All functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

#include "ostrel/core/value.hpp"

namespace ostrel {

// The text between quotes: single quotes, or double quotes when it holds a single quote
// and no double quote; backslash escapes for the quote, \\, \n, \r, \t and non-printables.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// text on one line: the C0 and C1 control characters, DEL and the line and paragraph
// separators written as quote writes them (\n, \r, \t, \x1b, \u2028); all else, backslashes
// included, as it stands.
void append_one_line(std::string& out, std::string_view text);

// The escape of a C0 or C1 control character or DEL (c below 0x20 or from 0x7F to 0x9F) as
// append_one_line and quote write it: \n, \r, \t, else \x and two hex digits.
std::string_view control_escape(char32_t c);

// The representation: texts quoted, containers with their members' representations.
std::string repr(const Value& v);
void append_repr(std::string& out, const Value& v);

// The plain text: a text itself, every other value as its representation.
std::string plain_text(const Value& v);

// The shortest decimal text that reads back as the same double (3.0, 1e-05, 1e+16, inf, nan).
std::string format_float(double d);

// The text lower-cased and upper-cased by the Unicode rules, as the clients' language does,
// whatever the process's locale.
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// text without the characters of blanks at either end.
std::string_view trim(std::string_view text, std::string_view blanks);

// The class name of type without its namespaces ("CaseResult").
std::string bare_class_name(const std::type_info& type);

// True when the code point stands unchanged inside a quoted text.
bool is_printable(char32_t c);

// What next_code_point answers for a byte that starts no valid UTF-8 character.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
// Decodes one UTF-8 character at text[pos], advancing pos; an invalid byte gives
// kInvalidCodePoint and advances by one.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace ostrel
