// The log page as it streams: log slices read in chunks, held or read again when their part
// goes out, and the page written into its file as it is made.
#include "ostrel/logview/page_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/core/html_text.hpp"
#include "ostrel/logview/log_pages.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "server_fixture.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

using testing::ContextRequestTest;
using testing::failure;
using testing::read_file;

namespace fs = std::filesystem;

// A log block as the page shows bytes read at once: its height, then its page text.
std::string block_of(std::string_view bytes) {
  const std::string text = decode_log_text(bytes);
  std::string block = "style=\"height: " + std::to_string(log_height(std::count(text.begin(), text.end(), '\n'))) + "px\">";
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

class PageWriterTest : public ContextRequestTest {
 protected:
  static Value passed() { return req({{"result", Mapping{{"value", "passed"}}}}); }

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

TEST_F(PageWriterTest, ALogReadAgainGivesTheBytesOfItsFirstRead) {
  // Held logs in the part of a running log too long to hold, which reads to the end of its
  // file: the file changes once the log's block has gone out, before its text.
  const std::string lines(PageWriter::kHeldBytes, '\n');
  testcase("T1", {"before\n"});
  testcase("T2", {"held\n", lines}, true);
  struct Case {
    const char* change;
    std::function<void()> make;
    std::string error;
  };
  const std::string other = (dir_ / "other.log").string();
  for (const Case& c : std::vector<Case>{
           {"grown", [&] { append_log("grown\n"); }, ""},
           {"replaced",
            [&] {
              fs::copy_file(logfile_, other);
              fs::rename(other, logfile_);
            },
            "OSError:[Errno 116] Stale file handle: " + quote(logfile_)},
       }) {
    std::string page;
    bool changed = false;
    const std::string error = failure([&] {
      generate_html(suite_, [&](std::string_view bytes) {
        page += bytes;
        if (!changed && page.find("<pre") != std::string::npos && page.find("held\n") != std::string::npos) {
          changed = true;
          c.make();
        }
      });
    });
    EXPECT_TRUE(changed) << c.change;
    EXPECT_EQ(error, c.error) << c.change;
    if (c.error.empty()) {
      EXPECT_NE(page.find(block_of(lines) + "</div>\n</div></div>\n</div>\n</section>\n"), std::string::npos);
      EXPECT_EQ(page.find("grown"), std::string::npos);
    }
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
