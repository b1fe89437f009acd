// The slice of a log file that belongs to one element: its path, and in its attributes
// the file's size when the element started ("begin") and the bytes written until it
// stopped ("size", -1 until measured).
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class LogFile : public OstrelNode {
 public:
  LogFile();
  explicit LogFile(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel
