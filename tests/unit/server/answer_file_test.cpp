/*
 * Exercises a store that keeps answers as page-aligned regions of unlinked files. Tests open an
 * AnswerFile on a scratch folder with a byte budget, call store to get a region (file, offset,
 * size), check the bytes through the region's descriptor or through read, and hand regions back
 * with release. Usage is counted in whole pages of the regions still held, whereas offsets in a
 * file move only forward, so the two can differ. A refused store returns an empty optional and
 * leaves its reason in the string passed in.
 */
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

// Asked of the system at run time, since page sizes differ between machines; expected offsets and
// sizes are multiples of it.
const uint64_t kPage = uint64_t(sysconf(_SC_PAGESIZE));

// The bytes of a region, read back through its file's descriptor.
std::string bytes_of(AnswerFile::Region region) {
  // A short or failed read returns a marker text, so a comparison fails plainly instead of
  // matching against the zero bytes the buffer was filled with.
  std::string bytes(region.size, '\0');
  ssize_t n = pread(region.file->fd, bytes.data(), bytes.size(), off_t(region.offset));
  return n == ssize_t(bytes.size()) ? bytes : "short read";
}

// The blocks that the file of a region takes, in bytes.
uint64_t blocks_of(AnswerFile::Region region) {
  // st_blocks counts units of 512 bytes whatever the block size of the filesystem. Unlike st_size,
  // it drops when a hole is made in the middle of a file.
  struct stat st {};
  return fstat(region.file->fd, &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

class AnswerFileTest : public TempDirTest {};

TEST_F(AnswerFileTest, KeepsRegionsOnPagesOfTheirOwnInOneUnlinkedFileUntilTheLastGoes) {
  AnswerFile file(dir_, 1 << 20);
  EXPECT_EQ(file.files(), 0u);
  // The second answer is one byte over three pages and so takes four. With the single page of the
  // first, that makes the five pages expected of bytes() below.
  std::string why, first = "HTTP/1.1 200 OK\r\n\r\n<answer/>", second(3 * kPage + 1, 'b');
  std::optional<AnswerFile::Region> a = file.store(first, why);
  std::optional<AnswerFile::Region> b = file.store(second, why);
  ASSERT_TRUE(a && b) << why;
  EXPECT_EQ(bytes_of(*a), first);
  EXPECT_EQ(bytes_of(*b), second);
  EXPECT_EQ(b->file, a->file);
  EXPECT_EQ(b->offset, kPage);
  EXPECT_EQ(file.bytes(), 5 * kPage);
  // It has no name, in the folder or anywhere, and can be given none.
  struct stat st {};
  ASSERT_EQ(fstat(a->file->fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  std::string name = (dir_ / "named").string();
  // With an empty path and AT_EMPTY_PATH, linkat would link the descriptor's own file, so success
  // would give the file a name.
  EXPECT_NE(linkat(a->file->fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH), 0);
  // Nor does it reach the programs that the server starts.
  EXPECT_TRUE(fcntl(a->file->fd, F_GETFD) & FD_CLOEXEC);

  file.release(*a);
  EXPECT_EQ(file.bytes(), 4 * kPage);
  EXPECT_EQ(bytes_of(*b), second);
  std::optional<AnswerFile::Region> c = file.store("third", why);
  ASSERT_TRUE(c) << why;
  // The page that a gave back at the start is not used again: c goes after b, at page 1 + 4 = 5.
  EXPECT_EQ(c->offset, 5 * kPage);
  file.release(*b);
  file.release(*c);
  EXPECT_EQ(file.files(), 0u);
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
  // All three regions share one file, so the blocks seen through ra include those of rb. Releasing
  // rb, 2 MiB and 5 bytes long, must lower the figure by at least 2 MiB.
  uint64_t before = blocks_of(*ra);
  file.release(*rb);
  EXPECT_LE(blocks_of(*ra), before - (2 << 20));
  EXPECT_EQ(file.bytes(), AnswerFile::in_pages(a.size()) + AnswerFile::in_pages(c.size()));
  EXPECT_EQ(bytes_of(*ra), a);
  EXPECT_EQ(bytes_of(*rc), c);
}

TEST_F(AnswerFileTest, BeginsANewFileOnceTheEndWouldPassTheBudgetAndClosesTheOldWithItsLastRegion) {
  // However long answers keep waiting, no file grows past the budget and a region.
  AnswerFile file(dir_, 8 * kPage);
  std::string why, a(4 * kPage, 'a'), b(4 * kPage, 'b'), c(4 * kPage, 'c');
  std::optional<AnswerFile::Region> ra = file.store(a, why), rb = file.store(b, why);
  ASSERT_TRUE(ra && rb) << why;
  // Releasing a leaves four of eight pages in use, so c is within the budget. Its end in the old
  // file would still be page 12, which is why it starts a new one.
  file.release(*ra);
  std::optional<AnswerFile::Region> rc = file.store(c, why);
  ASSERT_TRUE(rc) << why;
  EXPECT_NE(rc->file, rb->file);
  EXPECT_EQ(rc->offset, 0u);
  EXPECT_EQ(file.files(), 2u);
  file.release(*rb);
  EXPECT_EQ(file.files(), 1u);
  EXPECT_EQ(bytes_of(*rc), c);
  EXPECT_EQ(file.bytes(), 4 * kPage);
}

TEST_F(AnswerFileTest, ReadsARegionToItsEndAndNoFurther) {
  AnswerFile file(dir_, 64 << 20);
  std::string why, bytes;
  // Running numbers make the text differ from place to place, so a read from a wrong offset shows
  // up in the comparison.
  for (int i = 0; bytes.size() < (1 << 20) + 3; ++i) bytes += std::to_string(i) + ",";
  std::optional<AnswerFile::Region> first = file.store("first", why), region = file.store(bytes, why),
                                    last = file.store(std::string(kPage, 'z'), why);
  ASSERT_TRUE(first && region && last) << why;
  // A region between two others, read from where its peer is, in buffers that do not divide it.
  std::string read, buffer(100000, '\0');
  // The position passed to read counts from the start of the region, not of the file. The last
  // pass has less than a buffer left and must stop there, although the page of z bytes follows.
  while (read.size() < bytes.size()) {
    size_t n = file.read(*region, read.size(), buffer.data(), buffer.size());
    ASSERT_GT(n, 0u) << std::strerror(errno);
    read.append(buffer, 0, n);
  }
  EXPECT_EQ(read, bytes);
  // Two bytes remain, so two come back, however much room the buffer has.
  EXPECT_EQ(file.read(*region, bytes.size() - 2, buffer.data(), buffer.size()), 2u);
  // A file cut short behind its back is an error, not an end.
  ASSERT_EQ(ftruncate(region->file->fd, off_t(region->offset + 10)), 0);
  // The cut left ten bytes of the region, so reading from position 10 meets the end of the file
  // while the region still claims more. The zero comes with errno set, which tells it from a plain
  // end.
  EXPECT_EQ(file.read(*region, 10, buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(errno, ENODATA);
}

TEST_F(AnswerFileTest, TellsAFolderThatCannotHoldItAndOneHeldInMemory) {
  std::string plain = (dir_ / "plain").string();
  std::ofstream(plain) << "x";
  struct Case {
    std::string dir;
    // Empty for a folder that can be used, otherwise the system's text for the error.
    std::string why;
  } cases[] = {{dir_.string(), ""},
               {plain, std::strerror(ENOTDIR)},
               {(dir_ / "missing").string(), std::strerror(ENOENT)},
               {"/proc", std::strerror(EOPNOTSUPP)}};
  for (const Case& c : cases) EXPECT_EQ(AnswerFile::unusable(c.dir), c.why) << c.dir;
  // Not every system mounts this folder, so the check is skipped where it is absent.
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_TRUE(AnswerFile::held_in_memory("/dev/shm"));
  }
  EXPECT_FALSE(AnswerFile::held_in_memory("/proc"));
}

TEST_F(AnswerFileTest, CanHoldWhatItsBudgetOrTheFolderAllows) {
  struct statvfs folder {};
  ASSERT_EQ(statvfs(dir_.c_str(), &folder), 0);
  // statvfs gives f_bavail in units of f_frsize, so the product is bytes. A budget of four times
  // that makes the folder, not the budget, the limit for the large store.
  uint64_t free = uint64_t(folder.f_bavail) * folder.f_frsize;
  AnswerFile small(dir_, 8 * kPage), large(dir_, free * 4);
  EXPECT_EQ(small.capacity(), 8 * kPage);
  EXPECT_TRUE(small.fits(8 * kPage));
  EXPECT_FALSE(small.fits(8 * kPage + 1));
  std::string why;
  // Three of eight pages are now taken, which leaves room for exactly five.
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
  // One byte over a page takes two pages, the whole budget, so even a single further byte is
  // refused.
  EXPECT_TRUE(bounded.store(std::string(kPage + 1, 'x'), why)) << why;
  EXPECT_FALSE(bounded.store("y", why));
  EXPECT_EQ(why, "answers there would pass the disk budget of " + std::to_string(2 * kPage) + " bytes");
  EXPECT_EQ(bounded.bytes(), 2 * kPage);

  AnswerFile nowhere((dir_ / "missing").string(), 1 << 20);
  EXPECT_FALSE(nowhere.store("y", why));
  EXPECT_EQ(why, "No such file or directory");
  AnswerFile none("", 1 << 20);
  EXPECT_FALSE(none.store("y", why));
  EXPECT_EQ(why, "no folder can hold them");
  EXPECT_FALSE(none.fits(1));
  EXPECT_EQ(none.capacity(), 0u);

  // Past a file-size limit, a write fails part-way: what was written goes, and the region goes
  // to a new file, which has room for it from its start; one larger than the limit is refused.
  std::string dir = dir_.string();
  auto limited = [] {
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring the
    // signal turns it into a write error that the store can report.
    rlimit size{8 * kPage, RLIM_INFINITY};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
  };
  // Both settings hold for a whole process, hence the child. What it saw comes back as one string,
  // compared at the end.
  std::optional<std::string> seen = testing::in_child(limited, [&] {
    AnswerFile file(dir, 1 << 20);
    std::string why, seen;
    std::optional<AnswerFile::Region> kept = file.store(std::string(4 * kPage, 'k'), why);
    // After the four pages of the first region, six more would end at page 10, past the limit of
    // 8. From the start of a new file they fit.
    std::optional<AnswerFile::Region> next = file.store(std::string(6 * kPage, 'n'), why);
    if (!kept || !next) return "refused: " + why;
    seen = next->file != kept->file && next->offset == 0 ? "in a new file" : "in the same file";
    struct stat st {};
    fstat(kept->file->fd, &st);
    // Four pages here means that the part written before the failure was cut off again.
    seen += ", the first " + std::to_string(st.st_size) + " bytes long";
    // Nine pages exceed the limit even in an empty file. The refusal must leave the count at 4 + 6
    // = 10 pages in two files.
    bool refused = !file.store(std::string(9 * kPage, 'r'), why);
    return seen + (refused ? ", refused: " : ", kept: ") + why + ", bytes " + std::to_string(file.bytes()) +
           ", files " + std::to_string(file.files());
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "in a new file, the first " + std::to_string(4 * kPage) + " bytes long, refused: File too large, bytes " +
                       std::to_string(10 * kPage) + ", files 2");
}

}  // namespace
}  // namespace ostrel::rpc
