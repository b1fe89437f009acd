// Helpers for the element tests: the report printer's text of one element, and fixed
// times so that XML can be compared byte for byte (test_util.hpp gives errors as text).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"
#include "test_util.hpp"

namespace ostrel::testing {

inline const std::string kDecl = "<?xml version=\"1.0\" ?>\n";

// What print_report_xml gives for the element alone (declaration included).
inline std::string xml_of(const OstrelNode& n) {
  XmlDoc doc;
  XmlNode holder = doc.make_node("holder");
  n.generate_dom(holder);
  return print_report_xml(holder.first_child());
}

// The names of the child elements of the one element that n writes.
inline std::vector<std::string> child_names(const OstrelNode& n) {
  XmlDoc doc;
  XmlNode holder = doc.make_node("holder");
  n.generate_dom(holder);
  std::vector<std::string> names;
  for (XmlNode c : holder.first_child().children()) names.push_back(c.name().str());
  return names;
}

// The element as the report printer writes it, without the XML declaration.
inline std::string body_of(const OstrelNode& n) { return xml_of(n).substr(kDecl.size()); }

// The element's printed lines without the declaration, indented by depth levels: for
// records inside ours whose layout belongs to their own classes.
inline std::string nested(const OstrelNode& n, int depth) {
  std::string text = xml_of(n).substr(kDecl.size());
  std::string out;
  std::string indent(depth * 2, ' ');
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    out += indent + text.substr(pos, end + 1 - pos);
    pos = end + 1;
  }
  return out;
}

inline const DateTime kStart = make_datetime({2020, 3, 4, 10, 0, 0, 250000});
inline const DateTime kStop = make_datetime({2020, 3, 4, 10, 0, 5, 999999});

// Checks the times that a constructor read (start first, run time their difference)
// and replaces them by kStart, kStop and five seconds.
inline void pin_times(OstrelNode& n) {
  const Value& start = n.get(field::starttime);
  const Value& stop = n.get(field::stoptime);
  ASSERT_TRUE(start.is_datetime());
  ASSERT_TRUE(stop.is_datetime());
  EXPECT_LE(start.as_datetime(), stop.as_datetime());
  EXPECT_EQ(n.get(field::runtime), Value(stop.as_datetime() - start.as_datetime()));
  n.set(field::starttime, kStart);
  n.set(field::stoptime, kStop);
  n.set(field::runtime, Duration{5'000'000});
}

// The lines that pin_times gives, at one level of indent.
inline const std::string kStartLine = "  <starttime>2020-03-04T10:00:00</starttime>\n";
inline const std::string kStopLines =
    "  <stoptime>2020-03-04T10:00:05</stoptime>\n"
    "  <runtime>0:00:05</runtime>\n";

}  // namespace ostrel::testing
