#include "ostrel/core/sanitizer_reports.hpp"

#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ostrel::sanitizer_reports {

namespace {

constexpr int kCopySteps = 500;  // the forked copy's check may take 5 s
constexpr long kCopyStepNs = 10'000'000;

// The value of the last log_path in a sanitizer option string, read as the runtimes read
// theirs; "" when none is named.
std::string log_path(std::string_view options) {
  constexpr std::string_view kSeparators = " ,:\n\t\r";
  std::string path;
  size_t at = 0;
  while ((at = options.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    const size_t equals = options.find('=', at);
    if (equals == std::string_view::npos) break;  // the runtimes refuse such a string
    const std::string_view name = options.substr(at, equals - at);
    size_t begin = equals + 1;
    size_t end;
    if (begin < options.size() && (options[begin] == '"' || options[begin] == '\'')) {
      end = options.find(options[begin], begin + 1);
      if (end == std::string_view::npos) break;
      at = end + 1;
      ++begin;
    } else {
      end = std::min(options.find_first_of(kSeparators, begin), options.size());
      at = end;
    }
    if (name == "log_path") path = options.substr(begin, end - begin);
  }
  return path;
}

// g++ links UBSan as a runtime of its own beside ASan's. Setting its report path from its
// log_path reaches ASan's copy of the function, which comes first, so that its reports go to
// standard error whatever the option says; this sets UBSan's own copy.
__attribute__((constructor)) void send_ubsan_reports_to_log_path() {
  void* ubsan = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!ubsan) return;
  const char* options = std::getenv("UBSAN_OPTIONS");
  const std::string path = log_path(options ? options : "");
  auto set_report_path = reinterpret_cast<void (*)(const char*)>(dlsym(ubsan, "__sanitizer_set_report_path"));
  if (!path.empty() && set_report_path) set_report_path(path.c_str());
  dlclose(ubsan);
}

}  // namespace

void check_leaks() { __lsan_do_recoverable_leak_check(); }

void check_leaks_in_handler() {
  const pid_t copy = _Fork();
  if (copy == 0) {
    __lsan_do_recoverable_leak_check();
    _exit(0);
  }
  if (copy < 0) return;
  for (int step = 0; step < kCopySteps; ++step) {
    if (waitpid(copy, nullptr, WNOHANG) != 0) return;  // done, or reaped by the system
    const timespec pause{0, kCopyStepNs};
    nanosleep(&pause, nullptr);
  }
  kill(copy, SIGKILL);
  waitpid(copy, nullptr, 0);
}

}  // namespace ostrel::sanitizer_reports

#endif
