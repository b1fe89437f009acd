/*
 * Checks how a suite's tree and its log files become an HTML page: page_info gathers the values, a
 * log slice reads the bytes that belong to a section, and generate_html renders both through a
 * template. Some tests report a job through server requests and append to the shared log between a
 * start and its stop, so that the slices are measured as in a real run. Others build suites or
 * sections directly and set counters, times or slice bounds by hand to reach edge cases. Failures
 * are compared as "Type:message" text, where an empty text means that nothing was thrown.
 */
#include "ostrel/logview/log_pages.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "ostrel/core/datetime.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "ostrel/logview/page_template.hpp"
#include "server_fixture.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

using testing::ContextRequestTest;
using testing::failure;

// Both helpers dereference what find returns, so the key must be present. Members that may be
// absent, such as a test's metadata, are looked up with find or contains instead. The reference
// points into the mapping and lasts no longer than it does.
const Mapping& member_map(const Mapping& m, const char* key) { return m.find(key)->as_map(); }
const List& member_list(const Mapping& m, const char* key) { return m.find(key)->as_list(); }

// The page values in a line per script, test entry and section: what a reader sees.
std::string outline(const Mapping& info) {
  std::string out;
  for (const Value& s : member_list(info, "testscripts")) {
    const Mapping& script = s.as_map();
    // repr keeps the quotes of a text, so '' in an expected outline is an empty text and cannot be
    // taken for nil or a number.
    out += "script " + repr(*script.find("name")) + " id=" + repr(*script.find("id")) + "\n";
    for (const Value& t : member_list(script, "testcases")) {
      const Mapping& test = t.as_map();
      out += "  " + repr(*test.find("display_name")) + " id=" + repr(*test.find("id")) +
             " result=" + repr(*test.find("result"));
      // Common sections have no metadata, so their lines end after the result; a testcase whose
      // versions are all left out would still show an empty mapping.
      if (const Value* metadata = test.find("metadata")) out += " metadata=" + repr(*metadata);
      out += "\n";
      for (const Value& sec : member_list(test, "sections")) {
        const Mapping& section = sec.as_map();
        const Mapping& logs = member_map(section, "logs");
        // The name comes from the section's own node, held under "data", while the result and the
        // log are values prepared for the page.
        out += "    " + repr(section.find("data")->as_node()->get("name")) + " " + repr(*section.find("result")) + " " +
               repr(*logs.find("height")) + " " + repr(*logs.find("data")) + "\n";
      }
    }
  }
  return out;
}

// A job reported through the server's own requests, its log written between them.
class LogPagesTest : public ContextRequestTest {
 protected:
  Value log() const { return Value(logfile_); }
  static Value result(const char* word) { return Mapping{{"value", word}}; }

  // The whole job of the first test: common setup with a subsection, two testcases, a
  // common verify (not shown) and a common cleanup.
  void report_job() {
    // The script's page id is its taskid, not its name.
    script_->initinfo().set("taskid", "task-7");
    script_->initinfo().script().set("name", "login.py");
    ReportServer& s = server();
    s.start_commonsetup(req({{"logfilepath", log()}}));
    s.start_sharedsubsection(req({{"name", "connect"}, {"logfilepath", log()}}));
    // The CR LF and the lone CR each become one line feed in the slice, which reads
    // "connecting\nup\n".
    append_log("connecting\r\nup\r");
    s.stop_sharedsubsection(req({{"result", result("passed")}}));
    s.stop_commonsetup(req({{"result", result("passed")}}));

    // The four versions take different paths: "1.2" and "t9" are shown, "none" is left out and the
    // empty one is kept as ''. The page values hold tstversion under the key tstwversion.
    s.start_testcase(req({{"tcid", "T1"},
                          {"name", "Login"},
                          {"logfilepath", log()},
                          {"swversion", "1.2"},
                          {"hwversion", "none"},
                          {"fwversion", ""},
                          {"tstversion", "t9"}}));
    s.start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", log()}}));
    // The markup is there for the page test, which expects it escaped; page_info still gives it
    // raw.
    append_log("a\nb\n<b>bold</b>\n");
    // The upper-case word is reported as 'failed', in lower case.
    s.stop_scriptsection(req({{"result", result("FAILED")}}));
    s.start_scriptsection(req({{"sectionid", "test"}, {"logfilepath", log()}}));
    // Stopped without a result and with nothing written: the section still gets an entry, with ''
    // for both its result and its log.
    s.stop_scriptsection(req());
    s.stop_testcase(req({{"result", result("failed")}}));

    // A testcase with no sections, result or versions: the entry stays, and its four versions
    // appear as ''.
    s.start_testcase(req({{"tcid", "T2"}, {"logfilepath", log()}}));
    s.stop_testcase(req());

    s.start_commonverify(req({{"logfilepath", log()}}));
    s.stop_commonverify(req({{"result", result("passed")}}));
    s.start_commoncleanup(req({{"logfilepath", log()}}));
    s.start_sharedsubsection(req({{"name", "disconnect"}, {"logfilepath", log()}}));
    append_log("bye");
    // Left running: its slice reads to the end of the file.
    append_log(" and more");
  }
};

TEST_F(LogPagesTest, PageShowsEveryScriptEntryAndSectionWithItsResultAndLogSlice) {
  report_job();
  Mapping info = page_info(suite_);
  // The expected heights equal 28 plus 14 for each line feed in the text: no line feed gives 28,
  // two give 56 and three give 70.
  EXPECT_EQ(outline(info),
            "script 'login.py' id='task-7'\n"
            "  'commonSetup' id='commonSetup' result='passed'\n"
            "    'connect' 'passed' 56 'connecting\\nup\\n'\n"
            "  'T1: Login' id='T1' result='failed' metadata={'swversion': '1.2', 'fwversion': '', "
            "'tstwversion': 't9'}\n"
            "    'setup' 'failed' 70 'a\\nb\\n<b>bold</b>\\n'\n"
            "    'test' '' 28 ''\n"
            "  'T2' id='T2' result='' metadata={'swversion': '', 'hwversion': '', 'fwversion': '', "
            "'tstwversion': ''}\n"
            "  'commonCleanup' id='commonCleanup' result=''\n"
            "    'disconnect' '' 28 'bye and more'\n");

  // The entries follow the outline: 0 is the common setup, 1 and 2 are T1 and T2, and 3 is the
  // common cleanup, which was not stopped and so has no run time.
  const Mapping& script = member_list(info, "testscripts")[0].as_map();
  const List& tests = member_list(script, "testcases");
  EXPECT_TRUE(script.find("initinfo")->is_node());
  EXPECT_TRUE(tests[0].as_map().find("initinfo")->is_nil());  // a common section has none
  EXPECT_TRUE(tests[1].as_map().find("initinfo")->is_node());
  EXPECT_TRUE(tests[1].as_map().find("runtime")->is_duration());
  EXPECT_TRUE(tests[3].as_map().find("runtime")->is_nil());  // still running
  // The suite itself goes along as "context", through which a template can reach values that
  // page_info does not prepare, such as context.initinfo.name.
  EXPECT_EQ(info.find("context")->as_node(), suite_);
}

TEST_F(LogPagesTest, VersionMappingLeavesOutNothingAndNoneOnly) {
  struct Case {
    Value value;
    bool shown;
  };
  // The comparison is exact: nil, "none" and "None" are left out, but "NONE" and the empty text
  // are kept.
  for (const Case& c : {Case{nullptr, false}, Case{"none", false}, Case{"None", false}, Case{"", true},
                        Case{"NONE", true}, Case{"1.0", true}}) {
    auto suite = std::make_shared<TestSuite>();
    auto script = std::make_shared<TestScript>(logfile_, LoggingMode::SingleFile);
    suite->jobrun().add_testscript(script);
    auto tc = script->add_testcase(Mapping{{"tcid", "T1"}});
    // All four fields get the same value, so the mapping has either four members or none.
    for (const char* field : {"swversion", "hwversion", "fwversion", "tstversion"}) tc->initinfo().set(field, c.value);
    Mapping info = page_info(suite);
    const Mapping& test = member_list(member_list(info, "testscripts")[0].as_map(), "testcases")[0].as_map();
    const Mapping& metadata = member_map(test, "metadata");
    EXPECT_EQ(metadata.size(), c.shown ? 4u : 0u) << repr(c.value);
    EXPECT_FALSE(metadata.contains("tstversion"));
    EXPECT_EQ(metadata.contains("tstwversion"), c.shown) << repr(c.value);
  }
}

TEST_F(LogPagesTest, DateEndTimeAndRunTimeOfTheJobRun) {
  struct Case {
    CivilTime stop;
    int64_t runtime_us;
    const char* date;
    const char* end_time;
    const char* runtime;
  };
  const int64_t s = 1'000'000;
  // The end time is rounded up to a whole second: one microsecond past 12:00:00 gives 12:00:01,
  // and 23:59:59.5 on the last day of 2024 gives midnight of the next year, while the date stays
  // that of the unrounded stop. The run time keeps its microseconds. 3723 s is 3600 + 120 + 3,
  // hence 1:02:03, and a negative one counts back from whole days, so -1 s is -1 day plus
  // 23:59:59.
  for (const Case& c : {
           Case{{2024, 3, 5, 12, 0, 0, 0}, 3723 * s, "2024-03-05", "2024-03-05 12:00:00", "1:02:03"},
           Case{{2024, 3, 5, 12, 0, 0, 1}, (86400 + 5) * s, "2024-03-05", "2024-03-05 12:00:01", "1 day, 0:00:05"},
           Case{{2024, 12, 31, 23, 59, 59, 500000}, 15, "2024-12-31", "2025-01-01 00:00:00", "0:00:00.000015"},
           Case{{2024, 3, 5, 12, 0, 0, 0}, -s, "2024-03-05", "2024-03-05 12:00:00", "-1 day, 23:59:59"},
       }) {
    jobrun_->set(field::stoptime, make_datetime(c.stop));
    jobrun_->set(field::runtime, Duration{c.runtime_us});
    Mapping info = page_info(suite_);
    EXPECT_EQ(*info.find("date"), Value(c.date));
    // The end time is still a datetime in the page values, unlike the date and the run time, which
    // are texts already; it is turned into text here for the comparison.
    ASSERT_TRUE(info.find("end_time")->is_datetime());
    EXPECT_EQ(datetime_text(info.find("end_time")->as_datetime()), c.end_time);
    EXPECT_EQ(*info.find("runtime"), Value(c.runtime));
  }
}

TEST_F(LogPagesTest, OverallResultAndTotalsComeFromTheSuiteSummary) {
  struct Case {
    Mapping counters;
    const char* overall;
    int64_t pass, fail;
  };
  // The pass total is passed + passx, 3 + 2 = 5 in the second case; failed, blocked, aborted and
  // errored make up the fail total. Skipped, never_ran and unknown count in neither. The overall
  // word is not the largest counter but the one that ranks highest: aborted beats failed, blocked
  // and errored, errored beats skipped, and PASSED is left when none of these is set. A text
  // counter counts if it is a number, so "2" is 2 and "oops" is 0.
  for (const Case& c : {
           Case{{}, "PASSED", 0, 0},
           Case{{{"passed", 3}, {"passx", 2}, {"never_ran", 4}, {"unknown", 1}}, "PASSED", 5, 0},
           Case{{{"errored", 2}, {"skipped", 1}}, "ERRORED", 0, 2}, Case{{{"skipped", 1}}, "SKIPPED", 0, 0},
           Case{{{"failed", 1}, {"blocked", 1}, {"aborted", 1}, {"errored", 1}}, "ABORTED", 0, 4},
           Case{{{"failed", "2"}, {"passed", "oops"}}, "FAILED", 0, 2},  // counters set as texts
       }) {
    // This suite has no scripts at all, so the results can come from nowhere but the summary's
    // counters.
    auto suite = std::make_shared<TestSuite>();
    suite->summary().set_args(c.counters);
    Mapping info = page_info(suite);
    EXPECT_EQ(*info.find("overall_result"), Value(c.overall)) << repr(Value(c.counters));
    EXPECT_EQ(*info.find("total_pass"), Value(c.pass)) << repr(Value(c.counters));
    EXPECT_EQ(*info.find("total_fail"), Value(c.fail)) << repr(Value(c.counters));
    EXPECT_TRUE(member_list(info, "testscripts").empty());
  }
}

TEST_F(LogPagesTest, LogSliceIsABoundedReadDecodedWithReplacementCharacters) {
  // The text takes 33 bytes: CR LF at 10 and 11, the lone CR at 16, the invalid bytes at 22 and
  // 23, and a cut-off three-byte character at 31 and 32. The cases below choose their offsets from
  // this layout, so a change here moves them.
  append_log("0123456789\r\nline\rlast\n\xff\xfe ok \xc3\xa9 \xe2\x82");
  struct Case {
    Value begin, size;
    const char* text;
  };
  // Begin and size count bytes of the file, before any decoding: six bytes from 10 give the five
  // characters "\nline". A size of -1 reads to the end of the file. Each undecodable byte gives
  // its own replacement character, so the cut-off character at the end gives two. A begin at or
  // past the end is empty, not an error, and a boolean begin passes as an integer.
  for (const Case& c : {
           Case{0, 4, "0123"},
           Case{10, 6, "\nline"},    // CR LF is one line feed
           Case{16, 6, "\nlast\n"},  // a lone CR is one too
           Case{22, -1, "\xef\xbf\xbd\xef\xbf\xbd ok \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd"},
           Case{31, 1000, "\xef\xbf\xbd\xef\xbf\xbd"},  // the file ends first
           Case{33, -1, ""},                            // at the end
           Case{500, 5, ""},                            // beyond it
           Case{true, 0, ""},
       }) {
    auto section = std::make_shared<ScriptSection>("setup");
    // start_logfile sets the path and measures a begin of its own, so the bounds of the case must
    // be set after it.
    section->start_logfile(logfile_);
    section->get_logfile()->attrs().set("begin", c.begin);
    section->get_logfile()->attrs().set("size", c.size);
    EXPECT_EQ(read_log_slice(*section), c.text) << repr(c.begin) << " " << repr(c.size);
  }
}

// A slice read again gives the bytes of its first read or fails, whichever byte of a chunk
// changed in place.
TEST_F(LogPagesTest, SliceReadAgainFailsOnAnyByteChangedInPlace) {
  // Two full chunks and a partial third, so that the changed byte can lie on either side of a
  // chunk boundary.
  const size_t size = 2 * kSliceChunk + 100;
  // The first value, size, is the control: nothing is changed and the second read must succeed.
  // The others are the first and last byte of both full chunks and the last byte of the file.
  for (const size_t at : {size, size_t{0}, kSliceChunk - 1, kSliceChunk, 2 * kSliceChunk - 1, size - 1}) {
    // Rewriting the file in each round undoes the change of the round before. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the slice reads
    // them.
    std::ofstream(logfile_, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
    auto section = std::make_shared<ScriptSection>("setup");
    section->start_logfile(logfile_);
    section->get_logfile()->attrs().set("begin", 0);
    section->get_logfile()->attrs().set("size", -1);
    // One LogSlice serves both reads, since the second is compared with what the first one saw.
    LogSlice slice(*section);
    slice.read_whole_text();
    // Opening for both input and output keeps the content, so one byte changes and the length
    // stays the same: a check of the size alone would not notice. The stream is flushed when the
    // temporary goes, before the second read.
    if (at < size) std::fstream(logfile_, std::ios::in | std::ios::out | std::ios::binary).seekp(at).put('b');
    EXPECT_EQ(failure([&] { slice.read_whole_text(); }),
              at < size ? "OSError:[Errno 116] Stale file handle: " + quote(logfile_) : "")
        << at;
  }
}

TEST_F(LogPagesTest, LogSliceFailures) {
  struct Case {
    const char* path;
    Value begin, size;
    const char* error;
  };
  const std::string missing_file = (dir_ / "gone.log").string();
  // A null error stands for the missing file, whose expected text needs the path of the test's own
  // folder and is put together in the loop. -1 is refused as a begin, although as a size it means
  // the rest of the file.
  for (const Case& c : {
           Case{"", 0, -1, "OSError:[Errno 2] No such file or directory: ''"},
           Case{missing_file.c_str(), 0, -1, nullptr},
           Case{logfile_.c_str(), "3", -1, "TypeError:the log slice's begin must be an integer, not 'str'"},
           Case{logfile_.c_str(), 0, 1.5, "TypeError:the log slice's size must be an integer, not 'float'"},
           Case{logfile_.c_str(), -1, -1, "ValueError:negative seek position -1"},
           Case{logfile_.c_str(), nullptr, -1, "TypeError:the log slice's begin must be an integer, not 'NoneType'"},
       }) {
    auto section = std::make_shared<ScriptSection>("setup");
    // The path is set directly, without start_logfile, so nothing touches the file before the read
    // and the failure comes from the read itself.
    section->get_logfile()->set(field::filepath, c.path);
    section->get_logfile()->attrs().set("begin", c.begin);
    section->get_logfile()->attrs().set("size", c.size);
    std::string error = failure([&] { read_log_slice(*section); });
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.path;
    } else {
      EXPECT_EQ(error, "OSError:[Errno 2] No such file or directory: " + quote(c.path));
    }
  }
  auto section = std::make_shared<ScriptSection>("setup");
  section->start_logfile(logfile_);
  // A missing size is a KeyError; it is not taken as -1 or 0.
  section->get_logfile()->attrs().erase("size");
  EXPECT_EQ(failure([&] { read_log_slice(*section); }), "KeyError:'size'");
}

// The template folder named by the setting, for one test.
class TemplateFolder {
 public:
  // The new folder holds no template, so generate_html fails with TemplateNotFound until the test
  // writes one. The setting is an environment variable of the whole process, which is why it is
  // tied to a scope: a test that ends early still unsets it for those that follow.
  explicit TemplateFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    setenv("OSTREL_LOGVIEW_TEMPLATES", dir.c_str(), 1);
  }
  ~TemplateFolder() { unsetenv("OSTREL_LOGVIEW_TEMPLATES"); }
};

// A slice of no bytes is empty without its file being opened: the 0 bytes that /dev/null
// and a FIFO measure at start and stop show as nothing; one with bytes to read is refused.
TEST_F(LogPagesTest, SliceOfNoBytesIsEmptyWithoutOpeningItsFile) {
  const std::string fifo = (dir_ / "fifo").string(), gone = (dir_ / "gone.log").string();
  const std::string to_null = (dir_ / "to-null").string(), to_folder = (dir_ / "to-folder").string();
  // Opening a FIFO for reading waits for a writer, and this one has none: a slice that opened it
  // in the usual way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The links check that the kind of file is judged by the target and not by the link, while the
  // error names the path of the link.
  std::filesystem::create_symlink("/dev/null", to_null);
  std::filesystem::create_symlink(dir_, to_folder);
  struct Case {
    std::string path;
    Value begin, size;  // nil: measured by the section's start and stop
    std::string error;
  };
  // A size of 0 does not excuse a bad path: a missing file and a folder fail even when no byte is
  // wanted. /dev/null and the FIFO are refused only when the size asks for bytes, be it 5 or -1.
  for (const Case& c : {
           Case{"/dev/null", nullptr, nullptr, ""},
           Case{fifo, nullptr, nullptr, ""},
           Case{fifo, 9, 0, ""},
           Case{"/dev/null", 0, -1, "OSError:[Errno 22] Invalid argument: '/dev/null'"},
           Case{fifo, 0, 5, "OSError:[Errno 22] Invalid argument: " + quote(fifo)},
           Case{gone, 0, 0, "OSError:[Errno 2] No such file or directory: " + quote(gone)},
           Case{dir_.string(), 0, 0, "OSError:[Errno 21] Is a directory: " + quote(dir_.string())},
           Case{to_null, nullptr, nullptr, ""},
           Case{to_null, 0, -1, "OSError:[Errno 22] Invalid argument: " + quote(to_null)},
           Case{to_folder, 0, 0, "OSError:[Errno 21] Is a directory: " + quote(to_folder)},
           Case{to_folder, 0, 5, "OSError:[Errno 21] Is a directory: " + quote(to_folder)},
           Case{"", 0, 0, "OSError:[Errno 2] No such file or directory: ''"},
       }) {
    auto section = std::make_shared<ScriptSection>("setup");
    section->start_logfile(c.path);
    section->stop_logfile();
    // With a nil begin the bounds stay as start_logfile and stop_logfile measured them. The
    // overrides come after both calls, so that measuring cannot replace them.
    if (!c.begin.is_nil()) {
      section->get_logfile()->attrs().set("begin", c.begin);
      section->get_logfile()->attrs().set("size", c.size);
    }
    // The inner check runs only when the read returns; a refused read is judged by the outer
    // comparison alone.
    EXPECT_EQ(failure([&] { EXPECT_EQ(read_log_slice(*section), ""); }), c.error) << c.path;
  }
}

TEST_F(LogPagesTest, AnyFailureEndsThePage) {
  // The root must have a jobrun member: a node of another kind and a null one both fail, with
  // different type names in the message.
  EXPECT_EQ(failure([&] { page_info(jobrun_); }), "AttributeError:'JobRun' object has no attribute 'jobrun'");
  EXPECT_EQ(failure([&] { page_info(nullptr); }), "AttributeError:'NoneType' object has no attribute 'jobrun'");

  server().start_testcase(req({{"tcid", "T1"}, {"logfilepath", log()}}));
  server().start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", ""}}));
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 2] No such file or directory: ''");

  // The slices are read before the suite's sums and the template: a sum or a template that
  // fails too is not the error.
  suite_->summary().set_args({{"passed", std::numeric_limits<int64_t>::max()}, {"passx", 1}});
  // passed + passx is now one more than an int64_t can hold. Each step from here adds a later
  // failure while the empty log path stays, so the expected error does not change.
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 2] No such file or directory: ''");
  // First the folder has no template at all, then one with a syntax error.
  TemplateFolder folder(dir_ / "templates");
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 2] No such file or directory: ''");
  std::ofstream(dir_ / "templates" / kLogViewTemplate) << "{{#unclosed}}";
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 2] No such file or directory: ''");
}

// Counts occurrences that do not overlap. The piece must not be empty: find would return the same
// position again and the loop would not end.
size_t occurrences(std::string_view text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST_F(LogPagesTest, PageOfManyTestcasesIsWholeAndLeavesOutEmptyVersionLines) {
  ReportServer& s = server();
  // 201 testcases fill two parts of a hundred and leave one over for a third, which is why three
  // parts are expected below but only two with --tests:100.
  for (int i = 0; i < 201; ++i) {
    s.start_testcase(req({{"tcid", "T" + std::to_string(i)}, {"logfilepath", log()}}));  // versions ""
    s.start_scriptsection(req({{"sectionid", "test"}, {"logfilepath", log()}}));
    append_log(i == 0 ? "\nafter a blank line\n" : "line\n");
    s.stop_scriptsection(req({{"result", result("passed")}}));
    s.stop_testcase(req({{"result", result("passed")}}));
  }
  const std::string html = generate_html(suite_);
  // The closing quote is left off on purpose, so that a class list that merely begins with
  // "versions" is found as well.
  EXPECT_EQ(occurrences(html, "class=\"versions"), 0u);
  // Each testcase shows two badges, its own and that of its one section.
  EXPECT_EQ(occurrences(html, "class=\"result r-passed\""), 2u * 201);
  EXPECT_EQ(occurrences(html, "<div class=part "), 3u);  // a hundred entries each
  EXPECT_EQ(occurrences(html, "<div class=part style=\"--tests:100;"), 2u);
  EXPECT_EQ(occurrences(html, "<div"), occurrences(html, "</div>"));
  EXPECT_EQ(occurrences(html, "<section"), occurrences(html, "</section>"));
  // The parser drops a line feed right after <pre>: a log that begins with one gets two.
  EXPECT_NE(html.find("hidden=until-found>\n\nafter a blank line\n</pre>"), std::string::npos);
}

TEST_F(LogPagesTest, ResultWordGivesOneKnownClassOrNone) {
  struct Case {
    const char* word;
    const char* badge;
  };
  // A word gets an r- class only if it is exactly a known result: "passed " with its trailing
  // blank is not trimmed into one. "x b" would otherwise put two classes into the attribute. An
  // unset result is not an unknown word and gets the bare class r-.
  const std::vector<Case> cases{
      {"passed", "<span class=\"result r-passed\">passed</span>"},
      {"never_ran", "<span class=\"result r-never_ran\">never_ran</span>"},
      {"x b", "<span class=\"result\">x b</span>"},
      {"b", "<span class=\"result\">b</span>"},
      {"passed ", "<span class=\"result\">passed </span>"},
      {"\"><i>", "<span class=\"result\">&quot;&gt;&lt;i&gt;</span>"},
      {nullptr, "<span class=\"result r-\"></span>"},  // none set
  };
  // The index goes into the testcase id, so the second loop can look for each badge right before
  // its own " <b>T3</b>" rather than anywhere on the page.
  for (size_t i = 0; i < cases.size(); ++i) {
    server().start_testcase(req({{"tcid", "T" + std::to_string(i)}, {"logfilepath", log()}}));
    server().stop_testcase(cases[i].word ? req({{"result", result(cases[i].word)}}) : req());
  }
  const std::string html = generate_html(suite_);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_NE(html.find(cases[i].badge + std::string(" <b>T") + std::to_string(i) + "</b>"), std::string::npos)
        << cases[i].badge;
}

TEST_F(LogPagesTest, TemplateValuesAreEscapedAsPageText) {
  suite_->initinfo().set("name", "night\x1bly & <co>\tok");
  // The escape character is shown as the four characters \x1b, since it has no place in page text;
  // the tab stays as it is.
  EXPECT_NE(generate_html(suite_).find("<title>night\\x1bly &amp; &lt;co&gt;\tok - log view</title>"),
            std::string::npos);
}

TEST_F(LogPagesTest, PageSaysWhenAScriptOrTheJobHasNothingToShow) {
  // suite_ has a script with nothing in it, while the new suite below has no script at all; each
  // gets its own sentence.
  EXPECT_NE(generate_html(suite_).find("No common sections or testcases."), std::string::npos);
  EXPECT_NE(generate_html(std::make_shared<TestSuite>()).find("No test scripts."), std::string::npos);
}

TEST_F(LogPagesTest, PageIsRenderedFromTheInstalledTemplateWithHtmlEscaping) {
  report_job();
  suite_->initinfo().set("name", "nightly & <friends>");
  std::string html = generate_html(suite_);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 200);
  // The pieces cover the title, an entry, an escaped log, a badge, two version lines and both
  // kinds of line end; the last is the log of a subsection that is still running.
  for (const char* shown : {"<title>nightly &amp; &lt;friends&gt; - log view</title>", "T1: Login",
                            "<pre class=log hidden=until-found>a\nb\n&lt;b&gt;bold&lt;/b&gt;\n",
                            "class=\"result r-failed\"", "SW <code>1.2</code>", "TST <code>t9</code>",
                            "connecting\nup\n", "bye and more"}) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(html.find("<b>bold"), std::string::npos);
  EXPECT_EQ(html.find("commonVerify"), std::string::npos);
}

TEST_F(LogPagesTest, TemplateFromTheSettingAndItsFailures) {
  TemplateFolder folder(dir_ / "templates");
  const std::string path = (dir_ / "templates" / kLogViewTemplate).string();
  EXPECT_EQ(log_view_template_folder(), (dir_ / "templates").string());
  // A missing template has an error type of its own; the cases below, where something is there but
  // unreadable, are an OSError.
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "TemplateNotFound:" + quote(path));
  // One that is there and cannot be read fails with the system's reason.
  std::filesystem::create_directory(path);
  EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 21] Is a directory: " + quote(path));
  // The folder has to go before a file can be written under the same name.
  std::filesystem::remove(path);
  if (geteuid() != 0) {  // root reads it all the same
    std::ofstream(path) << "x";
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(failure([&] { generate_html(suite_); }), "OSError:[Errno 13] Permission denied: " + quote(path));
    std::filesystem::remove(path);
  }

  // The section prints x once per script, so the single x in the expected text stands for the
  // fixture's one script. The job run has no result set, which leaves nothing between the two
  // bars.
  std::ofstream(path) << "{{overall_result}} {{total_pass}}/{{total_fail}} {{#testscripts}}x{{/testscripts}}"
                         "{{context.initinfo.name}}|{{context.jobrun.result.value}}|{{date}}";
  suite_->initinfo().set("name", "job");
  suite_->summary().set_args(Mapping{{"passed", 2}, {"blocked", 1}});
  std::string date = format_datetime(jobrun_->get(field::stoptime).as_datetime(), "%Y-%m-%d");
  EXPECT_EQ(generate_html(suite_), "BLOCKED 2/1 xjob||" + date);

  // The template is read again for each page, so the new text takes effect at once. The 0 in the
  // message is where the unclosed tag begins.
  std::ofstream(path) << "{{#testscripts}} unclosed";
  EXPECT_EQ(failure([&] { generate_html(suite_); }),
            "TemplateSyntaxError:" + path + ": Unclosed section \"testscripts\" at 0");
}

TEST_F(LogPagesTest, TemplateThatLeavesTheScriptsToThePageWriter) {
  TemplateFolder folder(dir_ / "templates");
  const std::string path = (dir_ / "templates" / kLogViewTemplate).string();
  suite_->summary().set_args(Mapping{{"passed", 2}});
  std::string date = format_datetime(jobrun_->get(field::stoptime).as_datetime(), "%Y-%m-%d");
  std::ofstream(path) << "{{total_pass}}[{{{testscripts}}}]{{date}}";
  const std::string html = generate_html(suite_);
  // The text around the tag has to stay in place: the total comes before the scripts, the date
  // after them.
  EXPECT_TRUE(html.starts_with("2[<section class=script>")) << html;
  EXPECT_TRUE(html.ends_with("</section>\n]" + date)) << html;

  // With nothing but the tag in the template, the page is the writer's output alone; the first
  // case below uses it as its expected middle part.
  std::ofstream(path) << "{{{testscripts}}}";
  const std::string scripts = generate_html(suite_);

  // Only a tag at the top level, as the engine reads the template, is left to the writer;
  // anywhere else the template is rendered whole, where a list shows nothing.
  struct Case {
    const char* text;
    std::string page;
  };
  // A section closed before the tag leaves it at the top level. Inside {{#context}} it is not, so
  // the list shows nothing, and {{^date}} drops its content because a date is set. The comment
  // takes two of the three closing braces and leaves one as text. Once the delimiters are <% %>,
  // the braces are plain text and are printed as they stand.
  for (const Case& c : {
           Case{"{{#date}}{{/date}}<{{{testscripts}}}>", "<" + scripts + ">"},
           Case{"{{#context}}[{{{testscripts}}}]{{/context}}", "[]"},
           Case{"{{^date}}{{{testscripts}}}{{/date}}x", "x"},
           Case{"a{{! {{{testscripts}}}b", "a}b"},  // the comment ends at the first "}}"
           Case{"{{=<% %>=}}{{{testscripts}}}", "{{{testscripts}}}"},
       }) {
    std::ofstream(path) << c.text;
    EXPECT_EQ(generate_html(suite_), c.page) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
