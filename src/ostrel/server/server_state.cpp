/*
 * Builds the state that requests share: standard output first, then the log directory, then the
 * file handler on the package logger, all before the first line is logged. The context methods
 * pass straight on to the client registry, which takes host and pid ahead of the context.
 */
#include "ostrel/server/server_state.hpp"

#include <filesystem>
#include <system_error>

#include "ostrel/core/error.hpp"
#include "ostrel/core/standard_descriptors.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/server/standard_output.hpp"

namespace ostrel {

namespace {

constexpr const char* kModuleLogger = "zolt.ostrel.reportserver";
constexpr const char* kPackageLogger = "zolt.ostrel";

// Before anything else is made: the log cannot take a closed standard descriptor, and the
// banner goes out.
bool begin_output(bool verbose) {
  open_standard_descriptors();
  if (verbose) {
    const std::string stars(80, '*');
    print_line(stars + "\nStarting ReportServer...\n" + stars);
  }
  return verbose;
}

}  // namespace

// Members are initialized in the order the header declares them, so begin_output runs first only
// because clients stands first there. logfile is built from the members logsdir and logfilename,
// since the parameters have been moved from by then.
ServerState::ServerState(std::string logs_dir, std::string log_file_name, bool verbose)
    : clients(begin_output(verbose)),
      ostrel(std::make_shared<Ostrel>()),
      logsdir(std::move(logs_dir)),
      logfilename(std::move(log_file_name)),
      logfile((std::filesystem::path(logsdir) / logfilename).string()),
      log(&get_logger(kModuleLogger)) {
  std::error_code ec;
  // A check that fails also yields false; creation is then tried and its own error decides.
  if (!std::filesystem::exists(logsdir, ec)) {
    std::filesystem::create_directories(logsdir, ec);
    if (ec) throw os_error(ec.value(), logsdir);
  }
  Logger& package = get_logger(kPackageLogger);
  log_handler = std::make_shared<TaskLogHandler>(logfile);
  package.add_handler(log_handler);
  package.set_propagate(false);
  package.set_level(LogLevel::Debug);
  log->info("ReportServer logger initialized");
}

NodePtr ServerState::current_context(const Value& clienthost, const Value& pid) const {
  return clients.get_client_ctx(clienthost, pid);
}

void ServerState::push_context(NodePtr ctx, const Value& clienthost, const Value& pid) {
  clients.push_client_ctx(clienthost, pid, std::move(ctx));
}

NodePtr ServerState::pop_context(const Value& clienthost, const Value& pid) {
  return clients.pop_client_ctx(clienthost, pid);
}

}  // namespace ostrel
