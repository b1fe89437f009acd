// Process helpers of the report server: the host's node name and the way out of a serving
// process.
#pragma once

#include <string>

namespace ostrel {

// The host's network node name. Throws OSError when it cannot be read.
std::string node_name();

// Flushes the standard streams and ends the process at once with status, running no exit
// handlers: what a serving process does when it is done.
[[noreturn]] void exit_process(int status);

}  // namespace ostrel
