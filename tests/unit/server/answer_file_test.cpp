#include "ostrel/rpc/answer_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "test_util.hpp"

namespace ostrel::rpc {
namespace {

using testing::TempDirTest;

const uint64_t kPage = uint64_t(sysconf(_SC_PAGESIZE));

// The bytes of a region, read back through the file's descriptor.
std::string bytes_of(const AnswerFile& file, AnswerFile::Region region) {
  std::string bytes(region.size, '\0');
  ssize_t n = pread(file.fd(), bytes.data(), bytes.size(), off_t(region.offset));
  return n == ssize_t(bytes.size()) ? bytes : "short read";
}

class AnswerFileTest : public TempDirTest {};

TEST_F(AnswerFileTest, KeepsRegionsOnPagesOfTheirOwnInOneUnlinkedFileUntilTheLastGoes) {
  AnswerFile file(dir_, 1 << 20);
  EXPECT_EQ(file.fd(), -1);
  std::string why, first = "HTTP/1.1 200 OK\r\n\r\n<answer/>", second(3 * kPage + 1, 'b');
  std::optional<AnswerFile::Region> a = file.store(first, why);
  std::optional<AnswerFile::Region> b = file.store(second, why);
  ASSERT_TRUE(a && b) << why;
  EXPECT_EQ(bytes_of(file, *a), first);
  EXPECT_EQ(bytes_of(file, *b), second);
  EXPECT_EQ(b->offset, kPage);
  EXPECT_EQ(file.bytes(), 5 * kPage);
  // It has no name, in the folder or anywhere, and can be given none.
  struct stat st {};
  ASSERT_EQ(fstat(file.fd(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  std::string name = (dir_ / "named").string();
  EXPECT_NE(linkat(file.fd(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH), 0);

  file.release(*a);
  EXPECT_EQ(file.bytes(), 4 * kPage);
  EXPECT_EQ(bytes_of(file, *b), second);
  std::optional<AnswerFile::Region> c = file.store("third", why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(c->offset, 5 * kPage);
  file.release(*b);
  file.release(*c);
  EXPECT_EQ(file.fd(), -1);
  EXPECT_EQ(file.bytes(), 0u);
  // Made anew, from its start.
  std::optional<AnswerFile::Region> d = file.store("fourth", why);
  ASSERT_TRUE(d) << why;
  EXPECT_EQ(d->offset, 0u);
}

TEST_F(AnswerFileTest, RefusesWhatWouldPassItsBudgetAndKeepsNothingOfAWriteThatFails) {
  std::string why;
  AnswerFile bounded(dir_, 2 * kPage);
  EXPECT_TRUE(bounded.store(std::string(kPage + 1, 'x'), why)) << why;
  EXPECT_FALSE(bounded.store("y", why));
  EXPECT_EQ(why, "answers there would pass the disk budget of " + std::to_string(2 * kPage) + " bytes");
  EXPECT_EQ(bounded.bytes(), 2 * kPage);

  AnswerFile nowhere((dir_ / "missing").string(), 1 << 20);
  EXPECT_FALSE(nowhere.store("y", why));
  EXPECT_EQ(why, "No such file or directory");

  // A file size limit makes the write fail part-way: what was written goes, and so does the
  // file, which the next region makes anew.
  std::string dir = dir_.string();
  auto limited = [] {
    rlimit size{8 * kPage, RLIM_INFINITY};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
  };
  std::optional<std::string> seen = testing::in_child(limited, [&] {
    AnswerFile file(dir, 1 << 20);
    std::string why;
    std::optional<AnswerFile::Region> kept = file.store(std::string(4 * kPage, 'k'), why);
    bool refused = !file.store(std::string(6 * kPage, 'r'), why);
    struct stat st {};
    fstat(file.fd(), &st);
    std::string seen = why + (refused ? ", refused" : ", kept") + ", size " + std::to_string(st.st_size) +
                       ", bytes " + std::to_string(file.bytes());
    if (kept) file.release(*kept);
    std::optional<AnswerFile::Region> again = file.store(std::string(6 * kPage, 'a'), why);
    return seen + (again && again->offset == 0 ? ", made anew" : ", " + why);
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "File too large, refused, size " + std::to_string(4 * kPage) + ", bytes " +
                       std::to_string(4 * kPage) + ", made anew");
}

}  // namespace
}  // namespace ostrel::rpc
