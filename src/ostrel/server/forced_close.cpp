// Forced closing of client contexts: stop_client, stop_open_contexts and the kind dispatch,
// both through the stop requests of the context-kind table.
#include "ostrel/exceptions/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

Value errored_result() { return Mapping{{"mode", "auto"}, {"value", "errored"}}; }

}  // namespace

void ReportServer::_stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid) {
  const ContextKindRow* row = ctx ? kind_row_of(*ctx) : nullptr;
  if (!row) return;
  if (row->closing == Closing::OwnTag) {
    _stop_infrahandlersection(clienthost, pid, ctx->get_tag().str());
  } else {
    (this->*row->stop)(Mapping{{"clienthost", clienthost}, {"pid", pid}});
  }
}

Value ReportServer::stop_client(const Value& clienthost, const Value& pid) {
  TerminateSequence contexts = clients_.terminate_client(clienthost, pid);
  while (auto next = contexts.next()) {
    const ClientNode* client = next->first;
    _stop_ctx(next->second, client->host, client->pid);
  }
  return nullptr;
}

Value ReportServer::stop_open_contexts(const Value&) {
  // Before any client has registered there is nothing to close.
  if (ClientNode* root = clients_.root()) _stop_open_contexts(root);
  return nullptr;
}

void ReportServer::_stop_open_contexts(ClientNode* root) {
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
    if (close_contexts_above(child, target) && !child->children.empty()) {
      frames.push_back({child, std::move(target), 0});
    }
  }
}

bool ReportServer::close_contexts_above(ClientNode* child, const NodePtr& target) {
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
        set_result(request);
        request.as_map().erase("result");
        (this->*row->stop)(request);
        request.as_map().set("result", errored_result());
      } else {
        (this->*row->stop)(request);
      }
      NodePtr next = current();
      if (next == ctx) throw ValueError("the stop request left " + ctx->str() + " open");
      ctx = std::move(next);
    }
  } catch (const std::exception& e) {
    log_->warning("Could not close the open contexts of client (host: %s, pid: %s): %s", child->host, child->pid,
                  fault_one_text(e));
    return false;
  }
  return true;
}

}  // namespace ostrel
