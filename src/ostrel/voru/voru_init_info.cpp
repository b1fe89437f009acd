/*
 * The constructor gives each node its own Image and LogFile, with empty texts for the rest.
 */
#include "ostrel/voru/voru_init_info.hpp"

namespace ostrel {

VoruInitInfo::VoruInitInfo() : OstrelNode("initinfo") {
  set(field::image, std::make_shared<Image>());
  for (const char* name : {"appid", "options", "host", "path", "timeout"}) set(name, "");
  set(field::logfile, std::make_shared<LogFile>());
}

}  // namespace ostrel
