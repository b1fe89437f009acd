// A named user value attached to run information.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class UserField : public OstrelNode {
 public:
  UserField() : UserField(Mapping{}) {}
  // Named arguments: attrs (a mapping with name) and value.
  explicit UserField(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel
