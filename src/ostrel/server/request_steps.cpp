/*
 * Turns a request struct into checked arguments and the caller's current element, then applies a
 * start or a stop to that caller's stack. The current element is looked up once, in the
 * constructor, and kept: after a push or a pop, current_ still names the element that was current
 * when the request began. The open and close variants differ in which of the parent link, log
 * slice, stop and stack change they do, and in what order. Nothing is rolled back, so a step that
 * throws leaves the earlier ones done.
 */
#include "ostrel/server/request_steps.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

// Mandatory in every context request's rules; an absent one looks up no client.
const Value& member_or_nil(const Value& request, std::string_view name) {
  // Static because a reference to it is returned and kept in clienthost_ or pid_. Those are bound
  // before the rules are checked, so a missing member has to be tolerated here.
  static const Value nil;
  const Value* member = request.as_map().find(name);
  return member ? *member : nil;
}

}  // namespace

const ArgRules& client_rules() {
  static const ArgRules rules = with_client({});
  return rules;
}

ArgRules with_client(std::initializer_list<ArgRule> before, std::initializer_list<ArgRule> after) {
  // The order decides which error a caller sees, as the first failing rule is the one thrown: with
  // both identity members missing, it is the one for pid.
  ArgRules rules(before);
  rules.push_back({"pid", kMandatory, kText});
  rules.push_back({"clienthost", kMandatory, kText});
  rules.insert(rules.end(), after);
  return rules;
}

const ArgRules& client_result_rules() {
  static const ArgRules rules = with_client({}, {{"result", kOptional, kDict}});
  return rules;
}

ContextRequest::ContextRequest(ReportServer& server, const Value& request, const ArgRules& rules)
    : ContextRequest(server, request, rules, Mapping{}) {}

ContextRequest::ContextRequest(ReportServer& server, const Value& request, const ArgRules& rules,
                               const Mapping& defaults)
    : server_(server),
      request_(&request),
      clienthost_(member_or_nil(request, "clienthost")),
      pid_(member_or_nil(request, "pid")) {
  // Defaults go in before the check, so they can satisfy a mandatory rule and are checked
  // themselves. clienthost_ and pid_ are already bound to the caller's struct, so a default does
  // not change which client is looked up.
  for (const auto& [name, value] : defaults) add_default(name, value);
  ArgChecker::validate(rules, args());
  current_ = server_.state().current_context(clienthost_, pid_);
}

void ContextRequest::add_default(std::string_view name, const Value& value) {
  if (args().contains(name)) return;
  // Only the first added default copies the struct. With defaults a and b both absent from {pid,
  // clienthost}, a copies two members and adds itself, then b goes straight into own_, making
  // four.
  if (request_ != &own_) {
    own_ = *request_;
    request_ = &own_;
  }
  own_.as_map().set(name, value);
}

Value ContextRequest::refuse_start(const CtxKind& received) const {
  server_.policy().handle_invalid_request(
      "invalid_start_request", {.cur_ctx = current_, .received_ctx = received, .clienthost = clienthost_, .pid = pid_});
  return nullptr;
}

Value ContextRequest::refuse_stop(const CtxKind& received) const {
  server_.policy().handle_invalid_request(
      "invalid_stop_request", {.cur_ctx = current_, .received_ctx = received, .clienthost = clienthost_, .pid = pid_});
  return nullptr;
}

Value ContextRequest::refuse_operation(std::string_view operation, bool without_context) const {
  server_.policy().handle_invalid_request("invalid_operation",
                                          {.cur_ctx = without_context ? CtxRef() : CtxRef(current_),
                                           .clienthost = clienthost_,
                                           .pid = pid_,
                                           .operation = Value(operation)});
  return nullptr;
}

Value ContextRequest::report_duplicate(const CtxKind& received, const Value& id) const {
  server_.policy().handle_invalid_request(
      "duplicate_id",
      {.cur_ctx = current_, .received_ctx = received, .clienthost = clienthost_, .pid = pid_, .id = id});
  return nullptr;
}

std::string ContextRequest::logfilepath() const {
  const Value* path = arg("logfilepath");
  return path ? path_text(*path) : std::string();
}

std::string ContextRequest::path_text(const Value& path) {
  return path.is_nil() ? std::string() : plain_text(path);
}

Value ContextRequest::open(const NodePtr& element) const {
  // The slice starts before the parent link and the push, so if it throws, the element is neither
  // linked nor on the stack.
  element->start_logfile(logfilepath());
  return open_unsliced(element);
}

Value ContextRequest::open_unsliced(const NodePtr& element) const {
  element->set_parent(current_.get());
  return push(element);
}

void ContextRequest::parent_then_slice(OstrelNode& element, const std::string& path) const {
  element.set_parent(current_.get());
  element.start_logfile(path);
}

Value ContextRequest::push(const NodePtr& element) const {
  server_.state().push_context(element, clienthost_, pid_);
  return nullptr;
}

Value ContextRequest::close() const {
  // Must run before the pop: set_result acts on the client's current context, which afterwards
  // would be another one. Only presence is tested, so a nil result is passed on too.
  if (arg("result")) server_.set_result(*request_);
  return close_without_result();
}

Value ContextRequest::close_without_result() const {
  // Needs a non-null current_, which the context test before a stop has to ensure. If stop()
  // throws, the element remains on the caller's stack.
  current_->stop();
  current_->stop_logfile();
  server_.state().pop_context(clienthost_, pid_);
  return nullptr;
}

Value ContextRequest::close_unsliced() const {
  current_->stop();
  server_.state().pop_context(clienthost_, pid_);
  return nullptr;
}

Value ContextRequest::pop_then_stop() const {
  // current_ shares ownership, so the element outlives its removal from the stack and can still be
  // stopped. Here a stop() that throws leaves it already popped, the reverse of close_unsliced().
  server_.state().pop_context(clienthost_, pid_);
  current_->stop();
  return nullptr;
}

}  // namespace ostrel
