#include "ostrel/core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/exit_cleanup.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The permission bits of mode in octal.
std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode & 07777);
  return text;
}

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

// Root keeps the owner and the group of the file it replaces; another user keeps the group
// where it may, and drops the group's bits where it may not.
TEST_F(AtomicFileTest, ReplacedFilesKeepTheirOwnerAndGroupWhereTheProcessMay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files of other users";
  constexpr uid_t kNobody = 65534;
  const std::string folder = dir_ / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
  struct Case {
    const char* what;
    bool as_nobody;  // else as root
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* expected;  // uid gid mode
  };
  const Case cases[] = {
      {"root keeps a user's private page", false, kNobody, kNobody, 0600, "65534 65534 600"},
      {"root keeps a user's page of root's group", false, kNobody, 0, 0640, "65534 0 640"},
      {"a user keeps its own group", true, kNobody, kNobody, 0660, "65534 65534 660"},
      {"a user drops the bits of a group it is not in", true, kNobody, 0, 0664, "65534 65534 604"},
      {"a user replacing root's page of root's group", true, 0, 0, 0660, "65534 65534 600"},
      {"a user replacing root's page of its group", true, 0, kNobody, 0664, "65534 65534 664"},
  };
  const std::string path = folder + "/page.html";
  auto rewrite = [&]() -> std::string {
    write_file_atomically(path, "new");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_uid) + " " + std::to_string(st.st_gid) + " " + octal_mode(st.st_mode);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    write_file_atomically(path, "old");
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(c.as_nobody ? testing::as_nobody(rewrite) : rewrite(), c.expected);
    EXPECT_EQ(testing::read_file(path), "new");
  }
}

// The target changes between the check and the rename: only a regular file or a link still
// gives way, anything else stays as it is, and the temporary file goes.
TEST_F(AtomicFileTest, TargetChangedBeforeTheRenameIsReplacedOnlyWhenRegularOrALink) {
  const std::string other = dir_ / "other";
  write_file_atomically(other, "other");
  struct Case {
    const char* what;
    std::function<int(const char*)> make;
    const char* fault;  // "" when the new file replaces what stands there
  };
  std::vector<Case> cases = {
      {"fifo", [](const char* p) { return mkfifo(p, 0600); }, "[Errno 22] Invalid argument"},
      {"folder", [](const char* p) { return mkdir(p, 0700); }, "[Errno 21] Is a directory"},
      {"link", [&](const char* p) { return symlink(other.c_str(), p); }, ""},
      {"another file", [](const char* p) { return close(creat(p, 0600)); }, ""},
      {"nothing", [](const char*) { return 0; }, ""},
  };
  if (geteuid() == 0) {  // a copy of /dev/null, which only root may make
    cases.push_back({"device", [](const char* p) { return mknod(p, S_IFCHR | 0600, makedev(1, 3)); },
                     "[Errno 22] Invalid argument"});
  }
  const std::string path = dir_ / "page.html";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    write_file_atomically(path, "old");
    AtomicFile file(path);
    file.write("new");
    fs::remove(path);
    ASSERT_EQ(c.make(path.c_str()), 0);
    struct stat before {};
    lstat(path.c_str(), &before);
    const std::string fault = testing::failure([&] { file.commit(); });
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    if (*c.fault) {
      EXPECT_EQ(fault, std::string("OSError:") + c.fault + ": '" + path + "'");
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    } else {
      EXPECT_EQ(fault, "");
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(testing::read_file(path), "new");
    }
    EXPECT_EQ(testing::read_file(other), "other");
    EXPECT_EQ(entries(), 2u);  // no temporary file left behind
  }
}

// Every step happens in the folder that the write opened first: the folder's path turned
// into a link meanwhile leads neither the file nor its removal elsewhere.
TEST_F(AtomicFileTest, StaysInTheFolderThatItOpenedFirst) {
  const fs::path folder = dir_ / "pages", kept = dir_ / "kept", elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  auto swap_folder = [&] {
    fs::rename(folder, kept);
    fs::create_directory_symlink(elsewhere, folder);
  };
  fs::create_directory(folder);
  {
    AtomicFile file(folder / "page.html");
    file.write("new");
    swap_folder();
    file.commit();
  }
  EXPECT_EQ(testing::read_file(kept / "page.html"), "new");
  fs::remove(folder);
  fs::rename(kept, folder);
  {
    // A rename that fails (a name longer than a folder takes) removes the temporary file
    // where it was made.
    AtomicFile file(folder / std::string(300, 'n'));
    file.write("new");
    swap_folder();
    EXPECT_NE(testing::failure([&] { file.commit(); }).find("File name too long"), std::string::npos);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(elsewhere));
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
