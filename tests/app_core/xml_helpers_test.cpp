// XML helpers: paths, child elements, numbers, colours, frames (with the design-screen scaling),
// tokens, entities and the CP1251 conversions (checked against iconv).
#include "gxui.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "xml_helpers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

mxml_node_t* Load(const char* xml) { return mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK); }

TEST(XmlPath, FirstMatchOnlyAndWhitespaceSkipped) {
    mxml_node_t* doc = Load("<?xml version=\"1.0\"?><r>\n  <a/>\n  <a><b v=\"2\"/></a>\n  <c>\n <d v=\"1\"/></c></r>");
    ASSERT_NE(doc, nullptr);
    mxml_node_t* d = Xml_FindPath(doc, "r/c/d");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(d, "v"), "1");
    // The first "a" has no "b": the second one is never looked at.
    EXPECT_EQ(Xml_FindPath(doc, "r/a/b"), nullptr);
    for (const char* bad : {"", "/r", "r//c", "r/c/", "R/c"}) EXPECT_EQ(Xml_FindPath(doc, bad), nullptr) << bad;
    EXPECT_EQ(Xml_FindPath(nullptr, "r"), nullptr);
    EXPECT_EQ(Xml_FindPath(doc, nullptr), nullptr);

    mxml_node_t* to = mxmlNewElement(nullptr, "t");
    mxmlElementSetAttr(to, "v", "old");
    EXPECT_EQ(Xml_CopyAttrs(d, to), 1);
    EXPECT_STREQ(mxmlElementGetAttr(to, "v"), "1");
    EXPECT_EQ(Xml_CopyAttrs(nullptr, to), -1);
    mxmlDelete(to);
    mxmlDelete(doc);
}

// The children of one element only, in document order, the text between them
// skipped; with a name, the others are passed over too.
TEST(XmlChildren, ElementsOnlyInOrderAndByName) {
    mxml_node_t* r = Load("<r>\n <a i=\"1\"/>text<b/>\n <a i=\"2\"><a i=\"inner\"/></a>\n</r>");
    ASSERT_NE(r, nullptr);
    std::string all, named;
    for (mxml_node_t* e = Xml_FirstChild(r); e; e = Xml_NextSibling(e))
        all += std::string(mxmlGetElement(e)) + Xml_Attr(e, "i", "") + ";";
    for (mxml_node_t* e = Xml_FirstChild(r, "a"); e; e = Xml_NextSibling(e, "a")) named += Xml_Attr(e, "i", "?");
    EXPECT_EQ(all, "a1;b;a2;");
    EXPECT_EQ(named, "12");
    EXPECT_EQ(Xml_FirstChild(r, "c"), nullptr);
    EXPECT_EQ(Xml_FirstChild(Xml_FirstChild(r, "b")), nullptr);
    EXPECT_EQ(Xml_NextSibling(Xml_FirstChild(r, "b"), "b"), nullptr);
    EXPECT_EQ(Xml_FirstChild(nullptr, "a"), nullptr);
    EXPECT_EQ(Xml_NextSibling(nullptr), nullptr);
    mxmlDelete(r);
}

TEST(XmlValues, NumbersPercentColoursTokens) {
    struct { const char* text; unsigned value; } numbers[] = {
        {"255", 255}, {"xFF", 255}, {"XfF", 255}, {"0xFF", 0}, {"-1", 0}, {"12,5", 12},
        {"", 0}, {"xg", 0}, {"x", 0}, {"12px", 12}, {"4294967296", 0}};
    for (auto& c : numbers) EXPECT_EQ(Xml_ParseNumber(c.text), c.value) << c.text;
    EXPECT_EQ(Xml_ParseNumber(nullptr), 0u);

    EXPECT_EQ(Xml_ParsePercent("%2500", 320), 80);
    EXPECT_EQ(Xml_ParsePercent("%5000", 240), 120);
    EXPECT_EQ(Xml_ParsePercent("17", 240), 17);
    EXPECT_EQ(Xml_ParsePercent("", 240), 0);

    struct { const char* text; unsigned rgb; } colours[] = {
        {"255,128,0", 0xFF8000}, {"300,0,0", 0x2C0000}, {"255,128", 0xFF0000},
        {"x80,x80,x80", 0x808080}, {"255", 0}, {"1,2,", 0x010200},
        {"1234567890123456,5,6", 0x000506}, {"1,2,3,4", 0x010203}};
    for (auto& c : colours) EXPECT_EQ(Xml_ParseColor(c.text), c.rgb) << c.text;

    char buf[8];
    EXPECT_STREQ(Xml_Token(buf, sizeof buf, 1, "a;bb;ccc", ';'), "bb");
    EXPECT_EQ(Xml_Token(buf, sizeof buf, 3, "a;bb;ccc", ';'), nullptr);
    EXPECT_STREQ(Xml_Token(buf, 2, 2, "a;bb;ccc", ';'), "c");
    EXPECT_STREQ(Xml_Token(buf, sizeof buf, 0, ";x", ';'), "");
    EXPECT_EQ(Xml_Token(buf, 0, 0, "a", ';'), nullptr);
    EXPECT_EQ(Xml_Token(buf, sizeof buf, 0, "", ';'), nullptr);
    EXPECT_EQ(Xml_TokenNumber(2, "1,x1F,300", ','), 300u);
    EXPECT_EQ(Xml_TokenNumber(1, "1,x1F,300", ','), 31u);
    EXPECT_EQ(Xml_TokenNumber(3, "1,x1F,300", ','), 0u);
}

TEST(XmlValues, Entities) {
    struct { const char* in; const char* out; } cases[] = {
        {"A&amp;B", "A&B"}, {"&#65;&#x42;", "AB"}, {"&#300;x", "x"}, {"&#;", "&#;"},
        {"&amp;lt;", "<"}, {"&quot;&apos;&gt;", "\"'>"}, {"&#0;z", "z"}, {"&#65", "&#65"},
        {"&#xC0;", "\xC0"}, {"a&#x;b", "a&#x;b"},
        // The named steps in their order, each over the whole text: what one
        // yields is decoded by the same or a later one, never by an earlier one.
        {"&amp;amp;amp;lt;", "<"}, {"&amp;quot;", "&quot;"}, {"&&amp;", "&&"}, {"&amp;#65;", "A"},
        {"&amp&amp;;", "&amp&;"}, {"&#38;#65;", "&#65;"}, {"&#38;lt;", "&lt;"}, {"&#&#65;", "&#A"}};
    for (auto& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_STREQ(Xml_DecodeEntities(buf), c.out) << c.in;
    }
    // A long name of references comes out whole (its speed is measured by
    // bench/app_core).
    std::string many;
    for (int i = 0; i < 160000; i++) many += "&amp;";
    EXPECT_EQ(std::string(Xml_DecodeEntities(&many[0])), std::string(160000, '&'));
}

TEST(XmlValues, CodePagesAgreeWithIconv) {
    const char* word = u8"Привет"; // six letters
    std::string expect = tsupport::Shell("printf '%s' '" + std::string(word) + "' | iconv -f UTF-8 -t CP1251");
    char out[64];
    ASSERT_EQ(Xml_Utf8ToCp1251(word, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), expect);
    // Room for three letters and the terminator.
    ASSERT_EQ(Xml_Utf8ToCp1251(word, out, 4), 0);
    EXPECT_EQ(std::string(out), expect.substr(0, 3));
    ASSERT_EQ(Xml_Utf8ToCp1251(u8"€", out, sizeof out), 0);
    EXPECT_STREQ(out, "\x88");
    // A character without a CP1251 form ends the text; entities are decoded after.
    ASSERT_EQ(Xml_Utf8ToCp1251(u8"a&amp;b\u4e2dc", out, sizeof out), 0);
    EXPECT_STREQ(out, "a&b");
    strcpy(out, "keep");
    EXPECT_EQ(Xml_Utf8ToCp1251(nullptr, out, sizeof out), -1);
    EXPECT_EQ(Xml_Utf8ToCp1251(word, out, 0), -1);
    EXPECT_STREQ(out, "keep");

    // The whole-text form: every letter of a long text, one byte each, or cut at a limit.
    std::string many;
    for (int i = 0; i < 400; i++) many += word;
    EXPECT_EQ(Xml_ToCp1251(many.c_str()).size(), 2400u);
    EXPECT_EQ(Xml_ToCp1251(many.c_str()).substr(0, 6), expect);
    EXPECT_EQ(Xml_ToCp1251(many.c_str(), 511).size(), 511u);
    EXPECT_EQ(Xml_ToCp1251(word, 100), expect);
    EXPECT_EQ(Xml_ToCp1251(u8"a&amp;b\u4e2dc"), "a&b");
    EXPECT_EQ(Xml_ToCp1251(u8"€"), "\x88");
    EXPECT_EQ(Xml_ToCp1251(nullptr), "");
    EXPECT_EQ(Xml_ToCp1251(""), "");

    char back[64];
    ASSERT_EQ(Xml_Cp1251ToUtf8(expect.c_str(), back, sizeof back), 0);
    EXPECT_STREQ(back, word);
    // Two-byte characters that do not fit whole are left out.
    ASSERT_EQ(Xml_Cp1251ToUtf8(expect.c_str(), back, 6), 0);
    EXPECT_EQ(std::string(back), std::string(word).substr(0, 4));
    ASSERT_EQ(Xml_Cp1251ToUtf8("ab\x98z", back, sizeof back), 0); // 0x98 is not CP1251
    EXPECT_STREQ(back, "ab");

    mxml_node_t* e = mxmlNewElement(nullptr, "e");
    Xml_SetAttrUtf8(e, "name", expect.c_str());
    EXPECT_STREQ(mxmlElementGetAttr(e, "name"), word);
    strcpy(out, "default");
    EXPECT_EQ(Xml_GetAttrCp1251(e, "missing", out, sizeof out), -1);
    EXPECT_STREQ(out, "default");
    EXPECT_EQ(Xml_GetAttrCp1251(e, "name", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), expect);
    Xml_GetAttrRaw(e, "name", out, 5);
    EXPECT_EQ(std::string(out), std::string(word).substr(0, 4));
    mxmlDelete(e);
}

TEST(XmlFrames, PercentagesAndDesignScaling) {
    std::string root = osal::MakeTerminalRoot("xmlframe");
    ASSERT_EQ(osal::MakeFramebuffer(480, 640), 0);
    ASSERT_NE(gxUI::Init(GX_UI_DIRECT), nullptr);
    int16_t x, y;
    uint16_t w, h;
    Xml_ParseFrameScaled("0,20,240,40", 1, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 40, 480, 80}));
    Xml_ParseFrameScaled("0,20,240,40", 0, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 20, 240, 40}));
    Xml_ParseFrame("%5000,0,%5000,%10000", &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{240, 0, 240, 640}));
    // Parsing stops at the first missing comma; the rest stays 0.
    Xml_ParseFrame("5,6", &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{5, 0, 0, 0}));
    Xml_ParseFrame("1,2,3,1234567890123456", &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{1, 2, 3, 0}));
    gxUI::Done();
    osal::RemoveTerminalRoot(root);
}

} // namespace
