// The cheque branch built from fixture orders, compared with golden files: the
// totals and the branch itself (bonus spreading, prepayments, return from a
// sold cheque). No controller is needed: every prepayment carries its name.
#include "receipt_cheque.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <mxml.h>

#include <stdlib.h>

#include <string>

namespace {

std::string Golden(const std::string& name) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/app_fiscal/golden/" + name;
}

struct Built {
    int count;
    std::string text;
};

Built Build(const char* xml) {
    mxml_node_t* doc = mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK);
    EXPECT_NE(doc, nullptr) << xml;
    if (!doc) return {-2, ""};
    mxml_node_t* source = mxmlGetFirstChild(doc) ? doc : doc;
    if (mxmlGetType(doc) != MXML_ELEMENT || !mxmlGetElement(doc)) source = mxmlGetFirstChild(doc);
    mxml_node_t* cheque = mxmlNewElement(MXML_NO_PARENT, "cheque");
    char goods[RECEIPT_SUM_SIZE], total[RECEIPT_SUM_SIZE], topay[RECEIPT_SUM_SIZE];
    int n = Receipt_BuildCheque(nullptr, source, cheque, goods, total, topay);
    // The totals-only form gives the same totals and builds nothing.
    char g2[RECEIPT_SUM_SIZE], t2[RECEIPT_SUM_SIZE], p2[RECEIPT_SUM_SIZE];
    EXPECT_EQ(Receipt_BuildCheque(nullptr, source, nullptr, g2, t2, p2), n);
    EXPECT_STREQ(g2, goods);
    EXPECT_STREQ(t2, total);
    EXPECT_STREQ(p2, topay);
    char* body = mxmlSaveAllocString(cheque, MXML_NO_CALLBACK);
    std::string text = std::string("count=") + std::to_string(n) + " totalgoods=" + goods + " total=" + total +
                       " topay=" + topay + "\n" + (body ? body : "") + "\n";
    free(body);
    mxmlDelete(cheque);
    mxmlDelete(doc);
    return {n, text};
}

TEST(ChequeBranch, MatchesGoldenFiles) {
    struct Case {
        const char* golden;
        const char* order;
    } cases[] = {
        // Quantity missing is 1; an edited quantity of 0 counts but adds nothing;
        // a nofiscal item is copied but not totalled.
        {"cheque_items.txt",
         "<order><goods><item name=\"A\" price=\"10.005\"/><item name=\"B\" price=\"5\" quantity=\"3\" "
         "editquantity=\"0\"/><item name=\"C\" price=\"7.50\" quantity=\"2\" nofiscal=\"1\" unit=\"kg\"/>"
         "</goods><services><item name=\"S\" price=\"20\" quantity=\"1.5\"/></services></order>"},
        // 100.00 and 50.00 with a bonus of 30.00: sums lowered to 120.00 together.
        {"cheque_bonus.txt",
         "<order><goods><item name=\"A\" price=\"100.00\" quantity=\"1\"/><item name=\"B\" price=\"50.00\" "
         "quantity=\"1\"/></goods><payments><item name=\"Bonus\" type=\"-1\" id=\"b1\" amount=\"30\"/>"
         "</payments></order>"},
        // A bonus above the discountable sum, an item that takes no discount and a
        // quantity of three that needs a split.
        {"cheque_bonus_over.txt",
         "<order><goods><item name=\"A\" price=\"33.33\" quantity=\"3\"/><item name=\"N\" price=\"10.00\" "
         "quantity=\"1\" no_down_price=\"1\"/></goods><payments><item name=\"Big\" type=\"-1\" amount=\"500\"/>"
         "</payments></order>"},
        {"cheque_bonus_split.txt",
         "<order><goods><item name=\"A\" price=\"33.33\" quantity=\"3\"/></goods><payments>"
         "<item name=\"Bonus\" type=\"-1\" amount=\"10.00\"/></payments></order>"},
        // Prepayment of 500.00 against 300.00: summa 300.00, the second is not read.
        {"cheque_prepay_over.txt",
         "<order><goods><item name=\"A\" price=\"300\" quantity=\"1\"/></goods><payments>"
         "<item name=\"Advance\" type=\"0\" amount=\"500\" comment=\"c\" id=\"p1\"/>"
         "<item name=\"Second\" type=\"0\" amount=\"100\"/></payments></order>"},
        // Prepayment below the total: topay keeps the rest.
        {"cheque_prepay_under.txt",
         "<order><goods><item name=\"A\" price=\"300\" quantity=\"1\"/></goods><payments>"
         "<item name=\"Advance\" type=\"0\" amount=\"120.50\"/></payments></order>"},
        // Full return from a sold cheque: spread bonuses as they are, no prepayments.
        {"cheque_return.txt",
         "<cheque><goods><item name=\"A\" price=\"80.00\" quantity=\"1\" cost=\"100.00\" bonus=\"20.00\"/>"
         "<item name=\"B\" price=\"40.00\" quantity=\"1\" cost=\"50.00\" bonus=\"10.00\"/></goods><payments>"
         "<item name=\"Bonus\" type=\"-1\" amount=\"30.00\" summa=\"30.00\" topay=\"150.00\"/>"
         "<item name=\"Advance\" type=\"0\" amount=\"50.00\" summa=\"50.00\" topay=\"120.00\"/></payments></cheque>"},
    };
    for (const Case& c : cases) {
        Built b = Build(c.order);
        if (getenv("UPDATE_GOLDEN")) tsupport::WriteFile(Golden(c.golden), b.text);
        EXPECT_EQ(b.text, tsupport::ReadFile(Golden(c.golden))) << c.golden;
    }
}

TEST(ChequeBranch, MissingPriceOrBadAmountFails) {
    for (const char* xml : {"<order><goods><item name=\"A\" quantity=\"1\"/></goods></order>",
                            "<order><services><item name=\"S\" price=\"12345678901234\"/></services></order>",
                            "<order><goods><item price=\"1\"/></goods><payments><item type=\"-1\"/></payments></order>",
                            "<order><goods><item price=\"1\"/></goods><payments><item type=\"2\" "
                            "amount=\"123456789012345\"/></payments></order>"}) {
        mxml_node_t* doc = mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK);
        ASSERT_NE(doc, nullptr);
        char g[RECEIPT_SUM_SIZE], t[RECEIPT_SUM_SIZE], p[RECEIPT_SUM_SIZE];
        mxml_node_t* cheque = mxmlNewElement(MXML_NO_PARENT, "cheque");
        EXPECT_EQ(Receipt_BuildCheque(nullptr, doc, cheque, g, t, p), -1) << xml;
        mxmlDelete(cheque);
        mxmlDelete(doc);
    }
}

} // namespace
