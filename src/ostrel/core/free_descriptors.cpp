#include "ostrel/core/free_descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace ostrel {

std::optional<size_t> free_descriptors(size_t at_most) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  DIR* listing = opendir("/proc/self/fd");
  if (!listing) {
    if (errno == EMFILE || errno == ENFILE) return 0;
    return std::nullopt;
  }
  const int own = dirfd(listing);
  rlim_t taken = 0;  // below the limit: a descriptor at or past it takes no number that open() may give
  while (const dirent* entry = readdir(listing)) {
    rlim_t fd = 0;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, fd).ptr != end || fd == rlim_t(own)) continue;  // "." and ".."
    if (fd < files.rlim_cur) ++taken;
  }
  closedir(listing);
  return static_cast<size_t>(std::min<rlim_t>(at_most, files.rlim_cur - std::min(taken, files.rlim_cur)));
}

}  // namespace ostrel
