// The stand-alone report server: reads its options, sets up logging and serves in this
// process until it ends.
//   ostrel_server [-h] [-v] -p PORT -d LOGSDIR -f LOGFILENAME [--allowed-peers PEERS]
// Arguments that match no option are ignored, with one warning on stderr that names them.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/standard_descriptors.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/rpc/peer_allow_list.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/server_process.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/toplevel/setup_logger.hpp"

namespace {

using ostrel::exit_process;

constexpr std::string_view kProgram = "ostrel_server";
constexpr std::string_view kUsage =
    "usage: ostrel_server [-h] [-v] [-p PORT] [-d LOGSDIR] [-f LOGFILENAME] [--allowed-peers PEERS]\n";
constexpr std::string_view kHelp =
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  -v, --verbose         Increase output verbosity\n"
    "  -p PORT, --port PORT  Port to be used by the server\n"
    "  -d LOGSDIR, --logsdir LOGSDIR\n"
    "                        Path to the logfile directory\n"
    "  -f LOGFILENAME, --logfilename LOGFILENAME\n"
    "                        Filename of the Ostrel log\n"
    "  --allowed-peers PEERS\n"
    "                        Peers that the server answers, as a.b.c.d[/bits],...\n"
    "                        (default: $OSTREL_ALLOWED_PEERS, else loopback and this\n"
    "                        host's addresses)\n";

constexpr const char* kNoPort = "Port is not provided. Use -p or --port <value>";
constexpr const char* kNoLogsdir = "Logs directory path not provided. Use -d or --logsdir <value>";
constexpr const char* kNoLogfilename = "Log file name not provided. Use -f or --logfilename <value>";

// An empty text field counts as not given, so "--logsdir=" and no --logsdir at all end with the
// same message in main. The port stays text until main converts it.
struct Options {
  bool verbose = false;
  std::string port;
  std::string logsdir;
  std::string logfilename;
  // Absent and empty differ here: "--allowed-peers=" hands the empty text to PeerAllowList::parse,
  // while without the option no list is set on the server.
  std::optional<std::string> allowed_peers;
  std::vector<std::string_view> set_aside;  // the arguments that match no option
};

// Used where the command line itself cannot be read. A missing setting or a port that is no number
// goes through fail instead, with status 1 and no usage line.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << kUsage << kProgram << ": error: " << message << std::endl;
  exit_process(2);
}

// A word that the parser takes for an option rather than for a value: "-x", "--x", but
// not a negative number.
bool looks_like_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest = arg.substr(1);
  // Only the characters are checked, so "-5", "-1.5" and even "-1.2.3" count as numbers. This lets
  // "-p -5" reach to_port as a value, while "-p -v" is an error for the missing value.
  bool number = !rest.empty() && rest.find_first_not_of("0123456789.") == std::string_view::npos;
  return !number;
}

// Works from left to right, so the first help request or missing value ends the program before
// later words are looked at. A repeated option overwrites the earlier value. The views in
// set_aside point into argv.
Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  struct Valued {
    char short_name;
    std::string_view long_name;
    std::string Options::*field;
  };
  const Valued valued[] = {{'p', "--port", &Options::port},
                           {'d', "--logsdir", &Options::logsdir},
                           {'f', "--logfilename", &Options::logfilename}};
  // Moves the caller's index onto the word it consumes, so that the loop's own step passes it: in
  // "-p 5000 -v" i goes from 0 to 1 and the loop resumes at "-v".
  auto value_after = [&](size_t& i, std::string_view shown) -> std::string {
    if (i + 1 >= args.size() || looks_like_option(args[i + 1]) || args[i + 1] == "--") {
      usage_error("argument " + std::string(shown) + ": expected one argument");
    }
    return std::string(args[++i]);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {  // what follows is set aside
      options.set_aside.insert(options.set_aside.end(), args.begin() + long(i) + 1, args.end());
      break;
    }
    if (arg.starts_with("--")) {
      // "--port=5000" splits into the name "--port" and the joined text "5000". Without '=' the
      // name is the whole word and joined stays unset, so the value comes from the next word;
      // "--port=" sets joined to the empty text and takes no further word.
      std::string_view name = arg.substr(0, arg.find('='));
      std::optional<std::string> joined;
      if (name.size() < arg.size()) joined = std::string(arg.substr(name.size() + 1));
      if (name == "--help" && !joined) {
        std::cout << kUsage << kHelp;
        exit_process(0);
      }
      // A flag takes no value: "--verbose=1" fails this test, matches no name below and is set
      // aside.
      if (name == "--verbose" && !joined) {
        options.verbose = true;
        continue;
      }
      bool known = false;
      for (const Valued& v : valued) {
        if (name != v.long_name) continue;
        std::string shown = "-" + std::string(1, v.short_name) + "/" + std::string(v.long_name);
        options.*v.field = joined ? *joined : value_after(i, shown);
        known = true;
      }
      if (name == "--allowed-peers") {
        options.allowed_peers = joined ? *joined : value_after(i, "--allowed-peers");
        known = true;
      }
      if (!known) options.set_aside.push_back(arg);
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-' || !looks_like_option(arg)) {  // a plain word
      options.set_aside.push_back(arg);
      continue;
    }
    // A cluster of short options: flags first, then at most one option with its value.
    for (size_t at = 1; at < arg.size(); ++at) {
      char c = arg[at];
      if (c == 'h') {
        std::cout << kUsage << kHelp;
        exit_process(0);
      }
      if (c == 'v') {
        options.verbose = true;
        continue;
      }
      const Valued* match = nullptr;
      for (const Valued& v : valued) {
        if (v.short_name == c) match = &v;
      }
      if (match) {
        std::string shown = "-" + std::string(1, c) + "/" + std::string(match->long_name);
        // The rest of the word is the value if there is one: "-vp5000" and "-vp=5000" both turn
        // verbose on and give the port "5000". With "-vp" or "-p=" nothing is left, so the next
        // word is used.
        std::string_view rest = arg.substr(at + 1);
        if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
        options.*match->field = !rest.empty() ? std::string(rest) : value_after(i, shown);
      } else {
        // Flags ahead of the unknown letter keep their effect: "-vx" turns verbose on, and the
        // warning then names the whole word.
        options.set_aside.push_back(arg);  // an unknown letter sets the rest aside
      }
      break;
    }
  }
  return options;
}

// The port text as a decimal integer, with surrounding blanks and a sign allowed.
// Values beyond the range of int end up out of range for the bind as well.
int to_port(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The whole text is checked first because from_chars would stop quietly at the first other
  // character and read "80x" as 80. It also refuses a second sign, as in "+-5".
  bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    throw ostrel::ValueError("invalid literal for int() with base 10: " + ostrel::quote(text));
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // On overflow from_chars leaves value at 0, which main would take for a missing port, hence the
  // test of ec. "3000000000" fits long long but not int and is cut to 2147483647 as well; negating
  // that limit still fits int.
  if (ec != std::errc() || value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
  return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

[[noreturn]] void fail(const std::string& message) {
  std::cerr << message << std::endl;
  exit_process(1);
}

}  // namespace

int main(int argc, char** argv) {
  // First: a shell that started the server in the background may end before it serves.
  const pid_t parent = getppid();
  ostrel::open_standard_descriptors();
  Options options = parse(argc, argv);
  if (!options.set_aside.empty()) {
    std::string names;
    for (std::string_view arg : options.set_aside) names += (names.empty() ? "" : ", ") + ostrel::quote(arg);
    std::cerr << "WARNING arguments that match no option are ignored: " << names << std::endl;
  }
  std::optional<ostrel::rpc::PeerAllowList> peers;
  if (options.allowed_peers) {
    try {
      peers = ostrel::rpc::PeerAllowList::parse(*options.allowed_peers);
    } catch (const ostrel::Error&) {
      usage_error("argument --allowed-peers: invalid value: " + ostrel::quote(*options.allowed_peers));
    }
  }
  int port = 0;
  try {
    if (!options.port.empty()) port = to_port(options.port);
  } catch (const ostrel::Error& e) {
    fail(e.type_name() + ": " + e.text_form());
  }
  // Zero stands for no port, so "-p 0" gets this message too. Settings are checked in a fixed
  // order and only the first one missing is reported.
  if (port == 0) fail(kNoPort);
  if (options.logsdir.empty()) fail(kNoLogsdir);
  if (options.logfilename.empty()) fail(kNoLogfilename);

  ostrel::set_serving_signals();
  try {
    ostrel::setup_logger(options.logsdir);
    ostrel::ReportServer server(options.logsdir, options.logfilename, options.verbose, port);
    // run_server serves in this process until it ends, so the parent and the allowed peers have to
    // be set before it is called.
    server.process().set_parent(parent);
    if (peers) server.process().set_allowed_peers(*peers);
    server.run_server();
  } catch (const ostrel::SystemExit& e) {
    // Caught apart from other exceptions so that the status it carries becomes the program's own,
    // instead of 1 with an error text.
    exit_process(e.status());
  } catch (const std::exception& e) {
    fail(ostrel::fault_one_text(e));
  }
  exit_process(0);
}
