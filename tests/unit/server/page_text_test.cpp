/*
 * Checks the text that append_page_text writes for given bytes, once in its Line form and once in
 * its Lines form. Each row holds one input and both expected results, which differ only for tab
 * and line feed.
 */
#include "ostrel/logview/page_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

std::string page_text(std::string_view text, PageText form) {
  // The marker shows that earlier output survives: were it overwritten, substr would cut the first
  // byte of the real result, and were it escaped again, "lt;" would be left in front.
  std::string out = "<";  // appended to, never replaced
  append_page_text(out, text, form);
  return out.substr(1);
}

// Control characters become visible backslash escapes named by code point, so the two bytes of
// U+0085 give \x85, while noncharacters and broken UTF-8 become U+FFFD. An ampersand is escaped
// even where it already begins a reference, so "&amp;" comes out as "&amp;amp;".
TEST(PageTextTest, ReferencesControlsAndNoncharacters) {
  struct Case {
    const char* text;
    const char* line;   // in a heading
    const char* lines;  // in a log
  };
  for (const Case& c : {
           Case{"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
           Case{"&amp; <b> \"q\" 'a'", "&amp;amp; &lt;b&gt; &quot;q&quot; &apos;a&apos;",
                "&amp;amp; &lt;b&gt; &quot;q&quot; &apos;a&apos;"},
           Case{"a\tb\nc", "a\\tb\\nc", "a\tb\nc"},
           Case{"\r\x0c\x1b[31m", "\\r\\x0c\\x1b[31m", "\\r\\x0c\\x1b[31m"},
           Case{"\x7f \xc2\x80 \xc2\x85 \xc2\x9f \xc2\xa0", "\\x7f \\x80 \\x85 \\x9f \xc2\xa0",
                "\\x7f \\x80 \\x85 \\x9f \xc2\xa0"},
           Case{"\xef\xb7\x90 \xef\xb7\xaf \xef\xb7\xb0", "\xef\xbf\xbd \xef\xbf\xbd \xef\xb7\xb0",
                "\xef\xbf\xbd \xef\xbf\xbd \xef\xb7\xb0"},  // U+FDD0 and U+FDEF; U+FDF0 stands
           Case{"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
                "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // U+FFFE, U+FFFF, U+FFFD
           Case{"\xf0\x9f\xbf\xbe|\xf4\x8f\xbf\xbf", "\xef\xbf\xbd|\xef\xbf\xbd", "\xef\xbf\xbd|\xef\xbf\xbd"},
           Case{"\xe2\x80\xa8 \\x1b", "\xe2\x80\xa8 \\x1b", "\xe2\x80\xa8 \\x1b"},  // as the log's lines show them
           Case{"\xc2", "\xef\xbf\xbd", "\xef\xbf\xbd"},
       }) {
    EXPECT_EQ(page_text(c.text, PageText::Line), c.line) << c.text;
    EXPECT_EQ(page_text(c.text, PageText::Lines), c.lines) << c.text;
  }
  // The explicit length of 3 carries the NUL through; as a plain C string in the table, the input
  // would end after "a".
  EXPECT_EQ(page_text(std::string_view("a\0b", 3), PageText::Lines), "a\\x00b");
}

}  // namespace
}  // namespace ostrel
