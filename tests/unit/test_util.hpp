// Helpers that the unit tests of every layer share: a fresh folder per test, a file's
// bytes, the fault-1 text of what a call throws, a call run in a child process, and one run
// as "nobody" when the tests run as root, whom a read-only folder does not stop.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/core/write_all.hpp"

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

// What f (returning a std::string) answers in a child process once prepare() has returned
// true there; nullopt when it returned false. A child that ends otherwise than with status 0
// adds its wait status to the answer.
template <class Prepare, class F>
std::optional<std::string> in_child(Prepare&& prepare, F&& f) {
  constexpr int kUnprepared = 3;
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
    if (!prepare()) _exit(kUnprepared);
    _exit(write_all(fds[1], f()) == 0 ? 0 : 1);
  }
  close(fds[1]);
  std::string message;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnprepared) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    message += "\n(the child ended with status " + std::to_string(status) + ")";
  return message;
}

// What f (returning a std::string) answers, run in a child process as "nobody" (and its
// group "nogroup" alone) when the test runs as root, else here.
template <class F>
std::string as_nobody(F&& f) {
  if (geteuid() != 0) return f();
  const auto become_nobody = [] {
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
  };
  return in_child(become_nobody, f).value_or("cannot become nobody");
}

}  // namespace ostrel::testing
