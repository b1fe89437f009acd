// The work folder of a run and the processes that the run starts. The benchmarks run in a
// child process that leads a process group of its own, the servers, browsers and tools that
// they start included; this process waits for it and, on every end (the benchmarks' own, a
// failure, SIGINT, SIGTERM or SIGHUP), ends what is left of that group and removes the folder
// unless it is kept.
#pragma once

#include <functional>
#include <string>

namespace road {

// A new folder ostrel-bench-XXXXXX in parent, which must exist; throws std::runtime_error
// when it cannot be made.
std::string make_work_folder(const std::string& parent);

// Runs work() in the child process and answers the status that work() gave it (1 where it
// ended otherwise), once the group has ended and folder is removed; with keep the folder
// stays, and the last line on standard output says so and where. Stopped by SIGINT, SIGTERM
// or SIGHUP (each unless ignored when the run began), it ends the group, does the same, says
// so on standard error and ends by that signal.
int run_in_work_folder(const std::string& folder, bool keep, const std::function<int()>& work);

}  // namespace road
