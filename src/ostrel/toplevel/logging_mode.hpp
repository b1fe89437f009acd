// How the elements of a test script share log files.
#pragma once

namespace ostrel {

enum class LoggingMode {
  SingleFile = 0,       // one log file, sliced by byte offsets
  FilePerTestcase = 1,  // a file of its own per testcase
};

}  // namespace ostrel
