// The unlinked temporary file in which answers wait for their peers once those held in memory
// pass the answer budget. Each answer moved here takes a region of whole pages at the file's
// end, whose blocks are freed once the answer is done; the file is closed when no region is
// left. Its regions hold at most the disk budget, and never more than the folder has free.
// Serving thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::rpc {

class AnswerFile {
 public:
  struct Region {
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // Makes nothing yet: the file is made in dir when a region is first stored.
  AnswerFile(std::string dir, uint64_t budget) : dir_(std::move(dir)), budget_(budget) {}
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  // Writes bytes into a new region. Nullopt, with why set to what stood in the way, when they
  // would pass the budget or what the folder has free, or the file cannot be made or written;
  // nothing is kept of them then.
  std::optional<Region> store(std::string_view bytes, std::string& why);
  // Gives back a region that store() answered. What the kernel still sends of it from the
  // file's pages stays as it was: none of them is shared with another region, and a page let go
  // of whole keeps its bytes for the sockets that hold it.
  void release(Region region);
  // The file's descriptor while it holds a region, else -1.
  int fd() const { return fd_; }
  // The bytes that its regions hold, in whole pages.
  uint64_t bytes() const { return bytes_; }
  const std::string& dir() const { return dir_; }

 private:
  void close_if_empty();

  std::string dir_;
  uint64_t budget_;
  int fd_ = -1;
  uint64_t end_ = 0;  // where the next region begins
  uint64_t bytes_ = 0;
  size_t regions_ = 0;
};

}  // namespace ostrel::rpc
