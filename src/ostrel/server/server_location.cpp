// Where the developer programs find one another.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ostrel/core/error.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

constexpr const char* kScriptsDirVariable = "OSTREL_SCRIPTS_DIR";

std::string directory_of_this_program() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a longer path without an error and adds no terminator, so a count of 4096 may
  // mean a cut path and is refused as too long.
  if (n < 0 || n == static_cast<ssize_t>(sizeof path)) {
    throw OSError(std::string("cannot read /proc/self/exe: ") + std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  std::string program(path, static_cast<size_t>(n));
  // Keeps the slash: /opt/bin/tool gives /opt/bin/.
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace

std::string ReportServer::_serverlocation() {
  const char* setting = std::getenv(kScriptsDirVariable);
  // A variable set to the empty string counts as unset.
  std::string location = setting && *setting ? setting : directory_of_this_program();
  if (!location.ends_with('/')) location += '/';
  return location;
}

}  // namespace ostrel
