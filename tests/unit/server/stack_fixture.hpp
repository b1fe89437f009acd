// ContextRequestTest with helpers that put contexts on the stack of client h/1 and take
// them off again, for the requests that act on whatever context is current.
#pragma once

#include <memory>

#include "server/server_fixture.hpp"

namespace ostrel::testing {

class StackTest : public ContextRequestTest {
 protected:
  // Pushes element, linked under the current context, and returns it.
  template <class T>
  std::shared_ptr<T> open(std::shared_ptr<T> element) {
    element->set_parent(current().get());
    push(element);
    return element;
  }
  // Pops n contexts of h/1's own stack.
  void pop(size_t n = 1) {
    while (n-- > 0) server().state().pop_context("h", "1");
  }
  // Back to the suite, the job run and the test script on the stack.
  void restore() {
    pop(own_stack_size());
    for (const NodePtr& ctx : {NodePtr(suite_), NodePtr(jobrun_), NodePtr(script_)}) push(ctx);
  }
};

}  // namespace ostrel::testing
