// A global attribute of the job's Vantry result file, written as one "attribute"
// element (name as attribute, value as text). Owned by the suite's Vantry settings,
// whose export reads the attribute "name" and the field "value".
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class VantryAttribute : public OstrelNode {
 public:
  VantryAttribute() : VantryAttribute(Mapping{}) {}
  // Named arguments: attrs (only its "name" entry is taken) and value; others are ignored.
  explicit VantryAttribute(const Mapping& kwargs);
  // name and value, both optional texts; a failed check changes nothing.
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel
