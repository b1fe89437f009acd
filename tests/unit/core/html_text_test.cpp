#include "ostrel/core/html_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

std::string html_text(std::string_view text, TabAndLineFeed tab_and_line_feed,
                      Apostrophe apostrophe = Apostrophe::Reference) {
  std::string out = "<";  // appended to, never replaced
  append_html_text(out, text, tab_and_line_feed, apostrophe);
  return out.substr(1);
}

TEST(HtmlTextTest, ReferencesControlsAndNoncharacters) {
  struct Case {
    const char* text;
    const char* escaped;  // tab and line feed escaped: a heading
    const char* kept;     // tab and line feed kept: a log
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
    EXPECT_EQ(html_text(c.text, TabAndLineFeed::Escape), c.escaped) << c.text;
    EXPECT_EQ(html_text(c.text, TabAndLineFeed::Keep), c.kept) << c.text;
  }
  EXPECT_EQ(html_text(std::string_view("a\0b", 3), TabAndLineFeed::Keep), "a\\x00b");
  // A kept apostrophe changes nothing else.
  EXPECT_EQ(html_text("it's <\t\xc2\x85>", TabAndLineFeed::Escape, Apostrophe::Keep), "it's &lt;\\t\\x85&gt;");
}

}  // namespace
}  // namespace ostrel
