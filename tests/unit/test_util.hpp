// Helpers that the unit tests of every layer share: a fresh folder per test, a file's
// bytes, the fault-1 text of what a call throws, and a call run as "nobody" when the tests
// run as root, whom a read-only folder does not stop.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ostrel/core/error.hpp"

namespace ostrel::testing {

// dir_ is a new empty folder for each test, removed after it whatever its permissions.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "ostrel_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

// The bytes of the file at path, "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fault-1 text of what f throws, or "" when it returns.
template <class F>
std::string failure(F&& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return fault_one_text(e);
  }
}

// What f (returning a std::string) answers, run in a child process as "nobody" (and its
// group "nogroup" alone) when the test runs as root, else here.
template <class F>
std::string as_nobody(F&& f) {
  if (geteuid() != 0) return f();
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "pipe failed";
  }
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    ADD_FAILURE() << "fork failed";
    return "fork failed";
  }
  if (child == 0) {
    close(fds[0]);
    const bool nobody = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                        setresuid(65534, 65534, 65534) == 0;
    const std::string m = nobody ? f() : "cannot become nobody";
    (void)!::write(fds[1], m.data(), m.size());
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return message;
}

}  // namespace ostrel::testing
