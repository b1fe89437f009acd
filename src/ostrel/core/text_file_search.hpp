// A substring search through a text file read as a stream: the answer is that of reading
// the file whole as text ("\r\n" and a lone "\r" read as "\n", as text files read), in
// memory bounded by the chunk size and the length of the text searched. One search per
// object; one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

class TextFileSearch {
 public:
  static constexpr size_t kChunkSize = 1 << 16;

  // Opens path for reading. Throws OSError when it cannot be opened or is a folder.
  explicit TextFileSearch(const std::string& path, size_t chunk_size = kChunkSize);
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
};

}  // namespace ostrel
