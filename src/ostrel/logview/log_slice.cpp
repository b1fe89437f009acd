#include "ostrel/logview/log_slice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ostrel/core/error.hpp"
#include "ostrel/core/regular_file.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// An open regular file, closed on every way out.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(path), fd_(open_regular_file(path, O_RDONLY, 0, &opened_)) {
    if (fd_ < 0) throw os_error(errno, path_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() { ::close(fd_); }

  // The size when the file was opened.
  int64_t size() const { return opened_.st_size; }

  // Up to n bytes from offset; fewer where the file ends.
  std::string read_at(int64_t offset, int64_t n) const {
    std::string bytes(static_cast<size_t>(n), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t r = pread(fd_, bytes.data() + got, bytes.size() - got, offset + static_cast<int64_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw os_error(errno, path_);
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  std::string path_;
  struct stat opened_ {};
  int fd_;
};

}  // namespace

std::string read_log_slice(const OstrelNode& section) {
  const std::string path = section.get_logfilepath();
  const OstrelNode* logfile = section.get_logfile();
  const Mapping* attrs = logfile ? logfile->get_attrs() : nullptr;
  // A slice of no bytes is empty without opening its file, which a device or a FIFO may be
  // (a client without a log names /dev/null); a file that is gone or a folder still fails.
  if (slice_bound(attrs, "size", BoundText::Refused) == 0 && slice_bound(attrs, "begin", BoundText::Refused) >= 0) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno, path);
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR, path);
    return "";
  }
  ReadOnlyFile file(path);
  const int64_t begin = required_slice_bound(attrs, "begin", BoundText::Refused);
  const int64_t size = required_slice_bound(attrs, "size", BoundText::Refused);
  if (begin < 0) throw ValueError("negative seek position " + std::to_string(begin));
  const int64_t available = file.size() - begin;
  if (available <= 0 || size == 0) return "";
  return decode_log_text(file.read_at(begin, size < 0 ? available : std::min(size, available)));
}

std::string decode_log_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const char byte = bytes[pos];
    if (byte == '\r') {
      text += '\n';
      pos += pos + 1 < bytes.size() && bytes[pos + 1] == '\n' ? 2 : 1;
    } else if (static_cast<unsigned char>(byte) < 0x80) {
      text += byte;
      ++pos;
    } else {
      char32_t c = next_code_point(bytes, pos);
      append_utf8(text, c == kInvalid ? kReplacement : c);
    }
  }
  return text;
}

}  // namespace ostrel
