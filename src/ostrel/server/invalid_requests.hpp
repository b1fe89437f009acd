// The invalid-request policy of a report server and its message table. A request that
// cannot act in the caller's situation hands the case here with named values: the policy
// logs the case's message and then, by the server's strictness mode, refuses the request
// with InvalidOperationError (closing the client and its descendants first for a wrong
// start or stop) or tolerates it (recovering first from a wrong stop). Owned by
// ReportServer and called by its requests (mostly through ContextRequest), one at a time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/core/value.hpp"
#include "ostrel/server/context_kind.hpp"

namespace ostrel {

class ReportServer;
struct ServerState;

// The named values that a refused request hands to the policy and that the messages are
// filled from. An absent value (nullopt) differs from one given as none.
struct MsgValues {
  std::optional<CtxRef> cur_ctx = std::nullopt;
  std::optional<CtxRef> received_ctx = std::nullopt;
  std::optional<Value> clienthost = std::nullopt;
  std::optional<Value> pid = std::nullopt;
  std::optional<Value> client_pid = std::nullopt;  // read only when pid is absent
  std::optional<Value> id = std::nullopt;
  std::optional<Value> tag = std::nullopt;
  std::optional<Value> name = std::nullopt;
  std::optional<Value> operation = std::nullopt;
};

class InvalidRequestPolicy {
 public:
  // Error type and message format, "%s" filled in the order that error_msg says.
  using ErrorMsgs = std::array<std::pair<std::string_view, std::string_view>, 7>;

  // server closes what the policy closes; both must outlive the policy.
  InvalidRequestPolicy(ReportServer& server, ServerState& state);
  InvalidRequestPolicy(const InvalidRequestPolicy&) = delete;
  InvalidRequestPolicy& operator=(const InvalidRequestPolicy&) = delete;

  // The message table: its seven error types and their formats.
  static const ErrorMsgs& error_msgs();

  // The message of err_type filled from values ("Unknown error." for an unknown type),
  // logged as a warning when log_error. Throws KeyError naming a value the message needs
  // and was not given, UnknownClientError when it needs the current context of a client
  // that is unknown or terminated.
  std::string error_msg(std::string_view err_type, const MsgValues& values = {}, bool log_error = true) const;

  // Logs the message of request_type, then in strict mode raises InvalidOperationError
  // (closing the client first for wrong starts and stops), in lenient mode returns
  // (recovering first from wrong stops). Unknown types are ignored.
  void handle_invalid_request(std::string_view request_type, const MsgValues& values);

  // Lenient recovery from a stop request for received_ctx: closes the caller's own
  // contexts down to the requested kind, or only logs when the kinds cannot be ranked.
  // cur_ctx nullptr: the caller's current context.
  void handle_unexpected_stop(const Value& clienthost, const Value& pid, const CtxRef& received_ctx,
                              NodePtr cur_ctx = nullptr);

 private:
  ReportServer& server_;
  ServerState& state_;
};

}  // namespace ostrel
