// The receipt road against the emulator: a sale from an order in the order store
// registers every item, closes with cash and saves the order "paid" with the
// fiscal data of the emulator's store; a return does the same; a receipt the
// controller refuses leaves no document open. Also the tax-system choice, the
// opening tag list and the rounding item.
#include "fiscal_fixture.h"
#include "receipt_make.h"
#include "open_order.h"
#include "background_exchanges.h"
#include "receipt_record.h"
#include "kfn_internal.h"
#include "page_image.h"
#include "controller_params.h"
#include "print_buffer.h"

#include "typist.h"
#include "message_box.h"
#include "order_file.h"
#include "order_receipt.h"
#include "order_registry.h"
#include "text_helpers.h"

#include <mxml.h>


#include <regex>
#include <thread>

namespace {

// The background exchanges' pause and resume as the road asks them.
int ofdStops = 0, ofdStarts = 0;
struct Counted final : BackgroundExchanges {
    void Pause(gxUI*) override { ofdStops++; }
    void Resume(gxUI*) override { ofdStarts++; }
} counted;

std::vector<std::string> shown;
int Answer(const char*, const char* text, unsigned short) {
    shown.push_back(text ? text : "");
    return 1;
}

class ReceiptRoad : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        UseSettings(Settings("<settings/>"));
        ASSERT_EQ(Order_InitWorkDir(nullptr), 0);
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        for (const char* name : {"parvela_dlg_client_phone.xml", "parvela_dlg_make_sale.xml",
                                 "parvela_dlg_get_payment.xml", "parvela_dlg_reverse.xml"})
            ASSERT_TRUE(tsupport::WriteFile(rootDir + APP_RES_DIR + name,
                                            tsupport::ReadFile(std::string(src) + "/res/" + name)));
        // Without payment types in the settings: cash, card and the cancel entry.
        PayTypes_Init(nullptr);
        shown.clear();
        Ui_SetMessageBoxHook(Answer);
        QMCommand open;
        ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
        ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    static std::string Settings(const std::string& shiftSettings) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><common><workdir>orders</workdir></common>"
               "<shift>" +
               shiftSettings + "</shift></parvela>";
    }
    // Runs the road with the operator's keys, each group to the next screen that asks:
    // by default the contact dialog confirmed unchanged, cash chosen and the
    // whole sum paid.
    int Run(std::function<int()> road, std::vector<std::vector<int>> groups = {{28}, {2}, {28}}) {
        tsupport::Typist typist;
        typist.Run(tsupport::Steps(groups));
        int r = road();
        EXPECT_EQ("", typist.Stop());
        return r;
    }
    std::string Trace(size_t from) {
        std::string t;
        for (const std::string& m : shown) t += "[" + m + "] ";
        for (const Box& b : Boxes()) t += "{" + b.text + "} ";
        for (int c : Sent(from)) t += std::to_string(c) + " ";
        return t;
    }
    // The print streams the controller sent from wire entry `from` on (CP866).
    std::string Streams(size_t from) {
        std::string all;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (!w[k].fromTerminal && w[k].kind == "stream") all.append(w[k].bytes.begin(), w[k].bytes.end());
        return all;
    }
    // The stream's line holding `part` (CP866), with its mode bytes and line end.
    static std::string LineWith(const std::string& stream, const std::string& part) {
        size_t at = stream.find(part);
        if (at == std::string::npos) return "";
        size_t begin = stream.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = stream.find('\n', at);
        return stream.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
    }
    std::string OrderFile(const std::string& name) {
        return tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/orders/" + name + ".xml");
    }
    // Field k (0-based) of the emulator's stored document with number n.
    std::string Doc(unsigned n, int k) {
        for (int i = 0; i < 64; i++) {
            std::string d = Get("doc." + std::to_string(i));
            if (d.empty()) break;
            std::vector<std::string> f;
            size_t at = 0;
            for (;;) {
                size_t bar = d.find('|', at);
                f.push_back(d.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
                if (bar == std::string::npos) break;
                at = bar + 1;
            }
            if (f.size() > 5 && (unsigned)atoi(f[0].c_str()) == n) return f[k];
        }
        return "";
    }
};

const char kOrder[] =
    u8"<order name=\"o1\" state=\"order\"><goods><item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
    u8"<item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\"/></goods>"
    u8"<services><item name=\"Доставка\" price=\"30\" quantity=\"1\" tax=\"1\"/></services></order>";

// The order side as the road calls it: each write, in order, passed on to the
// orders' own side.
std::vector<ReceiptOrderWrite> writes;
bool PassLinesToCancel(gxUI* ui, mxml_node_t* source) { return Order_ReceiptSide()->HoldsLinesToCancel(ui, source); }
int PassWrite(gxUI* ui, const ReceiptRequest& q, ReceiptOrderWrite what) {
    writes.push_back(what);
    return Order_ReceiptSide()->Write(ui, q, what);
}
const ReceiptOrderSide kCountingSide = {PassLinesToCancel, PassWrite, Order_MayOpenShift, Order_NoteShiftOpened};

// The request, not what an earlier receipt or the order screens left in the
// record, names the receipt and its order: a sale after a partial return is a
// sale of the request's order, written before the close as its copy, after it
// as paid, and its copy removed; the record begins empty (an earlier buyer's
// INN would skip the marks' check, its contacts would go into the new receipt).
TEST_F(ReceiptRoad, TheRequestNotTheRecordNamesTheReceiptAndItsOrder) {
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    r->kind = 2;
    r->partial = 1;
    Str_Copy(r->orderFile, "stale", sizeof r->orderFile);
    r->eventLogMark = 0x12;
    r->ageMark = 18;
    r->buyerInnFlag = 1;
    Str_Copy(r->email, "old@buyer.ru", sizeof r->email);
    writes.clear();
    ReceiptRequest q;
    q.order = order;
    q.source = order;
    q.orderName = "o2";
    q.kind = RECEIPT_SALE;
    q.side = &kCountingSide;
    size_t from = WireSize();
    ASSERT_EQ(Run([&] { return Receipt_Run(Ui(), q).Registered() ? 0 : -1; }), 0) << Trace(from);
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->partial, 0);
    EXPECT_STREQ(r->orderFile, "o2");
    EXPECT_EQ(r->eventLogMark, 0u);
    EXPECT_EQ(r->ageMark, 0);
    EXPECT_EQ(r->buyerInnFlag, 0);
    EXPECT_STREQ(r->email, "");
    EXPECT_EQ(writes, std::vector<ReceiptOrderWrite>(
                          {RECEIPT_WRITE_COPY, RECEIPT_WRITE_REGISTERED, RECEIPT_WRITE_COPY_DONE}));
    EXPECT_NE(OrderFile("o2").find("state=\"paid\""), std::string::npos) << OrderFile("o2");
    EXPECT_EQ(OrderFile("stale"), "");
    mxmlDelete(order);
}

mxml_node_t* Item(mxml_node_t* cheque, const char* group, int n);

// The number a receipt keeps (record, saved cheque) is the one the controller
// prints on it, receipt after receipt of a shift, across a byte's carry.
TEST_F(ReceiptRoad, EveryReceiptKeepsTheNumberTheControllerPrinted) {
    ASSERT_TRUE(Set("receipt_counter", "253"));
    for (unsigned printed = 254; printed <= 257; printed++) {
        SCOPED_TRACE(printed);
        mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
        ASSERT_NE(order, nullptr);
        Receipt_Reset();
        std::string name = "n" + std::to_string(printed);
        ReceiptRequest q;
        q.order = order;
        q.source = order;
        q.orderName = name.c_str();
        q.kind = RECEIPT_SALE;
        q.side = Order_ReceiptSide();
        size_t from = WireSize();
        ASSERT_EQ(Run([&] { return Receipt_Run(Ui(), q).Registered() ? 0 : -1; }), 0) << Trace(from);
        mxmlDelete(order);

        // What the controller printed and counted.
        std::string paper = kfntest::Cp866ToUtf8(Streams(from));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(paper, m, std::regex(u8"ЧЕК +([0-9]+)"))) << paper;
        EXPECT_EQ(m[1].str(), std::to_string(printed)) << paper;
        EXPECT_EQ(Get("receipt_counter"), std::to_string(printed));

        EXPECT_EQ(Receipt_Current()->num, printed);
        mxml_node_t* saved = mxmlLoadString(nullptr, OrderFile(name).c_str(), MXML_OPAQUE_CALLBACK);
        ASSERT_NE(saved, nullptr) << OrderFile(name);
        mxml_node_t* cheque = mxmlFindElement(saved, saved, "cheque", nullptr, nullptr, MXML_DESCEND);
        ASSERT_NE(cheque, nullptr);
        EXPECT_STREQ(mxmlElementGetAttr(cheque, "num"), std::to_string(printed).c_str());
        mxmlDelete(saved);
    }
}

// The planned status of each marked unit, as the controller received it in the
// check request and in the transfer of the code: a sale declares piece units
// sold (1) and measured ones (2), a full return of that sale declares piece
// units returned (3) and measured ones (2), whatever the sold cheque kept; a
// status the back office sent stands for both.
TEST_F(ReceiptRoad, MarkedUnitsDeclareTheirOwnPlannedStatusOnSaleAndReturn) {
    UseSettings(Settings("<settings nocheckoism=\"1\"/>"));
    PayTypes_Init(nullptr);
    const std::string code = "0104601234567893";
    const char kMarked[] =
        u8"<order name=\"m1\" state=\"order\"><goods>"
        u8"<item id=\"1\" name=\"Молоко\" price=\"80.00\" quantity=\"1\" tax=\"1\" unit=\"шт.\" markcode=\"%s21PIECE1\\u001d93dGVz\"/>"
        u8"<item id=\"2\" name=\"Сыр\" price=\"600.00\" quantity=\"0.5\" tax=\"1\" unit=\"кг\" markcode=\"%s21WEIGH2\\u001d93dGVz\"/>"
        u8"<item id=\"3\" name=\"Пиво\" price=\"90.00\" quantity=\"1\" tax=\"1\" unit=\"шт.\" planstatuskm=\"2\" markcode=\"%s21SENT03\\u001d93dGVz\"/>"
        u8"</goods></order>";
    char text[1024];
    snprintf(text, sizeof text, kMarked, code.c_str(), code.c_str(), code.c_str());
    mxml_node_t* order = mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("m1", 0);
    size_t from = WireSize();
    ASSERT_EQ(Run([&] { return Receipt_Run(Ui(), Order_ReceiptRequest(order, order, RECEIPT_SALE)).Registered() ? 0 : -1; }), 0)
        << Trace(from);
    mxmlDelete(order);
    // Each unit checked (n) and then put into the receipt (t), in line order.
    EXPECT_EQ(Get("km_planned"), "n01,n02,n02,t01,t02,t02");

    // The full return of the sold cheque, as saved.
    mxml_node_t* saved = mxmlLoadString(nullptr, OrderFile("m1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(saved, nullptr) << OrderFile("m1");
    mxml_node_t* e = mxmlFindElement(saved, saved, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(e, nullptr);
    mxml_node_t* sold = mxmlFindElement(e, e, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(sold, nullptr);
    ASSERT_STREQ(mxmlElementGetAttr(Item(sold, "goods", 0), "planstatuskm"), "1");
    Order_Opened().Open("m1", 0);
    from = WireSize();
    ASSERT_EQ(Run([&] { return Receipt_Run(Ui(), Order_ReceiptRequest(e, sold, RECEIPT_RETURN)).Registered() ? 0 : -1; },
                  {{28}, {28}}),
              0)
        << Trace(from);
    EXPECT_EQ(Get("km_planned"), "n03,n02,n02,t03,t02,t02");
    mxmlDelete(saved);

    // The return's cheque as saved says what was declared.
    saved = mxmlLoadString(nullptr, OrderFile("m1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(saved, nullptr);
    mxml_node_t* last = nullptr;
    for (mxml_node_t* c = mxmlFindElement(saved, saved, "cheque", nullptr, nullptr, MXML_DESCEND); c;
         c = mxmlFindElement(c, saved, "cheque", nullptr, nullptr, MXML_DESCEND))
        last = c;
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(last, "type"), "reverse");
    const char* expected[] = {"3", "2", "2"};
    for (int i = 0; i < 3; i++) {
        const char* v = mxmlElementGetAttr(Item(last, "goods", i), "planstatuskm");
        EXPECT_STREQ(v ? v : "", expected[i]) << i;
    }
    mxmlDelete(saved);
}

TEST_F(ReceiptRoad, SaleAndReturnAreRegisteredClosedAndSaved) {
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("o1", 0);
    size_t from = WireSize();
    ASSERT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }), 0) << Trace(from);
    // The branch is gone from memory and kept in the file.
    EXPECT_EQ(mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST), nullptr);

    std::vector<int> sent = Sent(from);
    auto count = [&](int code) { return std::count(sent.begin(), sent.end(), code); };
    // The contact dialog confirmed empty gives the receipt no buyer contact.
    for (const emu::WireEntry& w : Emu().Wire())
        if (w.fromTerminal && w.kind == "packet" && w.bytes.size() > 8 && w.bytes[6] == '1' && w.bytes[7] == '0') {
            EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.end()).find("<1008>"), std::string::npos);
        }
    EXPECT_EQ(count(0x10), 1);
    EXPECT_EQ(count(0x11), 3);
    EXPECT_EQ(count(0x13), 1);
    EXPECT_EQ(count(0x14), 1);
    EXPECT_EQ(count(0x17), 0);
    EXPECT_EQ(Get("doc_open"), "0");

    const ReceiptState* r = Receipt_Current();
    EXPECT_STREQ(r->total, "280.00");
    ASSERT_NE(r->fd, 0u);
    EXPECT_EQ(std::to_string(r->fd), Get("doc_number"));
    EXPECT_EQ(std::to_string(r->fp), Doc(r->fd, 5));
    EXPECT_EQ(std::string(r->fdt), Doc(r->fd, 3));

    mxml_node_t* saved = mxmlLoadString(nullptr, OrderFile("o1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(saved, nullptr) << OrderFile("o1");
    mxml_node_t* e = mxmlFindElement(saved, saved, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(e, "state"), "paid");
    mxml_node_t* cheque = mxmlFindElement(e, e, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(cheque, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "type"), "sale");
    EXPECT_EQ(std::string(mxmlElementGetAttr(cheque, "fd")), std::to_string(r->fd));
    EXPECT_EQ(std::string(mxmlElementGetAttr(cheque, "fp")), Doc(r->fd, 5));
    EXPECT_EQ(std::string(mxmlElementGetAttr(cheque, "fdt")), Doc(r->fd, 3));
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "totalpay"), "280.00");
    unsigned saleFd = r->fd;

    // The printed receipt: its QR code reads back to the fiscal data of the document.
    ASSERT_GT(Pages(), 0);
    std::string page = PrinterPage(Pages());
    std::string png = rootDir + "/receipt.png";
    ASSERT_EQ(system(("/usr/bin/convert " + page + " -bordercolor white -border 20 " + png).c_str()), 0);
    FILE* z = popen(("/usr/bin/zbarimg --quiet --raw " + png + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(z, nullptr);
    char qr[512] = "";
    size_t n = fread(qr, 1, sizeof qr - 1, z);
    qr[n] = 0;
    pclose(z);
    std::string text(qr);
    EXPECT_NE(text.find("&s=280.00&"), std::string::npos) << text;
    EXPECT_NE(text.find("&i=" + std::to_string(r->fd) + "&fp=" + Doc(r->fd, 5) + "&"), std::string::npos) << text;
    EXPECT_EQ(text.compare(0, 2, "t="), 0) << text;

    // The items: in the controller's print stream (CP866) and on the page, line for
    // line as the printer draws them alone.
    std::string stream = Streams(from);
    std::string utf8 = kfntest::Cp866ToUtf8(stream);
    for (const char* item : {u8"Чай", u8"Кофе", u8"Доставка", u8"=200.00", u8"=50.00", u8"=30.00"})
        EXPECT_NE(utf8.find(item), std::string::npos) << item;
    Page receipt = ReadPbm(page);
    ASSERT_GT(receipt.height, 0);
    for (const char* item : {"\x97\xa0\xa9", "\x8a\xae\xe4\xa5", "=200.00", "=30.00"}) { // Чай, Кофе (CP866)
        std::string line = LineWith(stream, item);
        ASSERT_FALSE(line.empty()) << item;
        ASSERT_EQ(Kfn_PrintRaw(line.data(), (unsigned)line.size(), 0, nullptr), 0);
        EXPECT_TRUE(Shows(receipt, ReadPbm(PrinterPage(Pages())))) << kfntest::Cp866ToUtf8(line);
    }
    std::string other = "\x1b" "a0" "\x91\xa0\xe5\xa0\xe0\n"; // "Сахар", never sold
    ASSERT_EQ(Kfn_PrintRaw(other.data(), (unsigned)other.size(), 0, nullptr), 0);
    EXPECT_FALSE(Shows(receipt, ReadPbm(PrinterPage(Pages()))));

    // Full return from the sold cheque.
    Order_Opened().Open("o1", 0);
    ASSERT_EQ(Run([&] { return Receipt_Make(Ui(), e, cheque, RECEIPT_RETURN); }, {{28}, {28}}), 0);
    EXPECT_EQ(Receipt_Current()->fd, saleFd + 1);
    EXPECT_EQ(Get("doc_open"), "0");
    mxml_node_t* back = mxmlLoadString(nullptr, OrderFile("o1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(back, nullptr);
    mxml_node_t* be = mxmlFindElement(back, back, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(be, nullptr);
    mxml_node_t* last = nullptr;
    for (mxml_node_t* c = mxmlFindElement(be, be, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST); c;
         c = mxmlFindElement(c, be, "cheque", nullptr, nullptr, MXML_NO_DESCEND))
        last = c;
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(last, "type"), "reverse");
    EXPECT_EQ(std::string(mxmlElementGetAttr(last, "fd")), std::to_string(saleFd + 1));
    EXPECT_EQ(std::string(mxmlElementGetAttr(last, "fp")), Doc(saleFd + 1, 5));
    mxmlDelete(back);
    mxmlDelete(saved);
    mxmlDelete(order);
}

mxml_node_t* Item(mxml_node_t* cheque, const char* group, int n) {
    mxml_node_t* g = mxmlFindElement(cheque, cheque, group, nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* it = g ? mxmlFindElement(g, g, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
    while (it && n-- > 0) it = mxmlFindElement(it, g, "item", nullptr, nullptr, MXML_NO_DESCEND);
    return it;
}

const char* Rev(mxml_node_t* item) {
    const char* v = item ? mxmlElementGetAttr(item, "revquantity") : nullptr;
    return v ? v : "";
}

// A partial return from a draft of two lines: the question names the count and
// sum, the controller registers a return of those lines paid back as the sale was
// paid, the order is saved partly returned with the returned quantities on the
// sold lines. Declined, nothing happens; failed, the quantities stay as they were.
TEST_F(ReceiptRoad, PartialReturnThroughTheDraft) {
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("o1", 0);
    ASSERT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }), 0);
    mxmlDelete(order);
    mxml_node_t* doc = mxmlLoadString(nullptr, OrderFile("o1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(doc, nullptr);
    mxml_node_t* e = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t* sold = mxmlFindElement(e, e, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(sold, nullptr);

    auto draft = [] {
        return mxmlLoadString(nullptr,
                              u8"<return><goods><item name=\"Чай\" price=\"100.00\" quantity=\"1\" tax=\"1\"/></goods>"
                              u8"<services><item name=\"Доставка\" price=\"30\" quantity=\"1\" tax=\"1\"/></services>"
                              u8"</return>",
                              MXML_OPAQUE_CALLBACK);
    };
    auto returnOf = [&](mxml_node_t* d, std::vector<std::vector<int>> keys) {
        Order_Opened().Open("o1", 0);
        return Run([&] { return Receipt_MakeReturn(Ui(), e, sold, d); }, keys);
    };

    // Declined: nothing sent, nothing changed.
    Ui_SetMessageBoxHook([](const char*, const char* text, unsigned short) {
        shown.push_back(text ? text : "");
        return 2;
    });
    mxml_node_t* d = draft();
    size_t from = WireSize();
    EXPECT_EQ(returnOf(d, {}), -1);
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_STREQ(Rev(Item(sold, "goods", 0)), "");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "БУДЕТ ПРОВЕДЕН ВОЗВРАТ 2 ПОЗИЦИЙ\n\nНА СУММУ: 130.00\n\nПРОДОЛЖИТЬ?");
    mxmlDelete(d);
    Ui_SetMessageBoxHook(Answer);

    // Refused by the controller: the return receipt fails, the sold lines keep
    // their quantities.
    ASSERT_TRUE(Set("receipt_total_max", "100.00"));
    d = draft();
    from = WireSize();
    EXPECT_EQ(returnOf(d, {{28}}), 0) << Trace(from);
    EXPECT_EQ(Get("doc_open"), "0");
    EXPECT_STREQ(Rev(Item(sold, "goods", 0)), "");
    EXPECT_STREQ(Rev(Item(sold, "services", 0)), "");
    mxmlDelete(d);
    ASSERT_TRUE(Set("receipt_total_max", "0"));

    d = draft();
    from = WireSize();
    ASSERT_EQ(returnOf(d, {{28}, {28}}), 1) << Trace(from);
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x11), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x14), 1);
    const ReceiptState* r = Receipt_Current();
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->partial, 1);
    EXPECT_EQ(Doc(r->fd, 2), "2");     // a sale return
    EXPECT_EQ(Doc(r->fd, 4), "13000"); // of 130.00
    EXPECT_STREQ(Rev(Item(sold, "goods", 0)), "1");
    EXPECT_STREQ(Rev(Item(sold, "goods", 1)), "");
    EXPECT_STREQ(Rev(Item(sold, "services", 0)), "1");
    mxmlDelete(d);

    mxml_node_t* back = mxmlLoadString(nullptr, OrderFile("o1").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(back, nullptr);
    mxml_node_t* be = mxmlFindElement(back, back, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(be, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(be, "state"), "partrev");
    mxml_node_t* first = mxmlFindElement(be, be, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* last = nullptr;
    for (mxml_node_t* c = first; c; c = mxmlFindElement(c, be, "cheque", nullptr, nullptr, MXML_NO_DESCEND)) last = c;
    ASSERT_NE(last, first);
    EXPECT_STREQ(mxmlElementGetAttr(last, "type"), "reverse");
    EXPECT_STREQ(mxmlElementGetAttr(last, "totalpay"), "130.00");
    EXPECT_EQ(std::string(mxmlElementGetAttr(last, "fd")), std::to_string(r->fd));
    EXPECT_STREQ(Rev(Item(first, "goods", 0)), "1");
    mxmlDelete(back);

    // A second return of the same tea adds up.
    d = draft();
    ASSERT_EQ(returnOf(d, {{28}, {28}}), 1);
    EXPECT_STREQ(Rev(Item(sold, "goods", 0)), "2");
    mxmlDelete(d);
    mxmlDelete(doc);
}

TEST_F(ReceiptRoad, RefusedReceiptLeavesNoDocumentOpen) {
    ASSERT_TRUE(Set("receipt_total_max", "150.00"));
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("o1", 0);
    size_t from = WireSize();
    EXPECT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }, {{28}}), -1);
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x10), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x17), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x14), 0);
    EXPECT_EQ(Get("doc_open"), "0");
    EXPECT_EQ(mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST), nullptr);
    EXPECT_TRUE(OrderFile("o1").empty());
    mxmlDelete(order);
}

// The contacts a try of the open order's receipt took are where its next try
// starts: a receipt refused once does not ask the buyer again for them.
TEST_F(ReceiptRoad, TheOpenOrdersNextTryStartsFromTheContactsTaken) {
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    mxmlElementSetAttr(order, "phone", "+79001234567");
    Order_Opened().Open("o1", 0);
    ASSERT_TRUE(Set("receipt_total_max", "150.00"));
    EXPECT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }, {{28}}), -1);
    EXPECT_STREQ(Order_Opened().buyer.phone, "+79001234567");

    mxmlElementDeleteAttr(order, "phone");
    ASSERT_TRUE(Set("receipt_total_max", "100000.00"));
    size_t from = WireSize();
    ASSERT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }), 0) << Trace(from);
    EXPECT_STREQ(Receipt_Current()->phone, "+79001234567");
    bool tagged = false;
    std::vector<emu::WireEntry> wire = Emu().Wire();
    for (size_t k = from; k < wire.size(); k++) {
        const emu::WireEntry& w = wire[k];
        if (w.fromTerminal && w.kind == "packet" && w.bytes.size() > 8 && w.bytes[6] == '1' && w.bytes[7] == '0')
            tagged = tagged || std::string(w.bytes.begin(), w.bytes.end()).find("<1008>+79001234567") != std::string::npos;
    }
    EXPECT_TRUE(tagged) << Trace(from);
    mxmlDelete(order);
}

// Once paused for the receipt, the background exchanges are resumed even when the
// operator declines to open the shift or the controller refuses the receipt.
TEST_F(ReceiptRoad, BackgroundThreadsStartAgainOnEveryExit) {
    UseSettings(Settings("<settings/><ofd mode=\"2\"/>"));
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("o1", 0);

    ASSERT_TRUE(Set("receipt_total_max", "150.00"));
    RoleInUse<BackgroundExchanges> exchanges(Receipt_BackgroundExchanges, counted);
    ofdStops = ofdStarts = 0;
    EXPECT_EQ(Run([&] { return Receipt_Make(Ui(), order, order); }, {{28}}), -1);
    EXPECT_EQ(ofdStops, 1);
    EXPECT_EQ(ofdStarts, 1);

    // A closed shift the operator does not open.
    ASSERT_TRUE(Set("shift_open", "0"));
    QMCommand status;
    ASSERT_GT(status.CmdFNGetStatus(), 0);
    Kfn_Execute(nullptr, status, KFN_TIMEOUT_STATUS);
    Ui_SetMessageBoxHook([](const char*, const char* text, unsigned short) {
        shown.push_back(text ? text : "");
        return 0;
    });
    ofdStops = ofdStarts = 0;
    EXPECT_EQ(Receipt_Make(Ui(), order, order), -1);
    EXPECT_EQ(ofdStops, 1);
    EXPECT_EQ(ofdStarts, 1);
    EXPECT_EQ(shown.back(), "ПРИ ПЕРЕХОДЕ В РЕЖИМ ОПЛАТЫ БУДЕТ ОТКРЫТА СМЕНА\n\nПРОДОЛЖИТЬ?");
    mxmlDelete(order);
}

TEST_F(ReceiptRoad, TaxSystemTagsAndRounding) {
    struct Case {
        unsigned fnMask, settingsMask;
        int want;
    } cases[] = {{0x02, 0, 2}, {0x03, 0x02, 2}, {0x00, 0x10, 5}, {0x00, 0x00, 0}};
    for (const Case& c : cases) {
        UseSettings(Settings("<settings taxmodemask=\"" + std::to_string(c.settingsMask) + "\"/>"));
        Kfn_Cache().taxSystems = (uint8_t)c.fnMask;
        EXPECT_EQ(Receipt_SelectTaxSystem(nullptr), c.want) << c.fnMask << " " << c.settingsMask;
    }
    EXPECT_STREQ(Receipt_TypeName(2), "ЧЕК ВОЗВРАТА");
    EXPECT_STREQ(Receipt_TypeName(5), "ЧЕК");

    // An existing 1008 is kept; the address becomes 1187.
    UseSettings(Settings("<settings/>"));
    Receipt_Reset();
    Str_Copy(Receipt_Current()->phone, "+79001234567", sizeof Receipt_Current()->phone);
    Str_Copy(Receipt_Current()->address, "Addr", sizeof Receipt_Current()->address);
    mxml_node_t* order = mxmlNewElement(MXML_NO_PARENT, "order");
    mxmlElementSetAttr(order, "tag", "<1008>a@b.ru");
    char tags[512];
    Receipt_BuildOpenTags(order, false, tags, sizeof tags);
    EXPECT_STREQ(tags, "<1008>a@b.ru|<1187>Addr");
    mxmlElementSetAttr(order, "tag", "");
    Receipt_BuildOpenTags(order, false, tags, sizeof tags);
    EXPECT_STREQ(tags, "<1187>Addr|<1008>+79001234567");
    mxmlDelete(order);

    // Rounding 1.00 on 123.45 adds 0.45; on 123.00 nothing.
    UseSettings(Settings("<round fiscalindex=\"-5\" value=\"1.00\" name=\"Round\"/><settings/>"));
    for (const char* price : {"123.45", "123.00"}) {
        mxml_node_t* o = mxmlNewElement(MXML_NO_PARENT, "order");
        mxml_node_t* goods = mxmlNewElement(o, "goods");
        mxmlElementSetAttr(mxmlNewElement(goods, "item"), "price", price);
        bool rounds = strcmp(price, "123.45") == 0;
        EXPECT_EQ(Receipt_AddRounding(nullptr, o), rounds ? 0 : -1) << price;
        mxml_node_t* item = mxmlFindElement(o, o, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
        if (rounds) {
            ASSERT_NE(item, nullptr);
            item = mxmlGetFirstChild(item);
            EXPECT_STREQ(mxmlElementGetAttr(item, "amount"), "0.45");
            EXPECT_STREQ(mxmlElementGetAttr(item, "type"), "-5");
            Receipt_RemoveRounding(o);
            EXPECT_EQ(mxmlGetFirstChild(mxmlFindElement(o, o, "payments", nullptr, nullptr, MXML_DESCEND_FIRST)),
                      nullptr);
        } else {
            EXPECT_EQ(item, nullptr);
        }
        mxmlDelete(o);
    }
}

} // namespace
