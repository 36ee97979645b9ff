// Whole-document loads of what the back office sends, real and hostile: a
// catalogue of growing size up to 30,000 goods, a route sheet's registry and
// one order file, each beside the bare parser (mxmlLoadString) on the same
// text, which the bounded load should cost at most a tenth more than (the
// figures, README "Bounds of XML documents"); the worst documents
// within the bounds (the most nodes, the most attributes, every element at the
// attribute bound, the longest text), with the memory their trees take; and
// the bombs that are refused (one element of 300,000 attributes, the text's
// bound of empty elements, nesting, one control byte before many attributes):
// a refusal must take about the time of reading the text once, never the
// parser's quadratic or memory-bound time.
//
//   build/release/bench/app_core/app_core_bench --benchmark_filter=Load
#include "xml_helpers.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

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

// The load, or the bare parser as the loads called it before they were bounded.
void Load(benchmark::State& state, const std::string& text, bool loads, bool bare = false) {
    auto load = [&] {
        return bare ? mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK) : Xml_LoadString(text.c_str());
    };
    // The memory of one tree, measured once outside the timed loads.
    const size_t before = mallinfo2().uordblks;
    mxml_node_t* once = load();
    const size_t after = mallinfo2().uordblks;
    const size_t tree = after > before ? after - before : 0;
    mxmlDelete(once);
    for (auto _ : state) {
        mxml_node_t* doc = load();
        if ((doc != nullptr) != loads) state.SkipWithError("unexpected outcome");
        mxmlDelete(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    // What the tree takes beside the text (a load reads the text into a buffer of its own too).
    state.counters["tree_MB"] = double(tree) / 1e6;
    state.counters["text_MB"] = double(text.size()) / 1e6;
}

std::string Registry(int orders) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<orderfiles list_id=\"77\">\n";
    for (int o = 0; o < orders; o++)
        text += "  <file name=\"123-77-" + std::to_string(4500 + o) + ".xml\" barcode=\"46000000" +
                std::to_string(45000 + o) + "\"/>\n";
    return text + "</orderfiles>\n";
}

std::string OrderFile(int lines) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<order order_num=\"4501\" client=\"\xD0\x9E\xD0\x9E\xD0\x9E\" "
                       "address=\"\xD1\x83\xD0\xBB. 1\" sum=\"1000.00\">\n  <goods>\n";
    for (int l = 0; l < lines; l++)
        text += "    <item id=\"" + std::to_string(l) + "\" name=\"\xD0\x92\xD0\xBE\xD0\xB4\xD0\xB0 0,5 \xD0\xBB\" price=\"45.50\" "
                "quantity=\"2\" tax=\"1\" barcode=\"4600000010014\" mark=\"0\"/>\n";
    return text + "  </goods>\n  <payments><item type=\"0\" amount=\"91.00\"/></payments>\n</order>\n";
}

void BM_LoadCatalogue(benchmark::State& state) { Load(state, Catalogue((int)state.range(0)), true); }
BENCHMARK(BM_LoadCatalogue)->RangeMultiplier(5)->Range(1000, 25000)->Arg(30000)->Unit(benchmark::kMillisecond);
void BM_BareParserCatalogue(benchmark::State& state) { Load(state, Catalogue((int)state.range(0)), true, true); }
BENCHMARK(BM_BareParserCatalogue)->RangeMultiplier(5)->Range(1000, 25000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_LoadRegistry(benchmark::State& state) { Load(state, Registry(200), true); }
BENCHMARK(BM_LoadRegistry)->Unit(benchmark::kMicrosecond);
void BM_BareParserRegistry(benchmark::State& state) { Load(state, Registry(200), true, true); }
BENCHMARK(BM_BareParserRegistry)->Unit(benchmark::kMicrosecond);

void BM_LoadOrderFile(benchmark::State& state) { Load(state, OrderFile(40), true); }
BENCHMARK(BM_LoadOrderFile)->Unit(benchmark::kMicrosecond);
void BM_BareParserOrderFile(benchmark::State& state) { Load(state, OrderFile(40), true, true); }
BENCHMARK(BM_BareParserOrderFile)->Unit(benchmark::kMicrosecond);

// The worst documents within the bounds: every node an empty element; as many
// attributes as allowed, in elements of ten; every element at the attribute
// bound, as many as the bounds allow; text to its bound in long values.
void BM_LoadWorstNodes(benchmark::State& state) {
    std::string text = "<r>";
    for (unsigned i = 0; i + 1 < XML_MAX_NODES; i++) text += "<a/>";
    Load(state, text + "</r>", true);
}
BENCHMARK(BM_LoadWorstNodes)->Unit(benchmark::kMillisecond);

void BM_LoadWorstAttributes(benchmark::State& state) {
    std::string one = Element(10), text = "<r>";
    for (unsigned i = 0; i < XML_MAX_ATTRS / 10; i++) text += one;
    Load(state, text + "</r>", true);
}
BENCHMARK(BM_LoadWorstAttributes)->Unit(benchmark::kMillisecond);

void BM_LoadWorstWithinBounds(benchmark::State& state) {
    const unsigned n = XML_MAX_ATTRS_PER_ELEMENT;
    std::string one = Element(n);
    std::string text = "<r>";
    unsigned elements = XML_MAX_ATTR_PAIRS / (n * (n - 1) / 2);
    if (elements > XML_MAX_ATTRS / n) elements = XML_MAX_ATTRS / n;
    for (unsigned i = 0; i < elements; i++) text += one;
    Load(state, text + "</r>", true);
}
BENCHMARK(BM_LoadWorstWithinBounds)->Unit(benchmark::kMillisecond);

void BM_LoadWorstText(benchmark::State& state) {
    // Values of 8 KiB in elements of ten, to the text's bound.
    const std::string value(8192, 'v');
    std::string one = "<a";
    for (int i = 0; i < 10; i++) one += " a" + std::to_string(i) + "=\"" + value + "\"";
    one += "/>";
    std::string text = "<r>";
    while (text.size() + one.size() + 4 <= XML_MAX_TEXT) text += one;
    Load(state, text + "</r>", true);
}
BENCHMARK(BM_LoadWorstText)->Unit(benchmark::kMillisecond);

void BM_LoadRefusesAttributeBomb(benchmark::State& state) { Load(state, Element(300000), false); }
BENCHMARK(BM_LoadRefusesAttributeBomb)->Unit(benchmark::kMillisecond);

// One control byte before 80,000 attributes: the parser would read on past it.
void BM_LoadRefusesControlByteBomb(benchmark::State& state) {
    Load(state, "<r a=1\x01" "b=2" + Element(80000).substr(2), false);
}
BENCHMARK(BM_LoadRefusesControlByteBomb)->Unit(benchmark::kMillisecond);

void BM_LoadRefusesEmptyElements(benchmark::State& state) {
    std::string text = "<r>";
    text.reserve(XML_MAX_TEXT);
    while (text.size() + 9 < XML_MAX_TEXT) text += "<a/>";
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
