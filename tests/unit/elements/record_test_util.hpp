// Helpers for the record tests: the report XML of one element and the fault-1 text
// of a failing call.
#pragma once

#include <functional>
#include <string>

#include "ostrel/core/xml_printer.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel::testing {

// The element as the report printer writes it, without the XML declaration.
inline std::string xml_of(const OstrelNode& node) {
  XmlDoc doc;
  XmlNode holder = doc.make_node("holder");
  node.generate_dom(holder);
  std::string text = print_report_xml(holder.first_child());
  const std::string decl = "<?xml version=\"1.0\" ?>\n";
  if (text.compare(0, decl.size(), decl) == 0) text.erase(0, decl.size());
  return text;
}

// "TypeName:text form" of what f raises, or "" when it returns.
inline std::string failure_of(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return fault_one_text(e);
  }
}

}  // namespace ostrel::testing
