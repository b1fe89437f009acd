/*
 * Keeps the registered clients as a tree and finds them through a hash index on (host, pid). A
 * request names its client by that pair: active_client turns it into a live node, on whose own
 * stack a push or pop then works, while reading a context may fall back to an ancestor's stack.
 * Nodes stay in nodes_ after termination, so the plain pointers in the tree, the index and a
 * TerminateSequence keep their targets. A terminated client can still be found, but the context
 * calls refuse it.
 */
#include "ostrel/server/clients_tree.hpp"

#include <cmath>
#include <functional>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/standard_output.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

namespace {

constexpr const char* kTerminatedLine = "This client is terminated. Can't add ctx";

// Equal values hash alike: numbers by their value whatever their kind, as they compare.
size_t hash_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int: return std::hash<int64_t>{}(v.as_int());
    case Value::Kind::Float: {
      double d = v.as_float();
      // The range test keeps the cast within int64_t. Whole floats take the integer's hash, so 2.0
      // hashes like the equal key 2, while 2.5 hashes as a double.
      if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d)) {
        return std::hash<int64_t>{}(static_cast<int64_t>(d));
      }
      return std::hash<double>{}(d);
    }
    case Value::Kind::Text: return std::hash<std::string>{}(v.as_text());
    case Value::Kind::DateTime: return std::hash<int64_t>{}(v.as_datetime().us);
    case Value::Kind::Duration: return std::hash<int64_t>{}(v.as_duration().us);
    case Value::Kind::Binary: return std::hash<std::string>{}(v.as_binary().bytes);
    case Value::Kind::Node: return std::hash<const void*>{}(v.as_node().get());
    case Value::Kind::List:
    case Value::Kind::Map: break;  // no client sends these; equality still decides
  }
  return static_cast<size_t>(v.kind());
}

}  // namespace

// --- ClientNode ------------------------------------------------------------------------

ClientNode::ClientNode(Value host, Value pid, ClientNode* parent)
    : host(std::move(host)), pid(std::move(pid)), parent(parent) {}

void ClientNode::set_parent(ClientNode* node) {
  if (!node) throw TypeError("");
  parent = node;
}

// The child is not taken out of a former parent's list, so it should be new to the tree, as the
// nodes add_client passes are.
void ClientNode::add_child(ClientNode* child) {
  if (!child) throw TypeError("");
  child->set_parent(this);
  children.push_back(child);
}

void ClientNode::add_ctx(NodePtr ctx) {
  if (terminated) {
    print_line(kTerminatedLine);
    return;
  }
  ctx_stack.push_back(std::move(ctx));
}

NodePtr ClientNode::pop_ctx() {
  if (ctx_stack.empty()) return nullptr;
  NodePtr top = std::move(ctx_stack.back());
  ctx_stack.pop_back();
  return top;
}

// Only reading falls back to ancestors: a client with an empty stack sees its parent's context
// here, yet pop_ctx gives it nullptr.
NodePtr ClientNode::cur_ctx() const {
  for (const ClientNode* n = this; n; n = n->parent) {
    if (!n->ctx_stack.empty()) return n->ctx_stack.back();
  }
  return nullptr;
}

std::string ClientNode::str() const {
  std::string out = "Client (" + plain_text(host) + ", " + plain_text(pid) + ", stack [";
  for (size_t i = 0; i < ctx_stack.size(); ++i) {
    if (i) out += ", ";
    out += ctx_stack[i] ? ctx_stack[i]->str() : "None";
  }
  out += "])";
  return out;
}

std::string ClientNode::tree_str(int level, bool recursive) const {
  std::string out;
  std::vector<std::pair<const ClientNode*, int>> todo{{this, level}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    out.append(static_cast<size_t>(std::max(depth, 0)), '\t');
    out += node->str();
    out += '\n';
    if (!recursive && node == this) continue;
    // Children are pushed in reverse because the last entry is taken first: for children A and B,
    // A and its whole subtree are printed before B.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      todo.emplace_back(*it, depth + 1);
    }
  }
  return out;
}

// --- TerminateSequence -----------------------------------------------------------------

TerminateSequence::TerminateSequence(ClientNode* node, bool terminate_children)
    : frames_{{node, 0}}, terminate_children_(terminate_children) {}

// Each call first settles the pair handed out before, then walks on. If P holds p and its child C
// holds c1 below c2, the calls give (C, c2), (C, c1), (P, p) and nullopt; C is marked terminated
// during the third call.
std::optional<TerminateSequence::Pair> TerminateSequence::next() {
  if (handed_node_) {
    auto& stack = handed_node_->ctx_stack;
    // A consumer that closed the context has already popped it; popping without this comparison
    // would lose the context below.
    if (!stack.empty() && stack.back() == handed_ctx_) stack.pop_back();
    handed_node_ = nullptr;
    handed_ctx_.reset();
  }
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    ClientNode* node = top.node;
    // Only the first node may be asked to leave its children alone.
    bool with_children = frames_.size() > 1 || terminate_children_;
    if (with_children && top.next_child < node->children.size()) {
      ClientNode* child = node->children[top.next_child++];
      // push_back may move the frames, so top must not be used after it. next_child has already
      // advanced, so the walk resumes with the next sibling.
      frames_.push_back({child, 0});
      continue;
    }
    if (!node->ctx_stack.empty()) {
      handed_node_ = node;
      handed_ctx_ = node->ctx_stack.back();
      return Pair{node, handed_ctx_};
    }
    node->terminated = true;
    frames_.pop_back();
  }
  return std::nullopt;
}

// --- ClientsTree -----------------------------------------------------------------------

size_t ClientsTree::KeyHash::operator()(const Key& k) const {
  // Shifting the host's hash into the sum makes order count, so swapped host and pid values
  // usually hash differently.
  size_t h = hash_value(k.host);
  return h ^ (hash_value(k.pid) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

ClientsTree::ClientsTree(bool verbose) : verbose_(verbose) {}

ClientsTree::~ClientsTree() = default;

ClientNode* ClientsTree::make_node(const Value& host, const Value& pid) {
  // Each node has its own allocation, so its address holds when nodes_ grows; the index and the
  // tree links rely on that.
  nodes_.push_back(std::make_unique<ClientNode>(host, pid));
  ClientNode* node = nodes_.back().get();
  index_.emplace(Key{host, pid}, node);
  return node;
}

ClientNode* ClientsTree::add_client(const Value& host, const Value& pid, const Value& parenthost,
                                    const Value& parentpid) {
  ClientNode* node;
  // The first client becomes the root whatever parent it names.
  if (!root_) {
    node = root_ = make_node(host, pid);
  } else {
    // A known client returns before its parent is looked up, so registering again cannot throw for
    // the parent. A terminated client comes back still terminated.
    if (ClientNode* known = find_client(host, pid)) return known;
    ClientNode* parent = find_client(parenthost, parentpid);
    // Thrown before make_node, so a refused client leaves no node or index entry.
    if (!parent) throw UnknownParentClientError(host, pid, parenthost, parentpid);
    node = make_node(host, pid);
    parent->add_child(node);
  }
  ++size_;
  print_if_verbose();
  return node;
}

ClientNode* ClientsTree::find_client(const Value& host, const Value& pid) const {
  auto it = index_.find(Key{host, pid});
  return it == index_.end() ? nullptr : it->second;
}

ClientNode* ClientsTree::active_client(const Value& host, const Value& pid) const {
  ClientNode* node = find_client(host, pid);
  if (!node || node->terminated) throw UnknownClientError(host, pid);
  return node;
}

NodePtr ClientsTree::get_client_ctx(const Value& host, const Value& pid) const {
  return active_client(host, pid)->cur_ctx();
}

void ClientsTree::push_client_ctx(const Value& host, const Value& pid, NodePtr ctx) {
  // active_client throws before anything is counted, and add_ctx's terminated branch cannot be
  // reached from here, so each increment matches a real push.
  active_client(host, pid)->add_ctx(std::move(ctx));
  ++num_contexts_;
  print_if_verbose();
}

NodePtr ClientsTree::pop_client_ctx(const Value& host, const Value& pid) {
  NodePtr popped = active_client(host, pid)->pop_ctx();
  if (popped) --num_contexts_;
  print_if_verbose();
  return popped;
}

// Nothing is closed yet: contexts are removed and clients marked only as the caller asks the
// sequence for pairs, up to nullopt.
TerminateSequence ClientsTree::terminate_client(const Value& host, const Value& pid) {
  return TerminateSequence(active_client(host, pid), true);
}

int64_t ClientsTree::get_num_ctxs() const {
  // Every node is reachable from the root, so counting all nodes counts the tree.
  int64_t count = 0;
  for (const auto& node : nodes_) count += static_cast<int64_t>(node->ctx_stack.size());
  return count;
}

std::string ClientsTree::str() const { return root_ ? root_->tree_str(0) : "Empty ClientsTree"; }

void ClientsTree::print_if_verbose() const {
  if (verbose_) print_line(str());
}

}  // namespace ostrel
