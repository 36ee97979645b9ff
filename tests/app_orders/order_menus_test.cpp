// The order action menus, the free cheques mode and the registry view on the
// simulated terminal against the controller emulator: paying a new order, cancel
// with and without reasons, restore, full and partial returns, rights masks,
// free cheques named after the (faked) time, the read-only orders list and the
// registry information box. Keys go through the keypad FIFO, one group to each
// modal screen; screens are captured into build/test/order_captures.
#include "modal_text.h"
#include "fiscal_fixture.h"

#include "controller_params.h"
#include "kfn.h"
#include "goodlist.h"
#include "typist.h"
#include "ui_kit.h"
#include "message_box.h"
#include "order_file.h"
#include "order_menus.h"
#include "order_view.h"
#include "order_registry.h"
#include "orders.h"
#include "png_capture.h"
#include "open_order.h"
#include "receipt_record.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "framebuffer.h"
#include "menubox.h"
#include "menu.h"
#include "static.h"
#include "statusline.h"
#include "keys.h"

#include <algorithm>
#include <atomic>
#include <thread>

// The wall clock of the cheque names: the terminal's, stopped by the test, with
// the controller's clock standing at the same minute (the free cheques mode sets
// the terminal's clock by the controller's when they differ).
static struct tm fakeNow;

namespace {

using namespace tsupport::keys;
// Group entries that do something else than typing: CAPTURE+i saves the screen
// as names[i]; INSPECT records the lines of the screen's menu (box); AGE_LINE
// records the order dialog's age line; TOTAL_LABEL its total's label.
enum { CAPTURE = 1000, INSPECT = 2000, AGE_LINE = 3000, TOTAL_LABEL = 4000 };

const char kWork[] = "/data/app/MAINAPP/data/orders/";

int HookBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

const char kNew[] = u8R"(<order client="Иванов" address="ул. Садовая, 5" phone="+79990000000"><goods>)"
                    u8R"(<item id="1" name="Вода" price="45.50" quantity="2" tax="1" dep="1" edit="allow"/>)"
                    u8R"(</goods></order>)";
const char kCancelled[] = u8R"(<order state="cancel" cancel_date="01.03.2025" cancel_time="10:00:00" )"
                          u8R"(cancelreason="2" operator="x"><goods><item id="1" name="Вода" price="45.50" quantity="2" )"
                          u8R"(tax="1"/></goods></order>)";
const char kReturnOrder[] =
    u8R"(<order type="reverse" client="Петров"><goods><item id="31" name="Чайник" price="1500.00" quantity="1" tax="1"/>)"
    u8R"(</goods><cheque type="sale" total="1500.00" totalgoods="1500.00" totalpay="1500.00"><goods>)"
    u8R"(<item id="31" name="Чайник" price="1500.00" quantity="1" tax="1"/></goods><payments>)"
    u8R"(<item type="0" mode="1" name="НАЛИЧНЫЕ" summa="1500.00" amount="1500.00"/></payments></cheque></order>)";
const char kPaidSale[] =
    u8R"(<order state="paid" client="Сидоров"><goods><item id="1" name="Вода" price="45.50" quantity="4" tax="1"/>)"
    u8R"(</goods><cheque type="sale" total="182.00" totalgoods="182.00" totalpay="182.00"><goods>)"
    u8R"(<item id="1" name="Вода" price="45.50" quantity="4" tax="1"/></goods><payments>)"
    u8R"(<item type="0" mode="1" name="НАЛИЧНЫЕ" summa="182.00" amount="182.00"/></payments></cheque></order>)";

class OrderMenus : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        int status = -1;
        tsupport::Shell("cp -r '" + std::string(src) + "/res/.' '" + rootDir + "/data/app/MAINAPP/res/'", &status);
        ASSERT_EQ(0, status);
        Ui_SetMessageBoxHook(HookBox);
        Settings("");
        LogIn("0001");
        QMCommand open;
        ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
        ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
        ASSERT_TRUE(Set("cash", "1000000"));
        lines.clear();
        fakeNow = tm{};
        fakeNow.tm_year = 125, fakeNow.tm_mon = 2, fakeNow.tm_mday = 3;
        fakeNow.tm_min = 5, fakeNow.tm_sec = 9;
        StopClocksAt(14);
    }
    void TearDown() override {
        Typed();
        mxmlDelete(doc);
        doc = nullptr;
        GoodList_Free();
        mxmlDelete(Order_GetRegistry());
        Order_SetRegistry(nullptr);
        Ui_SetMessageBoxHook(nullptr);
        osal::StopWallClock(nullptr);
        EXPECT_TRUE(Emu().ControlOk("clock real"));
        FiscalApp::TearDown();
    }
    void StopClocksAt(int hour) {
        fakeNow.tm_hour = hour;
        osal::StopWallClock(&fakeNow);
        char clock[32];
        strftime(clock, sizeof clock, "clock %d%m%y%H%M", &fakeNow);
        ASSERT_TRUE(Emu().ControlOk(clock));
    }
    // settings.xml with the work directory "orders"; settings: attributes of
    // shift/settings, extra: more of the shift section.
    void Settings(const std::string& settings, const std::string& extra = "") {
        UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                    "<shift><settings " + settings + "/>" + extra + "</shift></parvela>");
        PayTypes_Init(nullptr); // cash and card, as the work modes set them up
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    }
    static void LogIn(const char* mask) {
        mxml_node_t* user = mxmlNewElement(nullptr, "user");
        mxmlElementSetAttr(user, "mask", mask);
        User_SetCurrent("agent", user);
        mxmlDelete(user);
    }
    void Put(const std::string& name, const std::string& xml) {
        ASSERT_TRUE(tsupport::WriteFile(rootDir + kWork + name, "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + xml));
    }
    std::string Read(const std::string& name) { return tsupport::ReadFile(rootDir + kWork + name); }
    // Loads the order file and keeps it as the open order as the work mode does.
    mxml_node_t* Open(const std::string& name) {
        mxmlDelete(doc);
        doc = Order_LoadFile(nullptr, name.c_str());
        mxml_node_t* order = doc ? Xml_FindPath(doc, "order") : nullptr;
        OpenOrder& r = Order_Opened();
        r.Open(name.substr(0, name.rfind('.')).c_str(), (uint32_t)Order_StateFlags(order));
        if (mxml_node_t* sale = Order_FindCheque(order, "sale")) {
            Str_Copy(r.total, mxmlElementGetAttr(sale, "total"), sizeof r.total);
            Str_Copy(r.topay, mxmlElementGetAttr(sale, "totalpay"), sizeof r.topay);
        }
        return order;
    }
    mxml_node_t* Reload(const std::string& name) {
        mxml_node_t* d = Order_LoadFile(nullptr, name.c_str());
        static mxml_node_t* keep = nullptr;
        mxmlDelete(keep);
        keep = d;
        return d ? Xml_FindPath(d, "order") : nullptr;
    }
    static std::string A(mxml_node_t* n, const char* a) {
        const char* v = n ? mxmlElementGetAttr(n, a) : nullptr;
        return v ? v : "(absent)";
    }

    // The texts of the modal screen's menu entries (a menu, or the box named
    // "menu"), read on the screen's own thread.
    static std::vector<std::string> MenuLines() {
        std::vector<std::string> out;
        tsupport::ScreenProbe::AtScreen(
            [&](gxForm* form) {
                if (!form) return;
                if (gxMenu* m = dynamic_cast<gxMenu*>(form)) {
                    for (gxViewObject* o = m->GetFirst(); o; o = m->GetNext(o))
                        if (auto* it = dynamic_cast<gxMenuItem*>(o)) out.push_back(it->GetText() ? it->GetText() : "");
                    return;
                }
                if (auto* box = dynamic_cast<gxMenuBox*>(form->GetByName("menu"))) {
                    for (unsigned short i = 1; i <= box->GetCount(); i++) {
                        box->selectItem(i);
                        MENU_ITEM_EXT* e = box->GetSelectedExt();
                        out.push_back(e && e->text ? e->text : "");
                    }
                    box->selectItem(1);
                }
            },
            20000);
        return out;
    }

    // Each group goes to the next screen that asks for input; a screen the keys
    // did not foresee fails the test (the typist cancels it).
    void Type(std::vector<std::vector<int>> groups, std::vector<std::string> names = {}) {
        Typed();
        std::vector<tsupport::TypeStep> steps;
        for (const std::vector<int>& g : groups) {
            std::vector<int> plain, acts;
            for (int k : g) (k >= CAPTURE ? acts : plain).push_back(k);
            steps.emplace_back(plain);
            steps.back().look = [this, acts, names] {
                for (int k : acts) {
                    if (k == INSPECT) {
                        lines.push_back(MenuLines());
                    } else if (k == AGE_LINE) {
                        ageLines.push_back(AgeLine());
                    } else if (k == TOTAL_LABEL) {
                        totalLabel = ModalFormText("totaltext");
                    } else {
                        gxFrameBuffer* fb = gxUI::getFB();
                        tsupport::CapturePng("order_captures", names[k - CAPTURE], fb->GetFrameBuffer(),
                                             (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(), fb->GetHeight());
                    }
                }
            };
        }
        typist.Run(steps);
    }
    // Called when the code under test has returned.
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Box& b : FiscalApp::Boxes())
            if (!(b.flags & 0x04)) out.push_back(b.text);
        return out;
    }
    std::string Joined() {
        std::string all;
        for (const std::string& t : Texts()) all += "[" + t + "]";
        return all;
    }
    bool ShownText(const std::string& t) {
        std::vector<std::string> all = Texts();
        return std::find(all.begin(), all.end(), t) != all.end();
    }

    // The running screen's "agelimit" text, read on the screen's own thread (it may
    // rightly be empty, so it is read once, not waited for).
    static std::string AgeLine() {
        std::string text = "(no form)";
        tsupport::ScreenProbe::AtScreen([&](gxForm* form) { text = form ? Ui_GetText(form, "agelimit") : "(no form)"; },
                                        15000);
        return text;
    }

    tsupport::Typist typist;
    mxml_node_t* doc = nullptr;
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> ageLines;
    std::string totalLabel; // the order dialog's "totaltext" at TOTAL_LABEL
};

// ОПЛАТА: the contact screen confirmed, cash, the whole sum: the file is "paid"
// with its cheque and the menu closes with 1.
TEST_F(OrderMenus, PayingANewOrderLeavesItPaidWithItsCheque) {
    Put("123-77-4501.xml", kNew);
    mxml_node_t* order = Open("123-77-4501.xml");
    Type({{CAPTURE + 0, INSPECT, kKey1}, {kEnter}, {CAPTURE + 1, kKey1}, {kEnter}}, {"order_new_menu", "order_new_payment"});
    EXPECT_EQ(1, OrderView_NewOrderMenu(Ui(), order));
    Typed();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::vector<std::string>({"ОПЛАТА", "ПРОСМ./РЕДАКТИР.", "ОТМЕНА"}), lines[0]);
    mxml_node_t* saved = Reload("123-77-4501.xml");
    EXPECT_EQ("paid", A(saved, "state"));
    mxml_node_t* cheque = Order_FindCheque(saved, "sale");
    ASSERT_NE(nullptr, cheque) << Read("123-77-4501.xml");
    EXPECT_EQ("91.00", A(cheque, "total"));
}

// Cancel: with reasons the chosen one's type is stored; leaving the reason menu
// keeps the order; without reasons a confirmation stands for the choice.
TEST_F(OrderMenus, CancelWithAndWithoutReasons) {
    Settings("", u8R"(<orderparams><cancelorder menuname="ПРИЧИНА ОТМЕНЫ ЗАКАЗА"><reason type="7" name="Отказ"/>)"
                 u8R"(<reason name="без типа"/><reason type="9" name="Нет дома"/></cancelorder></orderparams>)");
    Put("123-77-4501.xml", kNew);
    mxml_node_t* order = Open("123-77-4501.xml");
    Type({{kKey3}, {CAPTURE + 0, INSPECT, kCancel}, {kKey3}, {kDown, kEnter}}, {"order_cancel_reasons"});
    EXPECT_EQ(1, OrderView_NewOrderMenu(Ui(), order));
    Typed();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::vector<std::string>({"Отказ", "Нет дома"}), lines[0]);
    mxml_node_t* saved = Reload("123-77-4501.xml");
    EXPECT_EQ("cancel", A(saved, "state"));
    EXPECT_EQ("9", A(saved, "cancelreason"));
    EXPECT_EQ(std::vector<std::string>({"ЗНД 4501 УСПЕШНО ОТМЕНЕН!"}), Texts());

    // No reasons: the question; refused, the order stays; confirmed, it is cancelled.
    Settings("");
    Put("123-77-4502.xml", kNew);
    order = Open("123-77-4502.xml");
    int asked = 0;
    answer = [&](const Box& b) {
        if (b.text == "ЗНД 4502 БУДЕТ ОТМЕНЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ") return ++asked == 1 ? 2 : 1;
        return 1;
    };
    Type({{kKey3}, {kKey3}});
    EXPECT_EQ(1, OrderView_NewOrderMenu(Ui(), order));
    Typed();
    EXPECT_EQ(2, asked);
    EXPECT_EQ("cancel", A(Reload("123-77-4502.xml"), "state"));
}

// Restore keeps cancel_date and cancel_time and loses cancelreason; a user whose
// rights share no bit with cancelauth sees neither "ОТМЕНА" nor "ВОССТАНОВЛЕНИЕ".
TEST_F(OrderMenus, RestoreAndRightsMasks) {
    Put("123-77-4505.xml", kCancelled);
    mxml_node_t* order = Open("123-77-4505.xml");
    Type({{CAPTURE + 0, INSPECT, kKey2}}, {"order_cancelled_menu"});
    EXPECT_EQ(1, OrderView_CancelledMenu(Ui(), order));
    Typed();
    EXPECT_EQ(std::vector<std::string>({"ПРОСМОТР", "ВОССТАНОВЛЕНИЕ"}), lines.at(0));
    mxml_node_t* saved = Reload("123-77-4505.xml");
    EXPECT_EQ("order", A(saved, "state"));
    EXPECT_EQ("01.03.2025", A(saved, "cancel_date"));
    EXPECT_EQ("(absent)", A(saved, "cancelreason"));
    EXPECT_EQ(std::vector<std::string>({"ЗНД 4505 УСПЕШНО ВОССТАНОВЛЕН!"}), Texts());

    Settings("cancelauth=\"x0100\" reverseauth=\"x0100\" usepartreverse=\"1\"");
    LogIn("x0001");
    lines.clear();
    Put("123-77-4506.xml", kCancelled);
    order = Open("123-77-4506.xml");
    Type({{INSPECT, kCancel}});
    EXPECT_EQ(0, OrderView_CancelledMenu(Ui(), order));
    Typed();
    Put("123-77-4501.xml", kNew);
    order = Open("123-77-4501.xml");
    Type({{INSPECT, kCancel}});
    EXPECT_EQ(0, OrderView_NewOrderMenu(Ui(), order));
    Typed();
    Put("123-77-4601.xml", kPaidSale);
    order = Open("123-77-4601.xml");
    Type({{INSPECT, kCancel}});
    EXPECT_EQ(0, OrderView_ReturnMenu(Ui(), order, Order_FindCheque(order, "sale")));
    Typed();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::vector<std::string>({"ПРОСМОТР"}), lines[0]);
    EXPECT_EQ(std::vector<std::string>({"ОПЛАТА", "ПРОСМ./РЕДАКТИР."}), lines[1]);
    EXPECT_EQ(std::vector<std::string>({"ПРОСМОТР ЧЕКА", "ПРОСМОТР ОРИГ."}), lines[2]);
    EXPECT_EQ("cancel", A(Reload("123-77-4506.xml"), "state"));
}

// A return order offers "ВОЗВРАТ" first and never the partial return; its full
// return leaves it "reversed".
TEST_F(OrderMenus, FullReturnOfAReturnOrder) {
    Settings("usepartreverse=\"1\"");
    Put("123-77-4503.xml", kReturnOrder);
    mxml_node_t* order = Open("123-77-4503.xml");
    Type({{CAPTURE + 0, INSPECT, kKey1}, {kEnter}, {CAPTURE + 1, kEnter}}, {"order_return_menu", "order_return_payment"});
    EXPECT_EQ(1, OrderView_ReturnMenu(Ui(), order, Order_FindCheque(order, "sale"))) << Joined();
    Typed();
    EXPECT_EQ(std::vector<std::string>({"ВОЗВРАТ", "ПРОСМОТР ЧЕКА", "ПРОСМОТР ОРИГ.", "ОТМЕНА"}), lines.at(0));
    EXPECT_TRUE(ShownText("ЗНД 4503 БУДЕТ ВОЗВРАЩЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ"));
    mxml_node_t* saved = Reload("123-77-4503.xml");
    EXPECT_EQ("reversed", A(saved, "state"));
    EXPECT_NE(nullptr, Order_FindCheque(saved, "reverse"));
}

// Partial return: a return receipt the controller refuses shows the selection
// again with the pick kept; the second attempt is registered and the order is
// "partrev". The registered receipt is followed up as every other: the
// background upload is marked (its peer is unreachable, so the marker stays)
// and the status line counts the documents waiting for the OFD.
TEST_F(OrderMenus, PartialReturnCountsOnlyARegisteredReceipt) {
    UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                u8R"(<shift><settings usepartreverse="1"/></shift>)"
                u8R"(<client><uploadback url="http://127.0.0.1:1/x"/></client></parvela>)");
    PayTypes_Init(nullptr);
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    const std::string marker = rootDir + "/data/app/MAINAPP/data/upload.tmp";
    unlink(marker.c_str());
    ASSERT_EQ(0, Upload_Start(nullptr));
    struct StopUpload {
        ~StopUpload() { Upload_Stop(nullptr); }
    } stopUpload;
    gxStatusLine* line = new gxStatusLine(40, GX_SL_FILL);
    gxTextObject* wait = new gxTextObject(100, 4, 60, 32, "");
    wait->SetName("wait");
    line->Add(wait);
    Ui()->SetStatusLine(line);
    struct DropLine {
        ~DropLine() { Ui()->SetStatusLine(nullptr); }
    } dropLine;
    Put("123-77-4601.xml", kPaidSale);
    mxml_node_t* order = Open("123-77-4601.xml");
    ASSERT_TRUE(Emu().ControlOk("on 11 error 30"));
    Type({{INSPECT, kKey4},
          {kHome},
          {kUp, kUp, kDown, kEnter},
          {kEnter},
          {kEnter},
          {CAPTURE + 0, kEnter},
          {kEnter},
          {CAPTURE + 1, kEnter}},
         {"order_part_rev_again", "order_part_rev_payment"});
    EXPECT_EQ(1, OrderView_ReturnMenu(Ui(), order, Order_FindCheque(order, "sale")));
    Typed();
    EXPECT_EQ(std::vector<std::string>({"ПРОСМОТР ЧЕКА", "ПРОСМОТР ОРИГ.", "ВОЗВРАТ", "ЧАСТИЧНЫЙ ВОЗВРАТ"}),
              lines.at(0));
    mxml_node_t* saved = Reload("123-77-4601.xml");
    EXPECT_EQ("partrev", A(saved, "state")) << Read("123-77-4601.xml");
    struct stat st;
    EXPECT_EQ(0, stat(marker.c_str(), &st)) << "no upload marker after the partial return";
    std::string waiting = Get("wait_docs");
    ASSERT_NE("", waiting);
    ASSERT_NE("0", waiting);
    EXPECT_EQ(waiting, wait->GetText() ? wait->GetText() : "");
    std::vector<std::string> texts = Texts();
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
                  return t.rfind("ОШИБКА при выполнении команды 11", 0) == 0;
              })) << Joined();
    EXPECT_EQ("4", A(Order_FindCheque(saved, "sale") ? mxmlFindElement(Order_FindCheque(saved, "sale"), saved, "item",
                                                                        nullptr, nullptr, MXML_DESCEND)
                                                      : nullptr,
                     "revquantity"));
}

// Partial return of one marked unit of two sold: the unit the agent picks goes
// back with a code, as a full return's would: its own when the code came with
// the order, the same scanned again (typed here) when the sale scanned it. The
// controller checks that code and takes it into the return with the planned
// status of a piece unit returned (03), the line keeps the subject of settlement
// of a marked good the sale declared (33), and only the picked unit counts as
// returned.
TEST_F(OrderMenus, PartialReturnOfAMarkedUnitSendsItsCode) {
    Settings("usepartreverse=\"1\" nocheckoism=\"1\"");
    KfnIdentity before = Kfn_Identity();
    ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
    KfnIdentity id = Kfn_Identity();
    id.markedGoods = 1;
    Kfn_SetIdentity(id);
    struct Restore {
        KfnIdentity id;
        ~Restore() { Kfn_SetIdentity(id); }
    } restore{before};
    const std::string first = "0104601234567893" "21AAAA1" "\\u001d" "93dGVz";
    const std::string second = "0104601234567893" "21BBBB2" "\\u001d" "93dGVz";
    // A code the keypad can type, for the unit scanned again.
    const std::string digits = "0104601234567893212345";
    auto fields = [](const std::string& packet) {
        std::vector<std::string> out;
        size_t at = packet.find('\x1c');
        while (at != std::string::npos) {
            size_t next = packet.find('\x1c', at + 1);
            if (next == std::string::npos) break;
            out.push_back(packet.substr(at + 1, next - at - 1));
            at = next;
        }
        return out;
    };
    auto hex = [](const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            snprintf(two, sizeof two, "%02X", c);
            out += two;
        }
        return out;
    };
    struct Case {
        const char* what;
        const char* file;
        bool scanned;         // the sale scanned the units (mark 1)
        std::string unit2;    // the second unit's code, as stored
        const char* typed;    // the code typed when the unit is scanned again (no key
                              // twice in a row: a key pressed again steps its letters)
        std::string returned; // the code the return holds, as stored
        std::string sent;     // and as the controller gets it
    } cases[] = {
        {"the codes came with the order", "123-77-4611.xml", false, second, nullptr, second,
         "0104601234567893" "21BBBB2" "\x1d" "93dGVz"},
        {"the sale scanned the units", "123-77-4612.xml", true, digits, digits.c_str(), digits, digits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A line of the order, and as its sale checked it.
        auto milk = [&](const std::string& code, bool sold) {
            return u8R"(<item id="2" name="Молоко" price="80.00" quantity="1" tax="1" unit="шт" calcobject="33" )" +
                   std::string(c.scanned ? u8R"(mark="1" )" : "") + u8R"(markcode=")" + code +
                   (sold ? u8R"(" statuskm="15" planstatuskm="1"/>)" : u8R"("/>)");
        };
        const std::string sale =
            u8R"(<order state="paid" client="Сидоров"><goods>)" + milk(first, false) + milk(c.unit2, false) +
            u8R"(</goods><cheque type="sale" total="160.00" totalgoods="160.00" totalpay="160.00">)"
            u8R"(<goods>)" + milk(first, true) + milk(c.unit2, true) + u8R"(</goods><payments>)"
            u8R"(<item type="0" mode="1" name="НАЛИЧНЫЕ" summa="160.00" amount="160.00"/></payments></cheque></order>)";
        Put(c.file, sale);
        mxml_node_t* order = Open(c.file);
        size_t from = WireSize();
        // ЧАСТИЧНЫЙ ВОЗВРАТ; the second unit, ВЕРНУТЬ ПОЛНОСТЬЮ; confirmed; (the
        // unit's code scanned again;) the contacts; the return's sums.
        std::vector<std::vector<int>> keys = {{kKey4}, {kDown, kHome}, {kUp, kUp, kDown, kEnter}, {kEnter}};
        if (c.typed) {
            std::vector<int> digits;
            for (const char* d = c.typed; *d; d++) digits.push_back(DigitKey(*d));
            digits.push_back(kEnter);
            keys.push_back(digits);
        }
        keys.insert(keys.end(), {{kEnter}, {kEnter}});
        Type(keys);
        EXPECT_EQ(1, OrderView_ReturnMenu(Ui(), order, Order_FindCheque(order, "sale"))) << Joined();
        Typed();

        // The controller checked the returned unit's code and took it into the return.
        std::vector<std::string> checks = Packets(0x26, from), transfers = Packets(0x21, from);
        ASSERT_EQ(1u, checks.size());
        ASSERT_LE(2u, fields(checks[0]).size());
        EXPECT_EQ(hex(c.sent), fields(checks[0])[1]);
        ASSERT_EQ(1u, transfers.size());
        std::vector<std::string> sent = fields(transfers[0]);
        ASSERT_EQ(8u, sent.size());
        EXPECT_EQ(hex(c.sent), sent[1]);
        EXPECT_EQ("03", sent[5]) << "planned status: a piece unit returned";
        // The return's line: department 1, tax 1, the method, subject 33 (0x21).
        std::vector<std::string> items = Packets(0x11, from);
        ASSERT_EQ(1u, items.size());
        std::vector<std::string> line = fields(items[0]);
        ASSERT_LE(6u, line.size());
        ASSERT_EQ(8u, line[5].size()) << line[5];
        EXPECT_EQ("21", line[5].substr(6, 2)) << "subject of settlement: " << line[5];

        // The return cheque holds the code; the second unit alone counts as returned.
        mxml_node_t* saved = Reload(c.file);
        EXPECT_EQ("partrev", A(saved, "state")) << Read(c.file);
        mxml_node_t* ret = Order_FindCheque(saved, "reverse");
        ASSERT_NE(nullptr, ret) << Read(c.file);
        mxml_node_t* returned = mxmlFindElement(ret, ret, "item", nullptr, nullptr, MXML_DESCEND);
        EXPECT_EQ(c.returned, A(returned, "markcode"));
        EXPECT_EQ("33", A(returned, "calcobject"));
        EXPECT_EQ("3", A(returned, "planstatuskm"));
        mxml_node_t* sold = Order_FindCheque(saved, "sale");
        mxml_node_t* unit1 = mxmlFindElement(sold, sold, "item", "markcode", first.c_str(), MXML_DESCEND);
        mxml_node_t* unit2 = mxmlFindElement(sold, sold, "item", "markcode", c.unit2.c_str(), MXML_DESCEND);
        EXPECT_EQ("(absent)", A(unit1, "revquantity"));
        EXPECT_EQ("1", A(unit2, "revquantity"));
    }
}

// The copies after an order receipt: a sale prints the settings' salecopies,
// or the order's own salecopies in their place; a return prints revcopies
// (and opens the order again). Each copy is a page of its own after its
// "ЗАБЕРИТЕ ЧЕК".
TEST_F(OrderMenus, OrderReceiptsPrintTheCopiesTheSettingsOrTheOrderAsk) {
    Settings("salecopies=\"1\" revcopies=\"2\"");
    std::string ownCopies = kNew;
    ownCopies.replace(ownCopies.find("<order "), 7, "<order salecopies=\"3\" ");
    struct Case {
        const char* file;
        std::string xml;
        std::vector<std::vector<int>> keys;
        const char* state;
        long copies;
    } cases[] = {
        {"123-77-4801.xml", kNew, {{kKey1}, {kEnter}, {kKey1}, {kEnter}}, "paid", 1},
        {"123-77-4802.xml", ownCopies, {{kKey1}, {kEnter}, {kKey1}, {kEnter}}, "paid", 3},
        {"123-77-4803.xml", kPaidSale, {{kKey3}, {kEnter}, {kEnter}}, "order", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Put(c.file, c.xml);
        mxml_node_t* d = Order_LoadFile(nullptr, c.file);
        ASSERT_NE(nullptr, d);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        int pages = Pages();
        Type(c.keys);
        EXPECT_EQ(1, OrderView_OpenOrder(Ui(), d, c.file)) << Joined();
        Typed();
        mxmlDelete(d);
        EXPECT_EQ(c.state, A(Reload(c.file), "state")) << Read(c.file);
        // The receipt's page and one page for each copy (the last may still be
        // on its way to the printer).
        for (int i = 0; i < 300 && Pages() - pages < 1 + c.copies; i++) usleep(10000);
        EXPECT_EQ(1 + c.copies, Pages() - pages);
        std::vector<std::string> texts = Texts();
        EXPECT_EQ(c.copies, std::count(texts.begin(), texts.end(), "ЗАБЕРИТЕ ЧЕК")) << Joined();
    }
}

// The whole return asks in the document's own word: a route sheet's order is a
// ЗНД, a free cheque (made at the terminal, "added") a ЧЕК.
TEST_F(OrderMenus, TheReturnQuestionNamesAFreeChequeAsACheque) {
    std::string freeCheque = kPaidSale;
    freeCheque.replace(freeCheque.find("<order "), 7, "<order added=\"1\" ");
    const struct {
        const char* file;
        std::string xml;
        const char* asked;
    } cases[] = {
        {"123-77-4804.xml", kPaidSale, "ЗНД 4804 БУДЕТ ВОЗВРАЩЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ"},
        {"12-20250303-140509.xml", freeCheque, "ЧЕК 140509 БУДЕТ ВОЗВРАЩЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Put(c.file, c.xml);
        mxml_node_t* d = Order_LoadFile(nullptr, c.file);
        ASSERT_NE(nullptr, d);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        Type({{kKey3}, {kEnter}, {kEnter}});
        EXPECT_EQ(1, OrderView_OpenOrder(Ui(), d, c.file)) << Joined();
        Typed();
        mxmlDelete(d);
        EXPECT_TRUE(ShownText(c.asked)) << Joined();
        EXPECT_EQ("order", A(Reload(c.file), "state"));
    }
}

// A free cheque made at 14:05:09 on 3 March 2025 in shift 12 is 12-20250303-140509,
// registered as a userfile, paid; the list shows cheques newest first by time.
TEST_F(OrderMenus, FreeChequesAreNamedRegisteredPaidAndListedNewestFirst) {
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/goodlist.xml",
                                    u8R"(<?xml version="1.0" encoding="utf-8"?><goodlist name="Каталог">)"
                                    u8R"(<item name="Вода" article="305" price="45.50" tax="1"/></goodlist>)"));
    ASSERT_EQ(0, GoodList_Load());
    mxml_node_t* registry = mxmlNewXML("1.0");
    mxmlNewElement(registry, "orderfiles");
    Order_SetRegistry(registry);
    Receipt_SetLastShiftNumber(11);

    // Catalogue line 1, the add-good dialog, ОПЛАТА, contact, cash, the sum.
    Type({{kKey1}, {kEnter}, {CAPTURE + 0, kKey1}, {kEnter}, {kKey1}, {kEnter}}, {"free_cheque_menu"});
    EXPECT_EQ(1, Order_CreateUserCheque(Ui()));
    Typed();
    EXPECT_EQ("paid", A(Reload("12-20250303-140509.xml"), "state"));
    EXPECT_EQ("03.03.2025", A(Reload("12-20250303-140509.xml"), "order_date"));

    // A second one, left unpaid and kept.
    StopClocksAt(15);
    Type({{kKey1}, {kEnter}, {kCancel}});
    EXPECT_EQ(0, Order_CreateUserCheque(Ui()));
    Typed();
    EXPECT_TRUE(ShownText("СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?"));
    EXPECT_EQ("order", A(Reload("12-20250303-150509.xml"), "state"));
    // A third, left unpaid and dropped: no file, no entry.
    StopClocksAt(16);
    answer = [](const Box& b) { return b.text == "СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?" ? 2 : 1; };
    Type({{kKey1}, {kEnter}, {kCancel}});
    EXPECT_EQ(0, Order_CreateUserCheque(Ui()));
    Typed();
    answer = nullptr;
    struct stat st;
    EXPECT_NE(0, stat((rootDir + kWork + "12-20250303-160509.xml").c_str(), &st));
    std::string r = tsupport::ReadFile(rootDir + kWork + "r.xml");
    EXPECT_NE(std::string::npos, r.find("<userfile name=\"12-20250303-140509.xml\"")) << r;
    EXPECT_NE(std::string::npos, r.find("<userfile name=\"12-20250303-150509.xml\"")) << r;
    EXPECT_EQ(std::string::npos, r.find("160509")) << r;

    // The mode lists them newest first by their time part; Escape and OK leave.
    mxmlDelete(Order_GetRegistry());
    Order_SetRegistry(nullptr);
    GoodList_Free();
    lines.clear();
    Type({{CAPTURE + 0, INSPECT, kCancel}}, {"free_cheques_list"});
    Seller_UserStart(Ui());
    Typed();
    EXPECT_EQ(std::vector<std::string>({"150509", "140509"}), lines.at(0));
    EXPECT_TRUE(ShownText("ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЧЕКАМИ?"));
    EXPECT_EQ(nullptr, Order_GetRegistry());
}

// A catalogue good with an age limit keeps it on the free cheque's line, and the
// cheque is paid only after the orders' age check: leaving the check goes back
// to the cheque unpaid, confirming the age goes on to the payment.
TEST_F(OrderMenus, FreeChequeWithAnAgeLimitedGoodAsksTheAgeFirst) {
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/goodlist.xml",
                                    u8R"(<?xml version="1.0" encoding="utf-8"?><goodlist name="Каталог">)"
                                    u8R"(<item name="Пиво светлое 0,5 л" article="1004" price="89.00" tax="1" )"
                                    u8R"(age="18"/></goodlist>)"));
    ASSERT_EQ(0, GoodList_Load());
    mxml_node_t* registry = mxmlNewXML("1.0");
    mxmlNewElement(registry, "orderfiles");
    Order_SetRegistry(registry);
    Receipt_SetLastShiftNumber(11);

    // The beer; ОПЛАТА: the age check, left; ОПЛАТА again: the age confirmed,
    // contact, cash, the sum.
    Type({{kKey1}, {kEnter}, {kKey1}, {CAPTURE + 0, INSPECT, kCancel}, {kKey1}, {INSPECT, kEnter}, {kEnter}, {kKey1},
          {kEnter}},
         {"free_cheque_age_check"});
    EXPECT_EQ(1, Order_CreateUserCheque(Ui()));
    Typed();
    const std::vector<std::string> ageCheck = {"ВОЗРАСТ ПОДТВЕРЖДЕН", "ИЗЪЯТЬ ТОВАР 18+"};
    ASSERT_EQ(2u, lines.size()) << Joined();
    EXPECT_EQ(ageCheck, lines[0]);
    EXPECT_EQ(ageCheck, lines[1]);
    mxml_node_t* saved = Reload("12-20250303-140509.xml");
    EXPECT_EQ("paid", A(saved, "state")) << Read("12-20250303-140509.xml");
    EXPECT_EQ("18", A(Xml_FindPath(saved, "goods/item"), "age")) << Read("12-20250303-140509.xml");
}

// The goods 18+ of a new free cheque withdrawn at ОПЛАТА (the sale then stops at
// the buyer's contacts): the cheque's dialog no longer says "ЕСТЬ ТОВАРЫ 18+!",
// and the cheque the agent then drops leaves neither a file nor an entry, with
// the water left or with nothing but the withdrawn beer. Kept, it stays with both.
TEST_F(OrderMenus, FreeChequeWithItsGoods18PlusWithdrawnAndDroppedLeavesNothing) {
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/goodlist.xml",
                                    u8R"(<?xml version="1.0" encoding="utf-8"?><goodlist name="Каталог">)"
                                    u8R"(<item name="Пиво светлое 0,5 л" article="1004" price="89.00" tax="1" )"
                                    u8R"(age="18"/><item name="Вода" article="305" price="45.50" tax="1"/></goodlist>)"));
    ASSERT_EQ(0, GoodList_Load());
    mxml_node_t* registry = mxmlNewXML("1.0");
    mxmlNewElement(registry, "orderfiles");
    Order_SetRegistry(registry);
    Receipt_SetLastShiftNumber(11);
    const std::string keep = "СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?";
    struct Case {
        const char* what;
        int hour;
        bool water;   // water added to the beer
        int keepIt;   // the answer to "СОХРАНИТЬ ЧЕК?" (1 keep, 2 drop)
    } cases[] = {
        {"water left, dropped", 14, true, 2},
        {"the beer alone, dropped", 15, false, 2},
        {"water left, kept", 16, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopClocksAt(c.hour);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        ageLines.clear();
        int reply = c.keepIt;
        answer = [reply, keep](const Box& b) { return b.text == keep ? reply : 1; };
        // The beer (and the water: ДОБАВИТЬ ПОЗИЦИЮ, the second line); ОПЛАТА:
        // the age check, ИЗЪЯТЬ ТОВАР 18+ (the question and the count are OK);
        // the buyer's contacts left and the cheque's dialog left.
        std::vector<std::vector<int>> keys = {{kKey1}, {kEnter}};
        if (c.water) keys.insert(keys.end(), {{kKey3}, {kKey2}, {kEnter}});
        keys.insert(keys.end(), {{AGE_LINE, kKey1}, {kDown, kEnter}, {kCancel}, {AGE_LINE, kCancel}});
        Type(keys);
        EXPECT_EQ(0, Order_CreateUserCheque(Ui())) << Joined();
        Typed();
        answer = nullptr;
        EXPECT_TRUE(ShownText("ИЗЪЯТО ПОЗИЦИЙ: 1")) << Joined();
        EXPECT_EQ((std::vector<std::string>{"ЕСТЬ ТОВАРЫ 18+!", ""}), ageLines);
        EXPECT_TRUE(ShownText(keep)) << Joined();
        char name[64];
        snprintf(name, sizeof name, "12-20250303-%02d0509.xml", c.hour);
        struct stat st;
        const bool file = stat((rootDir + kWork + name).c_str(), &st) == 0;
        const std::string r = tsupport::ReadFile(rootDir + kWork + "r.xml");
        const bool entry = r.find(std::string("<userfile name=\"") + name + "\"") != std::string::npos;
        EXPECT_EQ(c.keepIt == 1, file) << name;
        EXPECT_EQ(c.keepIt == 1, entry) << r;
        if (c.keepIt == 1) {
            EXPECT_EQ("0", A(Xml_FindPath(Reload(name), "goods/item"), "editquantity")) << Read(name);
        }
    }
}

// A new free cheque whose receipt's close was lost (the copy taken before the
// close is there for the start-up) is neither saved as unpaid nor dropped with
// its entry when the agent leaves it: the question is not asked, the agent reads
// which record holds it, and the start-up finds both.
TEST_F(OrderMenus, FreeChequeWithAReceiptToSettleIsNotDropped) {
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/goodlist.xml",
                                    u8R"(<?xml version="1.0" encoding="utf-8"?><goodlist name="Каталог">)"
                                    u8R"(<item name="Вода" article="305" price="45.50" tax="1"/></goodlist>)"));
    ASSERT_EQ(0, GoodList_Load());
    mxml_node_t* registry = mxmlNewXML("1.0");
    mxmlNewElement(registry, "orderfiles");
    Order_SetRegistry(registry);
    Receipt_SetLastShiftNumber(11);
    StopClocksAt(17);
    const std::string name = "12-20250303-170509";
    Put(name + ".xml", u8R"(<order state="order"><goods><item name="Вода" price="45.50" quantity="1"/></goods></order>)");
    Put(name + ".tmp", u8R"(<order state="order"><goods><item name="Вода" price="45.50" quantity="1"/></goods></order>)");
    answer = [](const Box& b) { return b.text == "СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?" ? 2 : 1; };
    Type({{kKey1}, {kEnter}, {kCancel}});
    EXPECT_EQ(0, Order_CreateUserCheque(Ui()));
    Typed();
    answer = nullptr;
    EXPECT_FALSE(ShownText("СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?")) << Joined();
    EXPECT_NE(std::string::npos, Joined().find("ЧЕК НЕ СОХРАНЕН:\nЧЕК " + name + " ОЖИДАЕТ ПРОВЕРКИ В ФН\n(" + name +
                                               ".tmp)"))
        << Joined();
    struct stat st;
    EXPECT_EQ(0, stat((rootDir + kWork + name + ".xml").c_str(), &st));
    EXPECT_EQ(0, stat((rootDir + kWork + name + ".tmp").c_str(), &st));
    const std::string r = tsupport::ReadFile(rootDir + kWork + "r.xml");
    EXPECT_NE(std::string::npos, r.find("<userfile name=\"" + name + ".xml\"")) << r;
}

TEST_F(OrderMenus, FreeChequesModeWithoutRegistryOrCatalogue) {
    // No catalogue: the mode does not start.
    Seller_UserStart(Ui());
    EXPECT_EQ(std::vector<std::string>({"НЕТ ПЕРЕЧЕНЯ ДОПОЛНИТЕЛЬНОГО ТОВАРА!\ngoodlist.xml\n\nЗАГРУЗИТЕ ТОВАР"}),
              Texts());
    // No registry: one is made with list_id year, month, day and shift; the empty
    // list asks at once, and cancel leaves.
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/goodlist.xml",
                                    u8R"(<?xml version="1.0"?><goodlist><item name="x" price="1.00"/></goodlist>)"));
    answer = [](const Box& b) { return b.text == "СПИСОК ЧЕКОВ ПУСТ\n\nСОЗДАТЬ НОВЫЙ ЧЕК?" ? 2 : 1; };
    Seller_UserStart(Ui());
    EXPECT_TRUE(ShownText("СПИСОК ЧЕКОВ ПУСТ\n\nСОЗДАТЬ НОВЫЙ ЧЕК?"));
    std::string r = tsupport::ReadFile(rootDir + kWork + "r.xml");
    EXPECT_NE(std::string::npos, r.find("<orderfiles list_id=\"2025030")) << r;
    // An r.xml that cannot be read is never replaced; one without 'orderfiles'
    // ends the mode.
    for (const char* bad : {"<?xml version=\"1.0\"?><orderfiles><userfile name=", "<?xml version=\"1.0\"?><list/>"}) {
        ASSERT_TRUE(tsupport::WriteFile(rootDir + kWork + "r.xml", bad));
        Seller_UserStart(Ui());
        EXPECT_EQ(bad, tsupport::ReadFile(rootDir + kWork + "r.xml"));
    }
    EXPECT_TRUE(ShownText("СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЧЕКОВ!\nr.xml"));
    EXPECT_TRUE(ShownText("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЧЕКОВ!"));
}

// The registry box, the list with its filter and the order dialog's labels.
TEST_F(OrderMenus, RegistryInformationAndViewList) {
    Put("123-77-4501.xml", kNew);
    Put("123-77-4503.xml", std::string(kReturnOrder).replace(std::string(kReturnOrder).find("<order "), 7,
                                                              "<order state=\"reversed\" "));
    Put("123-77-4711.xml", kPaidSale);
    Put("r.xml", R"(<orderfiles list_id="77" state="open" open_dt="2025-03-03 09:00:00">)"
                 R"(<file name="123-77-4501.xml"/><file name="123-77-4503.xml"/><file name="123-77-4711.xml"/>)"
                 R"(<file name="missing.xml"/><userfile name="u.xml"/></orderfiles>)");
    // The box; the list of all (three readable orders); FUNC to the working ones
    // (one); the paid sale's dialog.
    Type({{CAPTURE + 0, INSPECT, kHome},
          {INSPECT, kHome},
          {kDown, kDown, kEnter},
          {CAPTURE + 1, INSPECT, kCancel},
          {kCancel}},
         {"orders_view_list", "order_view_dialog"});
    Order_ListInfo(Ui());
    Typed();
    EXPECT_EQ("НОМЕР: 77\nКОЛ-ВО ЗНД: 5\nОТКР:2025-03-03 09:00:00\n\nПОКАЗАТЬ РЕЕСТР?", Texts().at(0));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(3u, lines[0].size());
    EXPECT_EQ(1u, lines[1].size());
    EXPECT_EQ(std::vector<std::string>({"ПРОСМОТР ОРИГ.", "ПРОСМОТР ЧЕКА"}), lines[2]);

    // Labels and header of the dialog, read straight from the form.
    struct Case {
        const char* file;
        const char* label;
        const char* header; // the header as the dialog shows it (see the capture)
    } cases[] = {{"123-77-4711.xml", "ОПЛАЧЕНО:", "4711 Сидоров"},
                 {"123-77-4503.xml", "ВОЗВРАЩЕНО", "4503 Петров"},
                 {"123-77-4501.xml", "К ОПЛАТЕ:", "4501 Иванов"}};
    for (const Case& c : cases) {
        lines.clear();
        totalLabel.clear();
        Type({{INSPECT, TOTAL_LABEL, kCancel}});
        OrderView_OrderDialog(Ui(), c.file);
        Typed();
        EXPECT_EQ(c.label, totalLabel) << c.file;
        EXPECT_EQ(c.file == std::string("123-77-4501.xml") ? 1u : 2u, lines.at(0).size()) << c.file;
    }

    // The information box as the agent sees it (drawn for once, not recorded).
    Ui_SetMessageBoxHook(nullptr);
    Type({{CAPTURE + 0, kCancel}}, {"registry_info_box"});
    Order_ListInfo(Ui());
    Typed();
    Ui_SetMessageBoxHook(HookBox);

    // A working filter over finished orders only: the empty-list form; FUNC back.
    Put("r.xml", R"(<orderfiles list_id="78"><file name="123-77-4711.xml"/></orderfiles>)");
    Type({{kHome}, {CAPTURE + 0, kHome}, {kCancel}}, {"orders_view_empty"});
    Order_ListInfo(Ui());
    Typed();
    mxml_node_t* reg = Order_LoadRegistry(nullptr);
    mxmlDelete(reg);
}

} // namespace
