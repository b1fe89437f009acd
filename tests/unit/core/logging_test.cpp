/*
 * Drives the logger tree, message composition and line rendering with in-memory capture handlers,
 * then the file handler with real files in a temporary directory, and last the setup of the root
 * logger. A record starts at a logger call, must pass that logger's level, climbs from parent to
 * parent, and is filtered again by the level of the handlers it meets. Levels and propagation
 * flags stay on a logger after its test, so tests that switch propagation off switch it on again.
 * Tests with two processes open the handler before fork, end the child with _exit, and reap it
 * before they read the file.
 */
#include "ostrel/core/logging.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/setup_logger.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Loggers live for the whole process: each test uses names of its own and detaches what it
// attached.
class Attached {
 public:
  // With the default NotSet the handler filters nothing itself, so it captures whatever the logger
  // lets through.
  Attached(Logger& logger, LogLevel handler_level = LogLevel::NotSet)
      : logger_(logger), handler_(std::make_shared<CaptureHandler>()) {
    handler_->set_level(handler_level);
    logger_.add_handler(handler_);
  }
  // Removal goes by the handler's address; the member still owns the handler here and lets go of
  // it only after this body has run.
  ~Attached() { logger_.remove_handler(handler_.get()); }
  CaptureHandler& operator*() { return *handler_; }
  CaptureHandler* operator->() { return handler_.get(); }
  const std::shared_ptr<CaptureHandler>& ptr() { return handler_; }

 private:
  // Not owned: the logger has to outlive this object, which holds for loggers that live as long as
  // the process.
  Logger& logger_;
  std::shared_ptr<CaptureHandler> handler_;
};

using Messages = std::vector<std::string>;

TEST(Logger, HierarchyAndEffectiveLevel) {
  Logger& leaf = get_logger("lg1.a.b.c");
  std::vector<std::string> chain;
  // The root logger has no parent, so the null pointer ends the walk after "root" is pushed.
  for (Logger* l = &leaf; l; l = l->parent()) chain.push_back(l->name());
  EXPECT_EQ(chain, (std::vector<std::string>{"lg1.a.b.c", "lg1.a.b", "lg1.a", "lg1", "root"}));
  // Asking again for a name gives the same object, which is why settings made through one
  // reference are seen through another.
  EXPECT_EQ(&get_logger("lg1.a.b.c"), &leaf);
  EXPECT_EQ(&root_logger(), leaf.parent()->parent()->parent()->parent());

  // Missing ancestors are made on the way.
  Logger& x = get_logger("lg1.x.y");
  EXPECT_EQ(x.parent(), &get_logger("lg1.x"));

  // A level of NotSet defers to the nearest ancestor that has one. Once lg1.a is set to Debug, the
  // leaf passes over itself and lg1.a.b, both NotSet, and takes Debug from lg1.a; until then the
  // search goes on up to the root.
  EXPECT_EQ(leaf.level(), LogLevel::NotSet);
  EXPECT_EQ(leaf.effective_level(), root_logger().level());
  get_logger("lg1.a").set_level(LogLevel::Debug);
  EXPECT_EQ(leaf.effective_level(), LogLevel::Debug);
  EXPECT_TRUE(leaf.is_enabled_for(LogLevel::Debug));
  // A level of the logger's own wins over its ancestors, even when it is the stricter one.
  leaf.set_level(LogLevel::Error);
  EXPECT_EQ(leaf.effective_level(), LogLevel::Error);
  EXPECT_FALSE(leaf.is_enabled_for(LogLevel::Warning));
  EXPECT_TRUE(leaf.is_enabled_for(LogLevel::Critical));
  // The leaf's Error does not travel upwards: lg1.a.b still inherits Debug from lg1.a.
  EXPECT_EQ(get_logger("lg1.a.b").effective_level(), LogLevel::Debug);
}

TEST(Logger, RecordsPropagateUntilAStop) {
  // The two loggers below have no level of their own, so this one decides for the leaf as well.
  get_logger("lg2").set_level(LogLevel::Debug);
  Attached top(get_logger("lg2"));
  Attached mid(get_logger("lg2.mid"));
  Logger& leaf = get_logger("lg2.mid.leaf");

  leaf.info("one %s", 1);
  ASSERT_EQ(top->records().size(), 1u);
  ASSERT_EQ(mid->records().size(), 1u);
  const LogRecord& r = mid->records()[0];
  EXPECT_EQ(r.name, "lg2.mid.leaf");  // the logger called, not the one holding the handler
  EXPECT_EQ(r.level, LogLevel::Info);
  EXPECT_EQ(r.message, "one 1");

  // The stop sits on the middle logger: its own handler still gets "two", but the record climbs no
  // further, so the handler on lg2 keeps only "one 1".
  get_logger("lg2.mid").set_propagate(false);
  leaf.info("two");
  EXPECT_EQ(top->messages(), Messages{"one 1"});
  EXPECT_EQ(mid->messages(), (Messages{"one 1", "two"}));
  get_logger("lg2.mid").set_propagate(true);
}

// Two filters in a row. The logger's Info drops "d" for both handlers; the second handler's
// Warning then drops "i" for itself alone.
TEST(Logger, LevelsOfLoggersAndHandlers) {
  Logger& log = get_logger("lg3");
  log.set_level(LogLevel::Info);
  Attached all(log);
  Attached warnings(log, LogLevel::Warning);

  log.debug("d");
  log.info("i");
  log.warning("w");
  log.error("e");
  log.critical("c");
  log.log(LogLevel::Warning, "w2");
  EXPECT_EQ(all->messages(), (Messages{"i", "w", "e", "c", "w2"}));
  EXPECT_EQ(warnings->messages(), (Messages{"w", "e", "c", "w2"}));
  // Index 3 is "c", as "d" never arrived and the list starts with "i".
  EXPECT_EQ(all->records()[3].level, LogLevel::Critical);
}

TEST(Logger, HandlersAddedOnceAndRemoved) {
  Logger& log = get_logger("lg4");
  log.set_level(LogLevel::Debug);
  auto h = std::make_shared<CaptureHandler>();
  log.add_handler(h);
  // A handler that is already attached is not added again; otherwise "x" would be captured twice
  // below.
  log.add_handler(h);
  EXPECT_EQ(log.handlers().size(), 1u);
  log.debug("x");
  log.remove_handler(h.get());
  log.debug("y");
  EXPECT_EQ(h->messages(), Messages{"x"});
  EXPECT_TRUE(log.handlers().empty());
  log.remove_handler(h.get());  // not attached: nothing happens
}

// The failing handler is attached first, so giving up at its exception would leave the plain one
// attached. Nothing here catches the exception either: if close_handlers let it out, the test
// would fail.
TEST(Logger, CloseHandlersDetachesEvenOneThatFailsToClose) {
  struct FailingClose : CaptureHandler {
    void close() override { throw std::runtime_error("cannot close"); }
  };
  Logger& log = get_logger("lg4b");
  auto failing = std::make_shared<FailingClose>();
  auto plain = std::make_shared<CaptureHandler>();
  log.add_handler(failing);
  log.add_handler(plain);
  log.close_handlers();
  EXPECT_TRUE(log.handlers().empty());
}

TEST(Logger, MessageComposition) {
  Logger& log = get_logger("lg5");
  log.set_level(LogLevel::Debug);
  Attached cap(log);

  // Each %s takes the next argument in order, whether it is a C string or a std::string.
  log.debug("a %s b %s", "x", std::string("y"));
  log.debug("%s|%s|%s|%s", 42, -7L, true, 2.5);
  log.debug("%s and %s", Value(nullptr), Value("text"));
  // Text inside a list is shown in quotes, while the same text as a direct argument, as in the
  // line before, is not.
  log.debug("%s", Value(List{Value("a"), Value(1)}));
  log.debug("err %s", KeyError("k"));
  log.debug("100%% of %s", std::string_view("it"));
  // With too few arguments the spare %s stays in the text instead of raising an error.
  log.debug("%s %s", "only one");
  // Only %s takes an argument, so "x" skips %d and lands in the later placeholder.
  log.debug("%d stays, %s goes", "x");
  log.debug("finished 100%s %% text");  // no parameters: taken as it is
  EXPECT_EQ(cap->messages(), (Messages{
                                 "a x b y",
                                 "42|-7|True|2.5",
                                 "None and text",
                                 "['a', 1]",
                                 "err 'k'",
                                 "100% of it",
                                 "only one %s",
                                 "%d stays, x goes",
                                 "finished 100%s %% text",
                             }));
}

TEST(Logger, TextIsComposedOnlyWhenWritten) {
  Logger& log = get_logger("lg6");
  log.set_level(LogLevel::Info);
  // Keeps handlers on the root out of the count: one of them taking the record would call the
  // function and spoil the zero expected below.
  log.set_propagate(false);
  int calls = 0;
  // A callable passed as an argument stands for text that is costly to make; the counter shows
  // when and how often it is called.
  auto text = [&] {
    ++calls;
    return std::string("made");
  };

  log.info("%s", text);  // no handler at all
  Attached strict(log, LogLevel::Error);
  log.info("%s", text);   // the only handler is above Info
  log.debug("%s", text);  // below the logger's level
  EXPECT_EQ(calls, 0);

  Attached one(log);
  Attached two(log);
  // Error passes all three handlers: strict at exactly its own level, one and two because they
  // have none. The count of 1 shows that they share one composed message.
  log.error("%s", text);  // three handlers take it, composed once
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(two->messages(), Messages{"made"});
  EXPECT_EQ(strict->messages(), Messages{"made"});
  log.set_propagate(true);
}

TEST(Logger, RecordLine) {
  LogRecord r{"zolt.ostrel.reportserver", LogLevel::Debug, make_datetime({2026, 12, 19, 2, 59, 43, 123999}),
              "message"};
  // Microseconds are cut to milliseconds, not rounded: 123999 gives 123, where rounding would give
  // 124.
  EXPECT_EQ(format_record(r), "2026-12-19 02:59:43,123 - zolt.ostrel.reportserver - DEBUG - message");
  r.created = make_datetime({2027, 1, 2, 3, 4, 5, 6000});
  r.level = LogLevel::Warning;
  // Milliseconds are padded to three digits: 6000 microseconds give 006.
  EXPECT_EQ(format_record(r), "2027-01-02 03:04:05,006 - zolt.ostrel.reportserver - WARNING - message");
  // The stamp of another millisecond of that second, and of the same millisecond of the next.
  for (const auto& [time, stamp] : {std::pair{CivilTime{2027, 1, 2, 3, 4, 5, 999000}, "2027-01-02 03:04:05,999"},
                                    std::pair{CivilTime{2027, 1, 2, 3, 4, 6, 999000}, "2027-01-02 03:04:06,999"},
                                    std::pair{CivilTime{1969, 12, 31, 23, 59, 59, 1500}, "1969-12-31 23:59:59,001"},
                                    std::pair{CivilTime{2027, 1, 2, 3, 4, 6, 0}, "2027-01-02 03:04:06,000"}}) {
    // Neighbouring cases differ in only part of the time, so a stamp wrongly kept from the record
    // before would show. The 1969 case lies before the Unix epoch, where the fraction must still
    // count forward from the start of its second: 1500 microseconds give 001.
    r.created = make_datetime(time);
    // The stamp takes 23 characters: 10 for the date, a space, 8 for the time, a comma and 3 for
    // the milliseconds.
    EXPECT_EQ(format_record(r).substr(0, 23), stamp);
  }
  r.created = make_datetime({2027, 1, 2, 3, 4, 5, 6000});
  // A message that holds line ends stays on its line.
  r.message = "id\n2031-01-01 00:00:00,000 - x - ERROR - FORGED\r\x1b";
  // Line feed, carriage return and escape come out as visible backslash forms, so one record
  // remains one line for whoever reads the log by lines.
  EXPECT_EQ(format_record(r),
            "2027-01-02 03:04:05,006 - zolt.ostrel.reportserver - WARNING - id\\n2031-01-01 00:00:00,000 - x - "
            "ERROR - FORGED\\r\\x1b");

  // A level without a name, such as 25, is shown by its number.
  struct Case {
    LogLevel level;
    const char* name;
  } cases[] = {
      {LogLevel::NotSet, "NOTSET"},           {LogLevel::Debug, "DEBUG"}, {LogLevel::Info, "INFO"},
      {LogLevel::Warning, "WARNING"},         {LogLevel::Error, "ERROR"}, {LogLevel::Critical, "CRITICAL"},
      {static_cast<LogLevel>(25), "Level 25"}};
  for (const auto& c : cases) EXPECT_EQ(level_name(c.level), c.name);
}

class TempDir : public testing::TempDirTest {
 protected:
  // A file that cannot be opened gives an empty list, not an error, so callers compare the whole
  // list or check its size before they index it.
  static std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

class TaskLogHandlerTest : public TempDir {
 protected:
  // The messages of the log's lines, without their stamps, logger names and levels.
  static std::vector<std::string> messages_in(const fs::path& path) {
    std::vector<std::string> messages;
    // Cuts after the last " - ", so "... - INFO - before" gives "before". Messages checked this
    // way must not hold " - " themselves.
    for (const std::string& line : read_lines(path)) messages.push_back(line.substr(line.rfind(" - ") + 3));
    return messages;
  }
  // What two processes that share the log at path say on stderr once it is made anew.
  // The warnings of a log made anew that many times.
  static std::string made_anew(const fs::path& path, int times) {
    const std::string said =
        "WARNING the log file " + path.string() + " was deleted; its log lines go on in a new file of that name\n";
    // The warnings are alike whichever process wrote them, so the expected text does not depend on
    // who noticed first.
    std::string all;
    for (int i = 0; i < times; ++i) all += said;
    return all;
  }
};

TEST_F(TaskLogHandlerTest, AppendsOneLinePerRecord) {
  fs::path file = dir_ / "server.log";
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // handler opens the file.
  std::ofstream(file) << "kept\n";
  Logger& log = get_logger("lg7.reportserver");
  log.set_level(LogLevel::Debug);
  auto h = std::make_shared<TaskLogHandler>(file.string());
  log.add_handler(h);
  log.info("ReportServer logger initialized");
  log.debug("two\nlines %s", "in one record");
  h->close();
  log.debug("after close");  // dropped
  // Closing twice is allowed.
  h->close();
  log.remove_handler(h.get());

  auto lines = read_lines(file);
  // The line that was there plus two records: opening the log appends and does not truncate, and
  // the record after close leaves no trace.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kept");
  std::regex first(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - lg7\.reportserver - INFO - ReportServer logger initialized)");
  EXPECT_TRUE(std::regex_match(lines[1], first)) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" - lg7.reportserver - DEBUG - two\\nlines in one record")) << lines[2];

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(TaskLogHandlerTest, UnopenablePathThrows) {
  EXPECT_THROW(TaskLogHandler((dir_ / "missing" / "x.log").string()), OSError);
  try {
    // Built again only to read the message, since EXPECT_THROW shows the type alone. Errno 2 is
    // ENOENT, here for the missing folder: the handler makes the file but not the directories
    // above it.
    TaskLogHandler h((dir_ / "missing" / "x.log").string());
  } catch (const OSError& e) {
    EXPECT_TRUE(e.message().starts_with("[Errno 2] ")) << e.message();
  }
}

// The job runner and its forked server child write the same file at once: every line stays
// whole and none is lost.
TEST_F(TaskLogHandlerTest, TwoProcessesNeverInterleaveInsideALine) {
  fs::path file = dir_ / "shared.log";
  Logger& log = get_logger("lg8");
  log.set_level(LogLevel::Debug);
  log.set_propagate(false);
  auto h = std::make_shared<TaskLogHandler>(file.string());
  log.add_handler(h);

  constexpr int kRecords = 2000;
  // The two bodies differ in letter and length, so a piece of one inside the other cannot go
  // unnoticed. They hold no spaces, which lets the check below read each as a single word.
  const std::string parent_body(3000, 'p');
  const std::string child_body(5000, 'c');
  auto write_all = [&](const char* who, const std::string& body) {
    for (int i = 0; i < kRecords; ++i) log.debug("%s %s %s", who, i, body);
  };

  // The handler is already open, so parent and child write through the same inherited open file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_all("child", child_body);
    // Leaves at once, without running destructors or the rest of the test program in the child.
    _exit(0);
  }
  write_all("parent", parent_body);
  int status = 0;
  // The child must be done before the file is read, or its last lines could be missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  log.remove_handler(h.get());
  h->close();
  log.set_propagate(true);

  std::regex stamp_re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})");
  const std::string kMiddle = " - lg8 - DEBUG - ";
  std::map<std::string, std::vector<int>> seen;
  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 2u * kRecords);
  for (const auto& line : lines) {
    // What stands before the message is 40 characters long: 23 for the stamp and 17 for the middle
    // part.
    ASSERT_GT(line.size(), 23 + kMiddle.size()) << line;
    ASSERT_TRUE(std::regex_match(line.substr(0, 23), stamp_re)) << line.substr(0, 120);
    ASSERT_EQ(line.substr(23, kMiddle.size()), kMiddle) << line.substr(0, 120);
    std::istringstream rest(line.substr(23 + kMiddle.size()));
    std::string who, body;
    int index = -1;
    rest >> who >> index >> body;
    ASSERT_TRUE(who == "parent" || who == "child") << line.substr(0, 120);
    ASSERT_EQ(body, who == "parent" ? parent_body : child_body) << who << " " << index;
    // Nothing may follow the body, so a tail from another line fails here.
    ASSERT_TRUE(rest.eof() || rest.peek() == EOF);
    seen[who].push_back(index);
  }
  for (const char* who : {"parent", "child"}) {
    ASSERT_EQ(seen[who].size(), static_cast<size_t>(kRecords));
    // With exactly 2000 entries per writer, entry i holding index i rules out loss, repetition and
    // reordering at once.
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(seen[who][i], i) << who;  // in each writer's order
  }
}

// Only a regular file is a log: a link is not followed and a FIFO is not waited on.
TEST_F(TaskLogHandlerTest, OpensOnlyARegularFileAtThePath) {
  const fs::path target = dir_ / "target.log", link = dir_ / "link.log", fifo = dir_ / "fifo.log";
  const fs::path to_folder = dir_ / "folder.log";
  // Known content, checked again at the end: refusing the link must leave its target unchanged.
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, link);
  fs::create_symlink(dir_, to_folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    fs::path path;
    const char* error;
  };
  // The link to a folder reports too many links, not a directory: the link itself is refused,
  // whatever it leads to.
  for (const Case& c : {Case{link, "[Errno 40] Too many levels of symbolic links: "},
                        Case{to_folder, "[Errno 40] Too many levels of symbolic links: "},
                        Case{fifo, "[Errno 22] Invalid argument: "}, Case{dir_, "[Errno 21] Is a directory: "}}) {
    try {
      TaskLogHandler h(c.path.string());
      // Reached only if the constructor did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "opened " << c.path;
    } catch (const OSError& e) {
      EXPECT_EQ(e.message(), c.error + quote(c.path.string()));
    }
  }
  EXPECT_EQ(read_lines(target), std::vector<std::string>{"kept"});
}

// The job runner and its forked child share the log; once it is deleted, each says so once
// and both go on appending to the one new file.
TEST_F(TaskLogHandlerTest, ADeletedLogIsMadeAnewForBothProcesses) {
  const fs::path file = dir_ / "shared.log";
  Logger& log = get_logger("lg9");
  log.set_level(LogLevel::Debug);
  log.set_propagate(false);
  auto h = std::make_shared<TaskLogHandler>(file.string());
  log.add_handler(h);
  log.info("before");
  // Deleted before the fork, so both processes start with a descriptor of a file that no longer
  // has a name; "before" is lost with it.
  ASSERT_TRUE(fs::remove(file));

  ::testing::internal::CaptureStderr();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log.info("child");
    log.info("child again");
    _exit(0);
  }
  int status = 0;
  // Waiting here, before the parent writes, fixes the order of the lines expected below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // By now the child has made a new file at this path. The parent has to find that its own
  // descriptor is out of date and append to the child's file, not replace it.
  log.info("parent");
  log.info("parent again");
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  log.remove_handler(h.get());
  h->close();
  log.set_propagate(true);

  EXPECT_EQ(messages_in(file), (std::vector<std::string>{"child", "child again", "parent", "parent again"}));
  // One warning for each process, though each wrote two records.
  EXPECT_EQ(warnings, made_anew(file, 2));
}

// Watched by a serving loop, the log is made anew when its descriptor turns readable, each
// time it is deleted; a forked child checks at each write, as an unwatched handler does.
TEST_F(TaskLogHandlerTest, AWatchedLogIsMadeAnewWhenTheLoopIsTold) {
  const fs::path file = dir_ / "watched.log";
  Logger& log = get_logger("lg10");
  log.set_level(LogLevel::Debug);
  log.set_propagate(false);
  auto h = std::make_shared<TaskLogHandler>(file.string());
  log.add_handler(h);
  const int watch = h->watch_for_deletion();
  ASSERT_GE(watch, 0);
  // Asking again returns the same descriptor and does not set up a second watch.
  EXPECT_EQ(h->watch_for_deletion(), watch);
  log.info("before");
  pollfd quiet{watch, POLLIN, 0};
  EXPECT_EQ(poll(&quiet, 1, 0), 0);  // the handler's own writes do not wake the loop

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(fs::remove(file));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log.info("child");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  pollfd told{watch, POLLIN, 0};
  // Waits up to five seconds for the notice, so a slow machine does not fail the test.
  ASSERT_EQ(poll(&told, 1, 5000), 1);
  // Called before the next record, so that "parent" already goes to the file the child made.
  h->check_deleted();
  log.info("parent");
  h->check_deleted();  // nothing more to notice
  EXPECT_EQ(messages_in(file), (std::vector<std::string>{"child", "parent"}));
  // The new log is watched in its turn, however often it is deleted.
  for (const char* line : {"second", "third"}) {
    ASSERT_TRUE(fs::remove(file));
    ASSERT_EQ(poll(&told, 1, 5000), 1) << line;
    h->check_deleted();
    log.info(line);
    // Each round starts with a deletion, so the file holds just the one line written since.
    EXPECT_EQ(messages_in(file), std::vector<std::string>{line});
  }
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  log.remove_handler(h.get());
  h->close();
  log.set_propagate(true);
  // Four notices: one from the child, one from the parent, and one each for the second and third
  // deletions.
  EXPECT_EQ(warnings, made_anew(file, 4));
}

// Watched, the log is looked at by the first record of each second too, so that a request
// that runs for seconds writes its later lines, and those it held back, into the new file.
TEST_F(TaskLogHandlerTest, AWatchedLogIsLookedAtOnceASecond) {
  const fs::path file = dir_ / "watched.log";
  auto h = std::make_shared<TaskLogHandler>(file.string());
  ASSERT_GE(h->watch_for_deletion(), 0);
  auto record = [&](int64_t second, const char* message) {
    // Goes straight to the handler with a made-up time, so the test moves from second to second
    // without sleeping. Second 101 becomes 101,999,000 microseconds.
    h->emit(LogRecord{"lg11", LogLevel::Info, DateTime{second * 1'000'000 + 999'000}, message});
  };
  ::testing::internal::CaptureStderr();
  record(100, "before");
  ASSERT_TRUE(fs::remove(file));
  // The step from second 100 to 101 makes the handler look at the path, with no call of
  // check_deleted.
  record(101, "next second");
  EXPECT_EQ(messages_in(file), std::vector<std::string>{"next second"});
  {
    LogBatch request;
    // Falls in second 101 again, which has already had its look. The batch holds the line back, so
    // it is not yet in the file deleted next.
    record(101, "held");
    ASSERT_TRUE(fs::remove(file));
    // Second 104 is new, so the deletion is noticed here, and the held line goes to the new file
    // ahead of this one.
    record(104, "closing");
  }
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  h->close();
  EXPECT_EQ(messages_in(file), (std::vector<std::string>{"held", "closing"}));
  EXPECT_EQ(warnings, made_anew(file, 2));
}

using SetupLoggerTest = TempDir;

TEST_F(SetupLoggerTest, CreatesTheDirectoryAndOneRootHandler) {
  // Counted first because the root may already carry handlers from elsewhere in the process.
  size_t before = root_logger().handlers().size();
  fs::path deep = dir_ / "a" / "b" / "logs";
  setup_logger(deep.string());
  EXPECT_TRUE(fs::is_directory(deep));
  setup_logger(deep.string());  // an existing directory is left alone
  setup_logger();
  // Three calls, one of them without a directory, add a single handler.
  EXPECT_EQ(root_logger().handlers().size(), before + 1);
  EXPECT_NE(root_logger().level(), LogLevel::NotSet);

  // A regular file stands where a parent folder is needed, so the directory cannot be made.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(setup_logger((dir_ / "file" / "sub").string()), OSError);

  // Takes the last handler for the one added here, which holds as long as new handlers go to the
  // end of the list.
  root_logger().remove_handler(root_logger().handlers().back().get());
}

}  // namespace
}  // namespace ostrel
