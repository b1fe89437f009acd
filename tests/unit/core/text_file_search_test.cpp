/*
 * Checks a streaming text search against a plain model: each content is written to a file and
 * searched at several chunk sizes, and the answer must equal that of one find over the content
 * read whole. The model turns "\r\n" and a lone "\r" into "\n" before it looks, so a search text
 * that itself holds "\r" is not found. The second test pins the errors for a missing path and for
 * a directory.
 */
#include "ostrel/core/text_file_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/core/error.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

// The answer of reading the file whole as text: line ends translated, then one find.
bool whole_read_contains(const std::string& content, const std::string& text) {
  std::string read;
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\r') {
      read += content[i];
      continue;
    }
    read += '\n';
    // The "\n" of a pair is skipped, so "abc\r\ndef" reads as "abc\ndef": "c\nd" is found there
    // and "c\r\nd" is not.
    if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
  }
  return read.find(text) != std::string::npos;
}

class TextFileSearchTest : public testing::TempDirTest {
 protected:
  std::string write(const std::string& content) {
    std::string path = (dir_ / "log").string();
    // Binary mode keeps the line ends as given, and the temporary stream closes with the
    // statement, so the bytes are in the file before a search opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

// Every chunk size gives the answer of the whole read, also for texts that straddle chunks
// and line ends split between them.
TEST_F(TextFileSearchTest, StreamingAnswersAsTheWholeReadDoes) {
  const std::string contents[] = {"", "a", "abc\r\ndef\rghi\n", "line one\nline two\r\n\r\nend\r", "xxxxabcabdxx"};
  const std::string texts[] = {"", "a", "c\nd", "f\ng", "c\r\nd", "\r", "two\n\nend\n", "abd", "end\n",
                               "ab", "none", "\n\n", "xxxxabcabdxx!"};
  for (const std::string& content : contents) {
    std::string path = write(content);
    for (const std::string& text : texts) {
      // A chunk of one byte splits each "\r\n" pair and each text longer than a byte.
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, TextFileSearch::kChunkSize}) {
        TextFileSearch search(path, chunk);
        EXPECT_EQ(search.contains(text), whole_read_contains(content, text))
            << "content " << ::testing::PrintToString(content) << " text " << ::testing::PrintToString(text)
            << " chunk " << chunk;
      }
    }
  }
}

TEST_F(TextFileSearchTest, AFileThatCannotBeReadIsAnOSError) {
  std::string missing = (dir_ / "missing.log").string();
  try {
    // The constructor itself must throw, since contains is not called here.
    TextFileSearch search(missing);
    FAIL() << "opened";
  } catch (const OSError& e) {
    EXPECT_EQ(e.message(), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  try {
    TextFileSearch search(dir_.string());
    FAIL() << "opened";
  } catch (const OSError& e) {
    EXPECT_EQ(e.message(), "[Errno 21] Is a directory: '" + dir_.string() + "'");
  }
}

}  // namespace
}  // namespace ostrel
