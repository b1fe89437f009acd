#include "ostrel/rpc/answer_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ostrel::rpc {

namespace {

// The most that one write hands the kernel.
constexpr size_t kMostWritten = size_t{1} << 30;
// The most that one read takes for a send: more than a socket takes at once from a slow peer's
// answer, little beside the budget.
constexpr size_t kReadBuffer = 256 * 1024;

// An unnamed file in dir: it is gone with its descriptor, however the process ends; O_EXCL: no
// name can ever be given to it.
int open_unnamed(const std::string& dir) { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600); }

uint64_t free_bytes(const struct statvfs& folder) { return uint64_t(folder.f_bavail) * folder.f_frsize; }

}  // namespace

std::string AnswerFile::unusable(const std::string& dir) {
  int fd = open_unnamed(dir);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

bool AnswerFile::held_in_memory(const std::string& dir) {
  struct statfs fs {};
  return statfs(dir.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

uint64_t AnswerFile::in_pages(uint64_t n) {
  static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

AnswerFile::~AnswerFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<AnswerFile::Region> AnswerFile::store(std::string_view bytes, std::string& why) {
  uint64_t taken = in_pages(bytes.size());
  if (bytes_ + taken > budget_) {
    why = fmt::format("answers there would pass the disk budget of {} bytes", budget_);
    return std::nullopt;
  }
  if (fd_ < 0) {
    fd_ = open_unnamed(dir_);
    if (fd_ < 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    end_ = 0;
  }
  struct statvfs folder {};
  if (fstatvfs(fd_, &folder) == 0 && free_bytes(folder) < taken) {
    why = fmt::format("it has {} bytes free", free_bytes(folder));
    close_if_empty();
    return std::nullopt;
  }
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, std::min(bytes.size() - done, kMostWritten), off_t(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "the file took nothing more";
      // What was written of it goes; where it cannot, the next region begins past it.
      if (ftruncate(fd_, off_t(end_)) != 0) end_ += in_pages(done);
      close_if_empty();
      return std::nullopt;
    }
    done += size_t(n);
  }
  Region region{end_, bytes.size()};
  end_ += taken;
  bytes_ += taken;
  ++regions_;
  return region;
}

std::string_view AnswerFile::read(Region region, uint64_t at) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  size_t wanted = size_t(std::min<uint64_t>(region.size - at, kReadBuffer));
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.get(), wanted, off_t(region.offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return {buffer_.get(), size_t(n)};
    if (n == 0) errno = ENODATA;  // the file was cut short behind the server's back
    return {};
  }
}

uint64_t AnswerFile::capacity() const {
  struct statvfs folder {};
  int got = fd_ >= 0 ? fstatvfs(fd_, &folder) : statvfs(dir_.c_str(), &folder);
  return got == 0 ? std::min(budget_, bytes_ + free_bytes(folder)) : budget_;
}

void AnswerFile::release(Region region) {
  uint64_t taken = in_pages(region.size);
  bytes_ -= taken;
  --regions_;
  if (regions_ == 0) return close_if_empty();
  // Its blocks go back to the file system; where holes cannot be made, they go with the file.
  fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(region.offset), off_t(taken));
}

void AnswerFile::close_if_empty() {
  if (regions_ > 0 || fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ostrel::rpc
