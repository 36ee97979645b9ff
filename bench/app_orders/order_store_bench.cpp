// The registry of order files at 10 to 10,000 entries: registering a downloaded
// route sheet's names into the registry in place, as the appending download does,
// once as a batch and once name by name. Run by hand; the batch should grow
// linearly (flat items/s), the single calls scan the registry each.
//
//   build/bench/bench/app_orders/app_orders_bench
#include "order_registry.h"

#include <benchmark/benchmark.h>
#include <mxml.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A registry of n entries; the names registered are n more, every other one the
// base name of an entry already there under another folder, the rest new.
mxml_node_t* Registry(int n) {
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* files = mxmlNewElement(doc, "orderfiles");
    mxmlElementSetAttr(files, "list_id", "1");
    for (int i = 0; i < n; ++i) {
        mxml_node_t* f = mxmlNewElement(files, "file");
        mxmlElementSetAttr(f, "name", ("0000-1-" + std::to_string(2 * i) + ".xml").c_str());
        mxmlElementSetAttr(f, "list_id", "1");
    }
    return doc;
}

std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("in/0000-1-" + std::to_string(i) + ".xml");
    return names;
}

template <bool kBatch>
void Register(benchmark::State& state) {
    const int n = (int)state.range(0);
    const std::vector<std::string> names = Names(n);
    strcpy(Order_WorkState()->routeSheet, "2");
    char err[256];
    for (auto _ : state) {
        state.PauseTiming();
        mxml_node_t* doc = Registry(n);
        state.ResumeTiming();
        if (kBatch) {
            OrderRegistration batch(doc);
            for (const std::string& name : names) batch.Register(name.c_str(), err, sizeof err);
        } else {
            for (const std::string& name : names) Order_Register(doc, name.c_str(), err, sizeof err);
        }
        state.PauseTiming();
        mxmlDelete(doc);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RegisterBatch(benchmark::State& state) { Register<true>(state); }
void BM_RegisterEach(benchmark::State& state) { Register<false>(state); }

} // namespace

BENCHMARK(BM_RegisterBatch)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterEach)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
