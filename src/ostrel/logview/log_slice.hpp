// One section's slice of its log file, as the log view shows it. A LogSlice opens the file
// once and fixes the slice's bytes at that look, so that every read of it gives the same
// bytes however the file grows meanwhile, or fails: a read goes in chunks of kSliceChunk
// bytes at the slice's offset, keeps nothing but the caller's buffers and a digest of the
// bytes, and a later read whose bytes differ from the first's throws. Called by the page
// builder while it builds a page; one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The bytes of one read of a slice's file: every chunk starts this far past the last.
inline constexpr size_t kSliceChunk = 64 << 10;

// What reading a slice needs besides the slice; kept by the caller from one read to the
// next, so that their memory is made once.
struct SliceBuffers {
  std::string bytes, text;
};

class LogSlice {
 public:
  // Opens the slice of section's log file that its log-file record describes: "size" bytes
  // from "begin", or to the end of the file when "size" is negative; as much as the file
  // holds of it now. A slice of 0 bytes is empty without the file being opened, so a device
  // or a FIFO with nothing to read shows nothing. Throws OSError naming the path when the
  // file is missing or a folder, or when a slice to read cannot be opened or is not in a
  // regular file (a FIFO or a device is refused, never opened), KeyError for a missing
  // "begin" or "size", TypeError for one that is no integer, ValueError for a negative
  // "begin".
  explicit LogSlice(const OstrelNode& section);
  LogSlice(LogSlice&& other) noexcept;
  LogSlice(const LogSlice&) = delete;
  LogSlice& operator=(const LogSlice&) = delete;
  LogSlice& operator=(LogSlice&&) = delete;
  ~LogSlice();

  // The slice's bytes, as many as the file held of it when it was opened.
  int64_t size() const { return size_; }

  // Reads the slice from its start and hands its text to piece in pieces that are never
  // empty and each end at a whole character: together they are decode_log_text of the
  // slice's bytes (of fewer where the file has shrunk). Answers the text's line feeds.
  // Throws OSError when the file cannot be read, and ESTALE after the last piece when the
  // bytes are not those of the first read.
  int64_t read_text(SliceBuffers& buffers, const std::function<void(std::string_view)>& piece);
  // Reads the whole text as read_text does: a read after the first fails as stale where the
  // bytes are not those of the first.
  std::string read_whole_text();

  bool is_open() const { return fd_ >= 0; }
  // Whether other's file was the one this slice's file was when both were opened.
  bool same_file(const LogSlice& other) const { return device_ == other.device_ && inode_ == other.inode_; }
  // Closes the file until reopen() or reopen_from().
  void close();
  // Opens the file again by its path, for another read. Throws OSError when it cannot be
  // opened.
  void reopen();
  // Opens the file again through the open descriptor of other, a slice of the same file.
  // Throws OSError when the descriptor cannot be duplicated.
  void reopen_from(const LogSlice& other);

 private:
  std::string path_;
  int fd_ = -1;
  int64_t begin_ = 0;
  int64_t size_ = 0;
  dev_t device_ = 0;  // the file first opened
  ino_t inode_ = 0;
  // What a whole read gave: its byte count and their digest.
  struct Fingerprint {
    int64_t count;
    size_t digest;
  };
  std::optional<Fingerprint> first_read_;
};

// The whole text of section's slice: LogSlice(section).read_whole_text().
std::string read_log_slice(const OstrelNode& section);

// Log bytes as UTF-8 text: every invalid byte becomes U+FFFD, and "\r\n" and a lone "\r"
// become "\n".
std::string decode_log_text(std::string_view bytes);

}  // namespace ostrel
