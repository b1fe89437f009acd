// Prepares logging before a report server starts, in the process that will create it.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// Makes sure warnings and errors that reach the root logger are seen: gives the root a level
// (Warning) when it has none and attaches, unless attached already, the process's one handler
// that writes them to the standard error output. When logsdir is given, creates that directory
// with its missing parents; throws OSError when it cannot. Calling it again changes nothing.
void setup_logger(const std::optional<std::string>& logsdir = std::nullopt);

}  // namespace ostrel
