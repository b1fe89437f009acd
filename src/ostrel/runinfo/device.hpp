// One command sent to a device: sub-command, device name, connection library, the
// text transmitted, the log file that received the output, optional crash, reload and
// traceback notes, and its times. Its holder assigns the fields directly.
#pragma once

#include "ostrel/log_file.hpp"

namespace ostrel {

class Device : public OstrelNode {
 public:
  // Both times read the clock now; receive is a new LogFile.
  Device();
  LogFile& receive() const { return *node<LogFile>(field::receive); }
};

}  // namespace ostrel
