#include "ostrel/core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ostrel/core/error.hpp"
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

TEST_F(AtomicFileTest, MissingFolderIsAnOSError) {
  EXPECT_THROW(write_file_atomically(dir_ / "no" / "report.xml", "x"), OSError);
}

}  // namespace
}  // namespace ostrel
