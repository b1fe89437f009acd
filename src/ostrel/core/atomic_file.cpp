#include "ostrel/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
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
// A short name, so that any legal name of the target leaves room for it.
constexpr std::string_view kTempPrefix = ".partial.";
constexpr int kTempLetters = 6;
constexpr int kTempAttempts = 100;

// Looks at name in the folder without following a link: answers 0, with st filled when
// something stands there (else its st_mode is 0), or the errno that refuses anything but
// a regular file or a link.
int check_target(int dir_fd, const std::string& name, struct stat& st) {
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    st.st_mode = 0;  // nothing, or nothing to be seen: making the file will tell
    return 0;
  }
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : not_regular_error(st.st_mode);
}

// Makes a new private file of a random name in the folder, never opening one that stands
// there. Answers its descriptor, or -1 with errno set.
int make_temporary(int dir_fd, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    unsigned char random[kTempLetters];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = kTempPrefix;
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
  const size_t slash = path_.rfind('/');
  name_ = path_.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  dir_fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw os_error(errno, path_);
  try {
    open_temporary();
  } catch (...) {
    close(dir_fd_);
    throw;
  }
}

void AtomicFile::open_temporary() {
  if (name_.empty()) throw os_error(path_.empty() ? ENOENT : EISDIR, path_);
  struct stat target {};
  if (const int err = check_target(dir_fd_, name_, target)) throw os_error(err, path_);
  {
    exit_cleanup::Hold hold;
    fd_ = make_temporary(dir_fd_, temp_name_);
    if (fd_ < 0) throw os_error(errno, path_);
    cleanup_slot_ = exit_cleanup::add_file(dir_fd_, temp_name_.c_str());
  }
  // A replaced file keeps its permissions, and its owner and group as far as this process
  // may keep them (root, or the owner already); a new one is as readable as any file the
  // process makes. The group's bits are only kept with the group.
  mode_t mode;
  if (S_ISREG(target.st_mode)) {
    mode = target.st_mode & 0777;
    const uid_t owner = geteuid() == 0 ? target.st_uid : static_cast<uid_t>(-1);
    if (fchown(fd_, owner, target.st_gid) != 0) mode &= ~mode_t{070};
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) {
    close(fd_);
    discard();
  }
  close(dir_fd_);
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
  int err = close(fd) != 0 ? errno : 0;
  exit_cleanup::Hold hold;
  // What stands at the target may have changed since it was checked.
  struct stat target {};
  if (err == 0) err = check_target(dir_fd_, name_, target);
  if (err == 0 && renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    throw os_error(err, path_);
  }
  exit_cleanup::remove_file(cleanup_slot_);
}

void AtomicFile::discard() {
  exit_cleanup::Hold hold;
  unlinkat(dir_fd_, temp_name_.c_str(), 0);
  exit_cleanup::remove_file(cleanup_slot_);
}

void write_file_atomically(const std::string& path, std::string_view text) {
  AtomicFile file(path);
  file.write(text);
  file.commit();
}

}  // namespace ostrel
