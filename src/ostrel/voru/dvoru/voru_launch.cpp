#include "ostrel/voru/dvoru/voru_launch.hpp"

namespace ostrel {

VoruLaunch::VoruLaunch() : OstrelNode("vorulaunch") {
  set("image", std::make_shared<Image>());
  for (const char* name : {"options", "timeout"}) set(name, "");
}

}  // namespace ostrel
