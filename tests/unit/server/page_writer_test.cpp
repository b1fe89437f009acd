// The log page as it streams: log slices read in chunks, held or read again when their part
// goes out, and the page written into its file as it is made.
#include "ostrel/logview/page_writer.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ostrel/core/free_descriptors.hpp"
#include "ostrel/core/html_text.hpp"
#include "ostrel/logview/log_pages.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "server_fixture.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

using testing::ContextRequestTest;
using testing::failure;
using testing::in_child;
using testing::read_file;

namespace fs = std::filesystem;

// A log block as the page shows bytes read at once: its page text after the block's tag.
std::string block_of(std::string_view bytes) {
  const std::string text = decode_log_text(bytes);
  std::string block = "hidden=until-found>";
  if (!text.empty() && text.front() == '\n') block += '\n';  // the parser drops the first
  append_html_text(block, text, TabAndLineFeed::Keep);
  return block + "</pre>";
}

// Log bytes in which a CR LF, a lone CR, characters that the page escapes or replaces and
// characters cut short each lie across a chunk's edge, at every place where it can be split.
std::string split_at_every_edge() {
  const std::vector<std::string> pieces{"\r\n",         "\rx",          "\xf0\x9f\x98\x80", "\xc2\x85",
                                        "\xef\xbf\xbe", "\xe2\x82<", "\xf0\x9f\x98x"};
  std::string bytes = "\r\n";  // a text that begins with a line feed
  size_t edge = kSliceChunk;
  for (const std::string& piece : pieces) {
    for (size_t split = 1; split < piece.size(); ++split, edge += kSliceChunk) {
      while (bytes.size() < edge - split) bytes += bytes.size() % 64 == 63 ? '\n' : '&';
      bytes += piece;
    }
  }
  return bytes + "\xe2\x82";  // and one cut short by the slice's end
}

size_t occurrences(std::string_view text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Lines of n bytes in all.
std::string lines_of(size_t n, char c) {
  std::string bytes(n, c);
  for (size_t i = 63; i < n; i += 64) bytes[i] = '\n';
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Puts bytes at path in place of the file there, which stays as it is for whoever has it open.
void rename_over(const fs::path& path, const std::string& bytes) {
  const fs::path made = path.string() + ".new";
  write_file(made, bytes);
  fs::rename(made, path);
}

// The process's file limit lowered for a scope, so that spare descriptor numbers below it are
// free beside those taken when it is made.
class FileLimit {
 public:
  explicit FileLimit(size_t spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    std::vector<rlim_t> taken;
    DIR* listing = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(listing))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(listing))
        taken.push_back(std::stoul(entry->d_name));
    closedir(listing);
    std::sort(taken.begin(), taken.end());
    rlimit lowered = saved_;
    lowered.rlim_cur = spare;
    for (rlim_t fd : taken)
      if (fd < lowered.rlim_cur) ++lowered.rlim_cur;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Hides /proc from this process: a tmpfs over it, in a mount namespace of its own; false
// where no such namespace can be made.
bool hide_proc() {
  return unshare(CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER)) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

class PageWriterTest : public ContextRequestTest {
 protected:
  static Value passed() { return req({{"result", Mapping{{"value", "passed"}}}}); }

  // The log-file record of the last section of the last testcase.
  OstrelNode* current_section_log() {
    const auto& sections = script_->get("testcases").as_list().back().as_node()->get("sections").as_list();
    return sections.back().as_node()->get_logfile();
  }

  // A testcase whose sections' logs are the given bytes; the last stays running when asked.
  void testcase(const std::string& tcid, const std::vector<std::string>& logs, bool running = false) {
    server().start_testcase(req({{"tcid", tcid}, {"logfilepath", logfile_}}));
    for (size_t i = 0; i < logs.size(); ++i) {
      server().start_scriptsection(req({{"sectionid", "s" + std::to_string(i)}, {"logfilepath", logfile_}}));
      append_log(logs[i]);
      if (running && i + 1 == logs.size()) return;
      server().stop_scriptsection(passed());
    }
    server().stop_testcase(passed());
  }

  // Writes the suite's page into page with change made once, as its first log block goes out;
  // answers the failure that ended the page, "" for none.
  std::string page_changed_at_first_log(std::string& page, const std::function<void()>& change) {
    bool changed = false;
    const std::string error = failure([&] {
      generate_html(suite_, [&](std::string_view bytes) {
        page += bytes;
        if (changed || page.find("<pre") == std::string::npos) return;
        changed = true;
        change();
      });
    });
    EXPECT_TRUE(changed) << "no log block went out";
    return error;
  }
};

TEST_F(PageWriterTest, ChunkEdgesChangeNothingWhetherTheLogIsHeldOrReadAgain) {
  const std::string bytes = split_at_every_edge();
  // The first log fits in what a part holds; the second, after it, is read again.
  ASSERT_LT(bytes.size() + 4096, PageWriter::kHeldBytes);
  ASSERT_GT(2 * bytes.size(), PageWriter::kHeldBytes);
  testcase("T1", {bytes, bytes});
  const std::string page = generate_html(suite_);
  EXPECT_EQ(occurrences(page, block_of(bytes)), 2u);
  EXPECT_NE(page.find("--sections:2;--log:0px;--tall:2\""), std::string::npos);

  // The page's values read the slice the same way.
  const auto& sections = script_->get("testcases").as_list()[0].as_node()->get("sections").as_list();
  EXPECT_EQ(read_log_slice(*sections[1].as_node()), decode_log_text(bytes));
}

// What becomes of a log's file between its two reads, and where the log stands in its part.
enum class Change { Grown, RenamedOver, DeletedAndMadeAnew, RewrittenInPlace, Truncated };
enum class Layout { FirstOfItsFile, PastTheFilesKeptOpen, ManyOfOneFile };

class PageWriterRereadTest : public PageWriterTest, public ::testing::WithParamInterface<std::tuple<Layout, Change>> {};

// A log read again gives the bytes of its first read whatever became of its file between
// the reads, or fails the page: the first log read again of each file keeps it open, up to
// kFilesKeptOpen files; a log past them is opened again by its path.
TEST_P(PageWriterRereadTest, ALogReadAgainGivesTheBytesOfItsFirstReadOrFails) {
  const auto [layout, change] = GetParam();
  constexpr size_t kLog = 128 << 10;
  const fs::path target = dir_ / "target.log";
  const std::string first = lines_of(kLog, 't'), other = lines_of(kLog, 'Z');
  // A part held nearly whole, after which every log of kLog bytes is read again.
  testcase("T0", {lines_of(PageWriter::kHeldBytes - kLog / 2, 'h')});
  const size_t other_files = layout == Layout::PastTheFilesKeptOpen ? PageWriter::kFilesKeptOpen : 0;
  for (size_t i = 0; i < other_files; ++i) {
    logfile_ = (dir_ / ("f" + std::to_string(i) + ".log")).string();
    write_file(logfile_, "");
    testcase("F" + std::to_string(i), {lines_of(kLog, static_cast<char>('a' + i))});
  }
  logfile_ = target.string();
  write_file(target, "");
  const size_t target_logs = layout == Layout::ManyOfOneFile ? 2 * PageWriter::kFilesKeptOpen : 1;
  testcase("T1", {first});
  for (size_t i = 1; i < target_logs; ++i) {
    testcase("T" + std::to_string(i + 1), {""});
    // The same slice again: the whole file.
    OstrelNode& log = *current_section_log();
    log.attrs().set("begin", 0);
    log.attrs().set("size", static_cast<int64_t>(kLog));
  }

  std::string page;
  const std::string error = page_changed_at_first_log(page, [&] {
    switch (change) {
      case Change::Grown:
        std::ofstream(target, std::ios::app) << "grown\n";
        break;
      case Change::RenamedOver:
        write_file(dir_ / "new.log", other);
        fs::rename(dir_ / "new.log", target);
        break;
      case Change::DeletedAndMadeAnew:
        fs::remove(target);
        write_file(target, other);
        break;
      case Change::RewrittenInPlace:
        std::fstream(target, std::ios::in | std::ios::out | std::ios::binary) << other;
        break;
      case Change::Truncated:
        fs::resize_file(target, kLog / 2);
        break;
    }
  });
  const bool replaced = change == Change::RenamedOver || change == Change::DeletedAndMadeAnew;
  const bool whole = change == Change::Grown || (replaced && layout != Layout::PastTheFilesKeptOpen);
  EXPECT_EQ(error, whole ? "" : "OSError:[Errno 116] Stale file handle: " + quote(target.string()));
  if (whole) {
    EXPECT_EQ(occurrences(page, block_of(first)), target_logs);
    EXPECT_EQ(page.find("grown"), std::string::npos);
    EXPECT_EQ(page.find("ZZZ"), std::string::npos);
  }
}

std::string reread_case_name(const ::testing::TestParamInfo<std::tuple<Layout, Change>>& info) {
  static const char* const kLayouts[] = {"FirstOfItsFile", "PastTheFilesKeptOpen", "ManyOfOneFile"};
  static const char* const kChanges[] = {"Grown", "RenamedOver", "DeletedAndMadeAnew", "RewrittenInPlace",
                                         "Truncated"};
  return std::string(kLayouts[static_cast<int>(std::get<0>(info.param))]) + "_" +
         kChanges[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Changes, PageWriterRereadTest,
                         ::testing::Combine(::testing::Values(Layout::FirstOfItsFile, Layout::PastTheFilesKeptOpen,
                                                              Layout::ManyOfOneFile),
                                            ::testing::Values(Change::Grown, Change::RenamedOver,
                                                              Change::DeletedAndMadeAnew, Change::RewrittenInPlace,
                                                              Change::Truncated)),
                         reread_case_name);

// Near the file limit a part keeps open only the files that leave kDescriptorsSpared free,
// and reads the other logs again by their paths: the page never fails for the files that it
// holds, and a file renamed over between the reads fails it only past those kept open.
TEST_F(PageWriterTest, NearTheFileLimitAPartKeepsOpenOnlyWhatTheLimitSpares) {
  constexpr size_t kLog = 64 << 10;
  testcase("T0", {lines_of(PageWriter::kHeldBytes - kLog / 2, 'h')});
  std::vector<std::pair<fs::path, std::string>> files;  // each read again, with its bytes
  for (size_t i = 0; i < 40; ++i) {
    files.emplace_back(dir_ / ("f" + std::to_string(i) + ".log"), lines_of(kLog, static_cast<char>('a' + i % 26)));
    logfile_ = files.back().first.string();
    write_file(logfile_, "");
    testcase("F" + std::to_string(i), {files.back().second});
  }
  const std::string whole = generate_html(suite_);
  struct Case {
    size_t spare, kept_open;
  };
  constexpr size_t kSpared = PageWriter::kDescriptorsSpared, kMost = PageWriter::kFilesKeptOpen;
  for (const Case& c : {Case{2, 0}, Case{kSpared + 3, 3}, Case{kSpared + kMost + 20, kMost}}) {
    for (const auto& [path, bytes] : files) write_file(path, bytes);
    std::optional<size_t> free_seen;
    std::string page, page_error, error, replaced_page;
    {
      FileLimit limit(c.spare);
      free_seen = free_descriptors(c.spare + 1);
      page_error = failure([&] { page = generate_html(suite_); });
      error = page_changed_at_first_log(replaced_page, [&] {
        for (const auto& [path, bytes] : files) rename_over(path, std::string(bytes.size(), 'Z'));
      });
    }
    ASSERT_EQ(free_seen, c.spare);
    EXPECT_EQ(page_error, "") << c.spare;
    EXPECT_TRUE(page == whole) << c.spare;
    EXPECT_EQ(error, "OSError:[Errno 116] Stale file handle: " + quote(files[c.kept_open].first.string())) << c.spare;
  }
}

// Without /proc the free descriptors cannot be counted: the page keeps no log file open, is
// written all the same, and says so in the server's log once per page.
TEST_F(PageWriterTest, WithoutProcAPageKeepsNoLogFileOpenAndSaysSoOncePerPage) {
  constexpr size_t kLog = 64 << 10;
  testcase("T0", {lines_of(PageWriter::kHeldBytes - kLog / 2, 'h')});
  testcase("T1", {lines_of(kLog, 'a')});  // read again, its file kept open where it may be
  const std::string whole = generate_html(suite_);
  ASSERT_EQ(warnings(), std::vector<std::string>{});
  // A page, then one whose log file is replaced between the reads of its second log.
  const std::optional<std::string> seen = in_child(hide_proc, [&] {
    std::string told = generate_html(suite_) == whole ? "the page" : "another page", page;
    const std::string error = page_changed_at_first_log(page, [&] { rename_over(logfile_, lines_of(kLog, 'Z')); });
    for (const std::string& line : warnings()) told += "\n" + line;
    return told + "\n" + error;
  });
  if (!seen) GTEST_SKIP() << "no mount namespace without /proc can be made here";
  const std::string warning =
      "Cannot list /proc/self/fd (No such file or directory): this log page keeps no log file open, so a log file "
      "replaced while the page is written may fail it";
  EXPECT_EQ(*seen, "the page\n" + warning + "\n" + warning + "\nOSError:[Errno 116] Stale file handle: " +
                       quote(logfile_));
}

// With every descriptor taken, /proc/self/fd cannot be opened either: that counts as none
// free, not as no /proc, so a page begun then keeps no file open and warns of nothing.
TEST_F(PageWriterTest, WithNoDescriptorFreeAPageCountsNoneFreeAndWarnsOfNoMissingProc) {
  std::optional<size_t> free_seen;
  PageWriter([](std::string_view) {});  // UBSan checks a class's type once, with descriptors of its own
  {
    FileLimit limit(0);
    free_seen = free_descriptors(PageWriter::kFilesKeptOpen);
    PageWriter writer([](std::string_view) {});
  }
  EXPECT_EQ(free_seen, std::optional<size_t>(0));
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Each part keeps open files of its own: a file kept open in one part is kept open anew in
// the next.
TEST_F(PageWriterTest, EachPartKeepsOpenFilesOfItsOwn) {
  constexpr size_t kLog = 64 << 10;
  for (char part : {'a', 'b'}) {
    testcase(std::string("H") + part, {lines_of(PageWriter::kHeldBytes - kLog / 2, 'h')});
    testcase(std::string("R") + part, {lines_of(kLog, part)});  // read again, its file kept open
    for (int i = 2; i < 100; ++i) testcase(std::string("E") + part + std::to_string(i), {});
  }
  std::string page;
  EXPECT_EQ(failure([&] { page = generate_html(suite_); }), "");
  EXPECT_EQ(occurrences(page, "<div class=part "), 2u);
  for (char part : {'a', 'b'}) EXPECT_EQ(occurrences(page, block_of(lines_of(kLog, part))), 1u) << part;
}

// The logs read again of one file share the descriptor that keeps it open, so that the part
// keeps as many files open as it may however many logs each has: every one of them renamed
// over between the reads still shows the text first read.
TEST_F(PageWriterTest, LogsOfOneFileShareTheDescriptorThatKeepsItOpen) {
  constexpr size_t kLog = 16 << 10, kMost = PageWriter::kFilesKeptOpen;
  testcase("T0", {lines_of(PageWriter::kHeldBytes - kLog / 2, 'h')});
  std::vector<std::pair<fs::path, size_t>> files;  // with their sizes
  for (size_t i = 0; i < kMost; ++i) {
    files.emplace_back(dir_ / ("f" + std::to_string(i) + ".log"), 0);
    logfile_ = files.back().first.string();
    write_file(logfile_, "");
    for (size_t log = 0; log < (i == 0 ? 2 * kMost : 1); ++log) {
      testcase("F" + std::to_string(i) + "." + std::to_string(log), {lines_of(kLog, static_cast<char>('a' + i))});
      files.back().second += kLog;
    }
  }
  std::string page;
  const std::string error = page_changed_at_first_log(page, [&] {
    for (const auto& [path, size] : files) rename_over(path, lines_of(size, 'Z'));
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(occurrences(page, block_of(lines_of(kLog, 'a'))), 2 * kMost);
  EXPECT_EQ(page.find("ZZZ"), std::string::npos);
}

// What a part holds before it goes out is bounded, however many large logs it has.
TEST_F(PageWriterTest, APartHoldsAtMostItsBoundOfLogs) {
  for (int i = 0; i < 10; ++i) testcase("T" + std::to_string(i), {lines_of(300 << 10, 'x')});
  size_t largest = 0, bytes = 0;
  generate_html(suite_, [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    bytes += piece.size();
  });
  EXPECT_GT(bytes, 2 * PageWriter::kHeldBytes);
  EXPECT_LE(largest, PageWriter::kHeldBytes + PageWriter::kHeldBytes / 2);
}

// A log that shrinks while it is read shows what is left, the bytes carried over a chunk's
// edge included.
TEST_F(PageWriterTest, ALogThatShrinksMidReadShowsWhatIsLeft) {
  for (const std::string tail : {"\r", "\xe2\x82", "\xf0\x9f\x98"}) {
    const std::string bytes = lines_of(kSliceChunk - tail.size(), 'a') + tail + "\nmore\n";
    std::ofstream(logfile_, std::ios::binary | std::ios::trunc) << bytes;
    auto section = std::make_shared<ScriptSection>("setup");
    section->start_logfile(logfile_);
    section->get_logfile()->attrs().set("begin", 0);
    section->get_logfile()->attrs().set("size", -1);
    LogSlice slice(*section);
    SliceBuffers buffers;
    std::string text;
    slice.read_text(buffers, [&](std::string_view piece) {
      if (text.empty()) fs::resize_file(logfile_, kSliceChunk);
      text += piece;
    });
    EXPECT_EQ(text, decode_log_text(bytes.substr(0, kSliceChunk))) << repr(Value(tail));
  }
}

TEST_F(PageWriterTest, PageFileIsReplacedOnlyWhenWholeAndTheLogsFailFirst) {
  for (int i = 1; i <= 100; ++i) testcase("T" + std::to_string(i), {"line " + std::to_string(i) + "\n"});
  // The last entry is in a part of its own, which its broken slice ends after the first
  // part went to the file.
  server().start_testcase(req({{"tcid", "T101"}, {"logfilepath", logfile_}}));
  server().start_scriptsection(req({{"sectionid", "broken"}, {"logfilepath", ""}}));
  const fs::path pages = dir_ / "pages", page = pages / "page.html", nowhere = dir_ / "none" / "page.html";
  fs::create_directories(pages);
  std::ofstream(page) << "old";
  const std::string broken = "OSError:[Errno 2] No such file or directory: ''";
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : {Case{page, broken}, Case{nowhere, broken}}) {
    EXPECT_EQ(failure([&] { write_html(suite_, c.path.string()); }), c.error) << c.path;
  }
  EXPECT_EQ(read_file(page), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(pages), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "none"));

  current()->get_logfile()->set(field::filepath, logfile_);
  EXPECT_EQ(failure([&] { write_html(suite_, nowhere.string()); }),
            "OSError:[Errno 2] No such file or directory: " + quote(nowhere.string()));
  write_html(suite_, page.string());
  EXPECT_EQ(read_file(page), generate_html(suite_));
  EXPECT_EQ(std::distance(fs::directory_iterator(pages), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ostrel
