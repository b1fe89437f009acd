#include "ostrel/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostrel/core/error.hpp"
#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/core/regular_file.hpp"
#include "ostrel/core/write_all.hpp"

namespace ostrel {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr const char* kTempName = ".partial.XXXXXX";

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // Only a regular file (or a link, which the rename replaces) gives way to the new one.
  struct stat target {};
  const bool exists = lstat(path_.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
    throw os_error(not_regular_error(target.st_mode), path_);
  }
  // A short name, so that any legal name of the target leaves room for it.
  const size_t slash = path_.rfind('/');
  std::string pattern = (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + kTempName;
  {
    exit_cleanup::Hold hold;
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw os_error(errno, path_);
    cleanup_slot_ = exit_cleanup::add_file(pattern.c_str());
  }
  temp_path_ = std::move(pattern);
  // mkostemp makes the file private: a replaced file keeps its permissions (and its group
  // where this process may set it), a new one is as readable as any file the process makes.
  if (exists && S_ISREG(target.st_mode)) {
    [[maybe_unused]] int ignored = fchown(fd_, static_cast<uid_t>(-1), target.st_gid);
    fchmod(fd_, target.st_mode & 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
  buffer_.reserve(kBufferSize);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) {
    close(fd_);
    discard();
  }
}

void AtomicFile::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kBufferSize) {
      // A large piece goes out as it is, without a copy into the buffer.
      if (const int err = write_all(fd_, bytes)) throw os_error(err, path_);
      return;
    }
  }
  buffer_.append(bytes);
}

void AtomicFile::flush() {
  if (const int err = write_all(fd_, buffer_)) throw os_error(err, path_);
  buffer_.clear();
}

void AtomicFile::commit() {
  flush();
  if (fsync(fd_) != 0) throw os_error(errno, path_);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    const int err = errno;
    discard();
    throw os_error(err, path_);
  }
  exit_cleanup::Hold hold;
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    discard();
    throw os_error(err, path_);
  }
  exit_cleanup::remove_file(cleanup_slot_);
}

void AtomicFile::discard() {
  exit_cleanup::Hold hold;
  unlink(temp_path_.c_str());
  exit_cleanup::remove_file(cleanup_slot_);
}

void write_file_atomically(const std::string& path, std::string_view text) {
  AtomicFile file(path);
  file.write(text);
  file.commit();
}

}  // namespace ostrel
