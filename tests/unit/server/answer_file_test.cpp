#include "ostrel/rpc/answer_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  // Nor does it reach the programs that the server starts.
  EXPECT_TRUE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);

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

TEST_F(AnswerFileTest, FreesTheBlocksOfARegionGivenBackWhileTheOthersKeepTheirBytes) {
  AnswerFile file(dir_, 64 << 20);
  std::string why, a(1 << 20, 'a'), b((2 << 20) + 5, 'b'), c(12345, 'c');
  std::optional<AnswerFile::Region> ra = file.store(a, why), rb = file.store(b, why), rc = file.store(c, why);
  ASSERT_TRUE(ra && rb && rc) << why;
  auto blocks = [&file] {
    struct stat st {};
    return fstat(file.fd(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
  };
  uint64_t before = blocks();
  file.release(*rb);
  EXPECT_LE(blocks(), before - (2 << 20));
  EXPECT_EQ(file.bytes(), AnswerFile::in_pages(a.size()) + AnswerFile::in_pages(c.size()));
  EXPECT_EQ(bytes_of(file, *ra), a);
  EXPECT_EQ(bytes_of(file, *rc), c);
}

TEST_F(AnswerFileTest, ReadsARegionFromWhereItsPeerIsAtMostABufferAtATime) {
  AnswerFile file(dir_, 64 << 20);
  std::string why, bytes;
  for (int i = 0; bytes.size() < (1 << 20) + 3; ++i) bytes += std::to_string(i) + ",";
  ASSERT_TRUE(file.store("first", why)) << why;
  std::optional<AnswerFile::Region> region = file.store(bytes, why);
  ASSERT_TRUE(region) << why;
  std::string read;
  while (read.size() < bytes.size()) {
    std::string_view part = file.read(*region, read.size());
    ASSERT_FALSE(part.empty()) << std::strerror(errno);
    EXPECT_LE(part.size(), 256u * 1024);
    read += part;
  }
  EXPECT_EQ(read, bytes);
  // A file cut short behind its back is an error, not an end.
  ASSERT_EQ(ftruncate(file.fd(), off_t(region->offset + 10)), 0);
  EXPECT_TRUE(file.read(*region, 10).empty());
  EXPECT_EQ(errno, ENODATA);
}

TEST_F(AnswerFileTest, TellsAFolderThatCannotHoldItAndOneHeldInMemory) {
  std::string plain = (dir_ / "plain").string();
  std::ofstream(plain) << "x";
  struct Case {
    std::string dir;
    std::string why;
  } cases[] = {{dir_.string(), ""},
               {plain, std::strerror(ENOTDIR)},
               {(dir_ / "missing").string(), std::strerror(ENOENT)},
               {"/proc", std::strerror(EOPNOTSUPP)}};
  for (const Case& c : cases) EXPECT_EQ(AnswerFile::unusable(c.dir), c.why) << c.dir;
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_TRUE(AnswerFile::held_in_memory("/dev/shm"));
  }
  EXPECT_FALSE(AnswerFile::held_in_memory("/proc"));
}

TEST_F(AnswerFileTest, CanHoldWhatItsBudgetOrTheFolderAllows) {
  struct statvfs folder {};
  ASSERT_EQ(statvfs(dir_.c_str(), &folder), 0);
  uint64_t free = uint64_t(folder.f_bavail) * folder.f_frsize;
  AnswerFile small(dir_, 8 * kPage), large(dir_, free * 4);
  EXPECT_EQ(small.capacity(), 8 * kPage);
  EXPECT_TRUE(small.fits(8 * kPage));
  EXPECT_FALSE(small.fits(8 * kPage + 1));
  std::string why;
  ASSERT_TRUE(small.store(std::string(3 * kPage, 's'), why)) << why;
  EXPECT_TRUE(small.fits(5 * kPage));
  EXPECT_FALSE(small.fits(5 * kPage + 1));
  // Within what it holds and what the folder has free, which other files change.
  EXPECT_LE(large.capacity(), free + (64 << 20));
  EXPECT_GE(large.capacity(), free - (64 << 20));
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
