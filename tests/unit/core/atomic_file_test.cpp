#include "ostrel/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ostrel/core/error.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic_file_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesWholeOnCommitOnly) {
  const std::string path = dir_ / "report.xml";
  write_file_atomically(path, "old");
  {
    AtomicFile file(path);
    file.write("new ");
    file.write(std::string(3 << 20, 'x'));  // past the buffer
    EXPECT_EQ(read(path), "old");
    file.commit();
  }
  EXPECT_EQ(read(path), "new " + std::string(3 << 20, 'x'));
  {
    AtomicFile dropped(path);
    dropped.write("lost");
  }
  EXPECT_EQ(read(path).substr(0, 4), "new ");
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
  std::string message;
  if (geteuid() != 0) {
    message = attempt();
  } else {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      const std::string m = setresuid(65534, 65534, 65534) == 0 ? attempt() : "setresuid failed";
      (void)!::write(fds[1], m.data(), m.size());
      _exit(0);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
  }
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnOSError) {
  EXPECT_THROW(write_file_atomically(dir_ / "no" / "report.xml", "x"), OSError);
}

}  // namespace
}  // namespace ostrel
