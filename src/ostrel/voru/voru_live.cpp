/*
 * The constructor gives each live run its own Image and empty texts.
 */
#include "ostrel/voru/voru_live.hpp"

namespace ostrel {

VoruLive::VoruLive() : OstrelNode("vorulive") {
  set(field::image, std::make_shared<Image>());
  for (const char* name : {"appid", "options", "timeout", "device"}) set(name, "");
}

}  // namespace ostrel
