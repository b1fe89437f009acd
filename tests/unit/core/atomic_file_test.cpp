#include "ostrel/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "ostrel/core/error.hpp"
#include "ostrel/core/exit_cleanup.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::TempDirTest {
 protected:
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
};

TEST_F(AtomicFileTest, ReplacesWholeOnCommitOnly) {
  const std::string path = dir_ / "report.xml";
  write_file_atomically(path, "old");
  {
    AtomicFile file(path);
    file.write("new ");
    file.write(std::string(3 << 20, 'x'));  // past the buffer
    EXPECT_EQ(testing::read_file(path), "old");
    file.commit();
  }
  EXPECT_EQ(testing::read_file(path), "new " + std::string(3 << 20, 'x'));
  {
    AtomicFile dropped(path);
    dropped.write("lost");
  }
  EXPECT_EQ(testing::read_file(path).substr(0, 4), "new ");
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

// Root writes into read-only folders, so the write runs as "nobody" when the test is root.
TEST_F(AtomicFileTest, ReadOnlyFolderFailsAndKeepsTheFile) {
  const std::string path = dir_ / "report.xml";
  write_file_atomically(path, "old");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  auto attempt = [&]() -> std::string {
    try {
      write_file_atomically(path, "new");
      return "no error";
    } catch (const OSError& e) {
      return e.message();
    }
  };
  const std::string message = testing::as_nobody(attempt);
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  EXPECT_EQ(testing::read_file(path), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirModeAndGroup) {
  struct Case {
    const char* what;
    mode_t mask;
    std::optional<mode_t> existing;  // mode of a file already at the path
    mode_t expected;
  };
  const Case cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 077", 077, std::nullopt, 0600},
      {"new, umask 002", 002, std::nullopt, 0664},
      {"private page kept", 022, 0600, 0600},
      {"mode kept whatever the umask", 077, 0664, 0664},
  };
  const mode_t before = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "page.html";
    fs::remove(path);
    if (c.existing) {
      write_file_atomically(path, "old");
      ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
    }
    umask(c.mask);
    write_file_atomically(path, "new");
    umask(022);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(testing::read_file(path), "new");
  }
  if (geteuid() == 0) {  // only root may hand a file to any group
    const std::string path = dir_ / "page.html";
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), 65534), 0);
    write_file_atomically(path, "newer");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  umask(before);
  EXPECT_EQ(entries(), 1u);
}

// SIGTERM or SIGINT in the middle of a write: the temporary file goes, the old file stays,
// and the process still ends by the signal.
TEST_F(AtomicFileTest, TerminatingSignalRemovesTheTemporaryFile) {
  const std::string path = dir_ / "report.xml";
  write_file_atomically(path, "old");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGINT, SIG_DFL);
      exit_cleanup::install();
      AtomicFile file(path);
      file.write(std::string(3 << 20, 'x'));
      raise(sig);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(testing::read_file(path), "old");
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(AtomicFileTest, MissingFolderIsAnOSError) {
  EXPECT_THROW(write_file_atomically(dir_ / "no" / "report.xml", "x"), OSError);
}

}  // namespace
}  // namespace ostrel
