/*
 * Turns the command line into one Options value in a single pass from left to right, throwing
 * OptionError at the first argument it can't accept. Numbers go through count, which bounds them,
 * and option values through a local helper that moves the loop past them. Rules that involve
 * several options wait until the loop has ended, so the order of the arguments doesn't matter to
 * them.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "targets.hpp"

namespace road {

const std::vector<std::string> kBenchmarks = {"throughput", "scale", "clients", "logview", "answers"};

namespace {

// The value of a count option (the time limit in seconds among them): a whole number from
// 1 to most.
int64_t count(const std::string& option, const std::string& text, int64_t most) {
  // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing text, so
  // "12x", " 12" and "" all fail, as does a number too large for int64_t.
  int64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || at != end || n < 1 || n > most) {
    throw OptionError(option + " takes a whole number from 1 to " + grouped(most) + ", not '" + text + "'");
  }
  return n;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  // This and the other limits passed to count fit an int, so the narrowing casts below lose
  // nothing.
  constexpr int64_t kMostTestcases = 1000000;
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like: "--server --keep" makes "--keep" the server
    // and leaves keep unset.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionError(a + " needs a value");
      return args[++i];
    };
    // Help ends the parse here, so later arguments are not looked at and the required options may
    // be absent.
    if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    }
    if (a == "--server") o.server = value();
    else if (a == "--nil-server") o.nil_server = value();
    else if (a == "--python") o.python = value();
    else if (a == "--host") o.host = value();
    else if (a == "--workdir") {
      o.workdir = value();
      // With an error code, status doesn't throw; a path it can't examine is reported as not
      // existing.
      std::error_code error;
      const auto status = std::filesystem::status(o.workdir, error);
      if (!std::filesystem::exists(status)) throw OptionError("--workdir '" + o.workdir + "' does not exist");
      if (!std::filesystem::is_directory(status)) throw OptionError("--workdir '" + o.workdir + "' is not a folder");
    }
    else if (a == "--keep") o.keep = true;
    else if (a == "--only") {
      const std::string& name = value();
      bool known = name == "memory";  // the figures of the scale run
      for (const std::string& b : kBenchmarks) known = known || name == b;
      if (!known) throw OptionError("no benchmark named '" + name + "'");
      // Repeated --only options add up.
      o.only.insert(name);
    }
    else if (a == "--scripts") o.scripts = int(count(a, value(), 1000));
    else if (a == "--testcases") o.testcases = int(count(a, value(), kMostTestcases));
    else if (a == "--repeats") o.repeats = int(count(a, value(), 100));
    else if (a == "--scale-testcases") o.scale_testcases = count(a, value(), kMostTestcases);
    else if (a == "--clients") o.clients = int(count(a, value(), 1000));
    else if (a == "--client-testcases") o.client_testcases = int(count(a, value(), kMostTestcases));
    else if (a == "--logview-testcases") o.logview_testcases = std::max<int64_t>(4, count(a, value(), kMostTestcases));
    else if (a == "--browser-driver") o.browser_driver = value();
    else if (a == "--time-limit") o.time_limit = int(count(a, value(), 86400));
    else if (a == "--sample") o.sample = true;
    else if (a == "--no-ceiling") o.ceiling = false;
    else throw OptionError("unknown argument '" + a + "'");
  }
  // A sample run is let through without the server paths or the browser driver.
  if (o.sample) return o;
  if (o.server.empty() || o.nil_server.empty()) throw OptionError("--server and --nil-server are needed");
  if (o.wanted("logview") && o.browser_driver.empty()) {
    throw OptionError("the logview benchmark needs --browser-driver");
  }
  return o;
}

}  // namespace road
