// Forced closing of client contexts: stop_client through the kind dispatch, and
// stop_open_contexts through the tag walk, both over the context-kind table.
#include "ostrel/core/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

Value errored_result() { return Mapping{{"mode", "auto"}, {"value", "errored"}}; }

// Closes what child holds above target through the tag table; false when a close failed
// and was logged.
bool close_contexts_above(ReportServer& server, Logger& log, ClientNode* child, const NodePtr& target) {
  // The parent is at target, so a child without contexts of its own is there too; this
  // spares a walk up a long chain of clients for every child.
  auto current = [&] { return child->ctx_stack.empty() ? target : child->ctx_stack.back(); };
  Value request = Mapping{{"clienthost", child->host}, {"pid", child->pid}, {"result", errored_result()}};
  try {
    for (NodePtr ctx = current(); ctx && ctx != target;) {
      const std::string& tag = ctx->get_tag().str();
      const ContextKindRow* row = kind_row_of_tag(tag);
      if (!row) throw KeyError(tag);
      if (row->closing == Closing::ResultFirst) {
        // The result goes in once, here; the section's own stop must not apply it again.
        server.set_result(request);
        request.as_map().erase("result");
        (server.*row->stop)(request);
        request.as_map().set("result", errored_result());
      } else {
        (server.*row->stop)(request);
      }
      NodePtr next = current();
      if (next == ctx) throw ValueError("the stop request left " + ctx->str() + " open");
      ctx = std::move(next);
    }
  } catch (const std::exception& e) {
    log.warning("Could not close the open contexts of client (host: %s, pid: %s): %s", child->host, child->pid,
                  fault_one_text(e));
    return false;
  }
  return true;
}

// The walk of stop_open_contexts from root, pre-order.
void stop_open_contexts_below(ReportServer& server, Logger& log, ClientNode* root) {
  struct Frame {
    ClientNode* node;
    NodePtr target;
    size_t next_child;
  };
  std::vector<Frame> frames{{root, root->cur_ctx(), 0}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next_child == frame.node->children.size()) {
      frames.pop_back();
      continue;
    }
    ClientNode* child = frame.node->children[frame.next_child++];
    NodePtr target = frame.target;
    // A child whose close succeeded is at target, which is then its children's target too.
    if (close_contexts_above(server, log, child, target) && !child->children.empty()) {
      frames.push_back({child, std::move(target), 0});
    }
  }
}

}  // namespace

Value ReportServer::stop_client(const Value& clienthost, const Value& pid) {
  TerminateSequence contexts = state_.clients.terminate_client(clienthost, pid);
  while (auto next = contexts.next()) {
    const ClientNode* client = next->first;
    stop_ctx(*this, next->second, client->host, client->pid);
  }
  return nullptr;
}

Value ReportServer::stop_open_contexts(const Value&) {
  // Before any client has registered there is nothing to close.
  if (ClientNode* root = state_.clients.root()) stop_open_contexts_below(*this, *state_.log, root);
  return nullptr;
}

}  // namespace ostrel
