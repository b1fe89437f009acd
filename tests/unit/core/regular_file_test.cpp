#include "ostrel/core/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Tells whether anyone opened path since the last question (inotify's IN_OPEN).
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << std::strerror(errno);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch() { close(fd_); }

  bool opened() {
    char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

using RegularFileTest = testing::TempDirTest;

// Only a regular file is opened, with the flags asked for; a FIFO or a device is refused
// without being opened, so neither a reader nor a writer of it ever waits.
TEST_F(RegularFileTest, OpensOnlyARegularFileAndNothingElseSeesAnOpen) {
  const fs::path log = dir_ / "job.log", link = dir_ / "link", dangling = dir_ / "dangling", fifo = dir_ / "fifo";
  std::ofstream(log) << "kept\n";
  fs::create_symlink(log, link);
  fs::create_symlink(dir_ / "nothing", dangling);
  const fs::path to_null = dir_ / "to-null", to_folder = dir_ / "to-folder";
  fs::create_symlink("/dev/null", to_null);
  fs::create_symlink(dir_, to_folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  OpenWatch fifo_opens(fifo);
  struct Case {
    fs::path path;
    int flags;
    int error;
  };
  for (const Case& c : {
           Case{log, O_RDONLY, 0}, Case{link, O_RDONLY, 0}, Case{link, O_RDONLY | O_NOFOLLOW, ELOOP},
           Case{fifo, O_RDONLY, EINVAL}, Case{fifo, O_WRONLY, EINVAL}, Case{fifo, O_RDWR | O_CREAT, EINVAL},
           Case{"/dev/null", O_RDONLY, EINVAL}, Case{dir_, O_RDONLY, EISDIR},
           Case{dir_ / "missing", O_RDONLY, ENOENT},
           Case{dangling, O_RDWR | O_CREAT | O_NOFOLLOW, ELOOP},
           Case{to_null, O_RDONLY, EINVAL}, Case{to_folder, O_RDONLY, EISDIR},
           // Under O_NOFOLLOW a link is refused as a link, whatever it leads to.
           Case{to_null, O_RDONLY | O_NOFOLLOW, ELOOP},
           Case{to_folder, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, ELOOP},
           Case{dir_ / "no" / "folder", O_RDWR | O_CREAT, ENOENT},
       }) {
    errno = 0;
    const int fd = open_regular_file(c.path, c.flags, 0600);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error) << c.path << " " << c.flags;
    if (fd >= 0) {
      char bytes[16] = {};
      EXPECT_EQ(read(fd, bytes, sizeof bytes), 5);
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      close(fd);
    }
  }
  EXPECT_FALSE(fifo_opens.opened());
  close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // an open that the watch sees
  EXPECT_TRUE(fifo_opens.opened());
  EXPECT_FALSE(fs::exists(dir_ / "nothing"));  // a link is not followed to make a file
}

TEST_F(RegularFileTest, MakesAMissingFileAndKeepsTheAccessAskedFor) {
  const fs::path log = dir_ / "new.log";
  const mode_t mask = umask(022);
  int fd = open_regular_file(log, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
  umask(mask);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(write(fd, "one\n", 4), 4);
  close(fd);

  // Opened again, it is the same file, and O_APPEND still appends.
  fd = open_regular_file(log, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(pwrite(fd, "two\n", 4, 0), 4);
  EXPECT_EQ(write(fd, "x", 1), 1);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  close(fd);
  EXPECT_EQ(testing::read_file(log), "one\ntwo\nx");

  // Looking at a file needs no right to it, opening it does.
  fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(log, fs::perms::none);
  EXPECT_EQ(testing::as_nobody([&] {
              const int denied = open_regular_file(log, O_RDONLY);
              return std::string(denied < 0 ? std::strerror(errno) : "opened");
            }),
            std::strerror(EACCES));
}

}  // namespace
}  // namespace ostrel
