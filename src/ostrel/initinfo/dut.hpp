// The unit under test of an init information, written as "dut" with a "value" child.
// Owned by the init information that holds it.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class DUT : public OstrelNode {
 public:
  // value is stored when it counts as true, else "" (no value, false, zero, empty).
  explicit DUT(const Value& value = nullptr);
  // The same by name: the only named argument taken is "value"; any other raises TypeError.
  explicit DUT(const Mapping& kwargs);
};

}  // namespace ostrel
