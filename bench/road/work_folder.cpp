#include "work_folder.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace road {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds that the group's processes have to end after SIGTERM, before SIGKILL.
constexpr auto kGrace = std::chrono::seconds(10);

// Reaps every child that has ended; answers true once worker is among them, with its status.
bool reap(pid_t worker, int& status) {
  bool ended = false;
  int s = 0;
  for (pid_t p; (p = waitpid(-1, &s, WNOHANG)) > 0;) {
    if (p == worker) {
      status = s;
      ended = true;
    }
  }
  return ended;
}

// True while some process of the group of leader is left.
bool group_left(pid_t leader) { return kill(-leader, 0) == 0 || errno == EPERM; }

// Ends what is left of the group, its leader included: SIGTERM, and SIGKILL to what is left
// after the grace time. Reaps the processes that came to this process as their subreaper.
void end_group(pid_t leader, const sigset_t& waited) {
  int ignored = 0;
  kill(-leader, SIGTERM);
  const auto end = Clock::now() + kGrace;
  while (group_left(leader) && Clock::now() < end) {
    const timespec tick{0, 50'000'000};
    sigtimedwait(&waited, nullptr, &tick);
    reap(leader, ignored);
  }
  if (group_left(leader)) kill(-leader, SIGKILL);
  for (int tries = 0; group_left(leader) && tries < 100; ++tries) {
    const timespec tick{0, 10'000'000};
    sigtimedwait(&waited, nullptr, &tick);
    reap(leader, ignored);
  }
  reap(leader, ignored);
}

}  // namespace

std::string make_work_folder(const std::string& parent) {
  std::string path = (std::filesystem::path(parent) / "ostrel-bench-XXXXXX").string();
  if (!mkdtemp(path.data())) {
    throw std::runtime_error("cannot make a work folder in " + parent + ": " + std::strerror(errno));
  }
  return path;
}

int run_in_work_folder(const std::string& folder, bool keep, const std::function<int()>& work) {
  sigset_t waited, before;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&waited, s);
  }
  sigprocmask(SIG_BLOCK, &waited, &before);
  // Processes whose parent ends before them come to this one, which reaps them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::fflush(nullptr);
  const pid_t self = getpid();
  const pid_t worker = fork();
  if (worker < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (worker == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != self) _exit(1);
    signal(SIGTTOU, SIG_IGN);  // its group may write to a terminal whose foreground it is not
    sigprocmask(SIG_SETMASK, &before, nullptr);
    const int rc = work();
    std::fflush(nullptr);
    _exit(rc);
  }
  setpgid(worker, worker);

  int status = 0, stopped_by = 0;
  while (stopped_by == 0 && !reap(worker, status)) {
    const timespec tick{1, 0};
    const int s = sigtimedwait(&waited, nullptr, &tick);
    if (s == SIGINT || s == SIGTERM || s == SIGHUP) stopped_by = s;
  }
  end_group(worker, waited);

  int rc = 1;
  if (stopped_by != 0) {
    std::fprintf(stderr, "benchmark stopped by SIG%s\n", sigabbrev_np(stopped_by));
  } else if (WIFEXITED(status)) {
    rc = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "benchmark failed: it ended by SIG%s\n", sigabbrev_np(WTERMSIG(status)));
  }
  std::error_code ignored;
  if (keep) {
    std::printf("work folder kept: %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder, ignored);
    if (rc != 0 || stopped_by != 0) std::fprintf(stderr, "work folder %s removed (--keep keeps it)\n", folder.c_str());
  }
  std::fflush(nullptr);
  if (stopped_by != 0) {
    signal(stopped_by, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    raise(stopped_by);
  }
  return rc;
}

}  // namespace road
