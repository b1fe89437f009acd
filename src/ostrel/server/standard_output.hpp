// What the serving process prints on its standard output: the banner and the client tree.
// A write that fails (a pipe whose reader has gone, a full disk) drops its text; the first
// such failure is logged once as a warning. Meant for the thread that serves.
#pragma once

#include <string_view>

namespace ostrel {

// Writes text and a line break in one write.
void print_line(std::string_view text);

}  // namespace ostrel
