/*
 * Checks how a LogFile stores and prints its begin, size and path, and how it measures a slice of
 * a real file. The first tests fill the record by constructor or set_args and compare its XML. The
 * fixture then drives a handler section: start_logfile takes the file's length as begin, and
 * stop_logfile sets size to the length at that moment minus begin. The tests append to the file
 * between the two calls.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "infra_test_util.hpp"
#include "ostrel/handlers.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/testscript/test_script.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::xml_of;

TEST(LogFile, Xml) {
  // The defaults 0 and -1 are written even when no file was ever named.
  EXPECT_EQ(xml_of(LogFile()), kDecl + "<logfile begin=\"0\" size=\"-1\"/>\n");
  EXPECT_EQ(xml_of(LogFile(Name("info"))), kDecl + "<info begin=\"0\" size=\"-1\"/>\n");
  EXPECT_EQ(xml_of(LogFile(Mapping{{"tag", "info"}})), kDecl + "<info begin=\"0\" size=\"-1\"/>\n");

  LogFile made(Mapping{{"filepath", "/var/log/run/job.log"}, {"begin", 1200}, {"size", 340}, {"clienthost", "h"}});
  // Only the last part of the path is printed: /var/log/run/job.log gives job.log.
  EXPECT_EQ(xml_of(made), kDecl + "<logfile begin=\"1200\" size=\"340\">job.log</logfile>\n");
  EXPECT_FALSE(made.has("clienthost"));

  LogFile filled;
  filled.set_args({{"begin", "55"}, {"size", "10"}, {"filepath", "job.log"}, {"pid", "7"}});
  EXPECT_EQ(filled.begin(), Value("55"));  // text is kept as text
  EXPECT_EQ(xml_of(filled), kDecl + "<logfile begin=\"55\" size=\"10\">job.log</logfile>\n");
  EXPECT_FALSE(filled.has("pid"));

  filled.set_args({{"filepath", "/tmp/other.log"}});
  EXPECT_EQ(xml_of(filled), kDecl + "<logfile begin=\"55\" size=\"10\">other.log</logfile>\n");

  // A null begin stays as an attribute with the text None, while a null path leaves the element
  // without text.
  filled.set_args({{"begin", nullptr}, {"filepath", nullptr}});
  EXPECT_EQ(xml_of(filled), kDecl + "<logfile begin=\"None\" size=\"10\"/>\n");
}

TEST(LogFile, RefusalsStoreNothing) {
  struct Case {
    Mapping kwargs;
    std::string error;
  } cases[] = {
      {{{"begin", 1.5}, {"size", 3}, {"filepath", "x.log"}},
       "TypeMismatchError:TypeMismatchError([<class 'int'>, <class 'str'>], <class 'float'>, 'begin'): "
       "Expecting [<class 'int'>, <class 'str'>], Got <class 'float'>, for begin"},
      {{{"filepath", 3}, {"size", List{}}},  // size is checked before filepath
       "TypeMismatchError:TypeMismatchError([<class 'int'>, <class 'str'>], <class 'list'>, 'size'): "
       "Expecting [<class 'int'>, <class 'str'>], Got <class 'list'>, for size"},
      {{{"begin", 4}, {"filepath", 3}},
       "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'filepath'): "
       "Expecting <class 'str'>, Got <class 'int'>, for filepath"},
  };
  // Each mapping has one bad value that must be reported first. In the first case size 3 and x.log
  // are valid, yet the record keeps 2 and keep.log because begin is refused.
  for (const auto& c : cases) {
    LogFile lf(Mapping{{"begin", 1}, {"size", 2}, {"filepath", "a/keep.log"}});
    EXPECT_EQ(failure([&] { lf.set_args(c.kwargs); }), c.error);
    EXPECT_EQ(xml_of(lf), kDecl + "<logfile begin=\"1\" size=\"2\">keep.log</logfile>\n");
    // Building from the same mapping is refused with the same text as set_args.
    EXPECT_EQ(failure([&] { LogFile{c.kwargs}; }), c.error);
  }
}

TEST(LogFile, LoggingModeComesFromTheParent) {
  LogFile lf;
  // Without a parent the mode is SingleFile; with one, the parent's mode is asked for.
  EXPECT_EQ(lf.get_logging_mode(), LoggingMode::SingleFile);
  TestScript script("", LoggingMode::FilePerTestcase);
  lf.set_parent(&script);
  EXPECT_EQ(lf.get_logging_mode(), LoggingMode::FilePerTestcase);
}

// The slice of a real file, measured through a handler section, whose init info holds
// its LogFile.
class LogFileSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal. Every test gets a new directory, in which job.log does not exist yet.
    char dir_template[] = "/tmp/ostrel_logfile_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/job.log";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first. Where no file exists, the
    // failed removal is ignored.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is measured. Append mode also creates a missing file.
  void append(size_t bytes) { std::ofstream(path_, std::ios::app) << std::string(bytes, 'x'); }
  LogFile& slice() { return section_.initinfo().logfile(); }

  std::string dir_, path_;
  InfraHandlerSection section_{"setupHandler", "h"};
};

TEST_F(LogFileSlice, BeginAndSize) {
  append(100);
  section_.start_logfile(path_);
  EXPECT_EQ(section_.get_logfilepath(), path_);
  EXPECT_EQ(slice().begin(), Value(100));
  append(40);
  section_.stop_logfile();
  // The file now has 140 bytes, and 140 - 100 = 40.
  EXPECT_EQ(slice().size(), Value(40));
  EXPECT_EQ(xml_of(slice()), kDecl + "<logfile begin=\"100\" size=\"40\">job.log</logfile>\n");
}

TEST_F(LogFileSlice, BeginGivenAsTextOfDigits) {
  append(100);
  section_.start_logfile(path_);
  // Replaces the measured begin of 100. The blanks are ignored in the sum, 100 - 30 = 70, but stay
  // in the printed attribute.
  slice().set_args({{"begin", " 30 "}});
  section_.stop_logfile();
  EXPECT_EQ(slice().size(), Value(70));
  EXPECT_EQ(xml_of(slice()), kDecl + "<logfile begin=\" 30 \" size=\"70\">job.log</logfile>\n");
}

TEST_F(LogFileSlice, UnreadableFile) {
  section_.start_logfile(path_);  // not created yet
  EXPECT_EQ(slice().begin(), Value(0));
  // A length that cannot be read counts as 0 at the start but as -1 at the stop, so size is -1 - 0
  // = -1.
  section_.stop_logfile();
  EXPECT_EQ(slice().size(), Value(-1));

  append(100);
  section_.start_logfile(path_);
  std::remove(path_.c_str());
  section_.stop_logfile();
  EXPECT_EQ(slice().size(), Value(-101));  // -1 minus begin
}

TEST_F(LogFileSlice, NoPathKeepsTheEmptySlice) {
  // An empty path measures nothing at either call, so the defaults stay.
  section_.start_logfile("");
  section_.stop_logfile();
  EXPECT_EQ(section_.get_logfilepath(), "");
  EXPECT_EQ(xml_of(slice()), kDecl + "<logfile begin=\"0\" size=\"-1\"/>\n");
}

}  // namespace
}  // namespace ostrel
