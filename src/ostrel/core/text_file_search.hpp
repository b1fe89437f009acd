// A substring search through a text file read as a stream: the answer is that of reading
// the file whole as text ("\r\n" and a lone "\r" read as "\n", as text files read), in
// memory bounded by the chunk size and the length of the text searched. One search per
// object; one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

class TextFileSearch {
 public:
  static constexpr size_t kChunkSize = 1 << 16;

  // Opens path for reading without blocking. Throws OSError when it cannot be opened or is
  // not a regular file.
  explicit TextFileSearch(const std::string& path, size_t chunk_size = kChunkSize);
  // Searches the regular file open for reading at fd (a valid descriptor), from its start,
  // and closes fd with the object. The offset of fd is not used, so it may be shared with
  // writers. path names the file in errors.
  TextFileSearch(int fd, std::string path, size_t chunk_size = kChunkSize);
  TextFileSearch(const TextFileSearch&) = delete;
  TextFileSearch& operator=(const TextFileSearch&) = delete;
  // Closes the file.
  ~TextFileSearch();

  // Whether text occurs in the file (exact, case-sensitive); true for the empty text.
  // Throws OSError when a read fails.
  bool contains(std::string_view text);

 private:
  std::string path_;
  size_t chunk_size_;
  int fd_ = -1;
  off_t offset_ = 0;  // where the next read starts
};

}  // namespace ostrel
