// A named attribute of the Vantry result record.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class VantryAttribute : public OstrelNode {
 public:
  VantryAttribute() : VantryAttribute(Mapping{}) {}
  // Named arguments: attrs (a mapping with name) and value.
  explicit VantryAttribute(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel
