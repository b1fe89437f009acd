/*
 * Covers a tree of clients, each known by its host and pid and holding a stack of contexts. A
 * client registers under a parent already in the tree; looking up its context falls back to its
 * ancestors when its own stack is empty, while a pop touches its own stack alone. terminate_client
 * returns a lazy sequence that does its work as next is called, children before parents, so tests
 * look at the tree between steps. get_num_ctxs agrees with what the stacks hold, whereas
 * num_contexts is a running count moved by push and pop, and the two can part.
 */
#include "ostrel/server/clients_tree.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using testing::make_jobrun;
using testing::make_step;

// Tests tell contexts apart by pointer, so each call has to give a new node.
NodePtr ctx() { return make_jobrun(); }

template <class F>
std::string stdout_of(F&& f) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one capture of stdout at a time, so f must not start another.
  f();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ClientsTree, RegistrationRootKnownPairAndUnknownParent) {
  ClientsTree tree;
  ClientNode* root = tree.add_client("h", "1", "nowhere", "99");  // parent values unused
  EXPECT_EQ(tree.root(), root);
  EXPECT_EQ(tree.size(), 1);

  ClientNode* child = tree.add_client("h", "2", "h", "1");
  EXPECT_EQ(child->parent, root);
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(tree.add_client("h", "2", "other", "x"), child);  // known pair, any parent
  // The root named again with its own child as parent comes back unchanged, so no cycle can arise
  // this way.
  EXPECT_EQ(tree.add_client("h", "1", "h", "2"), root);
  EXPECT_EQ(tree.size(), 2);

  try {
    tree.add_client("far", "7", "ph", "6");
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL() << "no fault";
  } catch (const UnknownParentClientError& e) {
    EXPECT_EQ(e.faultCode(), 106);
    EXPECT_EQ(e.faultString().as_text(),
              "Client (host: ph, pid: 6) parent of Client (host: far, pid: 7) not registered with the server (or has "
              "been terminated).");
  }
  EXPECT_EQ(tree.size(), 2);
  EXPECT_EQ(tree.find_client("far", "7"), nullptr);
  // Once the missing parent is registered, the very registration refused above succeeds, which
  // shows that the refusal left nothing behind.
  tree.add_client("ph", "6", "h", "2");
  EXPECT_EQ(tree.add_client("far", "7", "ph", "6")->parent, tree.find_client("ph", "6"));
  EXPECT_EQ(tree.size(), 4);
}

TEST(ClientsTree, IdentityIsPlainEqualityOfTheValuesReceived) {
  ClientsTree tree;
  tree.add_client("h", 123, nullptr, nullptr);
  tree.push_client_ctx("h", 123, ctx());
  // The number 123 and the text "123" are different values, so the text finds nothing here and can
  // later be registered as a separate client.
  EXPECT_EQ(tree.find_client("h", "123"), nullptr);
  EXPECT_NE(tree.find_client("h", 123.0), nullptr);  // equal numbers are equal values
  try {
    tree.get_client_ctx("h", "123");
    FAIL() << "no fault";
  } catch (const UnknownClientError& e) {
    EXPECT_EQ(e.faultCode(), 108);
    EXPECT_EQ(e.faultString().as_text(),
              "Client (host: h, pid: 123) not registered with the server (or has been terminated).");
  }
  // The text pid names a client of its own.
  EXPECT_NE(tree.add_client("h", "123", "h", 123), tree.find_client("h", 123));
}

TEST(ClientsTree, ContextsAreInheritedAndOnlyOwnStacksPop) {
  ClientsTree tree;
  EXPECT_TRUE(tree.is_empty());
  EXPECT_EQ(tree.get_num_ctxs(), 0);
  EXPECT_EQ(tree.str(), "Empty ClientsTree");
  EXPECT_THROW(tree.get_client_ctx("h", "1"), UnknownClientError);
  EXPECT_THROW(tree.push_client_ctx("h", "1", ctx()), UnknownClientError);
  EXPECT_THROW(tree.pop_client_ctx("h", "1"), UnknownClientError);

  tree.add_client("h", "1", "", "");
  tree.add_client("h", "2", "h", "1");
  // A known client with no context on its path to the root gives null; an unknown one throws, as
  // above.
  EXPECT_EQ(tree.get_client_ctx("h", "1"), nullptr);
  NodePtr a = ctx(), b = ctx();
  tree.push_client_ctx("h", "1", a);
  EXPECT_EQ(tree.get_client_ctx("h", "2"), a);
  tree.push_client_ctx("h", "2", b);
  EXPECT_EQ(tree.get_client_ctx("h", "2"), b);
  EXPECT_EQ(tree.num_contexts(), 2);

  EXPECT_EQ(tree.pop_client_ctx("h", "2"), b);
  EXPECT_EQ(tree.pop_client_ctx("h", "2"), nullptr);  // the inherited context stays
  EXPECT_EQ(tree.get_client_ctx("h", "2"), a);
  // Two pushes and one pop that found something leave one; the pop of an empty stack does not
  // lower the count.
  EXPECT_EQ(tree.num_contexts(), 1);
  EXPECT_EQ(tree.get_num_ctxs(), 1);
}

TEST(ClientsTree, TerminatedClientsStayTerminatedAndCanBeParents) {
  ClientsTree tree;
  tree.add_client("h", "1", "", "");
  NodePtr a = ctx();
  tree.push_client_ctx("h", "1", a);
  ClientNode* mid = tree.add_client("h", "2", "h", "1");
  // The loop has no body because draining the sequence is what terminates the client. With an
  // empty stack, the first next already returns nothing.
  for (auto seq = tree.terminate_client("h", "2"); seq.next();) {
  }
  EXPECT_TRUE(mid->terminated);
  // Registering a terminated client again returns the same node and does not revive it.
  EXPECT_EQ(tree.add_client("h", "2", "h", "1"), mid);
  EXPECT_TRUE(mid->terminated);
  EXPECT_THROW(tree.get_client_ctx("h", "2"), UnknownClientError);
  EXPECT_THROW(tree.terminate_client("h", "2"), UnknownClientError);

  ClientNode* late = tree.add_client("h", "3", "h", "2");
  EXPECT_FALSE(late->terminated);
  // The lookup climbs through the terminated parent, whose stack is empty, to the context of the
  // root client.
  EXPECT_EQ(tree.get_client_ctx("h", "3"), a);

  std::string out = stdout_of([&] { mid->add_ctx(ctx()); });
  EXPECT_EQ(out, "This client is terminated. Can't add ctx\n");
  EXPECT_TRUE(mid->ctx_stack.empty());
}

// Root R [a, b], children C1 [c] (with child G [g]) and C2 [d, e].
struct ExampleTree {
  ClientsTree tree;
  std::map<std::string, NodePtr> ctxs;
  // Keyed by raw pointer; the map above holds the nodes, so a key stays valid while the fixture
  // lives.
  std::map<const OstrelNode*, std::string> names;

  ExampleTree() {
    tree.add_client("R", 0, "", "");
    tree.add_client("C1", 1, "R", 0);
    tree.add_client("G", 2, "C1", 1);
    tree.add_client("C2", 3, "R", 0);
    // Letters are pushed from left to right, so the last one is on top: b for R and e for C2. In
    // all there are six contexts.
    for (auto [host, pid, names_] : {std::tuple{"R", 0, "ab"}, {"C1", 1, "c"}, {"G", 2, "g"}, {"C2", 3, "de"}}) {
      for (char n : std::string(names_)) {
        NodePtr c = ctx();
        ctxs[std::string(1, n)] = c;
        names[c.get()] = std::string(1, n);
        tree.push_client_ctx(host, pid, c);
      }
    }
  }
};

TEST(ClientsTree, TerminateSequenceOrderWhetherOrNotTheConsumerCloses) {
  // Runs once with a consumer that pops each context it is handed and once with one that leaves
  // this to the sequence. Order and final state must be the same.
  for (bool consumer_pops : {true, false}) {
    SCOPED_TRACE(consumer_pops);
    ExampleTree ex;
    std::string order, terminated_at_handout;
    auto seq = ex.tree.terminate_client("R", 0);
    while (auto pair = seq.next()) {
      auto [node, c] = *pair;
      ASSERT_FALSE(node->ctx_stack.empty());
      EXPECT_EQ(node->ctx_stack.back(), c);  // still on its stack
      order += node->host.as_text() + ":" + ex.names[c.get()] + " ";
      for (const char* h : {"G", "C1", "C2"}) {
        // Picks the pid that belongs to the host name: G is 2, C1 is 1 and C2 is 3.
        if (ex.tree.find_client(h, h[0] == 'G' ? 2 : h[1] == '1' ? 1 : 3)->terminated) terminated_at_handout += h;
      }
      terminated_at_handout += "|";
      if (consumer_pops) ex.tree.pop_client_ctx(node->host, node->pid);
    }
    EXPECT_EQ(order, "G:g C1:c C2:e C2:d R:b R:a ");
    // One section per handout. G is not yet marked when g is handed out but is when c follows, so
    // a client counts as terminated once the sequence moves past its last context. C2 has two, so
    // it first shows at the fifth handout.
    EXPECT_EQ(terminated_at_handout, "|G|GC1|GC1|GC1C2|GC1C2|");
    for (auto [h, p] : {std::pair{"R", 0}, {"C1", 1}, {"G", 2}, {"C2", 3}}) {
      EXPECT_TRUE(ex.tree.find_client(h, p)->terminated) << h;
      EXPECT_TRUE(ex.tree.find_client(h, p)->ctx_stack.empty()) << h;
    }
    EXPECT_EQ(ex.tree.get_num_ctxs(), 0);
    // The sequence's own removals leave the running count alone.
    EXPECT_EQ(ex.tree.num_contexts(), consumer_pops ? 0 : 6);
  }
}

TEST(ClientsTree, AbandonedSequenceLeavesTheNodeAsItStands) {
  ClientsTree tree;
  tree.add_client("h", 1, "", "");
  NodePtr a = ctx();
  tree.push_client_ctx("h", 1, a);
  {
    auto seq = tree.terminate_client("h", 1);
    // One step hands out the context but does not remove it; that would happen on the next call.
    // Destroying the sequence here must therefore leave the stack and the flag as they were.
    ASSERT_TRUE(seq.next());
  }
  ClientNode* node = tree.find_client("h", 1);
  EXPECT_FALSE(node->terminated);
  EXPECT_EQ(node->ctx_stack, std::vector<NodePtr>{a});

  ClientNode* lone = tree.add_client("h", 2, "h", 1);
  auto seq = tree.terminate_client("h", 2);
  EXPECT_FALSE(lone->terminated);  // nothing happens until consumed
  EXPECT_FALSE(seq.next());
  EXPECT_TRUE(lone->terminated);
}

TEST(ClientsTree, TextFormsAndVerboseOutput) {
  ClientsTree tree(true);
  // A verbose tree prints itself whole, followed by an empty line, after a registration, push or
  // pop.
  std::string out = stdout_of([&] { tree.add_client("h", "1", "", ""); });
  EXPECT_EQ(out, "Client (h, 1, stack [])\n\n");
  out = stdout_of([&] {
    tree.add_client("h", 2, "h", "1");
    tree.add_client("h", 2, "x", "y");  // known: writes nothing
  });
  EXPECT_EQ(out, "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");
  out = stdout_of([&] {
    tree.push_client_ctx("h", "1", make_jobrun());
    tree.push_client_ctx("h", "1", make_step());
    tree.pop_client_ctx("h", 2);  // empty pop writes too
  });
  std::string full = "Client (h, 1, stack [JobRun, ScriptStep])\n\tClient (h, 2, stack [])\n";
  EXPECT_EQ(out, "Client (h, 1, stack [JobRun])\n\tClient (h, 2, stack [])\n\n" + full + "\n" + full + "\n");
  EXPECT_EQ(tree.str(), full);
  // The first argument is the indent in tabs; false leaves out the children, so h/2 is missing
  // here.
  EXPECT_EQ(tree.root()->tree_str(1, false), "\tClient (h, 1, stack [JobRun, ScriptStep])\n");
}

TEST(ClientsTree, LongChainIsHandledWithoutRecursion) {
  constexpr int kDepth = 100000;
  ClientsTree tree;
  tree.add_client("h", 0, "", "");
  // Each client is the child of the one before, a chain of 100000 levels. Walking it with one call
  // frame per level could exhaust the stack, and that includes the destruction of the tree at the
  // end of the test.
  for (int pid = 1; pid < kDepth; ++pid) tree.add_client("h", pid, "h", pid - 1);
  NodePtr top = ctx();
  tree.push_client_ctx("h", 0, top);
  // Pids 1, 1001 and so on up to 99001 make 100 contexts, and the root's makes 101.
  for (int pid = 1; pid < kDepth; pid += 1000) tree.push_client_ctx("h", pid, ctx());

  EXPECT_EQ(tree.size(), kDepth);
  EXPECT_EQ(tree.get_num_ctxs(), 101);
  // The deepest client, pid 99999, has no context of its own; the nearest ancestor with one is
  // 99001.
  EXPECT_EQ(tree.get_client_ctx("h", kDepth - 1), tree.find_client("h", 99001)->ctx_stack.back());
  EXPECT_EQ(tree.root()->tree_str(0, false), "Client (h, 0, stack [JobRun])\n");

  int handed = 0;
  Value first_pid;
  auto seq = tree.terminate_client("h", 0);
  while (auto pair = seq.next()) {
    if (handed++ == 0) first_pid = pair->first->pid;
  }
  EXPECT_EQ(handed, 101);
  EXPECT_EQ(first_pid, Value(99001));  // deepest first
  EXPECT_TRUE(tree.find_client("h", kDepth - 1)->terminated);
  EXPECT_TRUE(tree.root()->terminated);
}

}  // namespace
}  // namespace ostrel
