#include "ostrel/core/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, which is fd itself unless another thread has just taken it.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) return;  // nothing better is at hand
    if (null != fd) close(null);
  }
}

}  // namespace ostrel
