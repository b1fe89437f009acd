// The unlinked temporary files in which answers wait for their peers once those held in memory
// pass the answer budget. Each answer moved here takes a region of whole pages at the end of the
// file being filled, whose blocks are freed once the answer is done; a file is closed when no
// region is left in it. Once that file's end would pass the disk budget, or the file refuses to
// grow (a file-size limit), the next region begins a new file: however long answers keep
// waiting, no file grows without bound. Regions hold at most the disk budget together, and
// never more than the folder has free, where its file system tells what it has free.
//
// Answers go to their peers by copy (read into the connection's buffer, then a send from it),
// never by reference to the files' pages (sendfile): a socket may keep the pages it was given
// until the peer has read them, and freeing blocks changes such pages in place where the page
// cache holds the file in pages larger than a region's (huge pages, large folios). Copied, no
// byte queued for a peer refers to a file, so a region's blocks may go as soon as its last byte
// is sent. Serving thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::rpc {

class AnswerFile {
 public:
  // One of the files: its descriptor, where its next region begins, and how many it holds.
  struct File {
    int fd = -1;
    uint64_t end = 0;
    size_t regions = 0;
  };
  struct Region {
    File* file = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // Why dir cannot hold such a file (one is made there and dropped), or empty when it can.
  static std::string unusable(const std::string& dir);
  // True when dir lies on a file system held in memory (tmpfs, ramfs).
  static bool held_in_memory(const std::string& dir);
  // n rounded up to whole pages: what a region of n bytes takes.
  static uint64_t in_pages(uint64_t n);

  // Makes nothing yet: a file is made in dir when a region is first stored. An empty dir is
  // none: every store fails.
  AnswerFile(std::string dir, uint64_t budget) : dir_(std::move(dir)), budget_(budget) {}
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  // Writes bytes into a new region. Nullopt, with why set to what stood in the way, when they
  // would pass the budget or what the folder has free, or no file can be made or written;
  // nothing is kept of them then.
  std::optional<Region> store(std::string_view bytes, std::string& why);
  // Reads into `into` the next bytes of region from at (< its size), at most size bytes; answers
  // how many, or 0 with errno set when the file cannot be read.
  size_t read(Region region, uint64_t at, char* into, size_t size) const;
  // Gives back a region that store() answered; its blocks go back to the file system.
  void release(Region region);

  // True when a region of n bytes would fit now.
  bool fits(uint64_t n) const;
  // The most its regions could hold were every one of them released: the budget, or what the
  // folder would then have free where that is less (its files' blocks counted as free).
  uint64_t capacity() const;
  // The bytes that its regions hold, in whole pages.
  uint64_t bytes() const { return bytes_; }
  // The files open, each holding a region or being filled.
  size_t files() const { return files_.size(); }
  const std::string& dir() const { return dir_; }

 private:
  // What the folder has free; nullopt where its file system tells no figure (ramfs, a tmpfs
  // without a size) or cannot be asked.
  std::optional<uint64_t> free_bytes() const;
  // The file that a region of taken bytes goes to: the one being filled, or a new one once that
  // one's end would pass the budget; null, with why set, when none can be made.
  File* filling(uint64_t taken, std::string& why);
  // The file being filled takes no more regions; it is closed at once when it holds none.
  void retire();
  void close(File& file);

  std::string dir_;
  uint64_t budget_;
  std::list<File> files_;
  File* filling_ = nullptr;  // of files_, the one that new regions go to
  uint64_t bytes_ = 0;
};

}  // namespace ostrel::rpc
