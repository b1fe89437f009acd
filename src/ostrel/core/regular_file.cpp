#include "ostrel/core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

namespace {

// The errno that refuses a file of mode: 0 for a regular file, ELOOP for a link (what
// O_NOFOLLOW answers), else not_regular_error.
int kind_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISLNK(mode) ? ELOOP : not_regular_error(mode);
}

}  // namespace

int open_regular_file(const std::string& path, int flags, mode_t mode, struct stat* opened) {
  // Looked at before the open, so that a file that is not regular is not opened at all (a
  // missing one O_CREAT may make); looked at again once open, in case another took its place.
  struct stat st {};
  if (fstatat(AT_FDCWD, path.c_str(), &st, flags & O_NOFOLLOW ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
    if (const int error = kind_error(st.st_mode)) {
      errno = error;
      return -1;
    }
  } else if (errno != ENOENT || !(flags & O_CREAT)) {
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  const int error = fstat(fd, &st) != 0 ? errno : kind_error(st.st_mode);
  if (error == 0) {
    if (opened) *opened = st;
    return fd;
  }
  ::close(fd);
  errno = error;
  return -1;
}

int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

}  // namespace ostrel
