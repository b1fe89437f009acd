// The init information of a device simulated by Voru: image, application id, options,
// server host, start directory, time-out and the simulator server's log file. Plain
// fields that its holder assigns; it owns its Image and LogFile.
#pragma once

#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"

namespace ostrel {

class VoruInitInfo : public OstrelNode {
 public:
  VoruInitInfo();
  Image& image() const { return *node<Image>(field::image); }
  LogFile& logfile() const { return *node<LogFile>(field::logfile); }
};

}  // namespace ostrel
