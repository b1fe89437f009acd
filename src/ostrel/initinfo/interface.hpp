// The interface of an init information, written as "interface" with a "value" child.
// Owned by the init information that holds it.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Interface : public OstrelNode {
 public:
  // itf_name is stored unchanged unless it holds no value, which gives "".
  explicit Interface(const Value& itf_name = nullptr);
  // The same by name: the only named argument taken is "itf_name"; any other raises TypeError.
  explicit Interface(const Mapping& kwargs);
};

}  // namespace ostrel
