/*
 * Gives a device command record its starting values, so every field exists before the holder
 * assigns the real ones.
 */
#include "ostrel/runinfo/device.hpp"

#include "ostrel/core/datetime.hpp"

namespace ostrel {

Device::Device() : OstrelNode("device") {
  set(field::starttime, now_local());
  for (const char* name : {"subcmd", "name", "libref", "transmit"}) set(name, "");
  set(field::receive, std::make_shared<LogFile>());
  // Null, unlike "", marks a note as absent.
  for (const char* name : {"crash", "reload", "traceback"}) set(name, nullptr);
  set(field::stoptime, now_local());
  set(field::runtime, nullptr);
}

}  // namespace ostrel
