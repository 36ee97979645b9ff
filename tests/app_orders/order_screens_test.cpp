// The order screens on the simulated terminal: the line texts and icons of orders
// and items over fixture orders, the items menu driven through the keypad FIFO
// and the camera scanner's feed, the edit dialog's rules with the saved file
// checked after each change, and the partial return selection up to the return
// receipt registered by the controller emulator. Screens are captured as PNGs
// (build/test/order_captures).
#include "modal_text.h"
#include "fiscal_fixture.h"

#include "barscan.h"
#include "exchange.h"
#include "camera_scanner.h"
#include "typist.h"
#include "message_box.h"
#include "order_file.h"
#include "order_menus.h"
#include "order_registry.h"
#include "order_view.h"
#include "orders.h"
#include "png_capture.h"
#include "order_receipt.h"
#include "receipt_make.h"
#include "open_order.h"
#include "receipt_record.h"
#include "shift.h"
#include "text_helpers.h"
#include "ui_loader.h"
#include "xml_helpers.h"

#include "framebuffer.h"
#include "form.h"
#include "menu.h"
#include "static.h"
#include "keys.h"

#include <atomic>
#include <thread>

namespace {

using namespace tsupport::keys;
// A key group entry that captures the screen instead of typing (the name's index).
enum { CAPTURE = 1000, SCAN = 2000, SAME = 3000 };

// The leading slash lets rootDir be put straight in front, and the trailing one lets a file name
// be appended. It has to stay the directory that the work directory "orders" of the settings
// resolves to, because the tests write and read files here by path while the screens reach them by
// name.
const char kWork[] = "/data/app/MAINAPP/data/orders/";

// The hook has three arguments and RecordBox takes four, so this fills the first one with null.
// RecordBox's result is passed back to the screen as the box's answer, which is how a test steers
// a question through the fixture's answer function.
int HookBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

// A test usually writes an order with Put, takes its tree with Load, queues keys with Type and
// then calls the screen, which blocks until the queued keys have taken it to its end. Typed closes
// the run, and a fresh Load shows what the screen saved. The keys have to be queued before the
// call, since nothing after it runs while the screen is open.
class OrderScreens : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        int status = -1;
        // The "/." after res copies the contents of the directory into the terminal's res rather
        // than creating a second res inside it. The status starts at -1, so a Shell that never
        // sets it fails the check below instead of passing as success.
        tsupport::Shell("cp -r '" + std::string(src) + "/res/.' '" + rootDir + "/data/app/MAINAPP/res/'", &status);
        ASSERT_EQ(0, status);
        Ui_SetMessageBoxHook(HookBox);
        Settings(kReasons);
    }
    void TearDown() override {
        // The typist is stopped before the tree is deleted and before the base fixture goes down,
        // because its steps may still look at a screen. A test that forgot its own Typed gets its
        // check here.
        Typed();
        mxmlDelete(doc);
        doc = nullptr;
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // The deficit attribute names a reason by its type, here 3, which is the second row of the
    // reason menu. Choosing that row therefore also writes deficquantity, while the first row,
    // type 1, writes the reason alone. Tests reach them by position, ENTER for the first and DOWN,
    // ENTER for the second, so reordering these entries changes what the tests pick.
    static constexpr const char* kReasons =
        u8R"(<cancelreasons menuname="ПРИЧИНА" deficit="3"><reason type="1" name="Отказ покупателя"/>)"
        u8R"(<reason type="3" name="Недостача"/><reason name="без типа"/></cancelreasons>)";
    // settings.xml with the work directory "orders" and the order parameters given.
    void Settings(const std::string& orderParams, const std::string& extra = "") {
        // The order parameters go inside shift/orderparams, and extra lands beside shift, directly
        // under the root. Attributes of shift/settings cannot be given this way; tests that need
        // them call UseSettings themselves and then have to call Order_InitWorkDir too.
        UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                    u8R"(<shift><settings usebarscan="1"/><orderparams>)" +
                    orderParams + "</orderparams></shift>" + extra + "</parvela>");
        // The work directory is named by the settings just replaced, so it is set up again after
        // each change. A failed ASSERT in a helper leaves the helper only: the test is marked as
        // failed, but its body goes on.
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    }
    void Put(const std::string& name, const std::string& xml) {
        // Callers pass the bare root element, and the declaration with the UTF-8 encoding is added
        // here. Text inside the XML therefore has to be given as u8 literals, unlike the expected
        // screen texts, which are plain literals.
        ASSERT_TRUE(tsupport::WriteFile(rootDir + kWork + name, "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + xml));
    }
    std::string Read(const std::string& name) { return tsupport::ReadFile(rootDir + kWork + name); }
    // The order element of a file of the work directory (the document kept in doc).
    mxml_node_t* Load(const std::string& name) {
        // Deleting the old document invalidates every node taken from the previous Load, so a test
        // has to fetch its order and item pointers again after calling this. On the first call doc
        // is null, which mxmlDelete ignores. The result is null when the file does not load or has
        // no order element.
        mxmlDelete(doc);
        doc = Order_LoadFile(nullptr, name.c_str());
        return doc ? Xml_FindPath(doc, "order") : nullptr;
    }
    static mxml_node_t* Item(mxml_node_t* order, const char* group, int n) {
        // MXML_DESCEND_FIRST searches the direct children, so asking an order for its goods does
        // not return the goods of the cheque nested in it. The parent may just as well be a
        // cheque. Counting starts at 0: n = 2 finds the first item and then steps over two
        // siblings, and a number past the end gives null.
        mxml_node_t* g = mxmlFindElement(order, order, group, nullptr, nullptr, MXML_DESCEND_FIRST);
        mxml_node_t* it = g ? mxmlFindElement(g, g, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
        while (it && n-- > 0) it = mxmlFindElement(it, g, "item", nullptr, nullptr, MXML_NO_DESCEND);
        return it;
    }
    static std::string A(mxml_node_t* n, const char* a) {
        // A missing node and a missing attribute both read as "(absent)", so a comparison prints a
        // readable difference instead of crashing on a null pointer.
        const char* v = n ? mxmlElementGetAttr(n, a) : nullptr;
        return v ? v : "(absent)";
    }

    // Each group of keys goes to the next screen that asks for input; CAPTURE+i
    // saves the screen as names[i] first, SCAN+i feeds codes[i] to the camera
    // scanner, SAME lets the screen of the group before take the group (a scan
    // that changed nothing).
    void Type(std::vector<std::vector<int>> groups, std::vector<std::string> names = {},
              std::vector<std::string> codes = {}) {
        // The previous run is closed and checked before a new one is queued, so consecutive Type
        // calls need no Typed between them.
        Typed();
        std::vector<tsupport::TypeStep> steps;
        for (const std::vector<int>& g : groups) {
            // Keys and actions of a group are separated here, and the actions go into the step's
            // look, which runs on the screen before the keys are typed. An action written after a
            // key in the group is therefore still carried out before that key; among themselves
            // the actions keep their order.
            std::vector<int> plain, acts;
            bool same = false;
            for (int k : g) {
                // SAME has to be tested first, because its value 3000 also passes the k >= CAPTURE
                // test and would otherwise be taken for an action. The scheme relies on real key
                // codes staying below 1000.
                if (k == SAME)
                    same = true;
                else if (k >= CAPTURE)
                    acts.push_back(k);
                else
                    plain.push_back(k);
            }
            steps.emplace_back(plain, "", same);
            // The lists are captured by value because the look runs after Type has returned, when
            // its parameters no longer exist.
            steps.back().look = [this, acts, names, codes] {
                for (int k : acts) {
                    // The offset from the base is the index: SCAN + 1 is 2001 and gives codes[1],
                    // while CAPTURE + 2 is 1002 and gives names[2]. SCAN is the higher base, so it
                    // is compared first. A test has to pass as many names and codes as its highest
                    // index needs, since the index is not checked.
                    if (k >= SCAN) {
                        EXPECT_TRUE(tsupport::ShowCameraCode(codes[k - SCAN])) << codes[k - SCAN] << " never read";
                    } else {
                        gxFrameBuffer* fb = gxUI::getFB();
                        // The capture takes the row stride in pixels, so the width in bytes is
                        // divided by the four bytes of a pixel: 1280 bytes make a stride of 320.
                        // It is passed apart from the visible width, as a framebuffer row may be
                        // longer than what is shown.
                        tsupport::CapturePng("order_captures", names[k - CAPTURE], fb->GetFrameBuffer(),
                                             (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(), fb->GetHeight());
                    }
                }
            };
        }
        typist.Run(steps);
    }
    // Stop gives back a text that is empty when the run went as planned. Comparing it with "" puts
    // that text into the failure message.
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    static void StartScanner() {
        // The property has to be set before BarScan_Detect, which is expected to find a scanner
        // because of it, and the thread is started after a successful detection. TearDown does not
        // stop this thread, so the test that starts it calls BarScan_StopThread itself.
        OsRegSetValue("ro.fac.camera_back", "1");
        ASSERT_EQ(BarScan_Detect(), 1);
        ASSERT_EQ(BarScan_StartThread(), 0);
    }
    std::vector<std::string> Texts() {
        // The boxes pile up over the whole test in the order they were shown and are not cleared
        // between screens. That is why tests either compare the full list, look at back(), or
        // count how often a text occurs.
        std::vector<std::string> out;
        for (const Box& b : FiscalApp::Boxes()) out.push_back(b.text);
        return out;
    }

    tsupport::Typist typist;
    // The fixture owns the document of the last Load. Trees that a test parses with Xml_LoadString
    // are not kept here and have to be deleted by that test.
    mxml_node_t* doc = nullptr;
};

// ------------------------------------------------------------------ line texts

struct ItemCase {
    const char* what;
    const char* item; // goods/services/payments element with one item
    // Kinds are 0 for goods, 1 for services and 2 for payments; 0x10 added to the kind asks for
    // the built-in template instead of the one from the settings. Filter 0 shows everything, 1
    // keeps marked goods, and 2 keeps goods with an age limit.
    int kind, filter;
    const char* text; // expected line text (CP1251 literal)
    // Rows are the text lines the item takes up in the menu. Zero goes with an empty text and
    // means that the filter hides the item.
    int rows;
    const char* icon;
};

TEST_F(OrderScreens, ItemLinesFollowTheTemplatesFiltersAndIconRules) {
    // Goods get a template of two strings and payments one of a single string, while services get
    // none, so one set of settings covers both the templates and the fallback to the bare name.
    // The "1. " in front of goods is not in the template: the row text adds it from the number
    // passed in.
    Settings(u8R"(<itemmenu><goods><string><item attr="count"/><item text=" "/><item attr="name"/></string>)"
             u8R"(<string><item attr="price"/><item text=" x "/><item attr="quantity"/><item text=" = "/>)"
             u8R"(<item attr="sum"/></string></goods>)"
             u8R"(<payments><string><item attr="name"/><item text=": "/><item attr="amount"/></string></payments>)"
             u8R"(</itemmenu>)");
    // In the first row the kept quantity replaces the ordered one, so 10.5 x 3 = 31.50 and not
    // 52.50. A missing quantity counts as 1, a missing price leaves the sum empty, and an explicit
    // sum attribute is shown as it is, 7.00 for a price of 1. Under the built-in template, 800 x
    // 0.5 gives 400.00 and unit code 11 is shown as text.
    const ItemCase cases[] = {
        {"price times kept quantity", u8R"(<goods><item name="Вода" price="10.5" quantity="5" editquantity="3"/></goods>)",
         0, 0, "1. Вода\n10.5 x 3 = 31.50", 2, "order_good_edit.b16"},
        {"no price, no sum", u8R"(<goods><item name="Вода" quantity="2"/></goods>)", 0, 0, "1. Вода\n x 2 = ", 2,
         "order_good.b16"},
        {"sum attribute wins", u8R"(<goods><item name="X" price="1" sum="7.00"/></goods>)", 0, 0, "1. X\n1 x 1 = 7.00",
         2, "order_good.b16"},
        {"age prefix", u8R"(<goods><item name="Пиво" age="18" price="2"/></goods>)", 0, 0, "[18+]1. Пиво\n2 x 1 = 2.00",
         2, "order_good.b16"},
        {"filter 2 drops the prefix", u8R"(<goods><item name="Пиво" age="18" price="2"/></goods>)", 0, 2,
         "1. Пиво\n2 x 1 = 2.00", 2, "order_good.b16"},
        {"filter 2 hides goods without age", u8R"(<goods><item name="Вода"/></goods>)", 0, 2, "", 0, "order_good.b16"},
        {"filter 2 hides services", u8R"(<services><item name="Доставка"/></services>)", 1, 2, "", 0,
         "order_service.b16"},
        {"filter 1 hides unmarked goods", u8R"(<goods><item name="Вода"/></goods>)", 0, 1, "", 0, "order_good.b16"},
        {"filter 1 keeps marked goods", u8R"(<goods><item name="Обувь" mark="1" price="5"/></goods>)", 0, 1,
         "1. Обувь\n5 x 1 = 5.00", 2, "order_goodm.b16"},
        {"filters hide payments", u8R"(<payments><item type="0" name="НАЛ" amount="5.00"/></payments>)", 2, 1, "", 0,
         "order_payment.b16"},
        {"services without template: the name", u8R"(<services><item name="Доставка"/></services>)", 1, 0, "Доставка",
         1, "order_service.b16"},
        {"bonus line without name", u8R"(<payments><item type="-1" amount="50.00"/></payments>)", 2, 0, ": 50.00", 1,
         "order_bonus.b16"},
        {"marked, changed, not zero: plain edit icon",
         u8R"(<goods><item name="Обувь" mark="1" quantity="2" editquantity="1"/></goods>)", 0, 0, "1. Обувь\n x 1 = ",
         2, "order_good_edit.b16"},
        {"withdrawn marked line", u8R"(<goods><item name="Обувь" mark="1" quantity="2" editquantity="0.000"/></goods>)",
         0, 0, "1. Обувь\n x 0.000 = ", 2, "order_goodm_cancel.b16"},
        {"server cancel warns", u8R"(<goods><item name="Чай" cancel="нет"/></goods>)", 0, 0, "1. Чай\n x 1 = ", 2,
         "order_good_warn.b16"},
        {"kmwarn warns a marked line", u8R"(<goods><item name="Обувь" mark="1" kmwarn="x"/></goods>)", 0, 0,
         "1. Обувь\n x 1 = ", 2, "order_goodm_warn.b16"},
        {"changed and warned", u8R"(<services><item name="Сборка" quantity="2" editquantity="1" cancel="x"/></services>)",
         1, 0, "Сборка", 1, "order_service_warn.b16"},
        {"built-in template", u8R"(<goods><item name="Сыр" article="C01" price="800" quantity="0.5" unit="11" barcode="2001"/></goods>)",
         0x10, 0, "1.C01 800 x 0.5кг = 400.00\nСыр\n2001", 3, "order_good.b16"},
        {"built-in template, a unit as UTF-8 text", u8R"(<goods><item name="Вода" article="W1" price="45" quantity="3" unit="шт." barcode="1"/></goods>)",
         0x10, 0, "1.W1 45 x 3шт. = 135.00\nВода\n1", 3, "order_good.b16"},
        {"built-in template decodes markcodex", u8R"(<goods><item name="Обувь" markcodex="3031303233"/></goods>)", 0x10,
         0, "1.  x 1 = \nОбувь\n01023", 3, "order_goodm.b16"},
    };
    for (const ItemCase& c : cases) {
        mxml_node_t* d = Xml_LoadString(c.item);
        ASSERT_NE(d, nullptr) << c.what;
        // The root is goods, services or payments depending on the row, so the item is searched by
        // its own name and the same line serves every group.
        mxml_node_t* item = mxmlFindElement(d, d, "item", nullptr, nullptr, MXML_DESCEND);
        char text[ORDER_LINE_TEXT_SIZE];
        EXPECT_EQ(c.rows, OrderView_ItemRowText(item, c.kind, c.filter, 1, text, sizeof text)) << c.what;
        // The XML holds UTF-8 and the expected text is in the screen's code page, so a match also
        // shows that the names were converted.
        EXPECT_EQ(std::string(c.text), text) << c.what;
        // The icon does not depend on the filter, which is why even hidden rows expect one. A
        // warning wins over a change: the service kept at 1 of 2 with a cancel attribute gets the
        // warn icon, not the edit one. A marked line uses the goodm icons, except when it is
        // changed but not withdrawn, where the plain edit icon is expected.
        EXPECT_STREQ(c.icon, OrderView_ItemIconName(item, c.kind)) << c.what;
        mxmlDelete(d);
    }
}

// The settings of SetUp carry no item template, so the line is the payment's name alone and the
// amount 5.00 does not appear. With no name attribute, the name has to come from the payment type,
// here 1. Compare the bonus row of the table above, where a template prints the empty name and the
// amount.
TEST_F(OrderScreens, PaymentLineWithoutNameTakesTheControllersPaymentName) {
    mxml_node_t* d = Xml_LoadString(u8R"(<payments><item type="1" amount="5.00"/></payments>)");
    mxml_node_t* item = mxmlFindElement(d, d, "item", nullptr, nullptr, MXML_DESCEND);
    char text[ORDER_LINE_TEXT_SIZE];
    EXPECT_EQ(1, OrderView_ItemRowText(item, ITEM_KIND_PAYMENTS, 0, 1, text, sizeof text));
    EXPECT_STREQ("БЕЗНАЛИЧНЫМИ", text);
    mxmlDelete(d);
}

TEST_F(OrderScreens, OrderLinesUseTheOrderTemplateAndItsTotals) {
    // This order has no cheque, so its total has to be worked out from the lines: 2 x 10.00 + 1 x
    // 5.00 = 25.00. The paid order below has no lines at all, so its 99.00 can only come from the
    // totalpay of its sale cheque.
    Put("000123-45-0678.xml", u8R"(<order client="Иванов"><goods><item name="A" price="10.00" quantity="2"/></goods>)"
                              u8R"(<services><item name="B" price="5.00" quantity="1"/></services></order>)");
    Put("000123-45-0679.xml", u8R"(<order state="paid" client="Петров"><cheque type="sale" totalpay="99.00"/></order>)");
    Put("000123-45-0680.xml", u8R"(<order state="cancel"/>)");
    // The second entry carries a directory in its name, and the order number is still expected to
    // be 0679. The fourth entry names a file that does not exist and the fifth has no name, which
    // are the two kinds of broken entry checked at the end.
    mxml_node_t* reg = Xml_LoadString(u8R"(<orderfiles><file name="000123-45-0678.xml"/><file name="x/000123-45-0679.xml"/>)"
                                      u8R"(<file name="000123-45-0680.xml"/><file name="missing.xml"/><file/></orderfiles>)");
    mxml_node_t* e[5];
    e[0] = mxmlFindElement(reg, reg, "file", nullptr, nullptr, MXML_DESCEND);
    for (int i = 1; i < 5; i++) e[i] = mxmlFindElement(e[i - 1], reg, "file", nullptr, nullptr, MXML_NO_DESCEND);
    char text[ORDER_LINE_TEXT_SIZE];
    int flags = -1;

    // Without a template: the order number.
    EXPECT_EQ(1, OrderView_OrderRowText(e[0], 0, text, sizeof text, &flags));
    EXPECT_STREQ("0678", text);
    EXPECT_EQ(0, flags);

    // An item with file="" is replaced by the order number, order="client" by an attribute of the
    // order, and cheque="totalpay" by the order's total. The unknown cheque attribute "nosuch"
    // adds nothing to the line and does not spoil the row.
    Settings(u8R"(<ordermenu><string><item text="№"/><item file=""/><item text=" "/><item order="client"/></string>)"
             u8R"(<string><item cheque="totalpay"/><item cheque="nosuch"/></string></ordermenu>)");
    EXPECT_EQ(2, OrderView_OrderRowText(e[0], 1, text, sizeof text, &flags));
    EXPECT_STREQ("№0678 Иванов\n25.00", text);
    EXPECT_EQ(2, OrderView_OrderRowText(e[1], 0, text, sizeof text, &flags));
    EXPECT_STREQ("№0679 Петров\n99.00", text);
    EXPECT_EQ(ORDER_DONE, flags);
    // The working-only list leaves done and cancelled orders out; broken entries give -1.
    EXPECT_EQ(0, OrderView_OrderRowText(e[1], 1, text, sizeof text, &flags));
    EXPECT_EQ(0, OrderView_OrderRowText(e[2], 1, text, sizeof text, &flags));
    EXPECT_EQ(-1, OrderView_OrderRowText(e[3], 0, text, sizeof text, &flags));
    EXPECT_EQ(-1, OrderView_OrderRowText(e[4], 0, text, sizeof text, &flags));
    mxmlDelete(reg);
}

// The key handler keeps a latch between calls, since the same event gives 100 the first time and 0
// the second. After a chord has fired, events give 0 until one arrives with an empty mask. Without
// the latch, a chord held down would run its command again with each repeated event.
TEST_F(OrderScreens, ChordsFireOnceUntilEveryKeyIsReleased) {
    gxEvent ev{};
    auto key = [&](unsigned char k, uint32_t mask) {
        // The key is the one that has just changed and the mask holds the keys that are down. A
        // chord can be completed by either, so both are set for every simulated event.
        ev.key = k;
        ev.mask = mask;
        return OrderView_ItemsMenuKey(&ev, 0);
    };
    EXPECT_EQ(100, key('4', 0x4000 | 0x10)); // ALPHA held, then 4
    EXPECT_EQ(0, key(0, 0x4000 | 0x10));
    EXPECT_EQ(0, key('4', 0x4000 | 0x10));
    EXPECT_EQ(0, key(0, 0x4000));
    EXPECT_EQ(0, key(0, 0)); // all released: the latch opens
    EXPECT_EQ(101, key('E', 0x20)); // 5 held, then ALPHA
    EXPECT_EQ(0, key(0, 0));
    EXPECT_EQ(0, key('4', 0)); // 4 alone is no chord
    // There is no new key in this event, and the chord is recognised from the two mask bits alone.
    // It fires because the release two events earlier had opened the latch.
    EXPECT_EQ(100, key(0, 0x4000 | 0x10));
}

// ------------------------------------------------------------------ items menu

const char kOrder[] =
    u8R"(<order client="Иванов"><goods>)"
    u8R"(<item id="1" name="Вода 0,5 л" article="W05" barcode="4600000000008" price="45.50" quantity="10" edit="allow"/>)"
    u8R"(<item id="2" name="Пиво 0,5 л" article="B05" barcode="4600000000015" price="120.00" quantity="1" age="18" edit="total"/>)"
    u8R"(<item id="3" name="Обувь" article="S42" barcode="4600000000015" price="3000.00" quantity="2" mark="1" edit="any"/>)"
    u8R"(<item id="4" name="Чай" price="99.00" quantity="1" cancel="нет на складе"/>)"
    u8R"(</goods><services><item id="5" name="Доставка" price="200.00" quantity="1" edit="total"/></services>)"
    u8R"(<payments><item type="-1" name="Бонусы" amount="50.00"/></payments></order>)";

// The order has a marked line and a line with an age limit, so neither filter comes up empty and
// no box is expected. The filter is kept outside the menu, and the third FUNC brings it back to 0,
// which the last check confirms.
TEST_F(OrderScreens, ItemsMenuFuncKeyWalksTheFilters) {
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    ASSERT_NE(order, nullptr);
    // FUNC: marked goods only; FUNC: age only; FUNC: all again; Escape.
    Type({{CAPTURE + 0, kHome}, {CAPTURE + 1, kHome}, {CAPTURE + 2, kHome}, {kCancel}},
         {"items_menu", "items_marked", "items_age"});
    OrderView_ItemsMenu(Ui(), order, order, "123-77-4501", 1);
    Typed();
    EXPECT_EQ(std::vector<std::string>(), Texts());
    EXPECT_EQ(0, OrderView_Filter());
}

TEST_F(OrderScreens, EmptyFilterMessageRepeatsUntilFuncAndAnEmptyOrderEnds) {
    Put("123-77-4502.xml", u8R"(<order><services><item name="Доставка"/></services></order>)");
    mxml_node_t* order = Load("123-77-4502.xml");
    // The counter runs across all boxes of the test. The first two get '1', which does not close
    // the matter, so the marked-goods message is shown again; the third gets FUNC (102) and moves
    // on to the age filter. There the counter is already 4, so FUNC is sent at once. This gives
    // three messages of the first kind and one of the second.
    int shown = 0;
    // The no-button box: two ordinary keys, then FUNC (the box's key callback).
    answer = [&](const Box& b) {
        if (!(b.flags & MB_NO_BUTTONS)) return 1;
        gxEvent ev{};
        ev.key = ++shown < 3 ? '1' : 102;
        return OrderView_FilterKey(&ev, 0);
    };
    // The first key leaves the full list for the filters. Both filters are empty and are answered
    // through boxes, so the next screen that asks for keys is the full list again, and Escape
    // closes it.
    Type({{kHome}, {kCancel}});
    OrderView_ItemsMenu(Ui(), order, order, "123-77-4502", 1);
    Typed();
    std::vector<std::string> want(3, "ЗНД 123-77-4502 НЕ СОДЕРЖИТ ТОВАРА С МАРКИРОВОЧНЫМ КОДОМ!");
    want.push_back("ЗНД 123-77-4502 НЕ СОДЕРЖИТ ТОВАРА С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ!");
    std::vector<std::string> texts = Texts();
    EXPECT_EQ(want, texts);

    // An order without any line is refused with a message before a menu is shown, so no keys are
    // queued for this call.
    Put("123-77-4503.xml", u8R"(<order><goods/></order>)");
    order = Load("123-77-4503.xml");
    OrderView_ItemsMenu(Ui(), order, order, "123-77-4503", 1);
    EXPECT_EQ("ЗНД 123-77-4503 ПУСТОЙ!", Texts().back());
}

TEST_F(OrderScreens, ScannedCodesOpenTheirLineOrTheCodeMenuWhichWithdrawsWithAReason) {
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    StartScanner();
    // Scan of the water (one line): its view opens; Escape. Scan of the code two
    // lines share: the code menu; the same code again does nothing; CLEAR withdraws
    // both after the question and the reason menu (second reason: the deficit).
    Type({{SCAN + 0}, {CAPTURE + 0, kCancel}, {SCAN + 1}, {CAPTURE + 1, SCAN + 1}, {SAME, kBackspace},
          {CAPTURE + 2, kDown, kEnter}, {kCancel}, {kCancel}},
         {"view_good", "code_menu", "reason_menu"}, {"4600000000008", "4600000000015"});
    OrderView_ItemsMenu(Ui(), order, order, "123-77-4501", 1);
    Typed();
    // The scanner thread is stopped once the screens are closed and before the saved file is
    // examined. The fixture does not do it.
    BarScan_StopThread();
    EXPECT_EQ(std::vector<std::string>({"ИЗЪЯТЬ ВСЕ ВЫБРАННЫЕ ПОЗИЦИИ ИЗ ЗНД?"}), Texts());
    mxml_node_t* saved = Load("123-77-4501.xml");
    // The water was opened for viewing and left with Escape, so nothing may have been written to
    // its line.
    EXPECT_EQ("(absent)", A(Item(saved, "goods", 0), "editquantity"));
    for (int i : {1, 2}) {
        mxml_node_t* it = Item(saved, "goods", i);
        EXPECT_EQ("0", A(it, "editquantity")) << i;
        EXPECT_EQ("3", A(it, "reason")) << i;
        // The deficit reason was chosen with nothing kept, so the shortage is the whole ordered
        // quantity: 1 for the beer and 2 for the shoes. Both lines were changed by one withdrawal,
        // because they share the barcode.
        EXPECT_EQ(A(it, "quantity"), A(it, "deficquantity")) << i;
    }
}

TEST_F(OrderScreens, EditDialogRefusesWhatThePartForbidsAndSavesEachChange) {
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    mxml_node_t* water = Item(order, "goods", 0);
    // Kept 8 with surplus 1 and deficit 1: refused; kept 11: above the order,
    // refused; kept 8: the reason menu, the deficit reason.
    Type({{CAPTURE + 0, kClear, kKey8, kDown, kClear, kKey1, kDown, kClear, kKey1, kEnter},
          {kClear, kKey1, kKey1, kDown, kClear, kKey0, kDown, kClear, kKey0, kEnter},
          {kClear, kKey8, kEnter},
          {CAPTURE + 1, kDown, kEnter}},
         {"edit_good", "reason_menu_edit"});
    OrderView_EditGoodDialog(Ui(), order, water, "123-77-4501", 0);
    Typed();
    EXPECT_EQ(std::vector<std::string>({"НЕ МОЖЕТ ОДНОВРЕМЕННО БЫТЬ ИЗЛИШЕК И НЕДОСТАЧА!\nСКОРРЕКТИРУЙТЕ ЗНАЧЕНИЯ",
                                        "ТЕКУЩЕЕ КОЛ-ВО БОЛЬШЕ ЧЕМ ДОСТУПНО ДЛЯ ПРОДАЖИ!\nСКОРРЕКТИРУЙТЕ ЗНАЧЕНИЯ"}),
              Texts());
    mxml_node_t* saved = Item(Load("123-77-4501.xml"), "goods", 0);
    EXPECT_EQ("8", A(saved, "editquantity"));
    // The shortage is worked out from the order and not taken from the field, where 0 had been
    // typed on the second try: 10 ordered - 8 kept = 2. It is written because the chosen reason is
    // of the type named as the deficit.
    EXPECT_EQ("2", A(saved, "deficquantity"));
    EXPECT_EQ("3", A(saved, "reason"));
    EXPECT_EQ("(absent)", A(saved, "exquantity"));

    // Mode "any": 12 of 10 is accepted, the reason goes.
    order = Load("123-77-4501.xml");
    // The Load above replaced the document, so the shoes are looked up in the new tree; the
    // pointers taken earlier in the test are no longer valid. The reason set next exists in memory
    // only and gives the dialog something to remove.
    mxml_node_t* shoes = Item(order, "goods", 2);
    mxmlElementSetAttr(shoes, "reason", "1");
    // Only one group is queued. Keeping 12 of 10 is not a reduction, so no reason menu may open;
    // if one did, it would be left waiting without keys.
    Type({{kClear, kKey1, kKey2, kEnter}});
    OrderView_EditGoodDialog(Ui(), order, shoes, "123-77-4501", 0);
    Typed();
    saved = Item(Load("123-77-4501.xml"), "goods", 2);
    EXPECT_EQ("12", A(saved, "editquantity"));
    EXPECT_EQ("(absent)", A(saved, "reason"));
}

TEST_F(OrderScreens, LineMenuOffersRowsByModeAndWithdrawsOrRestores) {
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    // "total": two rows; the second withdraws, the reason menu is left (Escape)
    // and the line menu comes back; then the withdrawal with the first reason.
    Type({{CAPTURE + 0, kDown, kEnter}, {kCancel}, {kDown, kEnter}, {kEnter}}, {"edit_menu"});
    OrderView_EditGoodMenu(Ui(), order, Item(order, "goods", 1), "123-77-4501", 0);
    Typed();
    mxml_node_t* beer = Item(Load("123-77-4501.xml"), "goods", 1);
    EXPECT_EQ("0", A(beer, "editquantity"));
    EXPECT_EQ("1", A(beer, "reason"));
    // Reason 1 is not the deficit type, so withdrawing the line records no shortage, unlike the
    // withdrawal with reason 3 in the scanner test.
    EXPECT_EQ("(absent)", A(beer, "deficquantity"));
    // A third row (РЕДАКТИРОВАТЬ) exists for "allow": DOWN twice reaches it.
    order = Load("123-77-4501.xml");
    // The first group chooses the edit row, the second types 9 in the dialog, and the third takes
    // the first reason, which is asked for because 9 is less than the 10 ordered.
    Type({{kDown, kDown, kEnter}, {kClear, kKey9, kEnter}, {kEnter}});
    OrderView_EditGoodMenu(Ui(), order, Item(order, "goods", 0), "123-77-4501", 0);
    Typed();
    EXPECT_EQ("9", A(Item(Load("123-77-4501.xml"), "goods", 0), "editquantity"));
    // Restore through the line menu drops the surplus too.
    order = Load("123-77-4501.xml");
    mxml_node_t* water = Item(order, "goods", 0);
    // The line comes from the file with editquantity 9 and a reason left by the step before, and
    // the surplus is added in memory. After the restore, the reloaded line has none of them; the
    // disappearance of the saved 9 shows that the file was really rewritten.
    mxmlElementSetAttr(water, "exquantity", "1");
    Type({{kEnter}});
    OrderView_EditGoodMenu(Ui(), order, water, "123-77-4501", 0);
    Typed();
    water = Item(Load("123-77-4501.xml"), "goods", 0);
    for (const char* a : {"editquantity", "reason", "deficquantity", "exquantity"}) EXPECT_EQ("(absent)", A(water, a));
}

TEST_F(OrderScreens, WithoutReasonsWithdrawingDropsTheOldReasonAndBulkRestoreKeepsTheSurplus) {
    // With no reasons configured, withdrawing asks nothing, so the menu needs a single group of
    // keys. The old reason set below has to go, because it would otherwise stand as the
    // explanation of a withdrawal it was not given for.
    Settings("");
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    mxml_node_t* water = Item(order, "goods", 0);
    mxmlElementSetAttr(water, "reason", "1");
    Type({{kDown, kEnter}});
    OrderView_EditGoodMenu(Ui(), order, water, "123-77-4501", 0);
    Typed();
    water = Item(Load("123-77-4501.xml"), "goods", 0);
    EXPECT_EQ("0", A(water, "editquantity"));
    EXPECT_EQ("(absent)", A(water, "reason"));

    // The bulk action finds its lines through the tags of the menu rows, so a bare menu with one
    // tagged row is enough. That line is already withdrawn, so the action turns into a restore and
    // asks the restoring question. The results are read from the tree in memory, without loading
    // the file again.
    gxMenu menu(0);
    mxmlElementSetAttr(water, "exquantity", "2");
    MENU_ITEM_EXT ext{};
    ext.text = "x";
    ext.tag = (intptr_t)water;
    menu.AddItemExt(&ext, nullptr);
    EXPECT_EQ(1, OrderView_WithdrawListed(Ui(), &menu, 1));
    EXPECT_EQ("(absent)", A(water, "editquantity"));
    EXPECT_EQ("2", A(water, "exquantity"));
    EXPECT_EQ("ВОССТАНОВИТЬ ВСЕ ВЫБРАННЫЕ ПОЗИЦИИ В ЗНД?", Texts().back());
}

TEST_F(OrderScreens, ViewsOfAPaymentAndAServiceAndTheCancelGate) {
    Put("123-77-4501.xml", kOrder);
    mxml_node_t* order = Load("123-77-4501.xml");
    mxmlElementSetAttr(Item(order, "payments", 0), "comment", u8"списано с карты");
    Type({{CAPTURE + 0, kEnter}}, {"view_payment"});
    OrderView_ViewPaymentDialog(Ui(), order, Item(order, "payments", 0), "123-77-4501");
    // A view without the editable flag ignores CLEAR: only Escape ends it.
    Type({{CAPTURE + 0, kBackspace, kCancel}}, {"view_service"});
    OrderView_ViewGoodDialog(Ui(), order, Item(order, "services", 0), "123-77-4501", 0, 1);
    Typed();

    // The gate looks for a line with a cancel attribute that is still kept, shows its position
    // counted from 1 together with the reason, and returns the line itself. The tea is the fourth
    // line of the goods, which Item counts as 3.
    mxml_node_t* line = OrderView_CheckCancelItems(Ui(), order);
    EXPECT_EQ(Item(order, "goods", 3), line);
    EXPECT_EQ("ПОЗ 4 К ОТМЕНЕ:\nЧай\nПРИЧИНА:\nнет на складе", Texts().back());
    // A kept quantity of "0.000" counts as withdrawn just as "0" does, so the gate finds no line
    // and returns null. No box is due here, and a null window is passed.
    mxmlElementSetAttr(line, "editquantity", "0.000");
    EXPECT_EQ(nullptr, OrderView_CheckCancelItems(nullptr, order));
}

// ------------------------------------------------------------------ partial return

const char kPaid[] =
    u8R"(<order state="paid" client="Петров"><goods>)"
    u8R"(<item id="1" name="Вода" price="45.50" quantity="5" tax="1" edit="allow"/>)"
    u8R"(<item id="2" name="Сыр" price="800.00" quantity="1.5" unit="11" tax="1" edit="allow"/>)"
    u8R"(<item id="3" name="Чайник" price="1500.00" quantity="1" tax="1"/></goods>)"
    u8R"(<cheque type="sale" total="3577.50"><goods>)"
    u8R"(<item id="1" name="Вода" price="45.50" quantity="5" revquantity="2" tax="1"/>)"
    u8R"(<item id="2" name="Сыр" price="800.00" quantity="1.5" unit="11" tax="1"/>)"
    u8R"(<item id="3" name="Чайник" price="1500.00" quantity="1" revquantity="1" tax="1"/></goods>)"
    u8R"(<payments><item type="0" name="НАЛИЧНЫЕ" amount="3577.50"/><item type="-1" name="Бонусы" amount="10.00"/>)"
    u8R"(</payments></cheque></order>)";

// The return menu offers the lines of the sale cheque and collects the picks in the draft cheque,
// which begins with empty goods and services. It returns -1 when the selection ends without a
// return, either left by the agent or refused at the start.
TEST_F(OrderScreens, MixedPaymentRefusesThePartialReturnButABonusLineDoesNot) {
    Put("123-77-4601.xml", kPaid);
    mxml_node_t* order = Load("123-77-4601.xml");
    mxml_node_t* sale = Order_FindCheque(order, "sale");
    mxml_node_t* draft = Xml_LoadString("<?xml version=\"1.0\"?><cheque type=\"reverse\"><goods/><services/></cheque>");
    Order_Opened().Open("123-77-4601", 0);
    // ENTER with nothing picked brings up the message and then the same menu again, so a second
    // group is needed to leave it with Escape.
    Type({{kEnter}, {kCancel}});
    EXPECT_EQ(-1, OrderView_PartRevMenu(Ui(), order, sale, Xml_FindPath(draft, "cheque")));
    Typed();
    EXPECT_EQ(std::vector<std::string>({"НЕ ВЫБРАНЫ ПОЗИЦИИ ДЛЯ ВОЗВРАТА\n\nУКАЖИТЕ ПОЗИЦИИ ДЛЯ ВОЗРВАТА"}), Texts());

    // The sale was paid in cash plus a bonus line of type -1, which did not count as a second kind
    // of payment in the call above. Adding a line of type 1 makes the payment mixed, and the menu
    // refuses before asking for a key, so none are queued. The new node belongs to the order's
    // tree and is freed with it.
    mxml_node_t* pays = mxmlFindElement(sale, sale, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxmlElementSetAttr(mxmlNewElement(pays, "item"), "type", "1");
    EXPECT_EQ(-1, OrderView_PartRevMenu(Ui(), order, sale, Xml_FindPath(draft, "cheque")));
    // The text has to begin with this sentence; the rest of the message is left open.
    EXPECT_EQ(0u, Texts().back().find("ПРИ ОПЛАТЕ ЧЕКА ИСПОЛЬЗОВАЛАСЬ СМЕШАННАЯ ОПЛАТА!"));
    mxmlDelete(draft);
}

TEST_F(OrderScreens, PartialReturnPicksQuantitiesAndTheReturnReceiptIsRegistered) {
    Put("123-77-4601.xml", kPaid);
    mxml_node_t* order = Load("123-77-4601.xml");
    mxml_node_t* sale = Order_FindCheque(order, "sale");
    mxml_node_t* draftDoc = Xml_LoadString("<?xml version=\"1.0\"?><cheque type=\"reverse\"><goods/><services/></cheque>");
    mxml_node_t* draft = Xml_FindPath(draftDoc, "cheque");
    Order_Opened().Open("123-77-4601", 0);

    // The water (5 sold, 2 returned): the edit row, 4 refused, 0 refused, then
    // "return fully" = 3. The cheese (1.5 sold): 500 typed means 0.500. Enter.
    Type({{CAPTURE + 0, kHome},
          {CAPTURE + 1, kDown, kDown, kEnter},
          {kClear, kKey4, kEnter},
          {kUp, kUp, kDown, kDown, kEnter},
          {kClear, kKey0, kEnter},
          {kUp, kUp, kDown, kEnter},
          {kDown, kHome},
          {kUp, kUp, kDown, kDown, kEnter},
          {CAPTURE + 2, kClear, kKey5, kKey0, kKey0, kEnter},
          {CAPTURE + 3, kEnter}},
         {"part_rev_menu", "part_rev_item", "part_rev_qty", "part_rev_picked"});
    EXPECT_EQ(0, OrderView_PartRevMenu(Ui(), order, sale, draft));
    Typed();
    EXPECT_EQ(std::vector<std::string>({"ВВЕДЕНО ЗНАЧЕНИЕ КОЛИЧЕСТВО БОЛЬШЕ ДОСТУПНОГО",
                                        "ВВЕДЕНО НУЛЕВОЕ КОЛИЧЕСТВО ДЛЯ ВОЗВРАТА"}),
              Texts());
    // The quantity available was 5 sold - 2 returned before = 3, which is also why the 4 typed
    // earlier was refused. The draft line keeps the id of the sold line, so that the return can be
    // booked back to it.
    EXPECT_EQ("3", A(Item(draft, "goods", 0), "quantity"));
    EXPECT_EQ("1", A(Item(draft, "goods", 0), "id"));
    EXPECT_EQ("0.500", A(Item(draft, "goods", 1), "quantity"));
    EXPECT_EQ("11", A(Item(draft, "goods", 1), "unit"));
    EXPECT_EQ(2, Order_CountItems(draft));

    // The return receipt of the picks, against the controller emulator.
    QMCommand open;
    // The picks are made without a shift, but the receipt needs one in the emulator, so it is
    // opened here. The position on the wire is taken afterwards, so that the opening commands are
    // not counted among those of the receipt.
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    Order_Opened().Open("123-77-4601", 0);
    size_t from = WireSize();
    ASSERT_TRUE(Set("cash", "1000000")); // the drawer pays the return out
    // The buyer-contact screen is confirmed as it stands, then the payment screen
    // pays the return back as the sale was paid.
    Type({{CAPTURE + 0, kEnter}, {CAPTURE + 1, kEnter}}, {"return_contact", "return_payment"});
    EXPECT_EQ(1, Receipt_MakeReturn(Ui(), order, sale, draft));
    Typed();

    std::vector<int> sent = Sent(from);
    EXPECT_EQ(2, std::count(sent.begin(), sent.end(), 0x11)) << "two return lines registered";
    // The registered return is added to what had been returned before: 2 + 3 = 5 for the water.
    // The cheese had no revquantity, so its value is the 0.500 just returned. Both are written to
    // the lines of the sale, which a later return uses to see what is left.
    EXPECT_EQ("5", A(Item(sale, "goods", 0), "revquantity"));
    EXPECT_EQ("0.500", A(Item(sale, "goods", 1), "revquantity"));
    mxmlDelete(draftDoc);
}

// A line returned in part declares to the controller what its sale declared of
// it: the payment method, the agent and the extra tags (here the supplier's
// number), for goods and services alike; a line without them keeps the
// settings' defaults.
TEST_F(OrderScreens, PartialReturnDeclaresWhatTheSaleDeclaredOfEachLine) {
    // The payment method, agent and tag stand on the lines of the cheque and are missing from the
    // same lines of the order above it. If they reach the controller, they can only have come from
    // the sale. The tea carries none of them in either place. The tag is escaped as &lt; and &gt;
    // to be a valid attribute value and reads as <1226>.
    const char paid[] =
        u8R"(<order state="paid" client="Петров"><goods>)"
        u8R"(<item id="1" name="Вода" price="45.50" quantity="2" tax="1"/>)"
        u8R"(<item id="2" name="Чай" price="100.00" quantity="1" tax="1"/></goods>)"
        u8R"(<services><item id="3" name="Доставка" price="150.00" quantity="1" tax="1"/></services>)"
        u8R"(<cheque type="sale" total="341.00"><goods>)"
        u8R"(<item id="1" name="Вода" price="45.50" quantity="2" tax="1" calcmethod="1" agent="2")"
        u8R"( tag="&lt;1226&gt;7700000001"/>)"
        u8R"(<item id="2" name="Чай" price="100.00" quantity="1" tax="1"/></goods>)"
        u8R"(<services><item id="3" name="Доставка" price="150.00" quantity="1" tax="1" calcmethod="3")"
        u8R"( tag="&lt;1226&gt;7700000002"/></services>)"
        u8R"(<payments><item type="0" name="НАЛИЧНЫЕ" amount="341.00"/></payments></cheque></order>)";
    Put("123-77-4602.xml", paid);
    mxml_node_t* order = Load("123-77-4602.xml");
    mxml_node_t* sale = Order_FindCheque(order, "sale");
    mxml_node_t* draftDoc = Xml_LoadString("<?xml version=\"1.0\"?><cheque type=\"reverse\"><goods/><services/></cheque>");
    mxml_node_t* draft = Xml_FindPath(draftDoc, "cheque");
    Order_Opened().Open("123-77-4602", 0);
    // Each line "ВЕРНУТЬ ПОЛНОСТЬЮ".
    const std::pair<mxml_node_t*, int> picks[] = {{Item(sale, "goods", 0), ITEM_KIND_GOODS},
                                                  {Item(sale, "goods", 1), ITEM_KIND_GOODS},
                                                  {Item(sale, "services", 0), ITEM_KIND_SERVICES}};
    for (const auto& p : picks) {
        // The two UPs bring the selection to the first row whichever row it starts on, and DOWN
        // then reaches the row that returns the line in full. The lines are taken one at a time
        // through the item dialog, without the list menu.
        Type({{kUp, kUp, kDown, kEnter}});
        OrderView_PartRevItem(Ui(), order, draft, p.first, p.second);
        Typed();
    }
    ASSERT_EQ(3, Order_CountItems(draft));

    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    Order_Opened().Open("123-77-4602", 0);
    ASSERT_TRUE(Set("cash", "1000000"));
    // Requests sent before this point, such as opening the shift, are left out when the lines are
    // read back below.
    size_t from = WireSize();
    Type({{kEnter}, {kEnter}});
    EXPECT_EQ(1, Receipt_MakeReturn(Ui(), order, sale, draft));
    Typed();

    // The line's bytes: department, tax, payment method, subject, [agent]; then
    // the department's name and the tags.
    const struct {
        const char* name;
        // For the water, 01 01 01 01 02 is department 1, tax 1, method 1 from calcmethod, subject
        // 1 and agent 2. The tea has no calcmethod and no agent, so it shows the default method 04
        // and is one byte shorter. The delivery has method 03 from its calcmethod and subject 04
        // as a service.
        const char* bytes;
        const char* tags;
    } want[] = {
        {"water", "0101010102", "<1226>7700000001"},
        {"tea", "01010401", ""},
        {"delivery", "01010304", "<1226>7700000002"},
    };
    std::vector<std::vector<std::string>> lines = emu::RequestFields(Emu().Wire(), 0x11, from);
    ASSERT_EQ(3u, lines.size());
    for (size_t n = 0; n < 3; n++) {
        SCOPED_TRACE(want[n].name);
        // Field 7 is read below, so a request has to have at least eight fields. The ASSERT stops
        // the test before an index past the end.
        ASSERT_LE(8u, lines[n].size());
        EXPECT_EQ(want[n].bytes, lines[n][5]);
        EXPECT_EQ(want[n].tags, lines[n][7]);
    }
    mxmlDelete(draftDoc);
}

// The return dialog shows the unit in the screen's code page, whether the order
// names it by its code or as text (the catalogue writes "шт." into the UTF-8 tree).
TEST_F(OrderScreens, PartialReturnDialogShowsTheUnitInTheScreensCodePage) {
    const struct {
        const char* unit; // as the order file holds it (UTF-8)
        const char* shown;
    } cases[] = {{u8"шт.", "шт."}, {"11", "кг"}, {u8"кг", "кг"}};
    // The same item text is put into the order's goods and into its sale cheque, so the dialog
    // meets the same unit wherever it looks it up.
    for (const auto& c : cases) {
        const std::string item = std::string(u8R"(<item id="1" name="Вода" price="45.50" quantity="3" unit=")") +
                                 c.unit + "\"/>";
        mxml_node_t* d = Xml_LoadString(("<?xml version=\"1.0\"?><order state=\"paid\"><goods>" + item +
                                         "</goods><cheque type=\"sale\"><goods>" + item + "</goods></cheque></order>")
                                            .c_str());
        ASSERT_NE(nullptr, d);
        mxml_node_t* order = Xml_FindPath(d, "order");
        mxml_node_t* sold = Item(Order_FindCheque(order, "sale"), "goods", 0);
        mxml_node_t* draft = Xml_LoadString("<?xml version=\"1.0\"?><cheque type=\"reverse\"><goods/><services/></cheque>");
        ASSERT_TRUE(sold && draft);
        std::string unit, runit;
        tsupport::TypeStep look({kCancel});
        // The two fields are read while the dialog is open, before Escape is typed, because the
        // form is gone afterwards. The step writes to local strings by reference, so Typed has to
        // end the run before they are compared or go out of scope. Type has no place for such a
        // look, hence the direct Run.
        look.look = [&] {
            unit = ModalFormText("unit");
            runit = ModalFormText("runit");
        };
        typist.Run({look});
        OrderView_PartRevItem(Ui(), order, Xml_FindPath(draft, "cheque"), sold, ITEM_KIND_GOODS);
        Typed();
        EXPECT_EQ(c.shown, unit) << c.unit;
        EXPECT_EQ(c.shown, runit) << c.unit;
        mxmlDelete(draft);
        mxmlDelete(d);
    }
}

TEST_F(OrderScreens, NothingLeftToReturnEndsTheSelection) {
    std::string paid = kPaid;
    // Each search begins at "<cheque", so the lines of the sale are edited and the equal lines of
    // the order before it stay as they were. Afterwards 5 of 5, 1.5 of 1.500 and 1 of 1 are
    // returned. The cheese is written with different digits on purpose of the check: the
    // comparison has to be by value, not by text.
    for (const char* from : {"quantity=\"5\" revquantity=\"2\"", "quantity=\"1.5\" unit"}) {
        size_t at = paid.find(from, paid.find("<cheque"));
        ASSERT_NE(std::string::npos, at);
        paid.replace(at, strlen(from), strstr(from, "unit") ? "quantity=\"1.5\" revquantity=\"1.500\" unit"
                                                            : "quantity=\"5\" revquantity=\"5\"");
    }
    Put("123-77-4601.xml", paid);
    mxml_node_t* order = Load("123-77-4601.xml");
    mxml_node_t* draft = Xml_LoadString("<?xml version=\"1.0\"?><cheque><goods/></cheque>");
    Order_Opened().Open("123-77-4601", 0);
    // With nothing left, the menu ends before it asks for keys. The order's name in the message is
    // not among the arguments, so it comes from the order opened the line before.
    EXPECT_EQ(-1, OrderView_PartRevMenu(Ui(), order, Order_FindCheque(order, "sale"), Xml_FindPath(draft, "cheque")));
    EXPECT_EQ(std::vector<std::string>({"ЗНД 123-77-4601 НЕ СОДЕРЖИТ ТОВАРА ДЛЯ ВОЗВРАТА!"}), Texts());
    mxmlDelete(draft);
}

// The rule is the kept quantity minus the returned one, never below 0. The kept quantity is
// editquantity if present, otherwise quantity, otherwise 1. So 5 - 2 = 3, then 3 - 2 = 1, and 3 -
// 4 gives 0. A whole result is printed without decimals, while 1.5 - 0.5 comes out as "1.000"
// because its operands are fractional.
TEST_F(OrderScreens, AvailableQuantityIsOneRuleFromTheKeptQuantity) {
    struct {
        const char* item;
        const char* available;
    } cases[] = {
        {"<item quantity=\"5\" revquantity=\"2\"/>", "3"},
        {"<item quantity=\"5\" editquantity=\"3\" revquantity=\"2\"/>", "1"},
        {"<item quantity=\"5\" editquantity=\"3\" revquantity=\"4\"/>", "0"},
        {"<item/>", "1"},
        {"<item quantity=\"1.5\" revquantity=\"0.5\"/>", "1.000"},
    };
    for (const auto& c : cases) {
        mxml_node_t* d = Xml_LoadString((std::string("<goods>") + c.item + "</goods>").c_str());
        char out[40];
        OrderView_PartRevAvailable(mxmlFindElement(d, d, "item", nullptr, nullptr, MXML_DESCEND), out, sizeof out);
        EXPECT_STREQ(c.available, out) << c.item;
        mxmlDelete(d);
    }
}

} // namespace

// ------------------------------------------------------------------ work mode: opening an order

namespace {

TEST_F(OrderScreens, OpeningAnOrderDispatchesByItsFlagsAndKeepsTheScreenAwake) {
    // Opening an order changes these two settings for the time the order is open. They are given
    // known values first, so that the checks after the first order can tell whether they were put
    // back.
    OsRegSetValue("persist.sys.backlighttime", "30");
    OsRegSetValue("persist.sys.sleeptime", "60");
    Put("1-77-1.xml", u8R"(<order client="A"><goods><item name="Вода" price="10.00" quantity="2" tax="1"/></goods></order>)");
    Put("1-77-2.xml", u8R"(<order type="reverse" state="partrev"><cheque type="sale" total="5.00"/></order>)");
    Put("1-77-3.xml", u8R"(<order state="partrev"><cheque type="sale" total="7.00" totalpay="7.00"/></order>)");
    Put("1-77-4.xml", u8R"(<order><goods/></order>)");
    Put("1-77-5.xml", u8R"(<order state="paid"/>)");
    Put("1-77-6.xml", u8R"(<nothing/>)");
    mxml_node_t* reg = Xml_LoadString("<orderfiles><file name=\"x/1-77-1.xml\"/><file name=\"1-77-2.xml\"/>"
                                      "<file name=\"1-77-3.xml\"/><file name=\"1-77-4.xml\"/><file name=\"1-77-5.xml\"/>"
                                      "<file name=\"1-77-6.xml\"/><file/></orderfiles>");
    std::vector<mxml_node_t*> e;
    for (mxml_node_t* f = mxmlFindElement(reg, reg, "file", nullptr, nullptr, MXML_DESCEND); f;
         f = mxmlFindElement(f, reg, "file", nullptr, nullptr, MXML_NO_DESCEND))
        e.push_back(f);

    // The new-order menu opens; the agent leaves it. The order screens keep the
    // order as the open order, and its receipt's request names it; the receipt
    // record stays the receipt road's own.
    Receipt_Reset();
    // A recognisable value is planted in the receipt record. If opening an order wrote its own
    // name there, "road" would be gone; the empty topay and the zero log mark below guard the
    // neighbouring fields in the same way.
    Str_Copy(Receipt_Current()->orderFile, "road", sizeof Receipt_Current()->orderFile);
    Type({{kCancel}});
    EXPECT_EQ(0, OrderView_OpenOrderFile(Ui(), e[0]));
    Typed();
    EXPECT_STREQ("1-77-1", Order_Opened().name);
    // The amount to pay is worked out at opening from the lines: 10.00 x 2 = 20.00. The entry's
    // name has a directory and an extension, and neither is part of the opened order's name.
    EXPECT_STREQ("20.00", Order_Opened().topay);
    EXPECT_STREQ("1-77-1", Order_ReceiptRequest(nullptr, nullptr, RECEIPT_SALE).orderName);
    EXPECT_STREQ("road", Receipt_Current()->orderFile);
    EXPECT_STREQ("", Receipt_Current()->topay);
    EXPECT_EQ(0u, Receipt_Current()->eventLogMark);
    char v[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("persist.sys.backlighttime", v);
    EXPECT_STREQ("30", v) << "restored after the order";
    OsRegGetValue("persist.sys.sleeptime", v);
    EXPECT_STREQ("60", v);

    // A return order that is also partly returned matches no branch, so the message prints its
    // flags in hexadecimal along with the file. No keys are queued for this call or for the
    // refusals after the view menu, because they end in a box and return -1.
    EXPECT_EQ(-1, OrderView_OpenOrderFile(Ui(), e[1]));
    EXPECT_EQ("НЕ ПРЕДУСМОТРЕНО ДЕЙСТВИЙ ДЛЯ ЗНД ЭТОГО ТИПА (00000013)!\n1-77-2.xml", Texts().back());
    Type({{kCancel}}); // the view menu
    EXPECT_EQ(0, OrderView_OpenOrderFile(Ui(), e[2]));
    Typed();
    EXPECT_STREQ("7.00", Order_Opened().total);
    EXPECT_EQ(-1, OrderView_OpenOrderFile(Ui(), e[3]));
    EXPECT_EQ("ЗНД ПУСТОЙ (НЕ НАЙДЕНО НИ ОДНОЙ ПОЗИЦИИ)!\n1-77-4.xml", Texts().back());
    EXPECT_EQ(-1, OrderView_OpenOrderFile(Ui(), e[4]));
    EXPECT_EQ("НЕ НАЙДЕН РАЗДЕЛ ЧЕКА В ФАЙЛЕ ЗНД!\n1-77-5.xml", Texts().back());
    EXPECT_EQ(-1, OrderView_OpenOrderFile(Ui(), e[5]));
    EXPECT_EQ("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n1-77-6.xml", Texts().back());
    // An entry without a name is turned down silently: the result is -1 and the number of boxes
    // stays the same.
    size_t before = Texts().size();
    EXPECT_EQ(-1, OrderView_OpenOrderFile(Ui(), e[6]));
    EXPECT_EQ(before, Texts().size());

    MENU_ITEM_EXT broken{};
    broken.text = "1-77-9";
    broken.tag = (intptr_t)e[0];
    // The value -1 in user marks a registry row as broken, and it is checked before the entry is
    // opened. The tag points to a sound order on purpose, so the failure message can only come
    // from the mark.
    broken.user = (uint32_t)-1;
    OrderView_OpenRegistryRow(Ui(), &broken);
    EXPECT_EQ("ЗНД НАХОДИТСЯ В СОСТОЯНИИ СБОЯ\n\n1-77-9", Texts().back());
    mxmlDelete(reg);
}

TEST_F(OrderScreens, AgeCheckConfirmsWithdrawsOrIsLeft) {
    const char* order = u8R"(<order><goods><item name="Пиво" price="100.00" quantity="0.5" editquantity="0.5" age="18" tax="1"/>)"
                        u8R"(<item name="Вода" price="10.00" quantity="1" tax="1"/></goods></order>)";
    Put("1-77-1.xml", order);
    mxml_node_t* reg = Xml_LoadString("<orderfiles><file name=\"1-77-1.xml\"/></orderfiles>");
    mxml_node_t* entry = mxmlFindElement(reg, reg, "file", nullptr, nullptr, MXML_DESCEND);
    // Escape: the order opens, the age is not confirmed (a weighed 0.5 still counts).
    // Each time the new-order menu follows, and the agent leaves it.
    Type({{CAPTURE + 0, kCancel}, {kCancel}}, {"age_check"});
    EXPECT_EQ(0, OrderView_OpenOrderFile(Ui(), entry));
    Typed();
    EXPECT_EQ(0u, Order_Opened().confirmedAge);
    // Confirmed.
    Type({{kEnter}, {kCancel}});
    OrderView_OpenOrderFile(Ui(), entry);
    Typed();
    // The age recorded is the limit of the goods, 18, not a mere yes. It stayed 0 in the first
    // pass, although the order opened there as well.
    EXPECT_EQ(18u, Order_Opened().confirmedAge);
    // Withdrawn and saved.
    Type({{kDown, kEnter}, {kCancel}});
    OrderView_OpenOrderFile(Ui(), entry);
    Typed();
    std::vector<std::string> t = Texts();
    // The last two boxes are read by counting back from the end, so the list has to hold at least
    // two. The count in the last message is 1 because the water has no age limit.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ("ИЗЪЯТЬ ПОЗИЦИИ С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ?", t[t.size() - 2]);
    EXPECT_EQ("ИЗЪЯТО ПОЗИЦИЙ: 1", t[t.size() - 1]);
    EXPECT_EQ("0", A(Item(Load("1-77-1.xml"), "goods", 0), "editquantity"));
    mxmlDelete(reg);
}

// Each order opens clean: what the order screens kept of the last one (its
// copies, the buyer's age confirmed at its opening, the buyer's contacts its
// receipt took) never rides into the next, whatever the next one's state. Order
// A asks for 3 copies and has its age confirmed, and its receipt took the
// buyer's contacts; each row opens A, then the order of the row.
TEST_F(OrderScreens, EachOrderOpensCleanOfTheLastOne) {
    // The two copy counts differ from each other and from the order's own 3, so the number found
    // after an opening tells where it came from. They are attributes of shift/settings, which the
    // fixture's Settings cannot set, so the work directory is set up here as well.
    UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                u8R"(<shift><settings usebarscan="1" salecopies="1" revcopies="2"/></shift></parvela>)");
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    Put("1-77-1.xml", u8R"(<order salecopies="3"><goods><item name="Пиво" price="100.00" quantity="1" age="18" tax="1"/>)"
                      u8R"(</goods></order>)");
    const char* sale = u8R"(<cheque type="sale" total="10.00" totalgoods="10.00" totalpay="10.00"><goods>)"
                       u8R"(<item name="Вода" price="10.00" quantity="1" tax="1"/></goods><payments><item type="0")"
                       u8R"( summa="10.00"/></payments></cheque>)";
    const char* goods = u8R"(<goods><item name="Вода" price="10.00" quantity="1" tax="1"/></goods>)";
    Put("1-77-2.xml", std::string("<order>") + goods + "</order>");
    Put("1-77-3.xml", std::string("<order state=\"paid\">") + goods + sale + "</order>");
    Put("1-77-4.xml", std::string("<order state=\"partrev\">") + goods + sale + "</order>");
    Put("1-77-5.xml", std::string("<order state=\"cancel\">") + goods + "</order>");
    mxml_node_t* reg = Xml_LoadString("<orderfiles><file name=\"1-77-1.xml\"/><file name=\"1-77-2.xml\"/>"
                                      "<file name=\"1-77-3.xml\"/><file name=\"1-77-4.xml\"/>"
                                      "<file name=\"1-77-5.xml\"/></orderfiles>");
    std::vector<mxml_node_t*> e;
    for (mxml_node_t* f = mxmlFindElement(reg, reg, "file", nullptr, nullptr, MXML_DESCEND); f;
         f = mxmlFindElement(f, reg, "file", nullptr, nullptr, MXML_NO_DESCEND))
        e.push_back(f);
    struct Case {
        const char* what;
        size_t entry;
        // A new order leads to a sale and takes salecopies, 1; a paid sale can lead to a return
        // and takes revcopies, 2. The partly returned and the cancelled order are expected to have
        // 0. A 3 in any row would be left over from order A.
        unsigned copies; // the next order's own
    } cases[] = {
        {"a new order", 1, 1},
        {"a paid sale", 2, 2},
        {"a sale returned in part", 3, 0},
        {"a cancelled order", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A: the age confirmed, the new-order menu left; its receipt took the
        // buyer's contacts at a try that failed.
        Type({{kEnter}, {kCancel}});
        OrderView_OpenOrderFile(Ui(), e[0]);
        Typed();
        // Order_Opened gives a reference to the one open order, so the same variable shows order A
        // here and the next order after the second opening. The ASSERTs first make sure that A has
        // really left something behind; otherwise the checks for emptiness would prove nothing.
        OpenOrder& open = Order_Opened();
        ASSERT_STREQ("1-77-1", open.name);
        ASSERT_EQ(18u, open.confirmedAge);
        ASSERT_EQ(3u, open.copies);
        Str_Copy(open.buyer.phone, "+79001234567", sizeof open.buyer.phone);
        Str_Copy(open.buyer.email, "a@b.ru", sizeof open.buyer.email);
        Str_Copy(open.buyer.address, "ул. Садовая, 5", sizeof open.buyer.address);
        // The next order, its menu left.
        Type({{kCancel}});
        OrderView_OpenOrderFile(Ui(), e[c.entry]);
        Typed();
        // The entries count from 0 and the files from 1, so entry 1 has to open "1-77-2".
        EXPECT_STREQ(("1-77-" + std::to_string(c.entry + 1)).c_str(), open.name);
        EXPECT_EQ(0u, open.confirmedAge);
        EXPECT_EQ(c.copies, open.copies);
        EXPECT_STREQ("", open.buyer.phone);
        EXPECT_STREQ("", open.buyer.email);
        EXPECT_STREQ("", open.buyer.address);
        // The receipt request is checked as well as the open order, because the receipt takes its
        // copies and the buyer from the request.
        ReceiptRequest q = Order_ReceiptRequest(nullptr, nullptr, RECEIPT_SALE);
        EXPECT_EQ(c.copies, q.copies);
        ASSERT_NE(nullptr, q.buyer);
        EXPECT_STREQ("", q.buyer->phone);
    }
    mxmlDelete(reg);
}

// The age check itself, on each of its ways out: what it returns and what it
// leaves in the order file. Only a withdrawal the agent agrees to changes the file.
TEST_F(OrderScreens, AgeCheckOutcomesAndTheSavedOrder) {
    struct Case {
        const char* what;
        std::vector<int> keys;  // on the age dialog
        int question;           // the answer to "withdraw?" (0: not asked)
        AgeCheckResult result;
        const char* beer;       // the beer line's editquantity afterwards
    } cases[] = {
        {"left", {kCancel}, 0, AGE_LEFT, "0.5"},
        {"confirmed", {kEnter}, 0, AGE_CONFIRMED, "0.5"},
        {"withdrawal declined", {kDown, kEnter}, MB_RESULT_CANCEL, AGE_WITHDRAW_DECLINED, "0.5"},
        {"withdrawn", {kDown, kEnter}, MB_RESULT_OK, AGE_WITHDRAWN, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written anew for each row, since the last case changes it, and each case has
        // to begin with the beer kept at 0.5.
        Put("1-77-1.xml", u8R"(<order><goods><item name="Пиво" price="100.00" quantity="0.5" editquantity="0.5" )"
                          u8R"(age="18" tax="1"/><item name="Вода" price="10.00" quantity="1" tax="1"/></goods></order>)");
        mxml_node_t* order = Load("1-77-1.xml");
        ASSERT_NE(nullptr, order);
        int asked = 0;
        // The counter tells whether the question was put at all, which the result alone would not
        // show. Other boxes, such as the one with the number of lines withdrawn, get 1.
        answer = [&](const Box& b) {
            if (b.text != "ИЗЪЯТЬ ПОЗИЦИИ С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ?") return 1;
            asked++;
            return c.question;
        };
        Type({c.keys});
        EXPECT_EQ(c.result, OrderView_AgeCheck(Ui(), order, "1-77-1")); // saved under its name
        Typed();
        // The function holds references to asked and to the row of this pass, so it is removed
        // before they go out of scope.
        answer = nullptr;
        EXPECT_EQ(c.question ? 1 : 0, asked);
        EXPECT_EQ(c.beer, A(Item(Load("1-77-1.xml"), "goods", 0), "editquantity"));
        EXPECT_EQ("(absent)", A(Item(Load("1-77-1.xml"), "goods", 1), "editquantity"));
    }
}

TEST_F(OrderScreens, ListKeysAndBarcodeLookup) {
    gxEvent ev{};
    // Two different key codes lead to the same command, 100; 102 is the code that the filter boxes
    // take as FUNC.
    for (unsigned char k : {139, 102}) {
        ev.key = k;
        EXPECT_EQ(100, OrderView_OrdersListKey(&ev, 0)) << (int)k;
    }
    mxml_node_t* reg = Xml_LoadString("<orderfiles><file name=\"1-77-11.xml\"/><file name=\"1-77-12.xml\" "
                                      "barcode=\"4600000045016\"/></orderfiles>");
    gxMenu menu(0);
    for (mxml_node_t* f = mxmlFindElement(reg, reg, "file", nullptr, nullptr, MXML_DESCEND); f;
         f = mxmlFindElement(f, reg, "file", nullptr, nullptr, MXML_NO_DESCEND)) {
        MENU_ITEM_EXT ext{};
        ext.text = "x";
        ext.tag = (intptr_t)f;
        menu.AddItemExt(&ext, nullptr);
    }
    int n = 0;
    // The lookup goes through the rows by the registry entry in their tags and compares its
    // barcode attribute; the first entry has none and is passed over. On a hit, n is the row
    // counted from 1, here 2. It is set to 0 before the second search and has to be 0 after the
    // miss.
    MENU_ITEM_EXT* hit = OrderView_FindByBarcode(&menu, "4600000045016", &n);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(2, n);
    n = 0;
    EXPECT_EQ(nullptr, OrderView_FindByBarcode(&menu, "4600000099999", &n));
    EXPECT_EQ(0, n);
    mxmlDelete(reg);
}

} // namespace

namespace {

// The OFD mode decides the background threads: mode 0 starts none (mode 1 starts
// the upload: the main-road test); the list's title follows the filter.
TEST_F(OrderScreens, WorkModeWithoutOfdModeStartsNoThreadAndFreesTheRegistry) {
    // An upload address is configured, so it is the mode 0 alone that keeps the upload from
    // starting.
    UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                u8R"(<shift><settings modeopenshift="1"/><ofd mode="0"/></shift>)"
                u8R"(<client><uploadback url="http://127.0.0.1:1/x"/></client></parvela>)");
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    Put("r.xml", "<orderfiles list_id=\"77\"><file name=\"1-77-1.xml\"/><userfile name=\"1-77-2.xml\"/></orderfiles>");
    Put("1-77-1.xml", u8R"(<order state="paid" client="A"><cheque type="sale" totalpay="5.00"/></order>)");
    // The looks run beside Seller_Start, which blocks the test's own thread, so the values are
    // passed back through atomics. The -1 is neither running nor stopped: if no look ran, the
    // check for 0 would fail.
    std::atomic<int> running{-1};
    std::atomic<bool> registry{false};
    // The working list is empty (the order is paid): FUNC shows all orders; Escape leaves.
    Typed();
    // The steps are built by hand because their looks sample the program's state as well as the
    // screen, which Type does not offer. For the same reason the Typed above is called explicitly.
    std::vector<tsupport::TypeStep> steps = {{kHome}, {kCancel}};
    for (int step = 0; step < 2; step++)
        steps[step].look = [&, step] {
            gxFrameBuffer* fb = gxUI::getFB();
            tsupport::CapturePng("order_captures", step ? "orders_all" : "orders_empty", fb->GetFrameBuffer(),
                                 (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(), fb->GetHeight());
            // Both looks store into the same variables, so the checks after the run see the state
            // at the second screen.
            running = Upload_IsRunning();
            registry = Order_GetRegistry() != nullptr;
        };
    typist.Run(steps);
    Seller_Start(Ui());
    Typed();
    EXPECT_EQ(0, running.load());
    EXPECT_TRUE(registry.load()) << "the registry is the current one while the list runs";
    // While the list ran, the registry was set, and after leaving it has to be null again, so that
    // no later screen reaches into a freed tree.
    EXPECT_EQ(nullptr, Order_GetRegistry());
    EXPECT_EQ("ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЗНД?", Texts().back());
}

} // namespace

namespace {

// Before each showing of a non-empty list: a shift older than 24 hours asks to
// close it (OK leaves, cancel works on); an open document is offered for
// cancelling (OK cancels it in the controller, cancel leaves).
TEST_F(OrderScreens, LongShiftAndOpenDocumentAreAskedBeforeTheList) {
    UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                u8R"(<shift><settings modeopenshift="1"/><ofd mode="0"/></shift></parvela>)");
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    Put("r.xml", "<orderfiles list_id=\"77\"><file name=\"1-77-1.xml\"/></orderfiles>");
    Put("1-77-1.xml", u8R"(<order client="A"><goods><item name="Вода" price="1.00" tax="1"/></goods></order>)");
    const std::string longShift = "ДЛИТЕЛЬНОСТЬ СМЕНЫ ПРЕВЫСИЛА 24 ЧАСА\n\nНЕОБХОДИМО ЗАКРЫТЬ СМЕНУ\n\n'ОТМЕНА' - ПРОДОЛЖИТЬ РАБОТУ";
    const std::string openDoc = "ЕСТЬ ОТКРЫТЫЙ ЧЕК\nАННУЛИРОВАТЬ?";
    // The boxes of all three runs are in one list, so the expected numbers add up: the shift
    // question has been asked once after the first run and twice after the second.
    auto count = [&](const std::string& t) {
        std::vector<std::string> all = Texts();
        return std::count(all.begin(), all.end(), t);
    };

    // With these two values in the emulator, the shift counts as open and older than 24 hours. No
    // answer function is set for the first run, so the question gets the default OK. The missing
    // exit question shows that the list was never reached.
    ASSERT_TRUE(Set("shift_open", "1"));
    ASSERT_TRUE(Set("dyn_extra", "16"));
    Seller_Start(Ui()); // OK: the work mode ends before the list
    EXPECT_EQ(1, count(longShift));
    EXPECT_EQ(0, count("ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЗНД?"));

    // The value 2 is the cancel button and is given to the shift question alone. The exit question
    // still needs 1, as the work mode would otherwise not end on Escape.
    answer = [&](const Box& b) { return b.text == longShift ? 2 : 1; };
    Type({{CAPTURE + 0, kCancel}}, {"orders_list"});
    Seller_Start(Ui()); // cancel: the list is shown, Escape leaves
    Typed();
    EXPECT_EQ(2, count(longShift));
    EXPECT_EQ(1, count("ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЗНД?"));

    // The answers go back to the default and the shift is made ordinary again, so that the open
    // document is the single thing left to ask about. Its OK leads on to the list, and therefore
    // one Escape is queued.
    answer = nullptr;
    ASSERT_TRUE(Set("dyn_extra", "0"));
    ASSERT_TRUE(Set("doc_open", "1"));
    size_t from = WireSize();
    Type({{kCancel}});
    Seller_Start(Ui());
    Typed();
    EXPECT_EQ(1, count(openDoc));
    std::vector<int> sent = Sent(from);
    // The command has to be sent exactly once after the mark, and the emulator's own state below
    // confirms that the document is closed. Counting the command alone would not show that it was
    // accepted.
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x17)) << "the open receipt is cancelled";
    EXPECT_EQ("0", Get("doc_open"));
}

} // namespace
