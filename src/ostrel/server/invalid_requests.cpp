// The invalid-request policy, its message table and the recovery from unexpected stops.
#include "ostrel/server/invalid_requests.hpp"

#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/server_state.hpp"

namespace ostrel {

namespace {

// Unlike the table's formats, this one goes to the logger with its arguments, not through fill.
constexpr const char* kNoRelationship = "Could not determine the relationship between %s and %s";
constexpr const char* kUnknownError = "Unknown error.";

// The order of the %s marks in each text must match the order in which error_msg lists the values
// for that type. A type added here without a branch of its own in error_msg falls into the last
// one, which supplies the client's current context and nothing else.
constexpr InvalidRequestPolicy::ErrorMsgs kErrorMsgs = {{
    {"invalid_stop_request", "INVALID_STOP_REQUEST. Received stop request for %s in a %s context."},
    {"invalid_start_request", "INVALID_START_REQUEST. Cannot start %s context inside %s."},
    {"duplicate_id",
     "DUPLICATE_ID. A %s with ID %s already exists in %s. Attributes of the existing one will be updated."},
    {"no_initinfo", "NO_INITINFO. The current context %s does not have initinfo section."},
    {"no_runinfo", "NO_RUNINFO. The current context %s does not have runinfo section."},
    {"duplicate_infrahandler",
     "DUPLICATE_INFRAHANDLER. A(n) %s InfraHandlerSection named '%s' already exists in %s. "},
    {"invalid_operation", "INVALID_OPERATION. Cannot '%s' in %s."},
}};

// The message format of err_type, or nullptr for a type that the table lacks.
const std::string_view* format_of(std::string_view err_type) {
  // The returned pointer refers into the constant table, so it stays valid for the life of the
  // program.
  for (const auto& [type, text] : kErrorMsgs) {
    if (type == err_type) return &text;
  }
  return nullptr;
}

// A value as messages write it: an element by its text form, none as "None".
std::string message_text(const Value& v) {
  if (v.is_node()) return v.as_node()->str();
  if (v.is_nil()) return "None";
  return plain_text(v);
}

// format with each "%s" replaced by the next text.
std::string fill(std::string_view format, const std::vector<std::string>& texts) {
  // The scan covers the format alone, so a "%s" inside an inserted text is copied as it is. Marks
  // beyond the last text stay in the output and surplus texts are dropped. With the texts " abort
  // " and X, "Cannot '%s' in %s." becomes "Cannot ' abort ' in X."
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < texts.size()) {
      out += texts[next++];
      // Steps onto the 's'; the loop's own increment then moves past it.
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

InvalidRequestPolicy::InvalidRequestPolicy(ReportServer& server, ServerState& state) : server_(server), state_(state) {}

const InvalidRequestPolicy::ErrorMsgs& InvalidRequestPolicy::error_msgs() { return kErrorMsgs; }

// Builds the message of err_type from the values that type needs and throws KeyError naming the
// first one absent. An unlisted type yields the unknown-error text instead of an exception.
std::string InvalidRequestPolicy::error_msg(std::string_view err_type, const MsgValues& values, bool log_error) const {
  auto ctx = [](const std::optional<CtxRef>& v, const char* name) {
    if (!v) throw KeyError(name);
    return v->text();
  };
  auto val = [](const std::optional<Value>& v, const char* name) {
    if (!v) throw KeyError(name);
    return message_text(*v);
  };
  // Looked up only by the messages that name the client's current context; an absent clienthost or
  // pid is passed on as nil rather than raising KeyError here.
  auto current = [&] {
    return CtxRef(state_.current_context(values.clienthost.value_or(nullptr), values.pid.value_or(nullptr))).text();
  };

  std::string message;
  const std::string_view* format = format_of(err_type);
  if (!format) {
    message = kUnknownError;
  } else if (err_type == "invalid_stop_request" || err_type == "invalid_start_request") {
    std::string received = ctx(values.received_ctx, "received_ctx");
    message = fill(*format, {received, ctx(values.cur_ctx, "cur_ctx")});
  } else if (err_type == "duplicate_id") {
    std::string received = ctx(values.received_ctx, "received_ctx");
    std::string id = val(values.id, "id");
    message = fill(*format, {received, id, current()});
  } else if (err_type == "duplicate_infrahandler") {
    std::string tag = val(values.tag, "tag");
    std::string name = val(values.name, "name");
    message = fill(*format, {tag, name, current()});
  } else if (err_type == "invalid_operation") {
    std::string operation = val(values.operation, "operation");
    message = fill(*format, {operation, ctx(values.cur_ctx, "cur_ctx")});
  } else {  // no_initinfo, no_runinfo
    message = fill(*format, {current()});
  }
  if (log_error) state_.log->warning(message);
  return message;
}

void InvalidRequestPolicy::handle_unexpected_stop(const Value& clienthost, const Value& pid, const CtxRef& received_ctx,
                                                  NodePtr cur_ctx) {
  // A null cur_ctx asks for the client's current context. It may still be null afterwards, and as
  // everything lies inside none, such a stop takes the descendant branch below.
  if (!cur_ctx) cur_ctx = state_.current_context(clienthost, pid);

  if (is_ancestor(received_ctx, cur_ctx)) {
    // Only the caller's own contexts are closed: a stop request pops the caller's own stack,
    // so an inherited context would never go away. The walk ends at an empty own stack and
    // at a stop that leaves the current context as it was.
    const ClientNode* client = state_.clients.find_client(clienthost, pid);
    if (!client || client->terminated) throw UnknownClientError(clienthost, pid);
    auto closable = [&] { return !client->ctx_stack.empty() && client->ctx_stack.back() == cur_ctx; };
    // With a received rank of 2 and open contexts of ranks 2, 3 and 4, this closes 4, then 3, and
    // ends at 2. Leaves are closed on the way whatever their rank, since a leaf never encloses
    // another context.
    while (is_ancestor(received_ctx, cur_ctx) || is_leaf_ctx(cur_ctx)) {
      if (!closable()) return;
      stop_ctx(server_, cur_ctx, clienthost, pid);
      NodePtr next = state_.current_context(clienthost, pid);
      // stop_ctx does nothing for a kind without a row, so without this test the loop could spin
      // forever on the same context.
      if (next == cur_ctx) return;
      cur_ctx = std::move(next);
    }
    // The context at which the loop ended is the one the stop was meant for. Ownership is tested
    // again because the last close may have uncovered an inherited context.
    if (closable()) stop_ctx(server_, cur_ctx, clienthost, pid);
  } else if (is_descendant(received_ctx, cur_ctx)) {
    // The received context would lie inside the current one, so closing the current one would end
    // something the caller did not ask to stop; it stays open.
    error_msg("invalid_stop_request", {.cur_ctx = cur_ctx, .received_ctx = received_ctx});
  } else {
    state_.log->warning(kNoRelationship, received_ctx.text(), CtxRef(cur_ctx).text());
  }
}

// Outside strict mode this returns normally, so callers must leave the request themselves after
// it. A type that the table lacks is ignored in every mode, strict included.
void InvalidRequestPolicy::handle_invalid_request(std::string_view request_type, const MsgValues& values) {
  if (!format_of(request_type)) return;

  // client_pid counts only when pid is absent.
  const std::optional<Value>& pid = values.pid ? values.pid : values.client_pid;
  auto need = [](const std::optional<Value>& v, const char* name) -> const Value& {
    if (!v) throw KeyError(name);
    return *v;
  };

  // Only the values of the type's own message reach it; the pid goes under its own name.
  MsgValues msg;
  bool start = request_type == "invalid_start_request", stop = request_type == "invalid_stop_request";
  // These two messages need no client values, so a missing clienthost or pid goes unnoticed here
  // and raises KeyError only in the mode branches below that use them.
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
  // Built before any context is closed, so the text describes the state in which the request was
  // refused.
  std::string message = error_msg(request_type, msg);

  if (state_.strictness == ServerState::Mode::Strict) {
    const Value& host = need(values.clienthost, "clienthost");
    const Value& client_pid = need(pid, "pid");
    // Only a misplaced start or stop closes the client's contexts; the other types throw and leave
    // them open. This must come before the throw, and an exception from a close replaces the
    // InvalidOperationError.
    if (start || stop) server_.stop_client(host, client_pid);
    throw InvalidOperationError(host, client_pid, message);
  }
  // Recovery applies to stops alone: a refused start or operation has opened nothing that would
  // need closing.
  if (state_.strictness == ServerState::Mode::Lenient && stop) {
    if (!values.received_ctx) throw KeyError("received_ctx");
    handle_unexpected_stop(need(values.clienthost, "clienthost"), need(pid, "pid"), *values.received_ctx);
  }
}

}  // namespace ostrel
