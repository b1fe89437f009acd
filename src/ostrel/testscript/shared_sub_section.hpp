// A subsection of a common section.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class SharedSubSection : public OstrelNode {
 public:
  SharedSubSection();
};

}  // namespace ostrel
