// A program with a sanitizer report planted, for the test of the sanitizer build's check of
// the end-to-end tests. One argument says what it does:
//   clean      nothing planted; ends by exit_process
//   leak       leaks, then returns from main
//   leak-exit  leaks, then ends by exit_process
//   leak-user  becomes user and group 65534 (run as root), leaks, then ends by exit_process
//   leak-term  leaks, then ends by SIGTERM as a serving process does
//   shift      shifts an int by 40 bits
#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/server/server_process.hpp"

namespace {

// Loses blocks that nothing points to, all but the last as soon as the next one comes.
__attribute__((noinline)) void leak() {
  [[maybe_unused]] int* volatile block = nullptr;
  for (int i = 0; i < 100; ++i) block = new int[4];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if (how == "shift") {
    volatile int bits = 40;
    return 1 << bits;
  }
  if (how == "leak-user" && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) return 2;
  if (how != "clean") leak();
  if (how == "leak") return 0;
  if (how == "leak-term") {
    ostrel::exit_cleanup::install();
    raise(SIGTERM);
  }
  ostrel::exit_process(0);
}
