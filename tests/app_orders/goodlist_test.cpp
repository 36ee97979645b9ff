// The goods catalogue: loading and the weight rule, lookups of scanned codes,
// copies into order lines, the menu hierarchy and the article search driven by
// keys, and the dialog that adds a catalogue item to an order.
#include "catalogue_fixture.h"
#include "goodlist.h"
#include "barscan.h"

#include <string.h>

using namespace cattest;

namespace {

const char kCatalogue[] =
    u8"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    u8"<goodlist barscan=\"1\" wcmp=\"0,7\" wweight=\"7,5,3\" name=\"Каталог\">\n"
    u8"<menu name=\"Напитки\"><menu name=\"Вода\">"
    u8"<item name=\"Вода 0,5 л\" article=\"305\" barcode=\"460123456789\" price=\"45.50\" unit=\"0\" tax=\"1\" dep=\"1\"/>"
    u8"</menu><item name=\"Сок\" code=\"306\" ed=\"0\" depnum=\"2\" price=\"99.9\"/></menu>\n"
    u8"<item name=\"Сыр весовой\" article=\"201\" barcode=\"2001234000000\" price=\"800.00\" unit=\"11\" type=\"1\" "
    u8"qty=\"0.5\" tax=\"1\" dep=\"1\"/>\n"
    u8"<item name=\"Колбаса\" article=\"202\" barcode=\"2009999000000\" price=\"500.00\" type=\"0\" age=\"18\"/>\n"
    u8"<item name=\"Обувь\" article=\"401\" price=\"3000.00\" mark=\"1\" tax=\"1\" markcodex=\"303130\"/>\n"
    u8"<item name=\"Сборка\" article=\"501\" price=\"500.00\" service=\"1\"/>\n"
    u8"<item name=\"Разное\" article=\"601\"/>\n"
    "</goodlist>";

class GoodListTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        putData("goodlist.xml", kCatalogue);
        attachScanner();
        ASSERT_EQ(0, GoodList_Load());
    }
    void TearDown() override {
        GoodList_Free();
        CatalogueTest::TearDown();
    }
    mxml_node_t* find(const char* code, std::string* weight = nullptr) {
        char w[64] = "x";
        mxml_node_t* n = GoodList_Find(nullptr, code, w, sizeof w);
        if (weight) *weight = w;
        return n;
    }
};

TEST_F(GoodListTest, LoadReadsRootScannerAndWeightRule) {
    EXPECT_EQ(1, GoodList_ScannerEnabled());
    const WeightCodeRule* r = GoodList_WeightRule();
    EXPECT_EQ(0, r->cmpOffset);
    EXPECT_EQ(7, r->cmpLength);
    EXPECT_EQ(7, r->weightOffset);
    EXPECT_EQ(5, r->weightLength);
    EXPECT_EQ(3, r->weightDecimals);

    // Without a scanner the flag stays clear; without a rule in the file the
    // settings' barscan section gives it (only with the scanner in use).
    putData("goodlist.xml", "<?xml version=\"1.0\"?><x><goodlist barscan=\"2\"/></x>");
    setSettings("<parvela><common><workdir>orders</workdir></common><barscan wcmp=\"1,6\" wweight=\"8,4,2\"/></parvela>");
    ASSERT_EQ(0, GoodList_Load());
    EXPECT_EQ(6, GoodList_WeightRule()->cmpLength);
    EXPECT_EQ(2, GoodList_WeightRule()->weightDecimals);
    detachScanner();
    ASSERT_EQ(0, GoodList_Load());
    EXPECT_EQ(0, GoodList_ScannerEnabled());
    EXPECT_EQ(0, GoodList_WeightRule()->cmpLength);

    putData("goodlist.xml", "<?xml version=\"1.0\"?><menu name=\"x\"/>");
    EXPECT_EQ(-1, GoodList_Load());
    EXPECT_EQ(nullptr, GoodList_Root());
    unlink((root + "/data/app/MAINAPP/data/goodlist.xml").c_str());
    EXPECT_EQ(-1, GoodList_Load());
}

TEST_F(GoodListTest, ScannedCodesFindItems) {
    // An EAN-13 whose check digit the catalogue leaves out, in a nested menu.
    std::string ean = std::string("460123456789") + BarScan_CheckDigit("460123456789", 12);
    mxml_node_t* water = find(ean.c_str());
    ASSERT_NE(nullptr, water);
    EXPECT_EQ("305", Attr(water, "article"));
    // markcodex decoded from hexadecimal.
    EXPECT_EQ("401", Attr(find("010"), "article"));
    EXPECT_EQ(nullptr, find("999"));

    struct Case {
        const char* wweight;
        const char* code;
        const char* article; // "" no match
        const char* weight;
    } cases[] = {
        {"7,5,3", "2001234012345", "201", "1.234"},  // the worked example
        {"7,5,0", "2001234002505", "201", "250"},    // no decimals
        {"7,5,3", "2001234000005", "", ""},          // all zeros: no weight
        {"7,5,3", "2009999012345", "", ""},          // type 0 never weighs
        {"7,5,3", "20012340123", "", ""},            // too short for the weight
    };
    for (const Case& c : cases) {
        putData("goodlist.xml", std::string(kCatalogue).replace(std::string(kCatalogue).find("7,5,3"), 5, c.wweight));
        ASSERT_EQ(0, GoodList_Load());
        std::string weight;
        mxml_node_t* n = find(c.code, &weight);
        EXPECT_EQ(c.article, n ? Attr(n, "article") : std::string()) << c.code;
        EXPECT_EQ(c.weight, weight) << c.code;
        // The catalogue's own quantity (the minimum) is never changed by a scan.
        if (n) {
            EXPECT_EQ("0.5", Attr(n, "qty"));
        }
    }
}

TEST_F(GoodListTest, CopyTakesAttributesFallbacksAndFlags) {
    mxml_node_t* line = mxmlNewElement(nullptr, "item");
    int service = -1, mark = -1, weighted = -1;
    EXPECT_EQ(0, GoodList_CopyItem(GoodList_Root(), line, &service, &mark, &weighted));
    EXPECT_EQ(1, GoodList_CopyItem(find("2001234000000"), line, &service, &mark, &weighted));
    EXPECT_EQ("0.5", Attr(line, "quantity"));
    EXPECT_EQ("800.00", Attr(line, "price"));
    EXPECT_EQ(std::vector<int>({0, 0, 1}), std::vector<int>({service, mark, weighted}));
    EXPECT_EQ("(absent)", Attr(line, "age"));
    mxmlDelete(line);

    // The age limit goes with the line: the sale asks for the buyer's age.
    line = mxmlNewElement(nullptr, "item");
    EXPECT_EQ(1, GoodList_CopyItem(find("2009999000000"), line, &service, &mark, &weighted));
    EXPECT_EQ("18", Attr(line, "age"));
    mxmlDelete(line);

    mxml_node_t* juice = mxmlFindElement(GoodList_Root(), GoodList_Root(), "item", "code", "306", MXML_DESCEND);
    line = mxmlNewElement(nullptr, "item");
    EXPECT_EQ(1, GoodList_CopyItem(juice, line, &service, &mark, &weighted));
    EXPECT_EQ("306", Attr(line, "article"));
    EXPECT_EQ("0", Attr(line, "unit"));
    EXPECT_EQ("2", Attr(line, "dep"));
    EXPECT_EQ("(absent)", Attr(line, "quantity"));
    EXPECT_EQ(0, weighted);
    mxmlDelete(line);

    line = mxmlNewElement(nullptr, "item");
    GoodList_CopyItem(mxmlFindElement(GoodList_Root(), GoodList_Root(), "item", "article", "401", MXML_DESCEND), line,
                      &service, &mark, &weighted);
    EXPECT_EQ("303130", Attr(line, "markcodex"));
    EXPECT_EQ(1, mark);
    GoodList_CopyItem(mxmlFindElement(GoodList_Root(), GoodList_Root(), "item", "article", "501", MXML_DESCEND), line,
                      &service, &mark, &weighted);
    EXPECT_EQ(1, service);
    mxmlDelete(line);
}

// Rows of the root: 1 Напитки, 2 Сыр, 3 Колбаса, 4 Обувь, 5 Сборка, 6 Разное.
TEST_F(GoodListTest, MenuNavigatesAndChooses) {
    startReader();
    struct Case {
        std::vector<Step> steps;
        int result;
        const char* article;
    } cases[] = {
        {{Key('1'), Key('1'), Key('1')}, 1, "305"},                 // two levels down to the water
        {{Key('1'), Key(8), Key('2')}, 1, "201"},                   // CLEAR goes up a level
        {{Key(8), Key('3')}, 1, "202"},                             // CLEAR at the root stays there
        {{Key('1'), Key('1'), Key(14), Key('5')}, 1, "501"},        // key 14 back to the root
        {{Key('1'), Scan("460123456789")}, 1, "305"},              // a scan anywhere
        {{Scan("0000"), Key(27)}, -1, "(absent)"},                  // no match: the menu stays
    };
    for (const Case& c : cases) {
        play(c.steps);
        mxml_node_t* line = mxmlNewElement(nullptr, "item");
        int s, m, w;
        EXPECT_EQ(c.result, GoodList_Menu(ui, line, &s, &m, &w));
        EXPECT_EQ(c.article, Attr(line, "article"));
        mxmlDelete(line);
    }
    GoodList_Free();
    mxml_node_t* line = mxmlNewElement(nullptr, "item");
    int s, m, w;
    EXPECT_EQ(0, GoodList_Menu(ui, line, &s, &m, &w));
    mxmlDelete(line);
}

TEST_F(GoodListTest, SearchRefillsOnEveryChange) {
    // FUNC opens the search: all six items with an article or code; typing "5"
    // leaves 501 alone; clearing brings all back, "20" then offers 201 and 202.
    startReader();
    play({Key(102), Key('5'), Key(13)});
    mxml_node_t* line = mxmlNewElement(nullptr, "item");
    int s, m, w;
    EXPECT_EQ(1, GoodList_Menu(ui, line, &s, &m, &w));
    EXPECT_EQ("501", Attr(line, "article"));
    EXPECT_EQ(1, s);
    mxmlDelete(line);

    line = mxmlNewElement(nullptr, "item");
    play({Key(102), Key('5'), Key(8), Key('2'), Key('0'), Key(13)});
    EXPECT_EQ(1, GoodList_Menu(ui, line, &s, &m, &w));
    EXPECT_EQ("201", Attr(line, "article"));
    mxmlDelete(line);

    // A scan in the search ends it with the found item.
    line = mxmlNewElement(nullptr, "item");
    play({Key(102), Scan("460123456789")});
    EXPECT_EQ(1, GoodList_Menu(ui, line, &s, &m, &w));
    EXPECT_EQ("305", Attr(line, "article"));
    mxmlDelete(line);
}

class AddGoodTest : public GoodListTest {
protected:
    mxml_node_t* doc = nullptr;
    mxml_node_t* order = nullptr;
    void SetUp() override {
        GoodListTest::SetUp();
        doc = mxmlNewXML("1.0");
        order = mxmlNewElement(doc, "order");
    }
    void TearDown() override {
        mxmlDelete(doc);
        GoodListTest::TearDown();
    }
    mxml_node_t* lastLine(const char* group) {
        mxml_node_t* g = mxmlFindElement(order, order, group, nullptr, nullptr, MXML_DESCEND_FIRST);
        mxml_node_t* last = nullptr;
        for (mxml_node_t* n = g ? mxmlGetFirstChild(g) : nullptr; n; n = mxmlGetNextSibling(n)) last = n;
        return last;
    }
};

TEST_F(AddGoodTest, WeightedMinimumAndScannedWeight) {
    // 0.250 of an item whose minimum is 0.5 is refused naming both; 0.750 goes in.
    play({Key('2'), Key(8), Key(8), Key(8), Key(8), Key('2'), Key('5'), Key('0'), Key(13),
          Key(8), Key(8), Key(8), Key('7'), Key('5'), Key('0'), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("ВНИМАНИЕ", boxes[0].title);
    EXPECT_EQ("ВВЕДЕННОЕ КОЛИЧЕСТВО (0.250) МЕНЬШЕ МИНИМАЛЬНОГО (0.5)\n\nВВЕДИТЕ КОРРЕКТНОЕ ЗНАЧЕНИЕ", boxes[0].text);
    mxml_node_t* line = lastLine("goods");
    EXPECT_EQ("0.750", Attr(line, "quantity"));
    EXPECT_EQ("any", Attr(line, "edit"));
    EXPECT_EQ("1", Attr(line, "added"));
    EXPECT_EQ("800.00", Attr(line, "price"));
    EXPECT_TRUE(readerSeen) << "the dialog runs the scanner's reader";
    EXPECT_EQ(0, BarScan_IsThread()) << "and stops it";

    // A scanned weight of 1.234 is the new line's quantity as offered; the
    // catalogue's minimum stays 0.5, so 0.6 typed by hand afterwards is taken.
    boxes.clear();
    play({Scan("2001234012345"), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    EXPECT_EQ("1.234", Attr(lastLine("goods"), "quantity"));
    play({Key('2'), Key(8), Key(8), Key(8), Key(8), Key('6'), Key('0'), Key('0'), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    EXPECT_EQ("0.600", Attr(lastLine("goods"), "quantity"));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

TEST_F(AddGoodTest, MarkedServiceTypedPriceAndCancels) {
    // Marked: the catalogue's code is offered; an empty code is refused; a scanned
    // code with a group separator is stored escaped with quantity 1 and "total".
    play({Key('4'), Key(8), Key(8), Key(8), Key(13), Scan("0104600000000008215abc\x1d" "93xyz"), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("ВВЕДИТЕ/СКАНИРУЙТЕ МАРКИРОВОЧНЫЙ КОД ТОВАРА\n\nПОВТОРИТЕ ВВОД", boxes[0].text);
    mxml_node_t* line = lastLine("goods");
    EXPECT_EQ("0104600000000008215abc\\u001d93xyz", Attr(line, "markcode"));
    EXPECT_EQ("(absent)", Attr(line, "markcodex"));
    EXPECT_EQ("1", Attr(line, "quantity"));
    EXPECT_EQ("total", Attr(line, "edit"));

    // A service goes to 'services', created when missing.
    boxes.clear();
    play({Key('5'), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    EXPECT_EQ("501", Attr(lastLine("services"), "article"));
    EXPECT_EQ("1", Attr(lastLine("services"), "quantity"));

    // No catalogue price: the typed kopecks; zero is refused as a zero sum.
    play({Key('6'), Key(13), Key('1'), Key('2'), Key('5'), Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("СУММА ПОЗИЦИИ НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nПОВТОРИТЕ ВВОД", boxes[0].text);
    EXPECT_EQ("1.25", Attr(lastLine("goods"), "price"));
    EXPECT_EQ(std::string(u8"шт."), Attr(lastLine("goods"), "unit"));

    // Escape in the catalogue or in the dialog adds nothing.
    int lines = 0;
    for (mxml_node_t* n = mxmlGetFirstChild(mxmlGetParent(lastLine("goods"))); n; n = mxmlGetNextSibling(n)) lines++;
    play({Key(27)});
    EXPECT_EQ(-1, OrderView_AddGood(ui, order));
    play({Key('2'), Key(27)});
    EXPECT_EQ(-1, OrderView_AddGood(ui, order));
    int after = 0;
    for (mxml_node_t* n = mxmlGetFirstChild(mxmlGetParent(lastLine("goods"))); n; n = mxmlGetNextSibling(n)) after++;
    EXPECT_EQ(lines, after);

    GoodList_Free();
    boxes.clear();
    EXPECT_EQ(0, OrderView_AddGood(ui, order));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("НЕ ЗАГРУЖЕН ПЕРЕЧЕНЬ ДОПОЛНИТЕЛЬНОГО ТОВАРА!", boxes[0].text);
}

// Pictures of the catalogue's menu, its search and the add-good dialog.
TEST_F(AddGoodTest, Captures) {
    play({Shot("goodlist_menu"), Key('1'), Shot("goodlist_submenu"), Key(8), Key('2'), Shot("goodlist_add_good"),
          Key(13)});
    EXPECT_EQ(1, OrderView_AddGood(ui, order));
    play({Key('4'), Shot("goodlist_add_marked"), Key(27)});
    EXPECT_EQ(-1, OrderView_AddGood(ui, order));
    play({Key(102), Key('2'), Shot("goodlist_search"), Key(27), Key(27)});
    EXPECT_EQ(-1, OrderView_AddGood(ui, order));
    for (const char* name : {"goodlist_menu", "goodlist_submenu", "goodlist_add_good", "goodlist_add_marked",
                             "goodlist_search"}) {
        struct stat st;
        EXPECT_EQ(0, stat((std::string(getenv("PROJECT_BINARY_DIR")) + "/order_captures/" + name + ".png").c_str(), &st))
            << name;
    }
}

} // namespace
