/*
 * Builds an argument vector from the caller's values, starts the importer in a process group of
 * its own and polls for its end until a deadline. call_importer leads: it checks the settings and
 * arguments before anything is started, spawns through SpawnSetup, registers the group with the
 * exit cleanup and waits through wait_until. The child is collected in reap, which also withdraws
 * the registration, so each started importer has to pass through it. Failures come out as
 * ImportError.
 */
#include "vantryclient/importer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/core/text.hpp"

extern char** environ;

namespace vantry {

namespace {

// ASCII only and independent of the locale. A name that passes holds no '=' or blank, so in
// "--NAME=VALUE" the first '=' is where the value begins.
bool is_identifier(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string what_ended(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was ended by signal ") + strsignal(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

// The spawn settings of the importer: its own process group, default signal handling,
// standard input from /dev/null, standard output onto standard error.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Done in the child only; the caller's standard output is untouched.
    posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // A signal ignored by the caller would stay ignored in the new program, so these are put back
    // to their defaults.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGCHLD);
    // A blocked mask is inherited as well; the empty one lets the importer receive its signals
    // whatever the calling thread blocks.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // 0 makes the child the leader of a new group whose id is its pid, which is what kill(-pid) in
    // call_importer relies on.
    posix_spawnattr_setpgroup(&attr_, 0);
    // Each setting above takes effect only if its flag is named here.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow from program and args, which outlive the call; the array must end with a
    // null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error number is the return value; errno is not the place to look.
    int err = posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    if (err != 0)
      throw ImportError("the importer " + ostrel::quote(program) + " could not be started: " + std::strerror(err));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// One look at pid, or a wait for its end with flags 0: its wait status once it has ended
// and been reaped. Its process group is forgotten by the exit cleanup in the same step, so
// that a terminating signal never kills a group whose leader is gone.
std::optional<int> reap(pid_t pid, int flags) {
  ostrel::exit_cleanup::Hold hold;
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid, &status, flags)) < 0 && errno == EINTR) {
  }
  // 0 comes back only with WNOHANG, while the child is still running; its group then stays
  // registered.
  if (done == 0) return std::nullopt;
  // Comes before the check for failure, so the group is forgotten even when waiting failed.
  ostrel::exit_cleanup::set_process_group(0);
  if (done < 0) throw ImportError(std::string("waiting for the importer failed: ") + std::strerror(errno));
  return status;
}

// Waits for pid until deadline; its wait status, or nullopt when the deadline passed first.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // The pauses go 1, 2, 4, 8, 16 and then 20 ms, so a short import is noticed quickly and a long
  // one costs little polling.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Looking comes before the deadline test: an importer that ended during the last pause still
    // counts as ended, and there is at least one look.
    if (std::optional<int> status = reap(pid, WNOHANG)) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

ImporterSettings ImporterSettings::from_environment() {
  ImporterSettings settings;
  if (const char* program = std::getenv("OSTREL_VANTRY_IMPORTER")) settings.program = program;
  // Unset and empty both keep the default limit.
  if (const char* limit = std::getenv("OSTREL_VANTRY_IMPORT_TIMEOUT"); limit && *limit) {
    char* end = nullptr;
    double seconds = std::strtod(limit, &end);
    // The whole text must be a number, so "5s" is refused at the 's'. Writing !(seconds > 0) also
    // catches NaN, for which every comparison is false.
    if (*end != '\0' || !(seconds > 0) || !std::isfinite(seconds))
      throw ImportError("OSTREL_VANTRY_IMPORT_TIMEOUT must be a positive number of seconds, not " +
                        ostrel::quote(limit));
    // The cap also keeps the deadline in range: 1e9 seconds are 1e18 nanoseconds, and a signed
    // 64-bit count ends near 9.2e18.
    constexpr double kLongest = 1e9;  // seconds; beyond that, a limit is no limit
    // Rounded up, so that a tiny limit does not become zero: 0.0004 seconds give 1 ms.
    settings.time_limit =
        std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::min(seconds, kLongest) * 1000)));
  }
  return settings;
}

std::vector<std::string> importer_arguments(const std::string& results_file, const Value& dns, const Value& user,
                                            const Value& kelos_commands_file, const Value& folder,
                                            const Value& config_id, const Value& importer_options,
                                            const Mapping& named_values) {
  std::vector<std::string> args{results_file};
  auto add = [&](std::string_view name, const Value& value) {
    // Tested before the nil check, so a bad name throws even when its value would be left out.
    if (!is_identifier(name))
      throw ImportError("an importer option name must be an identifier, not " + ostrel::quote(name));
    // Name and value form one argument, blanks included, as no shell splits them.
    if (!value.is_nil()) args.push_back("--" + std::string(name) + "=" + ostrel::plain_text(value));
  };
  add("dns", dns);
  add("user", user);
  add("kelos_commands_file", kelos_commands_file);
  add("folder", folder);
  add("config_id", config_id);
  add("importer_options", importer_options);
  // A named value under one of the fixed names is dropped even when the fixed argument is nil.
  for (const auto& [name, value] : named_values)
    if (std::find(kImporterOptions.begin(), kImporterOptions.end(), name) == kImporterOptions.end()) add(name, value);
  return args;
}

void call_importer(const std::string& results_file, const Value& dns, const Value& user,
                   const Value& kelos_commands_file, const Value& folder, const Value& config_id,
                   const Value& importer_options, const Mapping& named_values, const ImporterSettings& settings) {
  if (settings.program.empty()) throw ImportError("no Vantry importer is configured (OSTREL_VANTRY_IMPORTER)");
  std::vector<std::string> args = importer_arguments(results_file, dns, user, kelos_commands_file, folder, config_id,
                                                     importer_options, named_values);
  // Taken before the spawn, so the time to start the program counts towards the limit.
  auto deadline = std::chrono::steady_clock::now() + settings.time_limit;
  pid_t pid;
  {
    // A terminating signal ends the importer's group with this process (exit_cleanup).
    ostrel::exit_cleanup::Hold hold;
    // Spawning and registering share one hold, and the block ends it before the wait, where reap
    // takes its own.
    pid = SpawnSetup().spawn(settings.program, args);
    ostrel::exit_cleanup::set_process_group(pid);
  }
  std::optional<int> status = wait_until(pid, deadline);
  if (!status) {
    // The negative pid addresses the whole group, helpers of the importer included. The leader has
    // not been reaped yet, so its pid cannot have passed to another process.
    kill(-pid, SIGKILL);
    // Blocks until the killed leader is collected, which leaves no zombie and clears the
    // registered group. Its status is not needed, since the time limit is reported either way.
    reap(pid, 0);
    throw ImportError("the importer " + ostrel::quote(settings.program) + " was killed after its time limit of " +
                      std::to_string(settings.time_limit.count()) + " ms");
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    throw ImportError("the importer " + ostrel::quote(settings.program) + " " + what_ended(*status));
}

}  // namespace vantry
