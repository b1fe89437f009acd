/*
 * Parses a client program's id option, spawns the next program of the chain with the report
 * server's address added to its arguments, and waits for it. A main function that takes an id
 * reads it before run_program, as a usage error must end with status 2, not 1. Inside the body,
 * the pid from launch goes to wait_for before the launcher closes its own element, so the child
 * still finds that element open.
 */
#include "dev_program.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "ostrel/core/error.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/server_process.hpp"

extern char** environ;

namespace ostrel::dev {

namespace {

// "-t TCID, --tcid TCID", padded to the help column or alone on its line when longer.
std::string help_text(const IdOption& id) {
  std::string mv(id.metavar);
  std::string invocation = "  " + std::string(id.option.short_form) + " " + mv + ", " +
                           std::string(id.option.long_form) + " " + mv;
  constexpr size_t kHelpColumn = 24;
  // Two blanks at least must part the option from its help. "  -t TCID, --tcid TCID" has 22
  // characters, so it fits and gets two; with -sid and SECTIONID it has 39, and the help moves to
  // the next line.
  invocation += invocation.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - invocation.size(), ' ')
                                                     : "\n" + std::string(kHelpColumn, ' ');
  return "\noptions:\n  -h, --help            show this help message and exit\n" + invocation +
         std::string(id.help) + "\n";
}

std::string usage(const IdOption& id) {
  return "usage: " + std::string(id.program) + " [-h] [" + std::string(id.option.short_form) + " " +
         std::string(id.metavar) + "]\n";
}

}  // namespace

std::string read_id_option(int argc, char** argv, const IdOption& id) {
  std::vector<std::string_view> args = cli_args(argc, argv);
  if (asks_for_help(args)) {
    std::cout << usage(id) << help_text(id);
    exit_process(0);
  }
  try {
    return find_option(args, id.option).value_or("");
  } catch (const ValueError& e) {
    std::cerr << usage(id) << id.program << ": error: " << e.text_form() << std::endl;
    exit_process(2);
  }
}

pid_t launch(std::string_view program, const OrvClient& orv, std::vector<std::string> args) {
  std::string path = ReportServer::_serverlocation() + std::string(program);
  args.insert(args.begin(), path);
  for (std::string extra : {std::string("--port"), std::to_string(orv._serverport()), std::string("--servername"),
                            orv._servername()}) {
    args.push_back(std::move(extra));
  }
  std::vector<char*> argv;
  // These pointers borrow the buffers of args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (err != 0) throw OSError("cannot start " + path + ": " + std::strerror(err));
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; another error ends it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int run_program(std::string_view program, const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const Error& e) {
    std::cerr << program << ": " << e.type_name() << ": " << e.text_form() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << std::endl;
  }
  return 1;
}

}  // namespace ostrel::dev
