// Whole XML documents: loading keeps text whole, the 8-bit mode keeps every byte
// (0x80-0xFF, the group separator) through a load and a save, and a save replaces
// the file only whole and only with text that loads back.
#include "app_fixture.h"
#include "xml_helpers.h"

#include <fcntl.h>
#include <string.h>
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
    const char* bad[] = {"<a b?=1/>", "<r a=\"1\" c?/>", "<r a=\"x", "< lvermx?sion=\"1.0\"?><A/>"};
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

} // namespace
