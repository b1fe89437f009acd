// The cost per byte of escaping text for the log page and the server log's lines: text that
// is all control characters (a slice of NUL bytes), C1 controls, and ordinary log text.
#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/core/html_text.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {
namespace {

constexpr size_t kSize = 1 << 20;

std::string repeated(std::string_view piece) {
  std::string text;
  while (text.size() < kSize) text += piece;
  return text;
}

const std::string& text_of(int64_t kind) {
  static const std::string kTexts[] = {
      std::string(kSize, '\0'),
      repeated("\xc2\x85"),
      repeated("2031-01-01 12:00:00,000 - zolt.ostrel - INFO - start_testcase('tc1') <ok> & done\n"),
  };
  return kTexts[kind];
}

void set_label(benchmark::State& state, const std::string& text) {
  static const char* kLabels[] = {"NUL bytes", "C1 controls", "log lines"};
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_HtmlText(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_html_text(out, text, TabAndLineFeed::Keep);
    benchmark::DoNotOptimize(out.data());
  }
  set_label(state, text);
}
BENCHMARK(BM_HtmlText)->DenseRange(0, 2);

void BM_OneLine(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_one_line(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  set_label(state, text);
}
BENCHMARK(BM_OneLine)->DenseRange(0, 2);

}  // namespace
}  // namespace ostrel

BENCHMARK_MAIN();
