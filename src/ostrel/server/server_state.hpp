// The state that every request of a report server works on: the client registry, the root
// of the report tree, the strictness mode, the unit-test section flag, the server's logger
// and its log directory and file. One ReportServer owns one; its request helpers (the
// invalid-request policy, ContextRequest) and tests reach it through ReportServer::state().
// Used by one request at a time; nothing is locked.
#pragma once

#include <memory>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/core/value.hpp"
#include "ostrel/ostrel.hpp"
#include "ostrel/server/clients_tree.hpp"

namespace ostrel {

struct ServerState {
  // The strictness modes.
  struct Mode {
    static constexpr int Strict = 1;
    static constexpr int Lenient = 0;
  };

  // Prints the banner when verbose, creates logsdir when missing and sends everything
  // logged under "zolt.ostrel" to the file logfilename in it. Throws OSError when the
  // directory or the file cannot be made.
  ServerState(std::string logs_dir, std::string log_file_name, bool verbose);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Context access. These three throw UnknownClientError for an unknown or terminated
  // client. The current context is the top of the client's own stack, else its nearest
  // ancestor client's; nullptr when none holds one. A pop removes from the own stack only.
  NodePtr current_context(const Value& clienthost, const Value& pid) const;
  void push_context(NodePtr ctx, const Value& clienthost, const Value& pid);
  NodePtr pop_context(const Value& clienthost, const Value& pid);

  ClientsTree clients;
  std::shared_ptr<Ostrel> ostrel;
  std::string logsdir;
  std::string logfilename;
  std::string logfile;  // logfilename in logsdir
  Logger* log;          // "zolt.ostrel.reportserver"
  std::shared_ptr<TaskLogHandler> log_handler;  // writes logfile
  bool unittest = false;
  int strictness = Mode::Strict;
};

}  // namespace ostrel
