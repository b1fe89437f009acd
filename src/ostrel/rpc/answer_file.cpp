#include "ostrel/rpc/answer_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace ostrel::rpc {

namespace {

// The most that one write hands the kernel.
constexpr size_t kMostWritten = size_t{1} << 30;

// An unnamed file in dir: it is gone with its descriptor, however the process ends; O_EXCL: no
// name can ever be given to it.
int open_unnamed(const std::string& dir) { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600); }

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
  for (File& f : files_) ::close(f.fd);
}

std::optional<uint64_t> AnswerFile::free_bytes() const {
  struct statvfs folder {};
  int got = files_.empty() ? statvfs(dir_.c_str(), &folder) : fstatvfs(files_.back().fd, &folder);
  if (got != 0 || folder.f_blocks == 0) return std::nullopt;
  return uint64_t(folder.f_bavail) * folder.f_frsize;
}

bool AnswerFile::fits(uint64_t n) const {
  uint64_t taken = in_pages(n);
  if (dir_.empty() || bytes_ + taken > budget_) return false;
  std::optional<uint64_t> free = free_bytes();
  return !free || taken <= *free;
}

uint64_t AnswerFile::capacity() const {
  if (dir_.empty()) return 0;
  std::optional<uint64_t> free = free_bytes();
  if (!free) return budget_;
  // Every region released, every file is closed: all their blocks are free then.
  uint64_t held = 0;
  for (const File& f : files_) {
    struct stat st {};
    if (fstat(f.fd, &st) == 0) held += uint64_t(st.st_blocks) * 512;
  }
  return std::min(budget_, held + *free);
}

AnswerFile::File* AnswerFile::filling(uint64_t taken, std::string& why) {
  if (filling_ && filling_->end > 0 && filling_->end + taken > budget_) retire();
  if (!filling_) {
    int fd = open_unnamed(dir_);
    if (fd < 0) {
      why = std::strerror(errno);
      return nullptr;
    }
    filling_ = &files_.emplace_back(File{fd});
  }
  return filling_;
}

void AnswerFile::retire() {
  File* f = std::exchange(filling_, nullptr);
  if (f && f->regions == 0) close(*f);
}

void AnswerFile::close(File& file) {
  if (filling_ == &file) filling_ = nullptr;
  ::close(file.fd);
  files_.remove_if([&file](const File& f) { return &f == &file; });
}

std::optional<AnswerFile::Region> AnswerFile::store(std::string_view bytes, std::string& why) {
  uint64_t taken = in_pages(bytes.size());
  if (dir_.empty()) {
    why = "no folder can hold them";
    return std::nullopt;
  }
  if (bytes_ + taken > budget_) {
    why = fmt::format("answers there would pass the disk budget of {} bytes", budget_);
    return std::nullopt;
  }
  if (std::optional<uint64_t> free = free_bytes(); free && *free < taken) {
    why = fmt::format("it has {} bytes free", *free);
    return std::nullopt;
  }
  // A file that may grow no more (a file-size limit, the file system's largest file) leaves the
  // region to a new one.
  for (bool fresh = false;; fresh = true) {
    File* f = filling(taken, why);
    if (!f) return std::nullopt;
    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && !error) {
      ssize_t n = ::pwrite(f->fd, bytes.data() + done, std::min(bytes.size() - done, kMostWritten),
                           off_t(f->end + done));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) done += size_t(n);
      error = n > 0 ? 0 : n < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
    }
    if (!error) {
      Region region{f, f->end, bytes.size()};
      f->end += taken;
      ++f->regions;
      bytes_ += taken;
      return region;
    }
    // What was written of it goes; where it cannot, the next region begins past it.
    if (ftruncate(f->fd, off_t(f->end)) != 0) f->end += in_pages(done);
    if (error == EFBIG && f->end > 0 && !fresh) {
      retire();
      continue;
    }
    why = std::strerror(error);
    if (f->regions == 0) close(*f);
    return std::nullopt;
  }
}

size_t AnswerFile::read(Region region, uint64_t at, char* into, size_t size) const {
  size_t wanted = size_t(std::min<uint64_t>(region.size - at, size));
  for (;;) {
    ssize_t n = ::pread(region.file->fd, into, wanted, off_t(region.offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return size_t(n);
    if (n == 0) errno = ENODATA;  // the file was cut short behind the server's back
    return 0;
  }
}

void AnswerFile::release(Region region) {
  uint64_t taken = in_pages(region.size);
  bytes_ -= taken;
  if (--region.file->regions == 0) return close(*region.file);
  // Its blocks go back to the file system; where holes cannot be made, they go with the file.
  fallocate(region.file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(region.offset), off_t(taken));
}

}  // namespace ostrel::rpc
