/*
 * Builds small XML trees and compares the printed report byte for byte, covering layout, escaping,
 * streaming and very deep nesting. Nodes are made and linked through an XmlDoc, which stays in
 * scope while they are printed. The report printer and the two other escape modes treat control
 * characters differently, so each has its own expected text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ostrel/core/xml_printer.hpp"

namespace ostrel {
namespace {

TEST(XmlPrinter, LayoutRules) {
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  // Attributes are set in reverse order on purpose: the printer sorts them by name, and an empty
  // value is still written.
  root.set_attr("zeta", "1");
  root.set_attr("alpha", "");
  root.add_child("empty");
  root.add_child("emptytext").set_text("");
  root.add_child("text").set_text("a<b & \"c\" 'd' >");
  root.add_child("lines").set_text("one\ntwo");
  XmlNode mixed = root.add_child("mixed");
  // Text beside child elements gets an indented line of its own before them, while text alone
  // stays directly between its tags.
  mixed.set_text("beside");
  mixed.add_child("inner").set_attr("k", "v");
  EXPECT_EQ(print_report_xml(root),
            "<?xml version=\"1.0\" ?>\n"
            "<root alpha=\"\" zeta=\"1\">\n"
            "  <empty/>\n"
            "  <emptytext/>\n"
            "  <text>a&lt;b &amp; &quot;c&quot; 'd' &gt;</text>\n"
            "  <lines>one\ntwo</lines>\n"
            "  <mixed>\n"
            "    beside\n"
            "    <inner k=\"v\"/>\n"
            "  </mixed>\n"
            "</root>\n");
}

// Client-chosen ids are attribute values: one bare quote would make the whole report
// unreadable.
TEST(XmlPrinter, AttributeValuesEscapeMarkup) {
  XmlDoc doc;
  XmlNode root = doc.make_node("r");
  root.add_child("id").set_attr("name", "tc \"1\" <&> 'x'");
  EXPECT_EQ(print_report_xml(root),
            "<?xml version=\"1.0\" ?>\n"
            "<r>\n"
            "  <id name=\"tc &quot;1&quot; &lt;&amp;&gt; 'x'\"/>\n"
            "</r>\n");
}

TEST(XmlPrinter, CharactersXmlCannotCarry) {
  XmlDoc doc;
  XmlNode root = doc.make_node("r");
  // In a report attribute, tab and carriage return become spaces and the line feed stands.
  root.set_attr("a", "tab\there\rcr\nlf");
  root.add_child("esc").set_text("\x1b[0m\x01 ok \xef\xbf\xbe");  // ESC, SOH, U+FFFE
  // A "\r\n" pair becomes one line feed, and so does a lone "\r".
  root.add_child("crlf").set_text("a\r\nb\rc");
  root.add_child("emoji").set_text("\xf0\x9f\x98\x80");
  root.add_child("bad").set_text("\xff");
  EXPECT_EQ(print_report_xml(root),
            "<?xml version=\"1.0\" ?>\n"
            "<r a=\"tab here cr\nlf\">\n"
            "  <esc>\xef\xbf\xbd[0m\xef\xbf\xbd ok \xef\xbf\xbd</esc>\n"
            "  <crlf>a\nb\nc</crlf>\n"
            "  <emoji>\xf0\x9f\x98\x80</emoji>\n"
            "  <bad>\xef\xbf\xbd</bad>\n"
            "</r>\n");
}

TEST(XmlPrinter, RpcEscapeKeepsCarriageReturn) {
  std::string out;
  // A raw carriage return would be read back as a line feed by an XML parser, so this mode writes
  // a character reference. The double quote stays bare.
  append_xml_escaped(out, "a\rb<\"\x07", XmlEscape::Rpc);
  EXPECT_EQ(out, "a&#13;b&lt;\"\xef\xbf\xbd");
}

TEST(XmlPrinter, AttrEscapeReadsBackUnchanged) {
  std::string out;
  // Parsers turn raw tabs and line ends in attribute values into spaces; references keep them.
  append_xml_escaped(out, "a\tb\nc\rd\"<&>'", XmlEscape::Attr);
  EXPECT_EQ(out, "a&#9;b&#10;c&#13;d&quot;&lt;&amp;&gt;'");
}

TEST(XmlPrinter, StreamedPiecesMakeThePrintedText) {
  XmlDoc doc;
  XmlNode root = doc.make_node("r");
  // The tree is made large enough that the writer has to hand over its output in more than one
  // piece.
  for (int i = 0; i < 20000; ++i) root.add_child("item").set_text("text of item " + std::to_string(i));
  std::string streamed;
  int pieces = 0;
  write_report_xml(root, [&](std::string_view piece) {
    streamed.append(piece);
    ++pieces;
  });
  EXPECT_EQ(streamed, print_report_xml(root));
  EXPECT_GT(pieces, 1);
}

TEST(XmlPrinter, DeepTreeIndentsDownToDepth64) {
  XmlDoc doc;
  XmlNode node = doc.make_node("n");
  XmlNode root = node;
  for (int i = 0; i < 2000; ++i) node = node.add_child("n");
  std::string text = print_report_xml(root);
  // Each level indents by two spaces, up to 64 levels, hence 128 spaces. Depth 63 has 126, depth
  // 64 has 128, and every deeper element stays at 128, so no run of 129 spaces may occur.
  const std::string deepest(128, ' ');
  EXPECT_NE(text.find("\n" + std::string(126, ' ') + "<n>\n" + deepest + "<n>\n"), std::string::npos);
  EXPECT_NE(text.find("\n" + deepest + "<n/>\n" + deepest + "</n>\n"), std::string::npos);
  EXPECT_EQ(text.find(deepest + ' '), std::string::npos);
  // Every element is there: the declaration, a start and an end tag each, the empty one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * 2000 + 1);
  EXPECT_EQ(text.substr(text.size() - 5), "</n>\n");
}

}  // namespace
}  // namespace ostrel
