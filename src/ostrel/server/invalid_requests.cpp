// The recovery from unexpected stops and the invalid-request policy.
#include "ostrel/exceptions/error.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

constexpr const char* kNoRelationship = "Could not determine the relationship between %s and %s";

}  // namespace

void ReportServer::_handle_unexpected_stop(const Value& clienthost, const Value& pid, const CtxRef& received_ctx,
                                           NodePtr cur_ctx) {
  if (!cur_ctx) cur_ctx = _get_current_context(clienthost, pid);

  if (is_ancestor(received_ctx, cur_ctx)) {
    // Only the caller's own contexts are closed: a stop request pops the caller's own stack,
    // so an inherited context would never go away. The walk ends at an empty own stack and
    // at a stop that leaves the current context as it was.
    const ClientNode* client = clients_.find_client(clienthost, pid);
    if (!client || client->terminated) throw UnknownClientError(clienthost, pid);
    auto closable = [&] { return !client->ctx_stack.empty() && client->ctx_stack.back() == cur_ctx; };
    while (is_ancestor(received_ctx, cur_ctx) || is_leaf_ctx(cur_ctx)) {
      if (!closable()) return;
      _stop_ctx(cur_ctx, clienthost, pid);
      NodePtr next = _get_current_context(clienthost, pid);
      if (next == cur_ctx) return;
      cur_ctx = std::move(next);
    }
    if (closable()) _stop_ctx(cur_ctx, clienthost, pid);
  } else if (is_descendant(received_ctx, cur_ctx)) {
    _error_msg("invalid_stop_request", {.cur_ctx = cur_ctx, .received_ctx = received_ctx});
  } else {
    log_->warning(kNoRelationship, received_ctx.text(), CtxRef(cur_ctx).text());
  }
}

void ReportServer::_handle_invalid_request(std::string_view request_type, const MsgValues& values) {
  static constexpr std::string_view kTypes[] = {"invalid_start_request",  "invalid_stop_request", "no_initinfo",
                                                "no_runinfo",             "duplicate_infrahandler",
                                                "invalid_operation",      "duplicate_id"};
  bool known = false;
  for (auto type : kTypes) known = known || type == request_type;
  if (!known) return;

  const std::optional<Value>& pid = values.pid ? values.pid : values.client_pid;
  auto need = [](const std::optional<Value>& v, const char* name) -> const Value& {
    if (!v) throw KeyError(name);
    return *v;
  };

  // Only the values of the type's own message reach it; the pid goes under its own name.
  MsgValues msg;
  bool start = request_type == "invalid_start_request", stop = request_type == "invalid_stop_request";
  if (start || stop) {
    msg.cur_ctx = values.cur_ctx;
    msg.received_ctx = values.received_ctx;
  } else if (request_type == "invalid_operation") {
    msg.operation = values.operation;
    msg.cur_ctx = values.cur_ctx;
  } else {
    // These messages read their own values first, then the client's current context.
    if (request_type == "duplicate_infrahandler") {
      msg.tag = need(values.tag, "tag");
      msg.name = need(values.name, "name");
    } else if (request_type == "duplicate_id") {
      if (!values.received_ctx) throw KeyError("received_ctx");
      msg.received_ctx = values.received_ctx;
      msg.id = need(values.id, "id");
    }
    msg.clienthost = need(values.clienthost, "clienthost");
    msg.pid = need(pid, "pid");
  }
  std::string message = _error_msg(request_type, msg);

  if (strictness_ == Mode::Strict) {
    const Value& host = need(values.clienthost, "clienthost");
    const Value& client_pid = need(pid, "pid");
    if (start || stop) stop_client(host, client_pid);
    throw InvalidOperationError(host, client_pid, message);
  }
  if (strictness_ == Mode::Lenient && stop) {
    if (!values.received_ctx) throw KeyError("received_ctx");
    _handle_unexpected_stop(need(values.clienthost, "clienthost"), need(pid, "pid"), *values.received_ctx);
  }
}

}  // namespace ostrel
