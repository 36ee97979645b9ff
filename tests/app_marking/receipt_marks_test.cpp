// The marks of a receipt against the controller emulator with the real add-mark
// dialog and a USB scanner on the host layer (its reader thread running, as the
// program has it); the online check of each mark is the program's own, over a
// link to the test OISM server (oism_server.py); the operator is the message box
// hook. A line of three marked units is scanned three times and split, a duplicate
// is refused, a refused mark is scanned again and then withdrawn with its reason,
// and the marks reach the controller (wire log).
#include "fiscal_fixture.h"
#include "oism_peer.h"

#include "barscan.h"
#include "connections.h"
#include "hid_scanner.h"
#include "input_feed.h"
#include "keys.h"
#include "marking.h"
#include "message_box.h"
#include "oism.h"
#include "order_marks.h"
#include "orders.h"
#include "receipt_record.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <mxml.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
std::deque<std::string> g_scans; // codes the scanner delivers, one per dialog cycle
// In g_scans: the operator's "no code" key instead of a code.
const char kNoCodeKey[] = "#nocode";
// The OISM's verdict on each code as the FN gives it once the server has answered
// (the emulator's OISM result, set as the code is scanned), in scan order; a code
// without one is accepted (0x0F).
std::map<std::string, std::deque<int>> g_verdicts;
std::vector<std::string> g_boxes;
int g_repeat = 1; // the answer to "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?" (1 yes, 2 no), used once

const std::string kTail = "\x1d" "93dGVz";
std::string Code(const char* serial) { return std::string("0104601234567893") + "21" + serial + kTail; }
std::string Stored(const char* serial) { return std::string("0104601234567893") + "21" + serial + "\\u001d93dGVz"; }

class ReceiptMarks : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        // The link for the OISM is the wired one, up on loopback.
        UseSettings(SettingsXml(""));
        tsupport::Shell("mkdir -p '" + rootDir + "/sys/class/net/eth1'");
        ASSERT_TRUE(tsupport::WriteFile(rootDir + "/sys/class/net/eth1/carrier", "1\n"));
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(nullptr, src);
        ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/parvela_dlg_add_markcode.xml",
                                        tsupport::ReadFile(std::string(src) + "/res/parvela_dlg_add_markcode.xml")));
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_scans.clear();
            g_verdicts.clear();
        }
        // The register as the start-up reads it (the FN number heads every OISM
        // message); it allows marked goods. The FN names the test OISM server.
        saved = Kfn_Identity();
        ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
        KfnIdentity id = Kfn_Identity();
        id.markedGoods = 1;
        Kfn_SetIdentity(id);
        ASSERT_TRUE(oism.Start("normal"));
        ASSERT_TRUE(Set("ofd.1", std::to_string(oism.Port()) + "|60|5|5|127.0.0.1"));
        Oism_ResetParams();
        // The operator keeps no mark the OISM refused.
        answer = [](const Box& b) {
            return (b.flags & MB_YES_NO) ? MB_RESULT_CANCEL : ((b.flags & MB_DRAW_ONLY) ? 0 : 1);
        };
        ASSERT_TRUE(scanner.Attach());
        ASSERT_EQ(1, BarScan_Detect()); // as the program finds it at start-up
        ASSERT_EQ(0, BarScan_StartThread());
        feeding = true;
        feeder = std::thread([this] { Feed(); });
        g_boxes.clear();
        Ui_SetMessageBoxHook([](const char* title, const char* text, unsigned short flags) {
            if (flags & MB_DRAW_ONLY) return 1; // a wait note (the link, the API check)
            {
                std::lock_guard<std::mutex> g(g_lock);
                g_boxes.push_back(std::string(title) + "|" + text);
            }
            if (!strcmp(text, "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?")) {
                int a = g_repeat;
                g_repeat = 2;
                return a;
            }
            return 1;
        });
        Receipt_Reset();
        Receipt_Current()->kind = 0;
    }
    void TearDown() override {
        feeding = false;
        if (feeder.joinable()) feeder.join();
        BarScan_StopThread();
        scanner.Detach();
        Ui_SetMessageBoxHook(nullptr);
        Kfn_SetIdentity(saved);
        FiscalApp::TearDown();
    }
    // The settings with more attributes of shift/settings.
    static std::string SettingsXml(const std::string& extra) {
        return R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings usebarscan="1")" + extra + "/>" +
               R"(<orderparams><cancelreasons badkm="7"/></orderparams></shift>)"
               R"(<connections><conn name="lan" type="ETH1" dhcp="0" ip="127.0.0.1" mask="255.0.0.0")"
               R"( gw="127.0.0.1" dns="127.0.0.1" timeout="5"/></connections></parvela>)";
    }
    KfnIdentity saved;
    OismServer oism;
    // The operator with the scanner: each queued code is scanned once a dialog
    // reads with no code pending. A dialog left reading with nothing queued for
    // ten seconds is one the test did not expect: Cancel ends it.
    void Feed() {
        tsupport::InputFeed keys("/dev/keypad");
        int idleMs = 0;
        while (feeding) {
            std::string next;
            int verdict = 0x0F;
            bool reading = BarScan_ReaderWaiting() == 1 && BarScan_GetState() == 0;
            if (reading) {
                std::lock_guard<std::mutex> g(g_lock);
                if (!g_scans.empty()) {
                    next = g_scans.front();
                    g_scans.pop_front();
                    std::deque<int>& q = g_verdicts[next];
                    if (!q.empty()) {
                        verdict = q.front();
                        q.pop_front();
                    }
                }
            }
            if (next == kNoCodeKey) {
                // The operator declares the unit has no code; taken once a box answers it.
                size_t seen = Boxes();
                keys.key(tsupport::keys::kBackspace);
                tsupport::WaitUntil([&] { return !feeding || Boxes() != seen; }, 10000);
                idleMs = 0;
                continue;
            }
            if (!next.empty()) {
                // The code's check starts only once it is read: its verdict stands by then.
                EXPECT_TRUE(Set("km_oism_result", std::to_string(verdict))) << next;
                EXPECT_TRUE(scanner.Feed(tsupport::HidReports::Code(next))) << next;
                // The reader takes the code before the next one is looked at.
                for (int i = 0; i < 1000 && feeding && BarScan_GetState() == 0; i++) usleep(5000);
                idleMs = 0;
                continue;
            }
            idleMs = reading ? idleMs + 5 : 0;
            if (idleMs >= 10000) {
                ADD_FAILURE() << "a scan dialog the test did not expect";
                keys.key(tsupport::keys::kCancel);
                idleMs = 0;
            }
            usleep(5000);
        }
    }
    static size_t Boxes() {
        std::lock_guard<std::mutex> g(g_lock);
        return g_boxes.size();
    }
    tsupport::HidScanner scanner;
    std::atomic<bool> feeding{false};
    std::thread feeder;
    // The request packets of a command from wire entry `from` on, split into fields.
    std::vector<std::vector<std::string>> Fields(int code, size_t from) {
        return emu::RequestFields(Emu().Wire(), code, from);
    }
    static std::string Attr(mxml_node_t* n, const char* name) {
        const char* v = n ? mxmlElementGetAttr(n, name) : nullptr;
        return v ? v : "(absent)";
    }
};

const char kOrder[] =
    u8"<?xml version=\"1.0\"?><order order_num=\"12\"><goods>"
    u8"<item id=\"1\" name=\"Молоко\" article=\"M1\" price=\"80.00\" quantity=\"3\" unit=\"шт\" mark=\"1\"/>"
    u8"<item id=\"2\" name=\"Хлеб\" price=\"40.00\" quantity=\"1\" unit=\"шт\"/>"
    u8"</goods></order>";

} // namespace

TEST_F(ReceiptMarks, ThreeUnitsScannedSplitCheckedWithdrawnAndTransferred) {
    ASSERT_NO_FATAL_FAILURE(OpenReceipt());
    mxml_node_t* doc = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(nullptr, doc);
    std::unique_ptr<mxml_node_t, decltype(&mxmlDelete)> owner(doc, mxmlDelete);
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(nullptr, order);
    // The cheque branch as the receipt builds it: a copy of the order's goods.
    mxml_node_t* cheque = mxmlNewElement(order, "cheque");
    mxml_node_t* goods = mxmlNewElement(cheque, "goods");
    for (mxml_node_t* it = mxmlFindElement(order, order, "item", nullptr, nullptr, MXML_DESCEND); it;
         it = mxmlFindElement(it, order, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        if (mxmlGetParent(mxmlGetParent(it)) != order) break;
        mxml_node_t* copy = mxmlNewElement(goods, "item");
        Xml_CopyAttrs(it, copy);
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Unit 1; unit 2: first the code of unit 1 again (refused), then its own;
        // unit 3: refused online, scanned again, refused again.
        g_scans = {Code("AAAA1"), Code("AAAA1"), Code("BBBB2"), Code("CCCC3"), Code("DDDD4")};
        g_verdicts[Code("CCCC3")] = {0x07};
        g_verdicts[Code("DDDD4")] = {0x07};
    }
    g_repeat = 1;
    size_t from = WireSize();
    EXPECT_EQ(1, OrderMark_CheckReceiptMarks(Ui(), Receipt_Current(), cheque, order));

    // The duplicate, the question twice (yes, then no) and the withdrawal.
    std::vector<std::string> expected = {
        "ОШИБКА|СКАНИРОВАННАЯ МАРКА\r\nУЖЕ ИСПОЛЬЗОВАНА В ЧЕКЕ",
        "ВНИМАНИЕ|ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?",
        "ВНИМАНИЕ|ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?",
        "ОШИБКА|ТОВАР ИЗЪЯТ ИЗ ЧЕКА\nВЕРНИТЕ ЕГО НА СКЛАД",
    };
    EXPECT_EQ(expected, g_boxes);

    // Two lines of one unit each remain, each with its own code and status.
    std::vector<mxml_node_t*> lines;
    for (mxml_node_t* it = mxmlFindElement(goods, goods, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
         it = mxmlFindElement(it, goods, "item", nullptr, nullptr, MXML_NO_DESCEND))
        lines.push_back(it);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(Stored("AAAA1"), Attr(lines[0], "markcode"));
    EXPECT_EQ(Stored("BBBB2"), Attr(lines[1], "markcode"));
    EXPECT_EQ(u8"Хлеб", Attr(lines[2], "name"));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ("1", Attr(lines[i], "quantity"));
        EXPECT_EQ("15", Attr(lines[i], "statuskm"));
        EXPECT_EQ("1", Attr(lines[i], "planstatuskm"));
    }
    // The order line lost the withdrawn unit, with the reason of the settings.
    mxml_node_t* orderLine = mxmlFindElement(order, order, "item", "id", "1", MXML_DESCEND);
    EXPECT_EQ("2", Attr(orderLine, "editquantity"));
    EXPECT_EQ("7", Attr(orderLine, "reason"));
    // Each scanned mark was checked by the FN (GS1 kind 5) and online: the FN's
    // request (a piece unit sold: planned status 1, quantity 1, no lot, the
    // terminal carrying it) reached the OISM server and its answer the FN. A sale
    // names the line in the question on a refused mark; the operator kept the
    // accepted marks and rejected the refused ones.
    const char* checked[] = {"AAAA1", "BBBB2", "CCCC3", "DDDD4"};
    auto checks = Fields(0x26, from), requests = Fields(0x24, from), kept = Fields(0x22, from);
    ASSERT_EQ(4u, checks.size());
    ASSERT_EQ(4u, requests.size());
    ASSERT_EQ(4u, kept.size());
    for (int i = 0; i < 4; i++) {
        ASSERT_LE(2u, checks[i].size()) << i;
        EXPECT_EQ("05", checks[i][0]) << i;
        EXPECT_EQ(tsupport::HexOf(Code(checked[i])), checks[i][1]) << i;
        EXPECT_EQ((std::vector<std::string>{"01", "00", "1", "0", "00"}), requests[i]) << i;
        EXPECT_EQ((std::vector<std::string>{i < 2 ? "01" : "00"}), kept[i]) << i;
        EXPECT_TRUE(Exists(oism.File(i + 1, "answer"))) << i;
    }
    EXPECT_FALSE(Exists(oism.File(5, "hdr")));
    EXPECT_EQ(4u, Fields(0x25, from).size());
    const std::string refused =
        "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'Молоко' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?";
    EXPECT_EQ((std::vector<std::string>{refused, refused}), Messages());
    // Every link opened for a check was closed with it.
    EXPECT_EQ(0u, Oism_GetThread());
    EXPECT_EQ(0, Conn_IsConnected());
    // The FN's marking buffer was cleared first.
    EXPECT_EQ(1u, Fields(0x23, from).size());

    // The receipt's registration hands each line's mark to the FN.
    size_t transferFrom = WireSize();
    for (int i = 0; i < 2; i++) EXPECT_EQ(0, OrderMark_TransferKm(Ui(), lines[i]));
    EXPECT_EQ(0, OrderMark_TransferKm(Ui(), lines[2])); // no mark: nothing sent
    auto sent = Fields(0x21, transferFrom);
    ASSERT_EQ(2u, sent.size());
    const char* serials[] = {"AAAA1", "BBBB2"};
    for (int i = 0; i < 2; i++) {
        std::string code = Code(serials[i]);
        // Tag 1305 (word, low byte first), the code, identifier length 23, 0, GS1 kind 5,
        // planned status 1, 0, check status 15.
        EXPECT_EQ((std::vector<std::string>{"1905", tsupport::HexOf(code), "17", "00", "05", "01", "00", "0F"}), sent[i]) << i;
    }
}

// A line of a return keeps its mark and is never withdrawn, even when the OISM
// refuses it; no question is asked (the operator would reject it).
TEST_F(ReceiptMarks, ReturnNeverAsksNorWithdraws) {
    Receipt_Current()->kind = 2;
    mxml_node_t* doc = mxmlLoadString(
        nullptr,
        ("<?xml version=\"1.0\"?><order><goods><item id=\"1\" name=\"x\" price=\"1\" quantity=\"1\" unit=\"" u8"шт" "\" markcode=\"" + Stored("EEEE5") +
         "\"/></goods><cheque><goods><item id=\"1\" name=\"x\" price=\"1\" quantity=\"1\" unit=\"" u8"шт" "\" markcode=\"" +
         Stored("EEEE5") + "\"/></goods></cheque></order>")
            .c_str(),
        MXML_OPAQUE_CALLBACK);
    ASSERT_NE(nullptr, doc);
    std::unique_ptr<mxml_node_t, decltype(&mxmlDelete)> owner(doc, mxmlDelete);
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t* cheque = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND);
    ASSERT_TRUE(Set("km_oism_result", "7")); // refused
    size_t from = WireSize();
    EXPECT_EQ(0, OrderMark_CheckReceiptMarks(Ui(), Receipt_Current(), cheque, order));
    EXPECT_EQ(0, OrderMark_WithdrawBadKm(Ui(), Receipt_Current(), cheque, order));
    mxml_node_t* line = mxmlFindElement(cheque, cheque, "item", nullptr, nullptr, MXML_DESCEND);
    EXPECT_EQ("7", Attr(line, "statuskm"));
    EXPECT_EQ("3", Attr(line, "planstatuskm")); // a piece unit returned
    // Checked once, online, and kept.
    auto checks = Fields(0x26, from);
    ASSERT_EQ(1u, checks.size());
    ASSERT_LE(2u, checks[0].size());
    EXPECT_EQ(tsupport::HexOf(Code("EEEE5")), checks[0][1]);
    EXPECT_TRUE(Exists(oism.File(1, "answer")));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"01"}}), Fields(0x22, from));
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(g_boxes.empty());
}

// A partial return takes back only the units its sale carried: on a line sold
// with code A, code B is refused with the reason and the mark scanned again, so
// is the declaration that the unit has none, and A is taken, checked once as a
// unit returned; a line sold without a code is returned without one, as the
// sale declared it, and no scan is asked for it.
TEST_F(ReceiptMarks, PartialReturnTakesBackOnlyTheUnitSold) {
    UseSettings(SettingsXml(" dlgaddnomark=\"1\""));
    Receipt_Current()->kind = 2;
    Receipt_Current()->partial = 1;
    const std::string lines = std::string(u8"<item id=\"1\" name=\"Молоко\" price=\"80.00\" quantity=\"1\" unit=\"шт\" mark=\"1\"") +
                              " markcode=\"" + Stored("AAAA1") + "\"/>" +
                              u8"<item id=\"2\" name=\"Сыр\" price=\"90.00\" quantity=\"1\" unit=\"шт\" mark=\"1\"/>";
    mxml_node_t* doc = mxmlLoadString(
        nullptr, ("<?xml version=\"1.0\"?><order><goods>" + lines + "</goods><cheque><goods>" + lines + "</goods></cheque></order>").c_str(),
        MXML_OPAQUE_CALLBACK);
    ASSERT_NE(nullptr, doc);
    std::unique_ptr<mxml_node_t, decltype(&mxmlDelete)> owner(doc, mxmlDelete);
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t* cheque = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_scans = {Code("BBBB2"), kNoCodeKey, Code("AAAA1")};
    }
    size_t from = WireSize();
    EXPECT_EQ(0, OrderMark_CheckReceiptMarks(Ui(), Receipt_Current(), cheque, order));
    {
        std::lock_guard<std::mutex> g(g_lock);
        EXPECT_TRUE(g_scans.empty()) << "codes left unscanned";
    }
    mxml_node_t* milk = mxmlFindElement(cheque, cheque, "item", "id", "1", MXML_DESCEND);
    mxml_node_t* cheese = mxmlFindElement(cheque, cheque, "item", "id", "2", MXML_DESCEND);
    EXPECT_EQ(Stored("AAAA1"), Attr(milk, "markcode"));
    EXPECT_EQ("3", Attr(milk, "planstatuskm"));
    EXPECT_EQ("(absent)", Attr(cheese, "markcode"));
    EXPECT_EQ("(absent)", Attr(cheese, "markcodex"));
    auto checks = Fields(0x26, from);
    ASSERT_EQ(1u, checks.size());
    ASSERT_LE(2u, checks[0].size());
    EXPECT_EQ(tsupport::HexOf(Code("AAAA1")), checks[0][1]);
    EXPECT_EQ((std::vector<std::string>{"ОШИБКА|СКАНИРОВАННАЯ МАРКА\r\nНЕ СООТВЕТСТВУЕТ\r\nПРОДАННОЙ",
                                        "ОШИБКА|ТОВАР ПРОДАН С МАРКОЙ:\r\nОТСКАНИРУЙТЕ ЕЕ"}),
              g_boxes);
}
