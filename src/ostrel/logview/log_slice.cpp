#include "ostrel/logview/log_slice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ostrel/core/error.hpp"
#include "ostrel/core/regular_file.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// At most what a piece leaves undecoded for the next: a CR, or a character cut short.
constexpr size_t kMaxKept = 3;

// Decodes bytes onto text as decode_log_text does, except that a tail which the bytes after
// them may change (a CR before a possible LF, a character cut short) is left undecoded
// unless last. Answers how many bytes were decoded.
size_t decode_piece(std::string_view bytes, bool last, std::string& text) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t plain = pos;
    while (plain < bytes.size() && bytes[plain] != '\r' && static_cast<unsigned char>(bytes[plain]) < 0x80) ++plain;
    text.append(bytes.data() + pos, plain - pos);
    pos = plain;
    if (pos == bytes.size()) break;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // How many bytes next_code_point looks at from this one.
    const size_t length = lead == '\r' ? 2 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (!last && pos + length > bytes.size()) break;
    if (lead == '\r') {
      text += '\n';
      pos += pos + 1 < bytes.size() && bytes[pos + 1] == '\n' ? 2 : 1;
    } else {
      const char32_t c = next_code_point(bytes, pos);
      append_utf8(text, c == kInvalidCodePoint ? kReplacement : c);
    }
  }
  return pos;
}

// Reads n bytes at offset into at, fewer only where the file ends. Throws OSError.
size_t read_at(int fd, char* at, size_t n, int64_t offset, const std::string& path) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, at + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw os_error(errno, path);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t digest_after(size_t digest, std::string_view bytes) {
  return digest ^ (std::hash<std::string_view>{}(bytes) + 0x9e3779b97f4a7c15 + (digest << 6) + (digest >> 2));
}

}  // namespace

LogSlice::LogSlice(const OstrelNode& section) : path_(section.get_logfilepath()) {
  const OstrelNode* logfile = section.get_logfile();
  const Mapping* attrs = logfile ? logfile->get_attrs() : nullptr;
  // A slice of no bytes is empty without opening its file, which a device or a FIFO may be
  // (a client without a log names /dev/null); a file that is gone or a folder still fails.
  if (slice_bound(attrs, "size", TextBound::Refused) == 0 && slice_bound(attrs, "begin", TextBound::Refused) >= 0) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw os_error(errno, path_);
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR, path_);
    return;
  }
  struct stat opened {};
  fd_ = open_regular_file(path_, O_RDONLY, 0, &opened);
  if (fd_ < 0) throw os_error(errno, path_);
  try {
    begin_ = required_slice_bound(attrs, "begin", TextBound::Refused);
    const int64_t size = required_slice_bound(attrs, "size", TextBound::Refused);
    if (begin_ < 0) throw ValueError("negative seek position " + std::to_string(begin_));
    const int64_t available = opened.st_size - begin_;
    size_ = available <= 0 || size == 0 ? 0 : size < 0 ? available : std::min(size, available);
  } catch (...) {
    close();
    throw;
  }
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
}

LogSlice::LogSlice(LogSlice&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      begin_(other.begin_),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_),
      first_read_(other.first_read_) {}

LogSlice::~LogSlice() { close(); }

void LogSlice::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogSlice::reopen() {
  close();
  fd_ = open_regular_file(path_, O_RDONLY);
  if (fd_ < 0) throw os_error(errno, path_);
}

void LogSlice::reopen_from(const LogSlice& other) {
  close();
  fd_ = fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw os_error(errno, path_);
}

int64_t LogSlice::read_text(SliceBuffers& buffers, const std::function<void(std::string_view)>& piece) {
  std::string& bytes = buffers.bytes;
  // Every read goes in the same chunks, so that the same bytes give the same digest.
  const auto chunk = static_cast<size_t>(std::min<int64_t>(size_, kSliceChunk));
  if (bytes.size() < kMaxKept + chunk) bytes.resize(kMaxKept + chunk);
  int64_t line_feeds = 0;
  size_t kept = 0;  // the bytes at the buffer's start that the last piece left undecoded
  auto decode = [&](size_t n, bool last) {
    buffers.text.clear();
    const size_t used = decode_piece({bytes.data(), n}, last, buffers.text);
    kept = n - used;
    std::memmove(bytes.data(), bytes.data() + used, kept);
    if (buffers.text.empty()) return;
    line_feeds += std::count(buffers.text.begin(), buffers.text.end(), '\n');
    piece(buffers.text);
  };
  Fingerprint read{0, 0};
  while (read.count < size_) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(chunk, size_ - read.count));
    const size_t got = read_at(fd_, bytes.data() + kept, wanted, begin_ + read.count, path_);
    if (got == 0) break;  // the file has shrunk
    read.digest = digest_after(read.digest, {bytes.data() + kept, got});
    read.count += static_cast<int64_t>(got);
    decode(kept + got, read.count == size_);
  }
  if (kept > 0) decode(kept, true);
  if (!first_read_) {
    first_read_ = read;
  } else if (read.count != first_read_->count || read.digest != first_read_->digest) {
    throw os_error(ESTALE, path_);
  }
  return line_feeds;
}

std::string LogSlice::read_whole_text() {
  SliceBuffers buffers;
  std::string text;
  read_text(buffers, [&text](std::string_view piece) { text += piece; });
  return text;
}

std::string read_log_slice(const OstrelNode& section) {
  LogSlice slice(section);
  return slice.read_whole_text();
}

std::string decode_log_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  decode_piece(bytes, true, text);
  return text;
}

}  // namespace ostrel
