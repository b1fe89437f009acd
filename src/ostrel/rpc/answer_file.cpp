#include "ostrel/rpc/answer_file.hpp"

#include <fcntl.h>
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

// n rounded up to whole pages.
uint64_t in_pages(uint64_t n) {
  static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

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
    // Without a name, it is gone with its descriptor, however the process ends; O_EXCL: no
    // name can ever be given to it.
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    end_ = 0;
  }
  struct statvfs folder {};
  if (fstatvfs(fd_, &folder) == 0 && uint64_t(folder.f_bavail) * folder.f_frsize < taken) {
    why = fmt::format("it has {} bytes free", uint64_t(folder.f_bavail) * folder.f_frsize);
    close_if_empty();
    return std::nullopt;
  }
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, std::min(bytes.size() - done, kMostWritten), off_t(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "the file took nothing more";
      // What was written of it goes.
      if (ftruncate(fd_, off_t(end_)) != 0) end_ += done;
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
