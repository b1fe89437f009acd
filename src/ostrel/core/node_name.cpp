/*
 * Wraps gethostname, turning its failure into an OSError.
 */
#include "ostrel/core/node_name.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrel/core/error.hpp"

namespace ostrel {

// The zeroed last byte, withheld from gethostname, ends even a name cut at 255 bytes.
std::string node_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) throw OSError(std::string("gethostname: ") + std::strerror(errno));
  return name;
}

}  // namespace ostrel
