// The launch section of the distributed simulator: image, options and time-out.
// Plain fields that its holder assigns; it owns its Image.
#pragma once

#include "ostrel/run_items.hpp"

namespace ostrel {

class VoruLaunch : public OstrelNode {
 public:
  VoruLaunch();
  Image& image() const { return *node<Image>(field::image); }
};

}  // namespace ostrel
