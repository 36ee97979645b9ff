// Marks inside orders: the check of one line (quantities, duplicates, lot sizes,
// plain barcodes) with the attributes it normalises, the order check at load
// with and without markattrignore, the escaped storage of a code, and fixture
// orders that load, normalise and save back the same marks. Whether the fiscal
// module registers marked goods is set in the register's identity.
#include <gtest/gtest.h>
#include <mxml.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kfn.h"
#include "message_box.h"
#include "order_file.h"
#include "order_marks.h"
#include "order_registry.h"
#include "receipt_record.h"
#include "settings.h"
#include "shift_settings.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

// Boxes caught by the hook that SetUp installs, stored as text, a bar and the decimal flags, so
// one string comparison covers both. Tests that count boxes clear it between steps.
std::vector<std::string> g_boxes;

// Replaces the whole identity, not just one field: everything except markedGoods goes back to the
// KfnIdentity defaults.
void SetMarked(int marked) {
    KfnIdentity id;
    id.markedGoods = marked;
    Kfn_SetIdentity(id);
}

// The doubled backslash makes the separator six plain characters in the attribute, backslash, u,
// 0, 0, 1, d, and not the byte 0x1D. Expected values compared with the stored attribute need this
// form.
const std::string kGs1 = "010460123456789321XpR5kc\\u001d93dGVz"; // as stored: escaped
const std::string kGs1b = "010460620308662721SER1234567890\\u001d93Qk8z";

// Gives a missing attribute a visible value, so a test can tell it from one that is present but
// empty. A null node reads the same way, which means a wrong line index also shows up as
// "(absent)".
std::string Attr(mxml_node_t* node, const char* name) {
    const char* v = node ? mxmlElementGetAttr(node, name) : nullptr;
    return v ? v : "(absent)";
}

// Gives each test its own terminal directory, settings file and marked-goods identity, then builds
// orders from XML strings. The settings, the identity, the current receipt and the box hook are
// process-wide, so whatever a test changes there has to be set again in SetUp or undone in
// TearDown.
class OrderMarks : public testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("ordermarks");
        // mkdir creates one level at a time, so parents come before children.
        for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data"})
            mkdir((root + d).c_str(), 0755);
        // Settings come before Order_InitWorkDir below, because the settings file is what names
        // the work directory.
        useSettings("");
        SetMarked(1);
        g_boxes.clear();
        // The lambda captures nothing, so it can serve as a plain function pointer; it reaches
        // g_boxes because that is a global. Returning 1 at once answers the box without waiting
        // for a key.
        Ui_SetMessageBoxHook([](const char*, const char* text, unsigned short flags) {
            g_boxes.push_back(std::string(text) + "|" + std::to_string(flags));
            return 1;
        });
        // The order check depends on the kind of the current receipt, and one test changes it, so
        // it is set here before every test.
        Receipt_Current()->kind = 0;
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        Kfn_SetIdentity(KfnIdentity{});
        for (mxml_node_t* d : docs) mxmlDelete(d);
        Settings_Free();
        osal::RemoveTerminalRoot(root);
    }
    // Can be called again in mid-test to switch settings: the old ones are freed, the file is
    // rewritten and loaded, and the shift settings are reset before being read, so attributes of
    // the earlier call do not linger. An ASSERT failing here leaves only this helper, not the
    // calling test.
    void useSettings(const std::string& shiftSettingsAttrs) {
        Settings_Free();
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/settings.xml",
                                        "<?xml version=\"1.0\"?><parvela><common><workdir>orders</workdir></common>"
                                        "<shift><settings " +
                                            shiftSettingsAttrs + "/></shift></parvela>"));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        Settings_ResetShiftSettings();
        Settings_LoadShiftSettings(Settings_GetShiftSettings());
    }
    // An order element with the given goods lines.
    mxml_node_t* order(const std::string& goods, const std::string& attrs = "") {
        std::string xml = "<?xml version=\"1.0\"?><order order_num=\"4711\" " + attrs + "><goods>" + goods +
                          "</goods></order>";
        mxml_node_t* doc = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
        // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void.
        EXPECT_NE(nullptr, doc);
        // The fixture owns the document. The returned order and its lines are pointers into it and
        // stay valid until TearDown deletes it.
        docs.push_back(doc);
        return mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    }
    // Counts from 0, unlike the positions in the messages. The first search descends to reach the
    // items; later ones move on without entering an item. With n = 2 it finds the first item and
    // steps twice. Too few items give null.
    static mxml_node_t* line(mxml_node_t* order, int n) {
        mxml_node_t* it = mxmlFindElement(order, order, "item", nullptr, nullptr, MXML_DESCEND);
        while (it && n-- > 0) it = mxmlFindElement(it, order, "item", nullptr, nullptr, MXML_NO_DESCEND);
        return it;
    }
    std::string root;
    std::vector<mxml_node_t*> docs;
};

// XML text is UTF-8 (u8): the test program, like the product, has CP1251 literals.
std::string Item(const std::string& attrs) { return u8"<item name=\"Молоко\" price=\"89.90\" " + attrs + "/>"; }

} // namespace

// Covers the results of the single-line check: 0 accepted, 1 to be split, 2 to be split but its
// code is repeated, -1 quantity not 1, -2 repeated code, -3 bad lot fraction. A lot quantity must
// stay below the lot size: 3 of 10 passes, 10 of 10 does not.
TEST_F(OrderMarks, CheckItemCases) {
    struct Case {
        const char* what;
        // Further lines are there to be compared with the first. A withdrawn one, with
        // editquantity 0, does not count as a duplicate.
        std::string goods; // the first line is checked
        int result;
    } cases[] = {
        {"withdrawn line", Item("quantity=\"3\" editquantity=\"0\" markcode=\"" + kGs1 + "\""), 0},
        {"withdrawn 0.000", Item("quantity=\"3\" editquantity=\"0.000\" mark=\"1\" markcode=\"" + kGs1 + "\""), 0},
        {"quantity 0 counts as 1", Item("quantity=\"0\" markcode=\"" + kGs1 + "\""), 0},
        {"missing quantity counts as 1", Item("markcode=\"" + kGs1 + "\""), 0},
        {"piece line of 2", Item("quantity=\"2\" markcode=\"" + kGs1 + "\""), -1},
        {"edited to 1", Item("quantity=\"2\" editquantity=\"1.000\" markcode=\"" + kGs1 + "\""), 0},
        {"to split", Item("quantity=\"2\" mark=\"1\" markcode=\"" + kGs1 + "\""), 1},
        {"no code", Item("quantity=\"2\""), 0},
        {"measured unit", Item("quantity=\"2.5\" unit=\"" u8"кг" "\" markcode=\"" + kGs1 + "\""), 0},
        {"piece unit", Item("quantity=\"2\" unit=\"" u8"шт" "\" markcode=\"" + kGs1 + "\""), -1},
        {"lot size 10, quantity 10", Item("quantity=\"10\" lotsize=\"10\" markcode=\"" + kGs1 + "\""), -3},
        {"lot size 10, quantity 3", Item("quantity=\"3\" lotsize=\"10\" markcode=\"" + kGs1 + "\""), 0},
        {"plain EAN-13", Item("quantity=\"5\" markcode=\"4006381333931\""), 0},
        {"duplicate", Item("quantity=\"1\" markcode=\"" + kGs1 + "\"") + Item("quantity=\"1\" markcode=\"" + kGs1 + "\""),
         -2},
        {"duplicate withdrawn",
         Item("quantity=\"1\" markcode=\"" + kGs1 + "\"") +
             Item("quantity=\"1\" editquantity=\"0\" markcode=\"" + kGs1 + "\""),
         0},
        {"duplicate of a line to split",
         Item("quantity=\"2\" mark=\"1\" markcode=\"" + kGs1 + "\"") + Item("quantity=\"1\" markcode=\"" + kGs1 + "\""),
         2},
        {"other codes", Item("quantity=\"1\" markcode=\"" + kGs1 + "\"") + Item("quantity=\"1\" markcode=\"" + kGs1b + "\""),
         0},
    };
    for (const Case& c : cases) {
        // A new order for each case, because the check writes attributes into the line it
        // examines.
        mxml_node_t* o = order(c.goods);
        EXPECT_EQ(c.result, OrderMark_CheckItem(line(o, 0))) << c.what;
    }
}

// The check rewrites calcobject: a coded line becomes 33, or 31 when something points to excise,
// which may be calcobject 2, an excise attribute or a 1229 entry in tag. Values 30 and 32 are
// kept, even with an excise attribute present.
TEST_F(OrderMarks, CheckItemNormalises) {
    struct Case {
        std::string attrs;
        const char* calcobject;
        const char* noDownPrice;
    } cases[] = {
        {"", "33", "(absent)"},
        {"calcobject=\"2\"", "31", "(absent)"},
        {"calcobject=\"5\"", "33", "(absent)"},
        {"calcobject=\"5\" excise=\"12.00\"", "31", "(absent)"},
        {"tag=\"&lt;1229&gt;12.00\"", "31", "(absent)"},
        {"calcobject=\"30\"", "30", "(absent)"},
        {"calcobject=\"32\" excise=\"1\"", "32", "(absent)"},
    };
    for (const Case& c : cases) {
        mxml_node_t* it = line(order(Item("quantity=\"1\" markcode=\"" + kGs1 + "\" " + c.attrs)), 0);
        EXPECT_EQ(0, OrderMark_CheckItem(it)) << c.attrs;
        EXPECT_EQ(c.calcobject, Attr(it, "calcobject")) << c.attrs;
        EXPECT_EQ(c.noDownPrice, Attr(it, "no_down_price")) << c.attrs;
    }
    // A maximum retail price that is not zero forbids lowering the price.
    mxml_node_t* a = line(order(Item("quantity=\"1\" markcode=\"046062030866270UEd8YPAABA5R6r\"")), 0);
    // Differs from the code above in one character: the price field is AABA there and AAAA here,
    // and A is the zero digit, so this price is zero.
    mxml_node_t* b = line(order(Item("quantity=\"1\" markcode=\"046062030866270UEd8YPAAAA5R6r\"")), 0);
    mxml_node_t* c =
        line(order(Item("quantity=\"1\" markcode=\"010460620308662721-AbC1+9\\u001d8005112000\\u001d93Qk8z\"")), 0);
    // Results are not compared here; the calls are made for the attribute they may add.
    OrderMark_CheckItem(a);
    OrderMark_CheckItem(b);
    OrderMark_CheckItem(c);
    EXPECT_EQ("1", Attr(a, "no_down_price"));
    EXPECT_EQ("(absent)", Attr(b, "no_down_price"));
    EXPECT_EQ("1", Attr(c, "no_down_price"));
    // A line with the back office's hexadecimal code gains the escaped code and
    // keeps the hexadecimal one.
    std::string hex;
    // The literal is split after \x1d because a hex escape takes in all the hex digits that
    // follow, and 93 would become part of it. The unsigned type keeps a byte above 0x7F from being
    // sign-extended and printed with more than two digits.
    for (unsigned char ch : std::string("010460123456789321XpR5kc\x1d" "93dGVz")) {
        char two[3];
        snprintf(two, sizeof two, "%02X", ch);
        hex += two;
    }
    mxml_node_t* x = line(order(Item("quantity=\"1\" markcodex=\"" + hex + "\"")), 0);
    EXPECT_EQ(0, OrderMark_CheckItem(x));
    EXPECT_EQ(kGs1, Attr(x, "markcode"));
    EXPECT_EQ(hex, Attr(x, "markcodex"));
    // Longer than 1023 digits: not used.
    mxml_node_t* y = line(order(Item("quantity=\"2\" markcodex=\"" + std::string(1024, '3') + "\"")), 0);
    // Quantity 2 tells the cases apart: had the code been accepted, the result would be -1 as for
    // any piece line of 2. Zero means the line counts as unmarked.
    EXPECT_EQ(0, OrderMark_CheckItem(y));
    EXPECT_EQ("(absent)", Attr(y, "markcode"));
}

TEST_F(OrderMarks, StoreCodeEscapesControlBytes) {
    mxml_node_t* it = line(order(Item("markcodex=\"3031\"")), 0);
    // With 0 as the last argument the existing markcodex survives, as checked below;
    // OrderMark_ReplaceCode removes it.
    OrderMark_StoreCode(it, "01\x1d" "93\n\x01x", 0);
    EXPECT_EQ("01\\u001d93\\u000a\\u0001x", Attr(it, "markcode"));
    EXPECT_EQ("3031", Attr(it, "markcodex"));
    OrderMark_ReplaceCode(it, "plain");
    EXPECT_EQ("plain", Attr(it, "markcode"));
    EXPECT_EQ("(absent)", Attr(it, "markcodex"));
    // A null node or a null code is ignored, and the stored value stays as it was.
    OrderMark_StoreCode(nullptr, "x", 0);
    OrderMark_StoreCode(it, nullptr, 1);
    EXPECT_EQ("plain", Attr(it, "markcode"));
}

TEST_F(OrderMarks, MessagesAndOrderCheck) {
    const std::string goods = Item("quantity=\"1\" markcode=\"" + kGs1 + "\"") +
                              u8"<item name=\"Кефир\" price=\"1\" quantity=\"2\" markcode=\"" + kGs1b + "\"/>" +
                              Item("quantity=\"1\" markcode=\"" + kGs1b + "\"");
    // Not a real gxUI, merely a non-null address. It works as long as the code under test passes
    // it on without looking inside.
    gxUI* ui = reinterpret_cast<gxUI*>(&g_boxes); // the box hook stands in for the screen
    mxml_node_t* o = order(goods);
    EXPECT_EQ(-1, OrderMark_CheckOrder(ui, o));
    // The check stops at the second line.
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("ОШИБКА МАРКИРОВКИ В ЗНД 4711\n\nДУБЛИРУЮЩАЯСЯ МАРКА В ПОЗИЦИИ 2:Кефир|9", g_boxes[0]);
    EXPECT_EQ("33", Attr(line(o, 0), "calcobject"));
    // The third line was never reached, so it has not been normalised.
    EXPECT_EQ("(absent)", Attr(line(o, 2), "calcobject"));
    // Without a UI nothing is shown; the result is the same.
    EXPECT_EQ(-1, OrderMark_CheckOrder(nullptr, o));
    EXPECT_EQ(1u, g_boxes.size());
    g_boxes.clear();
    // Position 0 leaves the number out of the message, while 7 in the next call is printed.
    EXPECT_EQ(-1, OrderMark_CheckItemMessage(ui, line(order(Item("quantity=\"2\" markcode=\"" + kGs1 + "\"")), 0), 0));
    EXPECT_EQ(-3, OrderMark_CheckItemMessage(
                      ui, line(order(Item("quantity=\"5\" lotsize=\"4\" markcode=\"" + kGs1 + "\"")), 0), 7));
    // An accepted line shows no box, so the count below stays at two.
    EXPECT_EQ(0, OrderMark_CheckItemMessage(ui, line(o, 0), 1));
    ASSERT_EQ(2u, g_boxes.size());
    EXPECT_EQ("ОШИБКА МАРКИРОВКИ В ЗНД 4711\n\nКОЛИЧЕСТВО НЕ РАВНО 1 В ПОЗИЦИИ:Молоко|9", g_boxes[0]);
    EXPECT_EQ("ОШИБКА МАРКИРОВКИ В ЗНД 4711\n\nНЕПРАВИЛЬНАЯ ДРОБЬ В ПОЗИЦИИ 7:Молоко|9", g_boxes[1]);

    // Nothing is checked for a cancelled or non-fiscal order, outside a sale or
    // return, or when the fiscal module does not register marked goods.
    g_boxes.clear();
    // The same goods fail with -1 above, so 0 here means that the check was skipped, not that the
    // lines passed.
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, order(goods, "state=\"cancel\"")));
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, order(goods, "nofiscal=\"2\"")));
    EXPECT_EQ(-1, OrderMark_CheckOrder(nullptr, order(goods, "nofiscal=\"0\"")));
    Receipt_Current()->kind = 2;
    EXPECT_EQ(-1, OrderMark_CheckOrder(nullptr, order(goods)));
    Receipt_Current()->kind = 1;
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, order(goods)));
    // An order being opened is checked whatever the last document was.
    EXPECT_EQ(-1, OrderMark_CheckOrderLines(nullptr, order(goods)));
    // Back to a kind that is checked, so that the zero below can come only from the identity.
    Receipt_Current()->kind = 0;
    SetMarked(0);
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, order(goods)));
    EXPECT_EQ(0, OrderMark_ItemHasMark(line(o, 0)));
    EXPECT_EQ(0, OrderMark_OrderHasMarks(o));
    SetMarked(1);
    EXPECT_EQ(1, OrderMark_ItemHasMark(line(o, 0)));
    EXPECT_EQ(1, OrderMark_OrderHasMarks(o));
    // An empty markcode is no mark, whereas a markcodex alone is enough.
    EXPECT_EQ(0, OrderMark_OrderHasMarks(order(Item("quantity=\"1\" markcode=\"\""))));
    EXPECT_EQ(1, OrderMark_OrderHasMarks(order(Item("quantity=\"1\" markcodex=\"30\""))));
}

TEST_F(OrderMarks, MarkAttributeAtLoad) {
    // Three situations: a code together with a request to scan, a request to scan with empty
    // codes, and a code with mark set to 0.
    const std::string goods = Item("quantity=\"1\" mark=\"1\" markcode=\"" + kGs1 + "\" markcodex=\"3031\"") +
                              Item("quantity=\"2\" mark=\"1\" markcode=\"\" markcodex=\"\"") +
                              Item("quantity=\"1\" mark=\"0\" markcode=\"" + kGs1b + "\"");
    // markattrignore clear: the lines whose marks are to be scanned lose the codes.
    mxml_node_t* o = order(goods);
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, o));
    EXPECT_EQ("(absent)", Attr(line(o, 0), "markcode"));
    EXPECT_EQ("(absent)", Attr(line(o, 0), "markcodex"));
    EXPECT_EQ("1", Attr(line(o, 0), "mark"));
    EXPECT_EQ("(absent)", Attr(line(o, 1), "markcode"));
    EXPECT_EQ(kGs1b, Attr(line(o, 2), "markcode"));
    EXPECT_EQ("0", Attr(line(o, 2), "mark"));

    // markattrignore set: the back office's code wins over the request to scan;
    // empty attributes go.
    useSettings("markattrignore=\"1\"");
    // Stops the test if the setting did not take effect, since a failure inside useSettings would
    // not end it.
    ASSERT_NE(0, Settings_GetShiftSettings()->markattrignore);
    // Built afresh, because the first check removed the codes from the earlier order.
    o = order(goods);
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, o));
    EXPECT_EQ(kGs1, Attr(line(o, 0), "markcode"));
    EXPECT_EQ("(absent)", Attr(line(o, 0), "mark"));
    EXPECT_EQ("(absent)", Attr(line(o, 1), "markcode"));
    EXPECT_EQ("(absent)", Attr(line(o, 1), "markcodex"));
    // No code is left on this line, so the request to scan has to stay.
    EXPECT_EQ("1", Attr(line(o, 1), "mark"));
    EXPECT_EQ("(absent)", Attr(line(o, 2), "mark"));
}

// Fixture orders in the work directory: loaded, checked and saved, they hold the
// same marks (the group separator still escaped in the file), with the
// normalised attributes, and load again unchanged.
TEST_F(OrderMarks, FixtureOrdersRoundTrip) {
    // Lower-case digits here, upper-case in the normalising test: both must decode, and the stored
    // text must keep its case.
    std::string hex;
    for (unsigned char ch : std::string("010460620308662721SER1234567890\x1d" "93Qk8z")) {
        char two[3];
        snprintf(two, sizeof two, "%02x", ch);
        hex += two;
    }
    const std::string file = root + "/data/app/MAINAPP/data/orders/123-4-5.xml";
    ASSERT_TRUE(tsupport::WriteFile(
        file, "<?xml version=\"1.0\" encoding=\"utf-8\"?><order order_num=\"5\" type=\"sale\" state=\"new\"><goods>" +
                  Item("id=\"1\" quantity=\"1\" markcode=\"" + kGs1 + "\" calcobject=\"1\"") +
                  Item("id=\"2\" quantity=\"1\" markcodex=\"" + hex + "\"") +
                  Item("id=\"3\" quantity=\"2\" mark=\"1\"") +
                  Item("id=\"4\" quantity=\"1\" markcode=\"046062030866270UEd8YPAABA5R6r\"") +
                  "</goods></order>\n"));
    mxml_node_t* doc = Order_LoadFile(nullptr, "123-4-5.xml");
    ASSERT_NE(nullptr, doc);
    mxml_node_t* o = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    // Takes the document node, where other calls pass the order element; both are accepted. Saving
    // below is given the element.
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, doc));
    ASSERT_EQ(0, Order_SaveState(nullptr, o, "123-4-5", 0));
    // Deleted by hand, as this document was never added to docs. The pointer o is dangling from
    // here until it is looked up again in the reloaded document.
    mxmlDelete(doc);

    std::string text = tsupport::ReadFile(file);
    EXPECT_NE(std::string::npos, text.find("markcode=\"" + kGs1 + "\"")) << text;
    // A raw 0x1D is not a legal character in XML 1.0, so the separator must reach the file in its
    // escaped form.
    EXPECT_EQ(std::string::npos, text.find('\x1d'));
    doc = Order_LoadFile(nullptr, "123-4-5.xml");
    ASSERT_NE(nullptr, doc);
    docs.push_back(doc);
    o = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    EXPECT_EQ(kGs1, Attr(line(o, 0), "markcode"));
    EXPECT_EQ("33", Attr(line(o, 0), "calcobject"));
    EXPECT_EQ("010460620308662721SER1234567890\\u001d93Qk8z", Attr(line(o, 1), "markcode"));
    EXPECT_EQ(hex, Attr(line(o, 1), "markcodex"));
    EXPECT_EQ("(absent)", Attr(line(o, 2), "markcode"));
    EXPECT_EQ("1", Attr(line(o, 3), "no_down_price"));
    // A second pass changes nothing.
    std::string before = text;
    EXPECT_EQ(0, OrderMark_CheckOrder(nullptr, doc));
    ASSERT_EQ(0, Order_SaveState(nullptr, o, "123-4-5", 0));
    // Compares the files byte for byte, so a code escaped twice or an attribute changed again by
    // the second check would show.
    EXPECT_EQ(before, tsupport::ReadFile(file));
}
