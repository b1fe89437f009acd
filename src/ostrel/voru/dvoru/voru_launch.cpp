/*
 * The constructor gives each launch node its own Image and empty texts.
 */
#include "ostrel/voru/dvoru/voru_launch.hpp"

namespace ostrel {

VoruLaunch::VoruLaunch() : OstrelNode("vorulaunch") {
  set(field::image, std::make_shared<Image>());
  for (const char* name : {"options", "timeout"}) set(name, "");
}

}  // namespace ostrel
