// The steps that every context request shares: the struct check, the look-up of the
// caller's current context, the hand-offs of a wrong context or a duplicate to the
// invalid-request policy, and the opening and closing of an element on the caller's
// stack. A ContextRequest lives for one request, on the stack of the serving thread.
//
// A start reads: check and look up (the constructor), the context test (refuse_start
// when the current context may not hold the element), the duplicate test
// (report_duplicate), the creation, then open(element) or the variant its order needs.
// A stop reads: check and look up, the context test (refuse_stop), then close() or its
// variant. Requests that act on the current context use refuse_operation.
#pragma once

#include <memory>
#include <string_view>

#include "ostrel/core/value.hpp"
#include "ostrel/server/context_kind.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

// Runs body traced as the request name called with its one struct.
template <class F>
Value traced_request(const ReportServer& server, std::string_view name, const Value& request, F&& body) {
  return log_it(name, server.self_text(), std::span<const Value>(&request, 1), {}, std::forward<F>(body));
}

// The caller's identity, pid then clienthost, both mandatory text: the whole rule list of
// most stops.
const ArgRules& client_rules();
// The identity pair between the rules before and after it: the shape of most rule lists.
ArgRules with_client(std::initializer_list<ArgRule> before, std::initializer_list<ArgRule> after = {});
// The identity pair, then an optional result struct: the stops that name their result.
const ArgRules& client_result_rules();

// Hands args to the set_args of the first of Kinds that element is (or derives from);
// false when it is none of them.
template <class... Kinds>
bool hand_to_set_args(OstrelNode* element, const Mapping& args) {
  return ([&] {
    auto* e = dynamic_cast<Kinds*>(element);
    if (e) e->set_args(args);
    return e != nullptr;
  }() || ...);
}

// The nearest element at or above element that is a T (or derives from it); nullptr for none.
template <class T>
T* nearest(OstrelNode* element) {
  for (; element; element = element->get_parent()) {
    if (auto* found = dynamic_cast<T*>(element)) return found;
  }
  return nullptr;
}

class ContextRequest {
 public:
  // Checks request (a struct) against rules, then looks up the caller's current context.
  // Throws the argument error of the first failing rule, or UnknownClientError.
  ContextRequest(ReportServer& server, const Value& request, const ArgRules& rules);
  // As above, writing each default whose member the struct lacks before the check.
  ContextRequest(ReportServer& server, const Value& request, const ArgRules& rules, const Mapping& defaults);
  // The struct is read where it lies, and copied only when a default is added to it.
  ContextRequest(const ContextRequest&) = delete;
  ContextRequest& operator=(const ContextRequest&) = delete;

  // The struct as the request sees it, defaults included.
  const Value& request() const { return *request_; }
  const Mapping& args() const { return request_->as_map(); }
  // The member, or nullptr when the struct lacks it.
  const Value* arg(std::string_view name) const { return args().find(name); }
  // Adds member name with value when the struct lacks it (a present nil stays).
  void add_default(std::string_view name, const Value& value);
  const Value& clienthost() const { return clienthost_; }
  const Value& pid() const { return pid_; }

  // The caller's current context, nullptr for none.
  const NodePtr& current() const { return current_; }
  // The current context as a T (or a class derived from it), nullptr when it is none.
  template <class T>
  std::shared_ptr<T> current_as() const {
    return std::dynamic_pointer_cast<T>(current_);
  }

  // Hand-offs to the invalid-request policy. Each returns the request's answer (nil) or
  // throws what the policy throws in strict mode.
  Value refuse_start(const CtxKind& received) const;
  Value refuse_stop(const CtxKind& received) const;
  // invalid_operation with the current context (or none when without_context).
  Value refuse_operation(std::string_view operation, bool without_context = false) const;
  Value report_duplicate(const CtxKind& received, const Value& id) const;

  // --- Start steps, after the context test, the duplicate test and the creation -------
  // The common order: the element's log-file slice from the struct's `logfilepath`, its
  // parent link to the current context, the push on the caller's own stack; then nil.
  Value open(const NodePtr& element) const;
  // For an element without a slice of its own (suite, job run, test script): the parent
  // link and the push; then nil.
  Value open_unsliced(const NodePtr& element) const;
  // Parent before slice, for testcases, subtests and subsections (a slice follows the
  // logging mode that the parent gives): the parent link, then the slice of path. Run it
  // while the holder makes the element, then push the element.
  void parent_then_slice(OstrelNode& element, const std::string& path) const;
  // The push on the caller's own stack; then nil.
  Value push(const NodePtr& element) const;

  // --- Stop steps, after the context test ------------------------------------------
  // The common order: set_result (traced) with the struct when it has a `result`, then
  // close_without_result().
  Value close() const;
  // The stop, the end of the slice, the pop of the caller's own stack; then nil.
  Value close_without_result() const;
  // For the test script: the stop and the pop, no slice; then nil.
  Value close_unsliced() const;
  // For the suite and the job run: the pop first, then the stop; no slice; then nil.
  Value pop_then_stop() const;

  // The struct's `logfilepath` as a path ("" when absent or nil).
  std::string logfilepath() const;
  // A path member as a path: nil gives "".
  static std::string path_text(const Value& path);

 private:
  ReportServer& server_;
  const Value* request_;  // the caller's struct, or own_ once a default is added
  Value own_;
  const Value& clienthost_;  // members of the caller's struct
  const Value& pid_;
  NodePtr current_;
};

}  // namespace ostrel
