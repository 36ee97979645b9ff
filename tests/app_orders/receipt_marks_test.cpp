// The marks of a receipt against the controller emulator with the real add-mark
// dialog and a USB scanner on the host layer (its reader thread running, as the
// program has it); the online check through the FN with its link is the test's
// (--wrap in CMakeLists.txt); the operator is the message box hook. A line of three marked units is scanned three times and
// split, a duplicate is refused, a refused mark is scanned again and then
// withdrawn with its reason, and the marks reach the controller (wire log).
#include "fiscal_fixture.h"

#include "barscan.h"
#include "hid_scanner.h"
#include "input_feed.h"
#include "keys.h"
#include "marking.h"
#include "message_box.h"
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
std::map<std::string, std::deque<int>> g_status; // online-check results by code
struct OismCall {
    std::string code;
    int planned, unit;
    std::string quantity, lot;
    bool named;
    int kind, online;
};
std::vector<OismCall> g_oism;
std::vector<std::string> g_boxes;
int g_repeat = 1; // the answer to "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?" (1 yes, 2 no), used once
} // namespace

// The OISM link around each check: counted, no network.
int g_opened = 0;
extern "C" void __wrap__Z9Oism_OpenP4gxUI(gxUI*) { g_opened++; }
extern "C" void __wrap__Z10Oism_Closev() { g_opened--; }
extern "C" int __wrap__Z18Oism_CheckMarkCodeP4gxUIPKchhS2_S2_S2_hi(gxUI*, const char* code, unsigned char planned,
                                                                  unsigned char unit, const char* quantity,
                                                                  const char* lot, const char* name,
                                                                  unsigned char kind, int online) {
    std::lock_guard<std::mutex> g(g_lock);
    g_oism.push_back({code, planned, unit, quantity, lot, name != nullptr, kind, online});
    std::deque<int>& q = g_status[code];
    if (q.empty()) return 15;
    int s = q.front();
    q.pop_front();
    return s;
}

namespace {

const std::string kTail = "\x1d" "93dGVz";
std::string Code(const char* serial) { return std::string("0104601234567893") + "21" + serial + kTail; }
std::string Stored(const char* serial) { return std::string("0104601234567893") + "21" + serial + "\\u001d93dGVz"; }

class ReceiptMarks : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        UseSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings usebarscan=\"1\"/>"
                    "<orderparams><cancelreasons badkm=\"7\"/></orderparams></shift></parvela>");
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(nullptr, src);
        ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/parvela_dlg_add_markcode.xml",
                                        tsupport::ReadFile(std::string(src) + "/res/parvela_dlg_add_markcode.xml")));
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_scans.clear();
            g_status.clear();
            g_oism.clear();
        }
        ASSERT_TRUE(scanner.Attach());
        ASSERT_EQ(1, BarScan_Detect()); // as the program finds it at start-up
        ASSERT_EQ(0, BarScan_StartThread());
        feeding = true;
        feeder = std::thread([this] { Feed(); });
        g_boxes.clear();
        Ui_SetMessageBoxHook([](const char* title, const char* text, unsigned short flags) {
            g_boxes.push_back(std::string(title) + "|" + text);
            if (!strcmp(text, "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?")) {
                int a = g_repeat;
                g_repeat = 2;
                return a;
            }
            return (flags & 0x04) ? 1 : 1;
        });
        Receipt_Reset();
        Receipt_Current()->kind = 0;
        // The register allows marked goods.
        saved = Kfn_Identity();
        KfnIdentity id = saved;
        id.markedGoods = 1;
        Kfn_SetIdentity(id);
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
    KfnIdentity saved;
    // The operator with the scanner: each queued code is scanned once a dialog
    // reads with no code pending. A dialog left reading with nothing queued for
    // ten seconds is one the test did not expect: Cancel ends it.
    void Feed() {
        tsupport::InputFeed keys("/dev/keypad");
        int idleMs = 0;
        while (feeding) {
            std::string next;
            bool reading = BarScan_ReaderWaiting() == 1 && BarScan_GetState() == 0;
            if (reading) {
                std::lock_guard<std::mutex> g(g_lock);
                if (!g_scans.empty()) {
                    next = g_scans.front();
                    g_scans.pop_front();
                }
            }
            if (!next.empty()) {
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
    tsupport::HidScanner scanner;
    std::atomic<bool> feeding{false};
    std::thread feeder;
    // The request packets of a command from wire entry `from` on, split into fields.
    std::vector<std::vector<std::string>> Fields(int code, size_t from) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& p : Packets(code, from)) {
            std::vector<std::string> fields;
            size_t at = p.find('\x1c');
            while (at != std::string::npos) {
                size_t next = p.find('\x1c', at + 1);
                if (next == std::string::npos) break;
                fields.push_back(p.substr(at + 1, next - at - 1));
                at = next;
            }
            out.push_back(fields);
        }
        return out;
    }
    static std::string Hex(const std::string& bytes) {
        std::string s;
        char two[3];
        for (unsigned char c : bytes) {
            snprintf(two, sizeof two, "%02X", c);
            s += two;
        }
        return s;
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
        g_status[Code("CCCC3")] = {-4};
        g_status[Code("DDDD4")] = {-4};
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
    std::vector<std::string> shown;
    for (const std::string& b : g_boxes)
        if (b.compare(0, 9, "Проверка ") != 0) shown.push_back(b); // the API check's wait note
    EXPECT_EQ(expected, shown);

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
    // Online checks: sales name the line, piece goods sold have status 1.
    {
        std::lock_guard<std::mutex> g(g_lock);
        ASSERT_EQ(4u, g_oism.size());
        EXPECT_EQ(std::string("0104601234567893" "21AAAA1") + kTail, g_oism[0].code);
        EXPECT_EQ(1, g_oism[0].planned);
        EXPECT_EQ("1", g_oism[0].quantity);
        EXPECT_EQ("0", g_oism[0].lot);
        EXPECT_TRUE(g_oism[0].named);
        EXPECT_EQ(5, g_oism[0].kind);
        EXPECT_EQ(1, g_oism[0].online);
    }
    EXPECT_EQ(0, g_opened); // every open was closed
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
        EXPECT_EQ((std::vector<std::string>{"1905", Hex(code), "17", "00", "05", "01", "00", "0F"}), sent[i]) << i;
    }
}

// A line of a return keeps its marks and is never withdrawn; no question is asked.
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
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_status[Code("EEEE5")] = {-1};
    }
    EXPECT_EQ(0, OrderMark_CheckReceiptMarks(Ui(), Receipt_Current(), cheque, order));
    EXPECT_EQ(0, OrderMark_WithdrawBadKm(Ui(), Receipt_Current(), cheque, order));
    mxml_node_t* line = mxmlFindElement(cheque, cheque, "item", nullptr, nullptr, MXML_DESCEND);
    EXPECT_EQ("-1", Attr(line, "statuskm"));
    EXPECT_EQ("3", Attr(line, "planstatuskm")); // a piece unit returned
    {
        std::lock_guard<std::mutex> g(g_lock);
        ASSERT_EQ(1u, g_oism.size());
        EXPECT_FALSE(g_oism[0].named);
    }
    EXPECT_TRUE(g_boxes.empty());
}
