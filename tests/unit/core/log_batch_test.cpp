// The task log handler's held-back lines (batches), its failed writes, and the time stamps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/logging.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class LogBatchTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = dir_ / "server.log";
    log_.set_level(LogLevel::Debug);
    log_.set_propagate(false);
    handler_ = std::make_shared<TaskLogHandler>(file_.string());
    log_.add_handler(handler_);
  }
  void TearDown() override {
    log_.remove_handler(handler_.get());
    handler_.reset();
    log_.set_propagate(true);
    TempDirTest::TearDown();
  }

  // The messages of the file's lines, in order.
  std::vector<std::string> messages() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      size_t at = line.rfind(" - ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return out;
  }

  using Lines = std::vector<std::string>;
  fs::path file_;
  Logger& log_ = get_logger("lb1");
  std::shared_ptr<TaskLogHandler> handler_;
};

// Lines wait for the end of the outermost batch; a warning takes the lines before it out at
// once; outside a batch every record is written at once.
TEST_F(LogBatchTest, LinesWaitForTheEndOfTheOutermostBatch) {
  {
    LogBatch request;
    log_.debug("entering");
    {
      LogBatch inner;
      log_.debug("arguments");
    }
    EXPECT_EQ(messages(), Lines{});
    EXPECT_TRUE(LogBatch::active());
    log_.debug("returning");
  }
  EXPECT_FALSE(LogBatch::active());
  EXPECT_EQ(messages(), (Lines{"entering", "arguments", "returning"}));

  {
    LogBatch request;
    log_.debug("held");
    log_.warning("refused");
    EXPECT_EQ(messages().size(), 5u);
    log_.debug("after");
  }
  log_.info("alone");
  EXPECT_EQ(messages(), (Lines{"entering", "arguments", "returning", "held", "refused", "after", "alone"}));
}

// Held lines are written before a fork, once: the child does not write them again.
TEST_F(LogBatchTest, HeldLinesAreWrittenBeforeAFork) {
  {
    LogBatch request;
    log_.debug("before the fork");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      log_.debug("in the child");
      flush_logs();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    log_.debug("after the fork");
  }
  EXPECT_EQ(messages(), (Lines{"before the fork", "in the child", "after the fork"}));
}

// Two processes write batches into one file: each batch's lines stay together, in order.
TEST_F(LogBatchTest, EachBatchStaysTogetherBesideAnotherProcess) {
  constexpr int kBatches = 300;
  constexpr int kLines = 6;
  auto write_all = [&](const std::string& who) {
    for (int b = 0; b < kBatches; ++b) {
      LogBatch request;
      for (int i = 0; i < kLines; ++i) log_.debug("%s %s %s %s", who, b, i, std::string(200, 'x'));
    }
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_all("child");
    _exit(0);
  }
  write_all("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Lines lines = messages();
  ASSERT_EQ(lines.size(), 2u * kBatches * kLines);
  for (size_t at = 0; at < lines.size(); at += kLines) {
    std::istringstream first(lines[at]);
    std::string who;
    int batch = -1;
    first >> who >> batch;
    for (int i = 0; i < kLines; ++i) {
      std::ostringstream want;
      want << who << ' ' << batch << ' ' << i << ' ' << std::string(200, 'x');
      ASSERT_EQ(lines[at + size_t(i)], want.str()) << "line " << at + size_t(i);
    }
  }
}

// A log file that cannot grow: one warning on stderr, lines dropped, serving on; once
// writes work again, one more warning and the lines go out again.
TEST_F(LogBatchTest, FailedWritesAreToldOnceAndTheirRecovery) {
  log_.info("kept");
  int err[2];
  ASSERT_EQ(pipe(err), 0);  // a pipe: the size limit below holds for every file
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(err[1], STDERR_FILENO) < 0) _exit(2);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit full = limit;
    full.rlim_cur = fs::file_size(file_);
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(3);
    for (int i = 0; i < 3; ++i) {
      LogBatch request;
      log_.debug("dropped %s", i);
    }
    log_.error("dropped too");
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    log_.info("written again");
    log_.info("and on");
    _exit(0);
  }
  close(err[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(messages(), (Lines{"kept", "written again", "and on"}));

  std::istringstream in(text);
  Lines told;
  for (std::string line; std::getline(in, line);) told.push_back(line);
  const std::string path = file_.string();
  EXPECT_EQ(told, (Lines{"WARNING cannot write the log file " + path +
                             ": File too large; its log lines are dropped until writing works again",
                         "WARNING writing the log file " + path + " works again"}));
}

// Records of one millisecond share a stamp; the next millisecond gets its own.
TEST(RecordStamp, FollowsTheMillisecond) {
  const DateTime base = make_datetime({2026, 12, 19, 23, 59, 59, 998000});
  struct Case {
    int64_t offset_us;
    const char* stamp;
  } cases[] = {
      {0, "2026-12-19 23:59:59,998"},   {999, "2026-12-19 23:59:59,998"}, {1000, "2026-12-19 23:59:59,999"},
      {2000, "2026-12-20 00:00:00,000"}, {0, "2026-12-19 23:59:59,998"},  {-1, "2026-12-19 23:59:59,997"},
  };
  for (const auto& c : cases) {
    LogRecord r{"n", LogLevel::Info, DateTime{base.us + c.offset_us}, "m"};
    EXPECT_EQ(format_record(r), std::string(c.stamp) + " - n - INFO - m") << c.offset_us;
  }
}

}  // namespace
}  // namespace ostrel
