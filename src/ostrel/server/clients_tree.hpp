// The client registry: every client process that registered with the server, which client
// started which, and the report contexts each one has open. The registry owns its nodes for
// its whole life and only refers to the contexts, which the report tree owns. Used by one
// request at a time; no locks. Every walk over clients is iterative, so client chains of any
// depth are safe.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/core/value.hpp"

namespace ostrel {

// One registered client: its identity, its parent, its own context stack (bottom first) and
// its children in registration order. Nodes are made and owned by a ClientsTree.
class ClientNode {
 public:
  // Stores host, pid and parent as given; does not add itself to parent's children.
  ClientNode(Value host, Value pid, ClientNode* parent = nullptr);
  ClientNode(const ClientNode&) = delete;
  ClientNode& operator=(const ClientNode&) = delete;

  // Throws TypeError (no message) for a null node.
  void set_parent(ClientNode* node);
  // Makes child this node's last child; throws TypeError (no message) for a null child.
  void add_child(ClientNode* child);

  // Pushes ctx; a terminated node prints a line and drops it.
  void add_ctx(NodePtr ctx);
  // The removed top of the own stack, or nullptr when it is empty.
  NodePtr pop_ctx();
  // The own top, else the nearest ancestor's top; nullptr when no one holds a context.
  NodePtr cur_ctx() const;

  // "Client (host, pid, stack [a, b])".
  std::string str() const;
  // level tabs, str() and a line feed, then (when recursive) the children one level deeper.
  std::string tree_str(int level = 0, bool recursive = true) const;

  Value host;
  Value pid;
  ClientNode* parent;
  std::vector<NodePtr> ctx_stack;
  bool terminated = false;
  std::vector<ClientNode*> children;
};

// The lazy sequence of (client, context) pairs that terminates a client: the contexts of its
// descendants first (children in registration order, depth first), then its own, each stack
// from the top. A pair is handed out while its context is still on the stack; asking for the
// next pair removes it unless the consumer has removed it already. A client is marked
// terminated once its own stack is empty. Valid while the registry lives.
class TerminateSequence {
 public:
  using Pair = std::pair<ClientNode*, NodePtr>;

  TerminateSequence(ClientNode* node, bool terminate_children);
  // The next pair, or nullopt once the sequence has ended.
  std::optional<Pair> next();

 private:
  struct Frame {
    ClientNode* node;
    size_t next_child;
  };
  std::vector<Frame> frames_;
  bool terminate_children_;
  ClientNode* handed_node_ = nullptr;
  NodePtr handed_ctx_;
};

// The registry: a tree of ClientNodes rooted at the first client that registered, with a
// hash index from (host, pid) to node. Identity is plain equality of the values received.
class ClientsTree {
 public:
  explicit ClientsTree(bool verbose = false);
  ClientsTree(const ClientsTree&) = delete;
  ClientsTree& operator=(const ClientsTree&) = delete;
  ~ClientsTree();

  // Registers a client; a known pair keeps its node. Throws UnknownParentClientError when
  // a new client's parent is not registered.
  ClientNode* add_client(const Value& host, const Value& pid, const Value& parenthost,
                         const Value& parentpid);
  // The node of (host, pid), terminated or not; nullptr when none.
  ClientNode* find_client(const Value& host, const Value& pid) const;

  // These four throw UnknownClientError for a client that is unknown or terminated.
  NodePtr get_client_ctx(const Value& host, const Value& pid) const;
  void push_client_ctx(const Value& host, const Value& pid, NodePtr ctx);
  NodePtr pop_client_ctx(const Value& host, const Value& pid);
  TerminateSequence terminate_client(const Value& host, const Value& pid);

  // The number of contexts on all stacks, counted from the stacks themselves.
  int64_t get_num_ctxs() const;
  bool is_empty() const { return size_ == 0; }

  ClientNode* root() const { return root_; }
  int64_t size() const { return size_; }
  int64_t num_contexts() const { return num_contexts_; }
  bool verbose() const { return verbose_; }

  // "Empty ClientsTree", else the root's tree text.
  std::string str() const;

 private:
  struct Key {
    Value host;
    Value pid;
    friend bool operator==(const Key& a, const Key& b) { return a.host == b.host && a.pid == b.pid; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };

  ClientNode* active_client(const Value& host, const Value& pid) const;
  ClientNode* make_node(const Value& host, const Value& pid);
  void print_if_verbose() const;

  ClientNode* root_ = nullptr;
  int64_t size_ = 0;
  int64_t num_contexts_ = 0;
  bool verbose_;
  std::vector<std::unique_ptr<ClientNode>> nodes_;
  std::unordered_map<Key, ClientNode*, KeyHash> index_;
};

}  // namespace ostrel
