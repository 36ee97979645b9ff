// Entity decoding of item names and attribute values that come from the back
// office: the time per byte must stay flat as the text grows (an 800 KB name of
// "&amp;" once took seconds). Each size runs a text of only references and one
// of plain text with a reference now and then; the complexity fit is printed.
//
//   build/test/bench/app_core/app_core_bench [--benchmark_filter=...]
#include "xml_helpers.h"

#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

namespace {

std::string Text(size_t size, bool dense) {
    std::string unit = dense ? "&amp;" : "Молоко 3,2% &lt;1 л&gt; ";
    std::string text;
    while (text.size() + unit.size() <= size) text += unit;
    return text;
}

void Decode(benchmark::State& state, bool dense) {
    const std::string text = Text((size_t)state.range(0), dense);
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = text;
        state.ResumeTiming();
        benchmark::DoNotOptimize(Xml_DecodeEntities(&work[0]));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.SetComplexityN(state.range(0));
}

void BM_DecodeOnlyReferences(benchmark::State& state) { Decode(state, true); }
void BM_DecodeMostlyText(benchmark::State& state) { Decode(state, false); }

BENCHMARK(BM_DecodeOnlyReferences)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();
BENCHMARK(BM_DecodeMostlyText)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

} // namespace

BENCHMARK_MAIN();
