// A result value with its mode ("auto" or "override"), written as <result mode="...">.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Result : public OstrelNode {
 public:
  Result();
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel
