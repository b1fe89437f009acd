/*
 * Loops over write() until nothing is left, calling again when a signal cut a call off; an empty
 * view returns 0 without writing.
 */
#include "ostrel/core/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostrel {

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace ostrel
