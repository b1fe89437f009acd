// What the developer programs share: reading the id option of a client program, launching
// the next program of a chain from the scripts directory and waiting for it, and ending
// the program on an error. For the programs' main functions only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client/cli_options.hpp"
#include "ostrel/client/orv_client.hpp"

namespace ostrel::dev {

// The log file of the test scripts that the programs report; the server only measures it.
inline constexpr const char* kScriptLog = "/tmp/logfile.log";

// The one option of a client program, as its help shows it.
struct IdOption {
  std::string_view program;  // "testcaseclient"
  CliOption option;          // {"-t", "--tcid"}
  std::string_view metavar;  // "TCID"
  std::string_view help;     // "tcid to be used by the testcase"
};

// The option's value, the empty text when it is absent. Prints the help and ends the
// program with status 0 for -h or --help; prints the usage and ends it with status 2 when
// the option has no value after it.
std::string read_id_option(int argc, char** argv, const IdOption& id);

// Starts the program named program in the scripts directory as a child of this process,
// with no shell, its path as the command and then args, "--port", orv's port and
// "--servername", orv's server name. Throws OSError when it cannot be started.
pid_t launch(std::string_view program, const OrvClient& orv, std::vector<std::string> args = {});

// Waits until the child pid has ended; how it ended is not looked at.
void wait_for(pid_t pid);

// Runs body and answers 0; an error that leaves it is printed on the error output as
// "program: TypeName: text" and answers 1.
int run_program(std::string_view program, const std::function<void()>& body);

}  // namespace ostrel::dev
