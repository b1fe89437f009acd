/*
 * Writes a line and its newline from one buffer straight to the descriptor, and turns a failed
 * write into a logged warning instead of an error for the caller.
 */
#include "ostrel/server/standard_output.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/core/write_all.hpp"

namespace ostrel {

void print_line(std::string_view text) {
  static bool warned = false;  // in the server log
  std::string line(text);
  line += '\n';
  const int error = write_all(STDOUT_FILENO, line);
  if (error != 0 && !warned) {
    // Without a handler the flag stays false, so a later failure warns again.
    warned = !get_logger("zolt.ostrel").handlers().empty();  // the banner comes before the log
    get_logger("zolt.ostrel.reportserver")
        .warning("Cannot write to the standard output: %s; what the server prints there is dropped",
                 std::strerror(error));
  }
}

}  // namespace ostrel
