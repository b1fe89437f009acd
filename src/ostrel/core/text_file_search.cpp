/*
 * Looks for a text in a file without loading it whole. contains reads chunks with pread from
 * offset_, rewrites their line ends into a window and searches that, keeping a short tail between
 * rounds. offset_ is not rewound, which is why an object serves one search.
 */
#include "ostrel/core/text_file_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/regular_file.hpp"

namespace ostrel {

// A chunk size of 0 is raised to 1, because an empty read would look like the end of the file.
TextFileSearch::TextFileSearch(const std::string& path, size_t chunk_size)
    : path_(path), chunk_size_(std::max<size_t>(chunk_size, 1)), fd_(open_regular_file(path, O_RDONLY)) {
  if (fd_ < 0) throw os_error(errno, path_);
}

TextFileSearch::TextFileSearch(int fd, std::string path, size_t chunk_size)
    : path_(std::move(path)), chunk_size_(std::max<size_t>(chunk_size, 1)), fd_(fd) {}

TextFileSearch::~TextFileSearch() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextFileSearch::contains(std::string_view text) {
  if (text.empty()) return true;
  const std::boyer_moore_horspool_searcher searcher(text.begin(), text.end());
  std::vector<char> raw(chunk_size_);
  // What is searched: the last text.size() - 1 characters read before, then the new ones.
  std::string window;
  bool after_cr = false;  // the chunk before ended with "\r", already read as "\n"
  for (;;) {
    const ssize_t n = ::pread(fd_, raw.data(), raw.size(), offset_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno, path_);
    }
    if (n == 0) return false;
    offset_ += n;
    const char* p = raw.data();
    const char* end = p + n;
    if (after_cr && *p == '\n') ++p;
    after_cr = false;
    while (p < end) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
      if (!cr) {
        window.append(p, end);
        break;
      }
      window.append(p, cr);
      window += '\n';
      p = cr + 1;
      if (p == end) {
        // Whether a "\n" follows is known only after the next read, where it is skipped: the
        // chunks "a\r" and "\nb" give "a\nb".
        after_cr = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
    if (std::search(window.begin(), window.end(), searcher) != window.end()) return true;
    // Keeps what could begin a match across chunks: for "abc" that is two characters, too few to
    // hold a whole match.
    const size_t keep = std::min(window.size(), text.size() - 1);
    window.erase(0, window.size() - keep);
  }
}

}  // namespace ostrel
