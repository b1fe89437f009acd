/*
 * Turns an element tree into report text and escapes text for the writers of XML. Both public
 * printers go through print(), which walks the tree with its own stack and collects output in one
 * string. With a sink, that string is handed over and emptied whenever it is large enough; without
 * one it grows to the whole report. Texts and attribute values pass through append_xml_escaped,
 * while element and attribute names are written as they are.
 */
#include "ostrel/core/xml_printer.hpp"

#include <algorithm>
#include <vector>

#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Past this depth the indent stops growing, so that a report's size stays linear in its
// elements however deep its clients nest them.
constexpr size_t kMaxIndentDepth = 64;

void append_indent(std::string& out, size_t depth) { out.append(std::min(depth, kMaxIndentDepth) * 2, ' '); }

// Leaves the tag without its closing bracket, because only the caller knows whether "/>" or ">"
// follows. The attributes are sorted by the names' text, so the order in which they were set does
// not show in the output.
void append_start_tag(std::string& out, XmlNode node) {
  out += '<';
  out += node.name().str();
  auto attrs = node.attrs();
  std::sort(attrs.begin(), attrs.end(),
            [](const auto& a, const auto& b) { return a.first.str() < b.first.str(); });
  for (const auto& [name, value] : attrs) {
    out += ' ';
    out += name.str();
    out += "=\"";
    append_xml_escaped(out, value, XmlEscape::ReportAttr);
    out += '"';
  }
}
}  // namespace

// The gaps between the ranges keep out surrogates (U+D800 to U+DFFF), U+FFFE, U+FFFF and the
// control characters below a blank, other than tab, LF and CR.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_xml_escaped(std::string& out, std::string_view text, XmlEscape mode) {
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char c = text[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t cp = next_code_point(text, pos);
      if (is_xml_char(cp)) {
        out.append(text.substr(start, pos - start));
      } else {
        out += kReplacement;
      }
      continue;
    }
    // Step past the character first: the CR case below looks at text[pos] as the one that follows.
    // In ReportText "a\r\r\nb" becomes "a\n\nb": the first CR gives an LF, the second gives way to
    // the LF after it.
    ++pos;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += mode == XmlEscape::Rpc ? "\"" : "&quot;"; break;
      case '\r':
        if (mode == XmlEscape::Rpc || mode == XmlEscape::Attr) {
          // A raw CR would be turned into LF by the reading parser; a character reference is not.
          out += "&#13;";
        } else if (mode == XmlEscape::ReportAttr) {
          out += ' ';
        } else if (pos < text.size() && text[pos] == '\n') {
          // CR LF reads back as one LF; the LF follows.
        } else {
          out += '\n';
        }
        break;
      case '\t': out += mode == XmlEscape::Attr ? "&#9;" : mode == XmlEscape::ReportAttr ? " " : "\t"; break;
      case '\n': out += mode == XmlEscape::Attr ? "&#10;" : "\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
}

namespace {

// A threshold, not an upper limit: print() compares the size between elements, so one long text
// can make a piece larger.
constexpr size_t kPieceSize = 1 << 18;

// Prints the report text of root into out; with a sink, hands out over whenever it has
// grown past a piece and once at the end.
void print(XmlNode root, std::string& out, const std::function<void(std::string_view)>* sink) {
  out += "<?xml version=\"1.0\" ?>\n";
  auto end_tag = [&](XmlNode node) {
    out += "</";
    out += node.name().str();
    out += ">\n";
  };
  // Iterative walk: the depth of a report is chosen by its clients.
  struct Frame {
    XmlNode node;
    XmlNode next_child;
    size_t depth;
  };
  std::vector<Frame> stack;
  // Writes a childless element completely; one with children gets its start tag and a frame, and
  // its end tag follows when the frame is popped. Text beside children goes on a line of its own,
  // one level deeper.
  auto open = [&](XmlNode node, size_t depth) {
    append_indent(out, depth);
    append_start_tag(out, node);
    XmlNode first = node.first_child();
    std::string_view text = node.text();
    if (!first) {
      if (text.empty()) {
        out += "/>\n";
      } else {
        out += '>';
        append_xml_escaped(out, text, XmlEscape::ReportText);
        end_tag(node);
      }
      return;
    }
    out += ">\n";
    if (!text.empty()) {
      append_indent(out, depth + 1);
      append_xml_escaped(out, text, XmlEscape::ReportText);
      out += '\n';
    }
    stack.push_back({node, first, depth});
  };
  open(root, 0);
  while (!stack.empty()) {
    // The sink must use or copy the piece during the call, since the buffer is cleared right after
    // it.
    if (sink && out.size() >= kPieceSize) {
      (*sink)(out);
      out.clear();
    }
    Frame& top = stack.back();
    if (!top.next_child) {
      append_indent(out, top.depth);
      end_tag(top.node);
      stack.pop_back();
      continue;
    }
    XmlNode child = top.next_child;
    size_t depth = top.depth + 1;
    // Advance the frame before open(): that call may push onto the stack and move its frames,
    // leaving top dangling. For the same reason child and depth are copied out first.
    top.next_child = child.next_sibling();
    open(child, depth);
  }
  // This last piece is never empty, as it holds at least the root's end tag or the childless root
  // itself.
  if (sink) (*sink)(out);
}

}  // namespace

std::string print_report_xml(XmlNode root) {
  std::string out;
  print(root, out, nullptr);
  return out;
}

void write_report_xml(XmlNode root, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out.reserve(kPieceSize + 4096);
  print(root, out, &sink);
}

}  // namespace ostrel
