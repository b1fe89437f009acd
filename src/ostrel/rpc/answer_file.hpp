// The unlinked temporary file in which answers wait for their peers once those held in memory
// pass the answer budget. Each answer moved here takes a region of whole pages at the file's
// end, whose blocks are freed once the answer is done; the file is closed when no region is
// left. Its regions hold at most the disk budget, and never more than the folder has free.
//
// Answers go to their peers by copy (read(), then a send from its buffer), never by reference to
// the file's pages (sendfile): a socket may keep the pages it was given until the peer has read
// them, and freeing blocks changes such pages in place where the page cache holds the file in
// pages larger than a region's (huge pages, large folios). Copied, no byte queued for a peer
// refers to the file, so a region's blocks may go as soon as its last byte is sent.
// Serving thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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

  // Why dir cannot hold such a file (one is made there and dropped), or empty when it can.
  static std::string unusable(const std::string& dir);
  // True when dir lies on a file system held in memory (tmpfs, ramfs).
  static bool held_in_memory(const std::string& dir);
  // n rounded up to whole pages: what a region of n bytes takes.
  static uint64_t in_pages(uint64_t n);

  // Makes nothing yet: the file is made in dir when a region is first stored.
  AnswerFile(std::string dir, uint64_t budget) : dir_(std::move(dir)), budget_(budget) {}
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  // Writes bytes into a new region. Nullopt, with why set to what stood in the way, when they
  // would pass the budget or what the folder has free, or the file cannot be made or written;
  // nothing is kept of them then.
  std::optional<Region> store(std::string_view bytes, std::string& why);
  // The next bytes of region from at (< its size) in a buffer that the next read reuses, at most
  // those that one send takes; empty, with errno set, when the file cannot be read.
  std::string_view read(Region region, uint64_t at);
  // Gives back a region that store() answered; its blocks go back to the file system.
  void release(Region region);
  // True when a region of n bytes would fit now.
  bool fits(uint64_t n) const { return bytes_ + in_pages(n) <= capacity(); }
  // The most its regions could hold were every one of them released: the budget, or what the
  // folder would then have free where that is less.
  uint64_t capacity() const;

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
  std::unique_ptr<char[]> buffer_;  // of read(), made at its first call
};

}  // namespace ostrel::rpc
