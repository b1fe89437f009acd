// Heap bytes that one testcase of the main road keeps, in process: the requests of the
// road benchmark's testcase (two sections of three steps each) sent straight to a
// ReportServer, and the growth of the live heap (usable sizes) divided by the count.
// "--sizes" adds how many blocks of each requested size a testcase keeps; the setting
// OSTREL_BENCH_TESTCASES counts fewer testcases (for a run under valgrind --tool=massif).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "bench_job.hpp"

namespace {

size_t g_live = 0;
size_t g_blocks = 0;
// Requested sizes of the blocks made while counting that are still live.
std::map<void*, size_t>* g_made = nullptr;
bool g_inside = false;

void note_new(void* p, size_t n) {
  if (g_inside) return;  // the record of sizes itself
  g_live += malloc_usable_size(p);
  ++g_blocks;
  if (g_made) {
    g_inside = true;
    g_made->emplace(p, n);
    g_inside = false;
  }
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  note_new(p, n);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  if (!g_inside) {
    g_live -= malloc_usable_size(p);
    --g_blocks;
  }
  if (g_made && !g_inside) {
    g_inside = true;
    g_made->erase(p);
    g_inside = false;
  }
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace ostrel {
namespace {

class Road : public BenchJob {
 public:
  Road() : BenchJob("ostrel_testcase_memory_bench") {}

  void testcase(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "tc_%06d", i);
    server_->start_testcase(req({{"tcid", id},
                                 {"name", std::string("Testcase ") + id},
                                 {"description", "checks one path through the device"},
                                 {"logfilepath", log_}}));
    server_->start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", log_}}));
    steps();
    server_->set_result(req({{"result", result("passed")}}));
    server_->stop_scriptsection(req());
    server_->start_scriptsection(req({{"sectionid", "test"}, {"logfilepath", log_}}));
    steps();
    server_->stop_scriptsection(req({{"result", result("passed")}}));
    server_->stop_testcase(req({{"result", result("Passed")}}));
  }

 private:
  static Mapping result(const char* value) { return Mapping{{"mode", "auto"}, {"value", value}}; }

  void steps() {
    static const char* const kNames[] = {"Step 1: configure the device", "Step 2: send traffic",
                                         "Step 3: read the counters"};
    static const char* const kIds[] = {"1", "2", "3"};
    for (int s = 0; s < 3; ++s) {
      server_->start_scriptstep(req({{"id", kIds[s]},
                                     {"index", kIds[s]},
                                     {"name", kNames[s]},
                                     {"continue_", false},
                                     {"logfilepath", log_}}));
      server_->stop_scriptstep(req({{"result", result("passed")}}));
    }
  }
};

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  constexpr int kWarm = 100;
  const char* count = std::getenv("OSTREL_BENCH_TESTCASES");
  const int kCount = count ? std::max(1, std::atoi(count)) : 20000;
  constexpr size_t kTarget = 12000;
  bool sizes = argc > 1 && std::strcmp(argv[1], "--sizes") == 0;
  ostrel::Road road;
  for (int i = 0; i < kWarm; ++i) road.testcase(i);
  size_t live = g_live;
  size_t blocks = g_blocks;
  if (sizes) g_made = new std::map<void*, size_t>;
  for (int i = kWarm; i < kWarm + kCount; ++i) road.testcase(i);
  std::map<void*, size_t>* made = g_made;
  g_made = nullptr;
  size_t per_testcase = (g_live - live) / kCount;
  std::printf("heap kept per testcase (two sections of three steps): %zu bytes in %zu blocks   target <= %zu: %s\n",
              per_testcase, (g_blocks - blocks) / kCount, kTarget, per_testcase <= kTarget ? "met" : "MISSED");
  if (made) {
    std::map<size_t, size_t> count;
    for (const auto& [p, n] : *made) ++count[n];
    for (const auto& [n, k] : count)
      if (k >= size_t(kCount) / 2) std::printf("  %5zu bytes: %6.2f blocks per testcase\n", n, double(k) / kCount);
  }
}
