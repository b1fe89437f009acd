// Text from clients and log files as the text of an HTML page that stays conforming:
// & < > " ' as character references, the C0 and C1 control characters and DEL as the
// server log's one-line records write them (\x1b, \x85, \t), and noncharacters as U+FFFD.
// Used by the log page (its writer and its template's escaping) and by report.html. Pure.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

enum class TabAndLineFeed {
  Escape,  // as \t and \n, like the other controls: the text stays on one line
  Keep,    // as they stand: log text and the log page template's values
};

enum class Apostrophe {
  Reference,  // as &apos;, so that the text may stand in a single-quoted attribute value too
  Keep,       // as it stands: for text only ever in element text or double-quoted values
};

// Appends text, which must be UTF-8 (as values and decoded log slices are), escaped as above.
void append_html_text(std::string& out, std::string_view text, TabAndLineFeed tab_and_line_feed,
                      Apostrophe apostrophe = Apostrophe::Reference);

}  // namespace ostrel
