// Text from clients and log files as the text of an HTML page that stays conforming:
// & < > " ' as character references, the C0 and C1 control characters and DEL as the
// server log's one-line records write them (\x1b, \x85, \t), and noncharacters as U+FFFD.
// Used by the page writer and by the page template's escaping. Pure.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

enum class PageText {
  Line,   // a heading's text: on one line, tab and line feed escaped too
  Lines,  // log text and the template's values: tab and line feed stand
};

// Appends text, which must be UTF-8 (as values and decoded log slices are), in the given form.
void append_page_text(std::string& out, std::string_view text, PageText form);

}  // namespace ostrel
