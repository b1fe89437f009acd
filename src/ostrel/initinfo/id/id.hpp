// The identifier record of a testcase, subtest or shared subsection; the id itself is
// the attribute "name".
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Id : public OstrelNode {
 public:
  Id();
  void set_args(const Mapping& kwargs);
  // The attribute "name" as text ("" when it holds none).
  std::string name() const;
  void set_name(const Value& id) { attrs().set("name", id); }
};

}  // namespace ostrel
