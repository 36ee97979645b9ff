// Whole XML documents: loading keeps text whole, the 8-bit mode keeps every byte
// (0x80-0xFF, the group separator) through a load and a save, and a save replaces
// the file only whole and only with text that loads back. Text that is not UTF-8
// and documents past the bounds never reach the parser; Cancel ends a load.
#include "app_fixture.h"
#include "net_guard.h"
#include "xml_helpers.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using XmlFiles = AppFixture;

std::string Saved(mxml_node_t* doc) {
    char* s = Xml_SaveString(doc);
    std::string out = s ? s : "";
    free(s);
    return out;
}

TEST_F(XmlFiles, EightBitBytesSurviveLoadAndSave) {
    // Each value as the file holds it and as a caller must read it back.
    struct {
        const char* name;
        std::string file, value;
    } cases[] = {
        {"cp1251 letters", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"every high byte edge", "\x80\x81\xBF\xC0\xC2\xC3\xEE\xFF", "\x80\x81\xBF\xC0\xC2\xC3\xEE\xFF"},
        {"marking code with group separators", "0104600439931256215Kb0\x1D" "93dGVz\x1D", "0104600439931256215Kb0\x1D" "93dGVz\x1D"},
        {"control bytes", std::string("\x01\x02\x1B\x1F\x7F", 5), std::string("\x01\x02\x1B\x1F\x7F", 5)},
        {"entities beside raw bytes", "A&amp;&lt;\xE9&gt;\x1D", "A&<\xE9>\x1D"},
        {"what looks like UTF-8 stays bytes", "\xD0\x9F\xC3\xA9", "\xD0\x9F\xC3\xA9"},
        {"byte pairs of UTF-16 marks", "\xFE\xFF\xFF\xFE", "\xFE\xFF\xFF\xFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"" + c.file + "\">" + c.file + "</r>\n";
        mxml_node_t* doc = Xml_LoadString8Bit(text.data(), text.size());
        ASSERT_NE(doc, nullptr);
        mxml_node_t* r = Xml_FindPath(doc, "r");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(c.value, mxmlElementGetAttr(r, "a"));
        EXPECT_EQ(c.value, mxmlGetOpaque(mxmlGetFirstChild(r)));
        EXPECT_EQ(text, Saved(doc));

        // Through a file: the bytes on disk are the same, and they load again.
        ASSERT_EQ(0, Xml_SaveFile8Bit(doc, APP_DATA_DIR "side.xml", 0644));
        EXPECT_EQ(text, read(APP_DATA_DIR "side.xml"));
        mxmlDelete(doc);
        doc = Xml_LoadFile8Bit(APP_DATA_DIR "side.xml");
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(c.value, mxmlElementGetAttr(Xml_FindPath(doc, "r"), "a"));
        mxmlDelete(doc);
    }
    // Element and attribute names keep their bytes too.
    std::string names = "<?xml version=\"1.0\"?><\xC0\xE9 \xC1\x1D=\"v\" />\n";
    mxml_node_t* doc = Xml_LoadString8Bit(names.data(), names.size());
    ASSERT_NE(doc, nullptr);
    mxml_node_t* el = Xml_FindPath(doc, "\xC0\xE9");
    ASSERT_NE(el, nullptr);
    EXPECT_STREQ("v", mxmlElementGetAttr(el, "\xC1\x1D"));
    EXPECT_EQ(names, Saved(doc));
    mxmlDelete(doc);
    // Mini-XML alone refuses such files; a NUL byte is refused in 8-bit mode too.
    EXPECT_EQ(nullptr, Xml_LoadString("<?xml version=\"1.0\"?><r a=\"x\x1D\"/>"));
    EXPECT_EQ(nullptr, Xml_LoadString("<?xml version=\"1.0\"?><r a=\"\xC0\xFF\"/>"));
    EXPECT_EQ(nullptr, Xml_LoadString8Bit("<r a=\"\0\"/>", 9));
    EXPECT_EQ(nullptr, Xml_LoadFile8Bit(APP_DATA_DIR "missing.xml"));
}

TEST_F(XmlFiles, LoadKeepsTextWholeAndReportsBrokenFiles) {
    ASSERT_TRUE(write(APP_DATA_DIR "a.xml", "<?xml version=\"1.0\"?>\n<r>\n  <t>  two\n lines </t>\n</r>\n"));
    mxml_node_t* doc = Xml_LoadFile(APP_DATA_DIR "a.xml");
    ASSERT_NE(doc, nullptr);
    mxml_node_t* t = Xml_FindPath(doc, "r/t");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ("  two\n lines ", mxmlGetOpaque(mxmlGetFirstChild(t)));
    // Saved without added whitespace: the file comes back as it was.
    EXPECT_EQ(read(APP_DATA_DIR "a.xml"), Saved(doc));
    mxmlDelete(doc);

    ASSERT_TRUE(write(APP_DATA_DIR "b.xml", "<?xml version=\"1.0\"?><r><t></r>"));
    EXPECT_EQ(nullptr, Xml_LoadFile(APP_DATA_DIR "b.xml"));
    EXPECT_EQ(nullptr, Xml_LoadFile(APP_DATA_DIR "none.xml"));
    EXPECT_EQ(nullptr, Xml_LoadFile(nullptr));
}

// A root element whose attributes are malformed is refused without leaving its
// node behind (mxml frees only what it already counts on that path); what loaded
// before loads as before, also from a file read from its middle.
TEST_F(XmlFiles, MalformedRootIsRefusedWithoutALeak) {
    const char* bad[] = {"<a b?=1/>", "<r a=\"1\" c?/>", "<r a=\"x", "< lvermx?sion=\"1.0\"?><A/>",
                         // an end tag that closes the declaration, nodes after it
                         "<?>x</?><!-- c -->y<z/>", "<?xml version=\"1.0\"?><r/></r>t"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(nullptr, Xml_LoadString(text));
        EXPECT_EQ(nullptr, Xml_LoadString8Bit(text, strlen(text)));
        ASSERT_TRUE(write(APP_DATA_DIR "bad.xml", text));
        EXPECT_EQ(nullptr, Xml_LoadFile(APP_DATA_DIR "bad.xml"));
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
    }
    struct {
        const char* text;
        const char* top; // the element the load returns, null: refused
    } kept[] = {{"<?xml version=\"1.0\"?><a x=\"1\"><b/></a>", "?xml version=\"1.0\"?"},
                {"<a x=\"1\"/>", "a"},
                {"<a/><b/>", nullptr},
                {"text<a/>", nullptr}};
    for (const auto& c : kept) {
        SCOPED_TRACE(c.text);
        mxml_node_t* doc = Xml_LoadString(c.text);
        EXPECT_EQ(c.top != nullptr, doc != nullptr);
        if (doc && c.top) {
            EXPECT_STREQ(c.top, mxmlGetElement(doc));
        }
        mxmlDelete(doc);
    }
    ASSERT_TRUE(write(APP_DATA_DIR "tail.xml", "skip<?xml version=\"1.0\"?><a x=\"2\"/>"));
    int fd = OsOpen(APP_DATA_DIR "tail.xml", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, lseek(fd, 4, SEEK_SET));
    mxml_node_t* doc = Xml_LoadFd(fd);
    close(fd);
    ASSERT_NE(nullptr, doc);
    EXPECT_STREQ("2", mxmlElementGetAttr(Xml_FindPath(doc, "a"), "x"));
    mxmlDelete(doc);
}

// Documents without a declaration (server answers, downloaded files): one root,
// whole; a broken start tag of the root is refused without losing memory (the
// leak check of the sanitizer build fails the program otherwise), from a text, a
// file and in 8-bit mode.
TEST_F(XmlFiles, DocumentsWithoutDeclarationHaveOneWholeRoot) {
    struct {
        std::string text;
        const char* root; // null: refused
    } cases[] = {
        {"<a x=\"1\"><b/>t</a>", "a"},
        {"<a/>\n\n", "a"},
        {"<!-- note -->", "!-- note --"},
        {"<!DOCTYPE a><a/>", "!DOCTYPE a"},
        {"<a/><b/>", nullptr},
        {"<!-- note --><a/>", nullptr},
        {"<a/>tail", "a"}, // as Mini-XML: text that no tag ends is dropped
        {" <a/>", nullptr},
        {"<a>open", nullptr},
        {"<a></b>", nullptr},
        {"<a b=\"1\"c", nullptr},
        {"<a b=\"1\"c=\"\"/></b></a>", nullptr},
        {"<tinkoffqr possn=\"P\" x\"=\" shop=\"s\"/></tinkoffqr>", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        mxml_node_t* doc = Xml_LoadString(c.text.c_str());
        if (!c.root) {
            EXPECT_EQ(nullptr, doc);
        } else {
            ASSERT_NE(nullptr, doc);
            EXPECT_EQ(nullptr, mxmlGetParent(doc));
            EXPECT_EQ(nullptr, mxmlGetNextSibling(doc));
            EXPECT_STREQ(c.root, mxmlGetElement(doc));
        }
        mxmlDelete(doc);
        ASSERT_TRUE(write(APP_DATA_DIR "n.xml", c.text));
        doc = Xml_LoadFile(APP_DATA_DIR "n.xml");
        EXPECT_EQ(c.root != nullptr, doc != nullptr);
        mxmlDelete(doc);
        doc = Xml_LoadFile8Bit(APP_DATA_DIR "n.xml");
        EXPECT_EQ(c.root != nullptr, doc != nullptr);
        mxmlDelete(doc);
    }
    mxml_node_t* doc = Xml_LoadString("\xEF\xBB\xBF<a x=\"1\"><b/>t</a>");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ("<a x=\"1\"><b />t</a>\n", Saved(doc));
    mxmlDelete(doc);
}

TEST_F(XmlFiles, SaveReplacesWholeWithModeAndRefusesWhatWouldNotLoad) {
    ASSERT_TRUE(write(APP_DATA_DIR "s.xml", "old"));
    chmod(host(APP_DATA_DIR "s.xml").c_str(), 0666);
    mxml_node_t* doc = Xml_LoadString("<?xml version=\"1.0\"?><r a=\"1\"/>");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(0, Xml_SaveFile(doc, APP_DATA_DIR "s.xml", 0600));
    EXPECT_EQ("<?xml version=\"1.0\"?><r a=\"1\" />\n", read(APP_DATA_DIR "s.xml"));
    EXPECT_EQ(0600u, mode(APP_DATA_DIR "s.xml"));
    EXPECT_FALSE(exists(APP_DATA_DIR "s.xml.new"));

    // A group separator in a UTF-8 document would make the file unreadable: refused,
    // the old file stays.
    mxmlElementSetAttr(Xml_FindPath(doc, "r"), "a", "x\x1Dy");
    EXPECT_EQ(-1, Xml_SaveFile(doc, APP_DATA_DIR "s.xml", 0600));
    EXPECT_EQ("<?xml version=\"1.0\"?><r a=\"1\" />\n", read(APP_DATA_DIR "s.xml"));
    // A folder that does not exist: -1, nothing left behind.
    EXPECT_EQ(-1, Xml_SaveFile(doc, "/data/none/s.xml", 0600));
    mxmlDelete(doc);
}

// A text whose terminating NUL is the last byte before a page that cannot be
// read: a parser that steps past the end faults at once, whatever the build.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) {
        long page = sysconf(_SC_PAGESIZE);
        size_t pages = (text.size() + 1 + size_t(page) - 1) / size_t(page) + 1;
        size = pages * size_t(page);
        void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        map = (char*)m;
        char* guard = map + size - size_t(page);
        mprotect(guard, size_t(page), PROT_NONE);
        start = guard - text.size() - 1;
        memcpy(start, text.c_str(), text.size() + 1);
    }
    ~GuardedText() {
        if (map) munmap(map, size);
    }
    const char* c_str() const { return start; }

private:
    char* map = nullptr;
    char* start = nullptr;
    size_t size = 0;
};

// Bytes that are not UTF-8 are refused before the parser sees them: FE FF or
// FF FE anywhere would switch it to UTF-16 and take it past the end of the text,
// and the other malformed forms are refused alike.
TEST_F(XmlFiles, TextThatIsNotUtf8NeverReachesTheParser) {
    struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"FE FF in a value", "<?xml version=\"1.0\"?><a b=\"\xFE\xFF\"/>"},
        {"FF FE in a value", "<?xml version=\"1.0\"?><a b=\"\xFF\xFE\"/>"},
        {"FE FF at the end", "<?xml version=\"1.0\"?><a/>\xFE\xFF"},
        {"FE FF in text, no declaration", "<a>x\xFE\xFF</a>"},
        {"UTF-16 mark at the start", "\xFF\xFE<\0a\0/\0>\0"},
        {"UTF-16 big-endian mark at the start", "\xFE\xFF\0<\0a"},
        {"a lone continuation byte", "<a b=\"\x80\"/>"},
        {"an overlong slash", "<a b=\"\xC0\xAF\"/>"},
        {"an overlong three-byte form", "<a b=\"\xE0\x80\xAF\"/>"},
        {"a surrogate", "<a b=\"\xED\xA0\x80\"/>"},
        {"past U+10FFFF", "<a b=\"\xF4\x90\x80\x80\"/>"},
        {"F5", "<a b=\"\xF5\x80\x80\x80\"/>"},
        {"a character cut at the end", "<a/>\xE2\x82"},
        {"CP1251 letters", "<a b=\"\xCF\xF0\xE8\"/>"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::string text = c.text.c_str(); // up to the first NUL, as a C text
        GuardedText guarded(text);
        ASSERT_NE(nullptr, guarded.c_str());
        EXPECT_EQ(nullptr, Xml_LoadString(guarded.c_str()));
        EXPECT_EQ(XML_LOAD_ENCODING, Xml_LoadFailure());
        ASSERT_TRUE(write(APP_DATA_DIR "u.xml", text));
        EXPECT_EQ(nullptr, Xml_LoadFile(APP_DATA_DIR "u.xml"));
        EXPECT_EQ(XML_LOAD_ENCODING, Xml_LoadFailure());
        // The 8-bit loader takes the same bytes as bytes.
        mxml_node_t* doc = Xml_LoadString8Bit(text.data(), text.size());
        if (text.find('\xFE') != std::string::npos && text.rfind("<?xml", 0) == 0) {
            EXPECT_NE(nullptr, doc);
        }
        mxmlDelete(doc);
    }
    struct {
        const char* name;
        std::string text, value;
    } loaded[] = {
        {"Cyrillic", "<a b=\"\xD0\x9C\xD0\x9B\"/>", "\xD0\x9C\xD0\x9B"},
        {"four bytes", "<a b=\"\xF0\x9F\x98\x80\"/>", "\xF0\x9F\x98\x80"},
        {"U+10FFFF", "<a b=\"\xF4\x8F\xBF\xBF\"/>", "\xF4\x8F\xBF\xBF"},
        {"a UTF-8 mark first", "\xEF\xBB\xBF<a b=\"x\"/>", "x"},
    };
    for (const auto& c : loaded) {
        SCOPED_TRACE(c.name);
        mxml_node_t* doc = Xml_LoadString(c.text.c_str());
        ASSERT_NE(nullptr, doc);
        EXPECT_EQ(XML_LOAD_OK, Xml_LoadFailure());
        EXPECT_EQ(c.value, Xml_Attr(doc, "b", ""));
        mxmlDelete(doc);
    }
}

namespace {
std::string Repeat(const std::string& piece, unsigned times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (unsigned i = 0; i < times; i++) out += piece;
    return out;
}

std::string Attributes(unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; i++) out += " a" + std::to_string(i) + "=\"\"";
    return out;
}
} // namespace

// Each bound refuses the document one past it and takes it at the bound, the
// attributes counted as the parser reads a start tag, however odd. (The large
// documents take seconds each under the sanitizers: the real catalogue below is
// a test of its own, so that each keeps within its time-out on a busy machine.)
TEST_F(XmlFiles, DocumentsPastTheBoundsAreRefusedAndRealOnesLoad) {
    const unsigned kAttrs = XML_MAX_ATTRS_PER_ELEMENT, kDepth = XML_MAX_DEPTH;
    // Nodes: the root, and empty elements in it (each one node).
    std::string atNodes = "<r>" + Repeat("<a/>", XML_MAX_NODES - 1) + "</r>";
    std::string pastNodes = "<r>" + Repeat("<a/>", XML_MAX_NODES) + "</r>";
    std::string pastNodesByText = "<r>" + Repeat("<a/>\n", XML_MAX_NODES / 2) + "</r>";
    // Attributes of all elements: many elements of 8, each far within its bounds.
    std::string pastAll = "<r>" + Repeat("<a" + Attributes(8) + "/>", XML_MAX_ATTRS / 8 + 1) + "</r>";
    // Pairs of attributes: elements at the bound of one, each within it.
    const unsigned pairsEach = kAttrs * (kAttrs - 1) / 2;
    std::string pastPairs = "<r>" + Repeat("<a" + Attributes(kAttrs) + "/>", XML_MAX_ATTR_PAIRS / pairsEach + 1) + "</r>";
    // The outcome: loaded (XML_LOAD_OK) or why not.
    struct {
        const char* name;
        std::string text;
        int outcome;
    } cases[] = {
        {"attributes at the bound", "<a" + Attributes(kAttrs) + "/>", XML_LOAD_OK},
        {"one attribute past", "<a" + Attributes(kAttrs + 1) + "/>", XML_LOAD_BOUNDS},
        {"attributes past, under a declaration", "<?xml version=\"1.0\"?><a" + Attributes(kAttrs + 1) + "/>",
         XML_LOAD_BOUNDS},
        // Syntax the parser takes in its own way: a value from its first character
        // whatever it is, a name that begins with '=', values unquoted.
        {"a value that begins with '>'", "<a b=>" + Attributes(kAttrs) + "/>", XML_LOAD_BOUNDS},
        {"a value that begins with '<'", "<a b=<c" + Attributes(kAttrs) + "/>", XML_LOAD_BOUNDS},
        {"a name that begins with '='", "<a =x=\"\"" + Attributes(kAttrs) + "/>", XML_LOAD_BOUNDS},
        {"values unquoted", "<a b=1" + Attributes(kAttrs) + "/>", XML_LOAD_BOUNDS},
        {"a quoted '>' ends no tag", "<a b=\">\"" + Attributes(kAttrs) + "/>", XML_LOAD_BOUNDS},
        // Where the parser stops at an error, nothing after it counts.
        {"attributes without values", "<a" + Repeat(" b", kAttrs + 1) + "/>", XML_LOAD_SYNTAX},
        {"quoted names", "<a" + Repeat(" \"b\"=\"\"", kAttrs + 1) + "/>", XML_LOAD_SYNTAX},
        {"depth at the bound", Repeat("<a>", kDepth) + Repeat("</a>", kDepth), XML_LOAD_OK},
        {"one level past", Repeat("<a>", kDepth + 1) + Repeat("</a>", kDepth + 1), XML_LOAD_BOUNDS},
        {"empty elements do not nest", "<r>" + Repeat("<a/>", 1000) + "</r>", XML_LOAD_OK},
        {"nodes at the bound", atNodes, XML_LOAD_OK},
        {"one node past", pastNodes, XML_LOAD_BOUNDS},
        {"nodes past, counting texts", pastNodesByText, XML_LOAD_BOUNDS},
        {"attributes of all elements past", pastAll, XML_LOAD_BOUNDS},
        {"pairs of attributes past", pastPairs, XML_LOAD_BOUNDS},
        {"one byte of text past", "<r>" + std::string(XML_MAX_TEXT - 6, ' ') + "</r>", XML_LOAD_BOUNDS},
    };
    // Text at its bound passes the checks before the parse (the parse of one text
    // node of 8 MiB is only slow under the sanitizers' allocator).
    const std::string atText = "<r>" + std::string(XML_MAX_TEXT - 7, ' ') + "</r>";
    EXPECT_EQ(XML_LOAD_OK, Xml_CheckText(atText.c_str(), atText.size(), nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mxml_node_t* doc = Xml_LoadString(c.text.c_str());
        EXPECT_EQ(c.outcome == XML_LOAD_OK, doc != nullptr);
        EXPECT_EQ(c.outcome, Xml_LoadFailure());
        mxmlDelete(doc);
    }
}

// A catalogue of 10,000 goods in 100 menus, one line each, with every attribute
// an item may have, loads within the bounds.
TEST_F(XmlFiles, ARealCatalogueLoadsWithinTheBounds) {
    const char* names[] = {"name", "image", "transparent", "price", "unit", "article", "comment", "barcode", "id",
                           "tag", "calcmethod", "calcobject", "excise", "agent", "tax", "dep", "depname",
                           "markcode", "markcodex", "lotsize", "quantity", "service", "mark", "type", "font"};
    std::string catalogue = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<goodlist name=\"\xD0\xA2\xD0\x9E\xD0\x92\xD0\x90\xD0\xA0\xD0\xAB\" barscan=\"1\">\n";
    for (int m = 0; m < 100; m++) {
        catalogue += "  <menu name=\"Group " + std::to_string(m) + "\">\n";
        for (int g = 0; g < 100; g++) {
            catalogue += "    <item";
            for (const char* n : names) catalogue += std::string(" ") + n + "=\"" + std::to_string(m * 100 + g) + "\"";
            catalogue += "/>\n";
        }
        catalogue += "  </menu>\n";
    }
    catalogue += "</goodlist>\n";
    ASSERT_TRUE(write(APP_DATA_DIR "goodlist.xml", catalogue));
    mxml_node_t* doc = Xml_LoadFile(APP_DATA_DIR "goodlist.xml");
    ASSERT_NE(nullptr, doc) << Xml_LoadFailure();
    mxml_node_t* last = mxmlFindElement(doc, doc, "item", "id", "9999", MXML_DESCEND);
    ASSERT_NE(nullptr, last);
    EXPECT_STREQ("9999", mxmlElementGetAttr(last, "font"));
    mxmlDelete(doc);
}

// A control byte other than tab, line feed and carriage return is no XML: the
// parser reports it and reads on as though a value had ended there, where the
// markup count sees one value running on and a tag the parser would stop in. So
// none reaches the parser: the element of many attributes behind one is refused
// before a node is made, as the same element is for its attributes when the
// byte is a space. Where the text holds no tag the parser would stop in, the
// parser builds no more than the count found.
TEST_F(XmlFiles, AControlByteNeverTakesTheParserPastTheCount) {
    const std::string many = Attributes(XML_MAX_ATTRS_PER_ELEMENT + 1);
    for (int c = 1; c < 0x20; c++) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        SCOPED_TRACE(c);
        const std::string text = "<r a=1" + std::string(1, char(c)) + "b=2" + many + "/>";
        EXPECT_EQ(XML_LOAD_ENCODING, Xml_CheckText(text.c_str(), text.size(), nullptr));
        EXPECT_EQ(nullptr, Xml_LoadString(text.c_str()));
        EXPECT_EQ(XML_LOAD_ENCODING, Xml_LoadFailure());
        // The same bytes as an 8-bit document: the byte is a character there, and
        // the broken tag is refused before the parser.
        EXPECT_EQ(nullptr, Xml_LoadString8Bit(text.data(), text.size()));
        EXPECT_EQ(XML_LOAD_SYNTAX, Xml_LoadFailure());
    }
    const std::string spaced = "<r a=1 b=2" + many + "/>";
    EXPECT_EQ(nullptr, Xml_LoadString(spaced.c_str()));
    EXPECT_EQ(XML_LOAD_BOUNDS, Xml_LoadFailure());

    // Tags the count reads as the parser does: what it finds bounds what is built.
    const char* odd[] = {
        "<r a=\"1\"b=\"2\"/>", "<r a='1' b=?c/>", "<r a=>b c=<d/>", "<r =x=\"\" y=1/>",
        "<r><!-- <a b=\"1\"> --><![CDATA[<c d=\"1\">]]><?p q?></r>", "<r a=\"1\"\t\n\rb='2'>t&amp;<s/></r>",
    };
    for (const char* text : odd) {
        SCOPED_TRACE(text);
        XmlMarkupCount count;
        ASSERT_EQ(XML_LOAD_OK, Xml_CheckText(text, strlen(text), &count));
        mxml_node_t* doc = Xml_LoadString(text);
        ASSERT_NE(nullptr, doc);
        unsigned long nodes = 0, attrs = 0;
        for (mxml_node_t* n = doc; n; n = mxmlWalkNext(n, doc, MXML_DESCEND)) {
            nodes++;
            if (mxmlGetType(n) == MXML_ELEMENT) attrs += (unsigned long)mxmlElementGetAttrCount(n);
        }
        EXPECT_LE(nodes, count.nodes);
        EXPECT_LE(attrs, count.attrs);
        mxmlDelete(doc);
    }
}

// Within Xml_CancellableLoads, a load ends when the user has pressed Cancel (the
// key hook of the watch); outside it, Cancel pressed for something else never
// cuts a load, and the next scope starts afresh.
TEST_F(XmlFiles, CancelEndsALoadOnlyWhereItMay) {
    // A large one (past the 1 MiB steps of the count) and a small one.
    std::string texts[] = {"<r>" + Repeat("<a b=\"1\" c=\"" + std::string(20, 'c') + "\"/>\n", 40000) + "</r>", "<a/>"};
    for (const std::string& text : texts) {
        {
            Xml_CancellableLoads cancellable(nullptr);
            mxml_node_t* doc = Xml_LoadString(text.c_str());
            ASSERT_NE(nullptr, doc);
            mxmlDelete(doc);
            NetGuard_KeyHook(1, 27, 0);
            EXPECT_EQ(nullptr, Xml_LoadString(text.c_str()));
            EXPECT_EQ(XML_LOAD_CANCELLED, Xml_LoadFailure());
        }
        mxml_node_t* doc = Xml_LoadString(text.c_str());
        EXPECT_NE(nullptr, doc);
        mxmlDelete(doc);
        NetGuard_WatchCancel(nullptr);
        NetGuard_KeyHook(1, 27, 0);
        doc = Xml_LoadString(text.c_str());
        EXPECT_NE(nullptr, doc);
        mxmlDelete(doc);
        NetGuard_UnwatchCancel(nullptr);
    }
}

} // namespace

