// libFuzzer target: the checks a load makes before the XML parser against the
// parser itself. The same text goes to Xml_CheckText (its length, encoding,
// control bytes and markup count) and, where those let it through, to the bare
// parser as a load calls it, with a counter of what the parser builds: the run
// stops when the parser builds more nodes, attributes, attributes of one
// element, pairs of attributes within elements or depth than the count found,
// or takes longer than a text of that length within the bounds may. The whole
// load then runs on the same text: past the checks it is never refused for its
// bounds (the parser's own count agrees) and leaks nothing.
#include "xml_helpers.h"

#include <mxml.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

// The application's diagnostic log is not part of this program: format the line
// (so a format/argument mismatch is still caught) and drop it.
__attribute__((weak)) void Sys_LogLine(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
}

namespace {

struct Built {
    unsigned long nodes = 0, attrs = 0, pairs = 0;
    unsigned maxAttrs = 0, depth = 0, maxDepth = 0;
};

void Count(mxml_node_t* node, mxml_sax_event_t event, void* data) {
    Built* b = (Built*)data;
    if (event == MXML_SAX_ELEMENT_CLOSE) {
        if (b->depth) b->depth--;
        return;
    }
    mxmlRetain(node);
    b->nodes++;
    if (event != MXML_SAX_ELEMENT_OPEN) return;
    unsigned n = (unsigned)mxmlElementGetAttrCount(node);
    b->attrs += n;
    b->pairs += (unsigned long)n * (n - (n > 0)) / 2;
    if (n > b->maxAttrs) b->maxAttrs = n;
    if (++b->depth > b->maxDepth) b->maxDepth = b->depth;
}

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Fail(const char* what, unsigned long built, unsigned long counted) {
    fprintf(stderr, "xml_bounds: the parser built %lu %s, the count before it found %lu\n", built, what, counted);
    abort();
}

void Quiet(const char*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loads read a text up to its first NUL; so does everything here.
    std::string text((const char*)data, size);
    const size_t length = strlen(text.c_str());
    XmlMarkupCount counted;
    if (Xml_CheckText(text.c_str(), length, &counted) != XML_LOAD_OK) return 0;

    // The bare parser, as a load calls it: under the document's own declaration,
    // or under a holder of ours.
    mxmlSetErrorCallback(Quiet);
    const char* body = text.c_str();
    if (strncmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
    const bool declared = strncmp(body, "<?", 2) == 0 ||
                          (strncmp(body, "<!", 2) == 0 && strncmp(body, "<!--", 4) != 0 &&
                           strncmp(body, "<![CDATA[", 9) != 0);
    mxml_node_t* holder = declared ? nullptr : mxmlNewXML("1.0");
    Built built;
    const double started = CpuSeconds();
    mxml_node_t* doc = mxmlSAXLoadString(holder, text.c_str(), MXML_OPAQUE_CALLBACK, Count, &built);
    const double spent = CpuSeconds() - started;
    if (doc != holder) mxmlDelete(doc);
    mxmlDelete(holder);

    if (built.nodes > counted.nodes) Fail("nodes", built.nodes, counted.nodes);
    if (built.attrs > counted.attrs) Fail("attributes", built.attrs, counted.attrs);
    if (built.maxAttrs > counted.maxAttrs) Fail("attributes of one element", built.maxAttrs, counted.maxAttrs);
    if (built.pairs > counted.pairs) Fail("pairs of attributes", built.pairs, counted.pairs);
    if (built.maxDepth > counted.maxDepth) Fail("levels of depth", built.maxDepth, counted.maxDepth);
    // Within the bounds the parser reads its text in linear time, well under a
    // microsecond a byte on the host; the allowance covers the sanitizers'
    // allocator and a busy machine, not a parse that grows with a square.
    if (spent > 1.0 + double(length) * 2e-5) {
        fprintf(stderr, "xml_bounds: %lu bytes took %.3f s of CPU to parse\n", (unsigned long)length, spent);
        abort();
    }

    // The whole load: never refused for bounds the checks let through.
    mxml_node_t* loaded = Xml_LoadString(text.c_str());
    if (!loaded && Xml_LoadFailure() == XML_LOAD_BOUNDS) {
        fprintf(stderr, "xml_bounds: the load refused for its bounds what the checks let through\n");
        abort();
    }
    mxmlDelete(loaded);
    return 0;
}
