// The one XML encoder and the report printer. Every writer of XML (report files and
// XML-RPC answers) escapes through append_xml_escaped, so a character that XML 1.0
// cannot carry is always written as U+FFFD.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ostrel/core/xml_tree.hpp"

namespace ostrel {

enum class XmlEscape {
  ReportText,  // & < > " as entities; CR LF and lone CR read back as LF
  ReportAttr,  // & < > " as entities; tab and CR read back as a blank
  Rpc,         // & < > as entities; CR as &#13; so that it survives the round trip
  Attr,        // & < > " as entities; tab, LF and CR as character references: reads back unchanged
};

bool is_xml_char(char32_t c);
void append_xml_escaped(std::string& out, std::string_view text, XmlEscape mode);

// The report text form: "<?xml version="1.0" ?>", two-blank indent (growing down to depth
// 64, then staying), attributes sorted by name, "<a/>" for empty elements, text-only
// elements on one line, one final line feed.
std::string print_report_xml(XmlNode root);
// The same text handed to sink in consecutive pieces, so that it is never held whole.
void write_report_xml(XmlNode root, const std::function<void(std::string_view)>& sink);

}  // namespace ostrel
