// A live run of a device simulated by Voru: image, application id, options, time-out
// and device. Plain fields that its holder assigns; it owns its Image.
#pragma once

#include "ostrel/run_items.hpp"

namespace ostrel {

class VoruLive : public OstrelNode {
 public:
  VoruLive();
  Image& image() const { return *node<Image>(field::image); }
};

}  // namespace ostrel
