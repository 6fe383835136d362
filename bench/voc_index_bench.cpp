// Per-sample cost of the VOC index core, learnt and in long-term learning, on a raw signal that
// moves a little from sample to sample as a real one does.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "voc_index.h"

namespace {

void VocIndexSample(benchmark::State& state) {
  publisher::VocIndexState voc = publisher::VocIndexInit(1.0f);
  for (int i = 0; i < 4 * 3600; ++i) publisher::VocIndexProcess(voc, 30000 + (i % 17) * 8);
  int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(publisher::VocIndexProcess(voc, 30000 + (i % 17) * 8));
    i = i == 1000 ? 0 : i + 1;
  }
}
BENCHMARK(VocIndexSample);

}  // namespace

BENCHMARK_MAIN();
