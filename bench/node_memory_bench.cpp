// Bytes of heap per report element with ten fields (tag, attributes and field table).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace {
// Heap bytes now held through the operators below. A plain counter is enough because main starts
// no threads.
size_t g_live = 0;
}

void* operator new(size_t n) {
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  // Counts what the allocator really set aside, rounding included; delete subtracts the same
  // measure, so the two cancel out.
  g_live += malloc_usable_size(p);
  return p;
}
void operator delete(void* p) noexcept {
  // The size has to be read before the block is freed.
  if (p) g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {
class TenFields : public ostrel::OstrelNode {
 public:
  TenFields() : OstrelNode("element") {
    // Built once, with the first element, and shared by the rest.
    static const ostrel::Name names[] = {"name", "description", "starttime", "stoptime", "runtime",
                                         "result", "runinfo", "xref", "count", "flag"};
    set(names[0], "init");
    set(names[1], "a section of the test");
    set(names[2], ostrel::DateTime{1});
    set(names[3], ostrel::DateTime{2});
    set(names[4], ostrel::Duration{1});
    set(names[5], nullptr);
    set(names[6], nullptr);
    set(names[7], nullptr);
    set(names[8], 42);
    set(names[9], true);
    attrs().set("mode", "auto");
  }
};
}  // namespace

int main() {
  constexpr int kCount = 100000;
  std::vector<std::shared_ptr<TenFields>> nodes;
  // Reserved before the first reading, so the vector's own array stays out of the result.
  nodes.reserve(kCount);
  size_t before = g_live;
  for (int i = 0; i < kCount; ++i) nodes.push_back(std::make_shared<TenFields>());
  // All elements are still alive here. make_shared puts the reference counts in the element's
  // block, so they are included.
  size_t bytes = g_live - before;
  std::printf("OstrelNode with ten fields and one attribute: %zu bytes each (%d elements, heap, usable sizes)\n",
              bytes / kCount, kCount);
  std::printf("sizeof(OstrelNode) = %zu, sizeof(Value) = %zu\n", sizeof(ostrel::OstrelNode), sizeof(ostrel::Value));
}
