// Whole-document loads of what the back office sends, real and hostile: a
// catalogue of growing size up to 50,000 goods, the worst document within the
// bounds (every element at the attribute bound, as many as the bound of pairs
// allows), and the bombs that are refused (one element of 300,000 attributes,
// 62 MB of empty elements, nesting): a refusal must take about the time of
// reading the text once, never the parser's quadratic or memory-bound time.
//
//   build/release/bench/app_core/app_core_bench --benchmark_filter=Load
#include "xml_helpers.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Catalogue(int goods) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<goodlist barscan=\"1\">\n  <menu name=\"m\">\n";
    for (int g = 0; g < goods; g++) {
        std::string n = std::to_string(g);
        text += "    <item name=\"Good " + n + "\" article=\"" + n + "\" id=\"" + n +
                "\" price=\"45.50\" tax=\"20\" barcode=\"46000000" + n + "\" unit=\"pc\" quantity=\"1\"/>\n";
    }
    return text + "  </menu>\n</goodlist>\n";
}

std::string Element(unsigned attributes) {
    std::string text = "<a";
    for (unsigned i = 0; i < attributes; i++) text += " a" + std::to_string(i) + "=\"\"";
    return text + "/>";
}

void Load(benchmark::State& state, const std::string& text, bool loads) {
    for (auto _ : state) {
        mxml_node_t* doc = Xml_LoadString(text.c_str());
        if ((doc != nullptr) != loads) state.SkipWithError("unexpected outcome");
        mxmlDelete(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_LoadCatalogue(benchmark::State& state) { Load(state, Catalogue((int)state.range(0)), true); }
BENCHMARK(BM_LoadCatalogue)->RangeMultiplier(5)->Range(400, 50000)->Unit(benchmark::kMillisecond);

// Every element at the attribute bound, as many as the bound of pairs allows.
void BM_LoadWorstWithinBounds(benchmark::State& state) {
    const unsigned n = XML_MAX_ATTRS_PER_ELEMENT;
    std::string one = Element(n);
    std::string text = "<r>";
    for (unsigned i = 0; i < XML_MAX_ATTR_PAIRS / (n * (n - 1) / 2); i++) text += one;
    Load(state, text + "</r>", true);
}
BENCHMARK(BM_LoadWorstWithinBounds)->Unit(benchmark::kMillisecond);

void BM_LoadRefusesAttributeBomb(benchmark::State& state) { Load(state, Element(300000), false); }
BENCHMARK(BM_LoadRefusesAttributeBomb)->Unit(benchmark::kMillisecond);

void BM_LoadRefusesEmptyElements(benchmark::State& state) {
    std::string text = "<r>";
    text.reserve(62u << 20);
    while (text.size() < (62u << 20)) text += "<a/>";
    Load(state, text + "</r>", false);
}
BENCHMARK(BM_LoadRefusesEmptyElements)->Unit(benchmark::kMillisecond);

void BM_LoadRefusesNesting(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 1000000; i++) text += "<a>";
    Load(state, text, false);
}
BENCHMARK(BM_LoadRefusesNesting)->Unit(benchmark::kMillisecond);

} // namespace
