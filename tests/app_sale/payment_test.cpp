// The payment stage against the emulator, with the operator's keys going through
// the keypad FIFO and a test card module and QR provider: cash with rounding and
// change, a card tender the controller refuses, a receipt cancelled after card
// and QR payments, returns and the drawer check, the close whose answer is lost.
#include "fiscal_fixture.h"
#include "pay_fakes.h"

#include "typist.h"
#include "message_box.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "osal.h"
#include "pay_tables.h"
#include "payment_loops.h"
#include "order_receipt.h"
#include "receipt_make.h"
#include "open_order.h"
#include "receipt_record.h"
#include "order_recovery.h"
#include "receipt_recovery.h"
#include "text_helpers.h"

#include <mxml.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// The first n blank-separated words of a line.
std::string Head(const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++) {
        at = line.find(' ', at + (i ? 1 : 0));
    }
    return at == std::string::npos ? line : line.substr(0, at);
}

std::vector<std::string> Calls(int words) {
    std::vector<std::string> out;
    for (const std::string& l : payfake::Log())
        if (l.compare(0, 4, "slip") != 0) out.push_back(Head(l, words));
    return out;
}

// At the head of a key group: 1.2 s of real time pass first.
const int kPause = -1;

int AnswerOk(const char* title, const char* text, unsigned short flags) {
    return RecordBox(nullptr, title, text, flags);
}

class PayTest : public FiscalApp {
protected:
    payfake::TenderInUse tender;
    void SetUp() override {
        FiscalApp::SetUp();
        Use("<settings/>");
        ASSERT_EQ(Order_InitWorkDir(nullptr), 0);
        ASSERT_TRUE(payfake::CopyTemplates(rootDir));
        payfake::ClearLog();
        payfake::cardResults.clear();
        payfake::qrResults.clear();
        payfake::cardState = CARD_STATE_NONE;
        Ui_SetMessageBoxHook(AnswerOk);
        QMCommand open;
        ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
        ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    void TearDown() override {
        Typed();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    void Use(const std::string& shiftSettings, const std::string& round = "") {
        UseSettings(payfake::Settings(shiftSettings, round));
        payfake::PayTypes();
    }
    // Each group of keys goes to the next screen that asks for input; a group
    // that starts with kPause waits 1.2 s of real time first.
    void Type(std::vector<std::vector<int>> groups) {
        std::vector<tsupport::TypeStep> steps;
        for (std::vector<int> g : groups) {
            int pause = 0;
            if (!g.empty() && g[0] == kPause) {
                pause = 1200;
                g.erase(g.begin());
            }
            steps.emplace_back(g);
            steps.back().pauseMs = pause;
        }
        typist.Run(steps);
    }
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    int Sale(const char* orderXml, std::vector<std::vector<int>> groups) {
        order = mxmlLoadString(nullptr, orderXml, MXML_OPAQUE_CALLBACK);
        EXPECT_NE(order, nullptr);
        Order_Opened().Open("o1", 0);
        from = WireSize();
        Type(groups);
        int r = Receipt_Make(Ui(), order, order);
        Typed();
        return r;
    }
    // Index and amount of every tender sent since the sale began.
    std::vector<std::pair<std::string, std::string>> Tenders() {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++) {
            const emu::WireEntry& e = w[k];
            if (!e.fromTerminal || e.kind != "packet" || e.bytes.size() < 9 || e.bytes[6] != '1' || e.bytes[7] != '3')
                continue;
            std::vector<std::string> f;
            std::string cur;
            for (size_t i = 9; i < e.bytes.size() && e.bytes[i] != 0x03; i++) {
                if (e.bytes[i] == 0x1C) {
                    f.push_back(cur);
                    cur.clear();
                } else {
                    cur += (char)e.bytes[i];
                }
            }
            if (f.size() >= 2) out.emplace_back(f[0], f[1]);
        }
        return out;
    }
    int Count(int code) {
        std::vector<int> s = Sent(from);
        return (int)std::count(s.begin(), s.end(), code);
    }
    mxml_node_t* SavedOrder(const std::string& name, mxml_node_t** doc) {
        *doc = mxmlLoadString(nullptr, tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/orders/" + name).c_str(),
                              MXML_OPAQUE_CALLBACK);
        return *doc ? mxmlFindElement(*doc, *doc, "order", nullptr, nullptr, MXML_DESCEND) : nullptr;
    }
    mxml_node_t* LastCheque(mxml_node_t* o) {
        mxml_node_t* last = nullptr;
        for (mxml_node_t* c = o ? mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr; c;
             c = mxmlFindElement(c, o, "cheque", nullptr, nullptr, MXML_NO_DESCEND))
            last = c;
        return last;
    }
    bool WorkFileExists(const std::string& name) {
        return access((rootDir + "/data/app/MAINAPP/data/orders/" + name).c_str(), F_OK) == 0;
    }
    std::string Trace() {
        std::string t;
        for (const Box& b : Boxes()) t += "{" + b.text + "} ";
        for (int c : Sent(from)) t += std::to_string(c) + " ";
        for (const std::string& l : payfake::Log()) t += "[" + l + "] ";
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (w[k].kind != "stream" && w[k].kind != "packet" && w[k].kind != "reply")
                t += (w[k].fromTerminal ? "<" : ">") + w[k].kind + ":" + std::to_string(w[k].bytes.size()) + " ";
        return t;
    }

    tsupport::Typist typist;
    mxml_node_t* order = nullptr;
    size_t from = 0;
};

const char kOrder[] =
    u8"<order name=\"o1\" state=\"order\"><goods><item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
    u8"<item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\"/></goods>"
    u8"<services><item name=\"Доставка\" price=\"30\" quantity=\"1\" tax=\"1\"/></services></order>";

const char kOddOrder[] =
    u8"<order name=\"o1\" state=\"order\"><goods><item name=\"Сыр\" price=\"100.37\" quantity=\"1\" tax=\"1\"/>"
    u8"</goods></order>";

// The rounding rest is tendered first under the rounding's index, then the cash;
// cash above the sum gives change, shown after the close.
TEST_F(PayTest, CashWithRoundingAndChange) {
    Use("<settings/>", u8"<round fiscalindex=\"3\" value=\"1.00\" name=\"Округление\"/>");
    ASSERT_EQ(Sale(kOddOrder, {{kEnter}, {kKey1}, {kEnter}}), 0) << Trace();
    auto tenders = Tenders();
    ASSERT_EQ(tenders.size(), 2u) << Trace();
    EXPECT_EQ(tenders[0], std::make_pair(std::string("03"), std::string("0.37")));
    EXPECT_EQ(tenders[1], std::make_pair(std::string("00"), std::string("100.00")));
    EXPECT_EQ(Get("doc_open"), "0");
    mxml_node_t* doc;
    mxml_node_t* saved = SavedOrder("o1.xml", &doc);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(saved, "state"), "paid");
    EXPECT_EQ(std::string(mxmlElementGetAttr(LastCheque(saved), "fd")), Get("doc_number"));
    mxml_node_t* pays = mxmlFindElement(LastCheque(saved), doc, "payments", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(pays, nullptr);
    mxml_node_t* first = mxmlFindElement(pays, pays, "item", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(first, "name"), u8"Округление");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    EXPECT_FALSE(WorkFileExists("o1.tmp"));
    mxmlDelete(doc);
    mxmlDelete(order);

    // 300.00 in cash for 280.00: 20.00 change, and the change screen comes up.
    Use("<settings/>");
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey1}, {kClear, kKey3, kKey0, kKey0, kKey0, kKey0, kEnter}, {kEnter}}), 0) << Trace();
    EXPECT_EQ(typist.Done(), 4);
    EXPECT_STREQ(Receipt_Current()->change, "20.00");
    tenders = Tenders();
    ASSERT_EQ(tenders.size(), 1u);
    EXPECT_EQ(tenders[0].second, "300.00");
    mxmlDelete(order);

    // A due of 0.50 with the step 1.00: no dialog, one rounding line of 0.50.
    Use("<settings/>", u8"<round fiscalindex=\"3\" value=\"1.00\" name=\"Округление\"/>");
    const char half[] = u8"<order name=\"o1\"><goods><item name=\"Спички\" price=\"0.50\" quantity=\"1\" tax=\"1\"/>"
                        u8"</goods></order>";
    ASSERT_EQ(Sale(half, {{kEnter}, {kKey1}}), 0) << Trace();
    tenders = Tenders();
    ASSERT_EQ(tenders.size(), 1u);
    EXPECT_EQ(tenders[0], std::make_pair(std::string("03"), std::string("0.50")));
    mxmlDelete(order);
}

// A card tender refused by the controller (error 1..111) gives the card payment
// back and offers the payment menu again; the receipt is then paid in cash.
TEST_F(PayTest, CardTenderRefusedUndoesTheCardPayment) {
    ASSERT_TRUE(Emu().ControlOk("on 13 error 30"));
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}, {kKey1}, {kEnter}}), 0) << Trace();
    std::vector<std::string> log = payfake::Log();
    ASSERT_GE(log.size(), 3u) << Trace();
    EXPECT_EQ(log[0], "card op=0 cancel=0 amount=280.00 sum=280.00 rrn= result=0");
    EXPECT_EQ(log[1], "slip copies=-1 keep=1");
    EXPECT_EQ(log[2], "card op=0 cancel=1 amount=280.00 sum=280.00 rrn=R1 result=0");
    EXPECT_TRUE(Shown("ОШИБКА ПРОВЕДЕНИЯ ПЛАТЕЖА.\n\nПЛАТЕЖ БУДЕТ ОТМЕНЕН!"));
    auto tenders = Tenders();
    ASSERT_EQ(tenders.size(), 2u);
    EXPECT_EQ(tenders[1], std::make_pair(std::string("00"), std::string("280.00")));
    EXPECT_EQ(Get("doc_open"), "0");

    // Error 0x70 ends the receipt: the card payment is given back and the receipt cancelled.
    mxmlDelete(order);
    payfake::ClearLog();
    ASSERT_TRUE(Emu().ControlOk("on 13 error 70"));
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), -1) << Trace();
    log = payfake::Log();
    ASSERT_GE(log.size(), 3u) << Trace();
    EXPECT_EQ(log[2], "card op=0 cancel=1 amount=280.00 sum=280.00 rrn=R2 result=0");
    EXPECT_TRUE(Shown("ОШИБКА ФН.\n\nЧЕК БУДЕТ АННУЛИРОВАН"));
    EXPECT_EQ(Count(0x17), 1);
    EXPECT_EQ(Get("doc_open"), "0");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    mxmlDelete(order);
}

// A card module that names its cards' kinds has the payment registered under the
// payment table's card entry of that kind; otherwise, and with no such entry, the
// card entry chosen stands.
TEST_F(PayTest, CardOfANamedKindIsRegisteredUnderItsEntry) {
    PayTypes_Add(0, 4, PAY_KIND_CARD, 0, "VISA", "VISA");
    const struct {
        int state;
        bool entry; // the table names the test card's kind
        const char* index;
    } cases[] = {
        {CARD_STATE_SBER, true, "04"},
        {CARD_STATE_UNIPOS, true, "01"},
        {CARD_STATE_NONE, true, "01"},
        {CARD_STATE_SBER, false, "01"},
    };
    for (const auto& c : cases) {
        if (!c.entry) payfake::PayTypes();
        payfake::cardState = c.state;
        ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), 0) << c.state << Trace();
        std::vector<std::pair<std::string, std::string>> tenders = Tenders();
        ASSERT_EQ(tenders.size(), 1u) << c.state;
        EXPECT_EQ(tenders[0], std::make_pair(std::string(c.index), std::string("280.00"))) << c.state;
        mxmlDelete(order);
        order = nullptr;
    }
}

// Leaving the payment with the cancel entry after a card and a QR payment: the
// QR payment is given back first, then the card one, and the receipt cancelled.
TEST_F(PayTest, CancelledReceiptUndoesEveryPaymentInReverseOrder) {
    ASSERT_EQ(Sale(kOrder, {{kEnter},
                            {kKey2},
                            {kClear, kKey1, kKey0, kKey0, kKey0, kKey0, kEnter},
                            {kKey3},
                            {kClear, kKey5, kKey0, kKey0, kKey0, kEnter},
                            {kKey4}}),
              -1)
        << Trace();
    std::vector<std::string> want = {"card op=0 cancel=0 amount=100.00", "qr op=0 cancel=0 amount=50.00",
                                     "qr op=0 cancel=1 amount=50.00", "card op=0 cancel=1 amount=100.00"};
    EXPECT_EQ(Calls(4), want) << Trace();
    EXPECT_TRUE(Shown("ОПЛАТА ЧЕКА НЕ ЗАВЕРШЕНА\n\nВЫЙТИ ИЗ РЕЖИМА ОПЛАТЫ?"));
    EXPECT_TRUE(Shown("ОПЕРАЦИЯ ОТМЕНЫ\nОПЛАТЫ ПО КАРТЕ!"));
    EXPECT_EQ(Count(0x14), 0);
    EXPECT_EQ(Count(0x17), 1);
    EXPECT_EQ(Get("doc_open"), "0");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    // The QR provider got the payment id and the order's file name.
    EXPECT_NE(payfake::Log()[2].find("order=o1 id="), std::string::npos) << payfake::Log()[2];
    mxmlDelete(order);
}

// The close's answer is lost: the receipt is in the fiscal storage, so it is
// finished as closed and nothing is given back; with the storage silent too,
// everything is kept for the start-up recovery, which then finishes it.
TEST_F(PayTest, LostCloseAnswerRefundsNothing) {
    ASSERT_TRUE(Emu().ControlOk("on 14 badsum"));
    int pages = Pages();
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), 0) << Trace();
    for (const std::string& l : payfake::Log()) EXPECT_EQ(l.find("cancel=1"), std::string::npos) << l;
    mxml_node_t* doc;
    mxml_node_t* saved = SavedOrder("o1.xml", &doc);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(saved, "state"), "paid");
    EXPECT_EQ(std::string(mxmlElementGetAttr(LastCheque(saved), "fd")), Get("doc_number"));
    EXPECT_EQ(Count(0x17), 0);
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    // The operator is offered the receipt again: accepted, one page more than
    // when declined.
    EXPECT_TRUE(Shown("ЧЕК ЗАРЕГИСТРИРОВАН В ФН.\n\nНАПЕЧАТАТЬ ЧЕК ЕЩЕ РАЗ?"));
    int accepted = Pages() - pages;
    mxmlDelete(doc);
    mxmlDelete(order);
    answer = [](const Box& b) {
        if (b.text == "ЧЕК ЗАРЕГИСТРИРОВАН В ФН.\n\nНАПЕЧАТАТЬ ЧЕК ЕЩЕ РАЗ?") return 2;
        return (b.flags & 0x04) ? 0 : 1;
    };
    ASSERT_TRUE(Emu().ControlOk("on 14 badsum"));
    pages = Pages();
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), 0) << Trace();
    EXPECT_EQ(Pages() - pages + 1, accepted);
    answer = nullptr;
    mxmlDelete(order);

    payfake::ClearLog();
    ASSERT_TRUE(Emu().ControlOk("on 14 badsum"));
    ASSERT_TRUE(Emu().ControlOk("on 8B power off"));
    EXPECT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), -1) << Trace();
    ASSERT_TRUE(Emu().ControlOk("power on"));
    for (const std::string& l : payfake::Log()) EXPECT_EQ(l.find("cancel=1"), std::string::npos) << l;
    EXPECT_TRUE(WorkFileExists("tmp.cheque"));
    EXPECT_TRUE(WorkFileExists("o1.tmp"));
    EXPECT_TRUE(Shown("НЕ ПОЛУЧЕН ОТВЕТ ФН О ЗАКРЫТИИ ЧЕКА!\n\nЧЕК БУДЕТ ПРОВЕРЕН ПРИ СЛЕДУЮЩЕМ ЗАПУСКЕ. "
                      "ПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!"));
    std::string fd = Get("doc_number");
    mxmlDelete(order);

    // Until the restart no new receipt is opened: it would remove that record.
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    EXPECT_EQ(Sale(kOrder, {}), -1);
    EXPECT_EQ(Count(0x10), 0);
    EXPECT_TRUE(Shown("НЕ ЗАВЕРШЕН ПРЕДЫДУЩИЙ ЧЕК!\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ ДЛЯ ЕГО ПРОВЕРКИ"));
    EXPECT_TRUE(WorkFileExists("tmp.cheque"));
    mxmlDelete(order);

    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    EXPECT_FALSE(WorkFileExists("o1.tmp"));
    saved = SavedOrder("o1.xml", &doc);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(saved, "state"), "paid");
    EXPECT_EQ(std::string(mxmlElementGetAttr(LastCheque(saved), "fd")), fd);
    for (const std::string& l : payfake::Log()) EXPECT_EQ(l.find("cancel=1"), std::string::npos) << l;
    mxmlDelete(doc);
}

// The close fails and the fiscal storage cannot be read, while the
// status still answers with the receipt open: its fate is unknown, so the
// receipt is neither cancelled nor given back; it stays open with its record
// and copy for the start-up recovery, which settles it.
TEST_F(PayTest, CloseOfUnknownFateIsNotCancelled) {
    ASSERT_TRUE(Emu().ControlOk("on 14 error 30"));
    ASSERT_TRUE(Emu().ControlOk("on 8B error 1"));
    EXPECT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), -1) << Trace();
    EXPECT_TRUE(Shown("НЕ ПОЛУЧЕН ОТВЕТ ФН О ЗАКРЫТИИ ЧЕКА!\n\nЧЕК БУДЕТ ПРОВЕРЕН ПРИ СЛЕДУЮЩЕМ ЗАПУСКЕ. "
                      "ПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!"))
        << Trace();
    EXPECT_EQ(Count(0x17), 0) << Trace();
    EXPECT_EQ(Get("doc_open"), "1");
    for (const std::string& l : payfake::Log()) EXPECT_EQ(l.find("cancel=1"), std::string::npos) << l;
    EXPECT_TRUE(WorkFileExists("tmp.cheque"));
    EXPECT_TRUE(WorkFileExists("o1.tmp"));
    mxmlDelete(order);
    order = nullptr;

    // The next start reads the storage: the receipt is not in it, so the card
    // payment is given back and the record goes.
    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    EXPECT_FALSE(WorkFileExists("o1.tmp"));
    std::vector<std::string> calls = Calls(5);
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back().find("cancel=1"), std::string::npos) << calls.back();
}

// Makes the write of the order file itself fail once its copy was written: the
// copy is taken away before it would replace the file.
void FailOrderFileWrite(const char* tmp) {
    static const char kSuffix[] = "/o1.xml.new";
    size_t n = strlen(tmp);
    if (n >= sizeof kSuffix - 1 && strcmp(tmp + n - (sizeof kSuffix - 1), kSuffix) == 0) OsUnlink(tmp);
}

// The receipt is in the fiscal storage but the order cannot be written at the close:
// tmp.cheque and the order's copy stay, and the next start puts the receipt's data
// into the order, which is then paid and offers no second payment.
TEST_F(PayTest, OrderThatCannotBeWrittenAtTheCloseIsFinishedAtTheNextStart) {
    OrderStore_SetWriteHook(FailOrderFileWrite);
    Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}});
    OrderStore_SetWriteHook(nullptr);
    mxmlDelete(order);
    order = nullptr;
    EXPECT_EQ(Get("doc_open"), "0") << Trace();
    const std::string fd = Get("doc_number");
    EXPECT_TRUE(WorkFileExists("tmp.cheque"));
    EXPECT_TRUE(WorkFileExists("o1.tmp"));
    // The failed write left no order file: no file claims the receipt's state.
    EXPECT_FALSE(WorkFileExists("o1.xml"));

    // Still no room at that start: the record and the copy stay for the next one,
    // which finds room.
    OrderStore_SetWriteHook(FailOrderFileWrite);
    Receipt_Recover(Ui());
    OrderStore_SetWriteHook(nullptr);
    EXPECT_TRUE(WorkFileExists("tmp.cheque"));
    EXPECT_TRUE(WorkFileExists("o1.tmp"));
    EXPECT_TRUE(Shown("НЕТ МЕСТА ДЛЯ ФАЙЛА ЗНД!\n\nОСВОБОДИТЕ МЕСТО И ПЕРЕЗАГРУЗИТЕ"));
    EXPECT_FALSE(WorkFileExists("o1.xml"));

    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    EXPECT_FALSE(WorkFileExists("o1.tmp"));
    mxml_node_t* doc;
    mxml_node_t* saved = SavedOrder("o1.xml", &doc);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(saved, "state"), "paid");
    EXPECT_EQ(std::string(mxmlElementGetAttr(LastCheque(saved), "fd")), fd);
    EXPECT_NE(Order_StateFlags(saved) & ORDER_DONE, 0);
    mxmlDelete(doc);
}

// The registry entry of a free cheque whose order file does not exist goes at
// start-up, unless the cheque's receipt is in the fiscal storage (the back office
// must learn of that sale) or its .tmp copy with the items is there (a record
// too damaged to settle it: the operator is asked to check). A route-sheet
// order's entry is judged so only when its order is the interrupted one; another
// order's entry stays, file or not.
TEST_F(PayTest, RegistryEntriesTheRecoveryKeeps) {
    const std::string dir = rootDir + "/data/app/MAINAPP/data/orders/";
    struct Row {
        const char* name;
        const char* kind; // of the entry
        int record;    // 0 torn, 1 the receipt in the storage, 2 not in it
        bool copy;     // the order's .tmp copy is there
        bool kept;
    };
    const Row rows[] = {
        {"TornRecordWithTheCopy", "userfile", 0, true, true},
        {"TornRecordWithoutCopy", "userfile", 0, false, false},
        {"ReceiptInTheStorageWithoutCopy", "userfile", 1, false, true},
        {"ReceiptNotInTheStorage", "userfile", 2, true, false},
        {"RouteOrderInTheStorageWithoutCopy", "file", 1, false, true},
        {"RouteOrderNotInTheStorage", "file", 2, true, false},
    };
    const unsigned last = (unsigned)std::stoul(Get("doc_number"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(tsupport::WriteFile(dir + "r.xml", std::string("<?xml version=\"1.0\"?><orderfiles list_id=\"1\">"
                                                                   "<file name=\"o2.xml\"/><") +
                                                           row.kind + " name=\"o1.xml\"/></orderfiles>"));
        unlink((dir + "o1.xml").c_str());
        unlink((dir + "o1.tmp").c_str());
        unlink((dir + "tmp.cheque.bad").c_str());
        if (row.copy) {
            ASSERT_TRUE(tsupport::WriteFile(dir + "o1.tmp", "<?xml version=\"1.0\"?><order><goods><item name=\"x\" "
                                                            "price=\"1.00\"/></goods><cheque type=\"sale\"/></order>"));
        }
        if (row.record == 0) {
            ASSERT_TRUE(tsupport::WriteFile(dir + "tmp.cheque", std::string(5000, '\x02')));
        } else {
            Receipt_Reset();
            Str_Copy(Receipt_Current()->orderFile, "o1", sizeof Receipt_Current()->orderFile);
            Receipt_Current()->fd = row.record == 1 ? last : last + 1;
            ASSERT_EQ(Receipt_DumpState(Receipt_StateFile()), 0);
        }
        Receipt_Recover(Ui());
        std::string registry = tsupport::ReadFile(dir + "r.xml");
        EXPECT_EQ(row.kept, registry.find("\"o1.xml\"") != std::string::npos) << registry;
        EXPECT_NE(registry.find("<file name=\"o2.xml\""), std::string::npos) << registry;
        if (row.record == 0) {
            EXPECT_EQ(row.copy, WorkFileExists("o1.tmp")) << "the copy with the items";
            EXPECT_TRUE(Shown("ФАЙЛ НЕЗАВЕРШЕННОГО ЧЕКА ПОВРЕЖДЕН\n\nПРОВЕРЬТЕ ПОСЛЕДНИЙ ЧЕК И ОПЛАТЫ ПО НЕМУ!"));
        }
        EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    }
}

// A full disk for one work file: its new copy is taken away before it would
// replace the file, so the write fails as it does without space.
std::string g_failingFile;
void FailWorkFile(const char* tmp) {
    const std::string want = "/" + g_failingFile + ".new";
    const std::string t = tmp;
    if (t.size() >= want.size() && t.compare(t.size() - want.size(), want.size(), want) == 0) OsUnlink(tmp);
}

// Neither the record nor the order's copy may be missing when the receipt is
// registered: without either the close is not sent, the operator is told, the
// payment is given back and the receipt cancelled, and no file is left that a
// start would take for an unfinished receipt. A card payment does not even start
// without its record, so the record's row pays in cash.
TEST_F(PayTest, NoCloseWithoutTheRecoveryFiles) {
    struct Row {
        const char* file;
        std::vector<std::vector<int>> keys;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"tmp.cheque", {{kEnter}, {kKey1}, {kEnter}}, {}},
        {"o1.tmp",
         {{kEnter}, {kKey2}, {kEnter}},
         {"card op=0 cancel=0 amount=280.00", "card op=0 cancel=1 amount=280.00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        payfake::ClearLog();
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        const std::string docs = Get("doc_number");
        g_failingFile = row.file;
        OrderStore_SetWriteHook(FailWorkFile);
        EXPECT_EQ(Sale(kOrder, row.keys), -1) << Trace();
        OrderStore_SetWriteHook(nullptr);
        EXPECT_EQ(Count(0x14), 0) << Trace();
        EXPECT_EQ(Count(0x17), 1);
        EXPECT_EQ(Get("doc_open"), "0");
        EXPECT_EQ(Get("doc_number"), docs) << "a document was registered";
        EXPECT_TRUE(Shown("НЕТ МЕСТА ДЛЯ ДАННЫХ ЧЕКА!\n\nЧЕК БУДЕТ АННУЛИРОВАН"))
            << Trace();
        EXPECT_EQ(Calls(4), row.calls) << Trace();
        EXPECT_FALSE(WorkFileExists("tmp.cheque"));
        EXPECT_FALSE(WorkFileExists("o1.tmp"));
        EXPECT_FALSE(WorkFileExists("o1.xml"));
        mxmlDelete(order);
        order = nullptr;
    }
}

const char kSold[] =
    u8"<order name=\"o1\" state=\"paid\"><cheque type=\"sale\" total=\"280.00\"><goods><item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
    u8"<item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\"/></goods>"
    u8"<services><item name=\"Доставка\" price=\"30\" quantity=\"1\" tax=\"1\"/></services>"
    u8"<payments><item type=\"%s\" mode=\"%s\" name=\"P\" amount=\"280.00\" summa=\"280.00\" rrn=\"R9\"/></payments>"
    u8"</cheque></order>";

// A return paid back in cash needs that cash in the drawer; a card return goes
// back to the card without asking the drawer.
TEST_F(PayTest, ReturnChecksTheDrawerAndRefundsTheCard) {
    ASSERT_TRUE(Set("cash", "10000"));
    char xml[2048];
    mxml_node_t* sold = nullptr;
    mxml_node_t* o = nullptr;
    mxml_node_t* c = nullptr;
    // The sold order paid with the given type and mode, as a new return's source.
    auto load = [&](const char* type, const char* mode) {
        snprintf(xml, sizeof xml, kSold, type, mode);
        sold = mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK);
        o = sold;
        c = sold ? mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND) : nullptr;
        Order_Opened().Open("", 0);
    };
    load("0", "1");
    ASSERT_NE(sold, nullptr);
    Order_Opened().Open("o1", 0);
    from = WireSize();
    Type({{kEnter}});
    EXPECT_EQ(Receipt_Make(Ui(), o, c, RECEIPT_RETURN), -1);
    Typed();
    EXPECT_TRUE(Shown("Не хватает наличности!")) << Trace();
    EXPECT_EQ(Count(0x13), 0);
    EXPECT_EQ(Get("doc_open"), "0");
    mxmlDelete(sold);

    load("1", "2");
    Order_Opened().Open("o1", 0);
    from = WireSize();
    Type({{kEnter}, {kEnter}});
    EXPECT_EQ(Receipt_Make(Ui(), o, c, RECEIPT_RETURN), 0) << Trace();
    Typed();
    EXPECT_EQ(Count(0x37), 0);
    std::vector<std::string> log = payfake::Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "card op=2 cancel=0 amount=280.00 sum=280.00 rrn=R9 result=0");
    auto tenders = Tenders();
    ASSERT_EQ(tenders.size(), 1u);
    EXPECT_EQ(tenders[0], std::make_pair(std::string("01"), std::string("280.00")));
    EXPECT_EQ(Get("doc_open"), "0");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    mxmlDelete(sold);

    // Cancel in the return dialog: nothing is registered and nothing said.
    load("1", "2");
    payfake::ClearLog();
    from = WireSize();
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    Type({{kEnter}, {kCancel}});
    EXPECT_EQ(Receipt_Make(Ui(), o, c, RECEIPT_RETURN), -1);
    Typed();
    EXPECT_EQ(Count(0x13), 0);
    EXPECT_TRUE(payfake::Log().empty());
    EXPECT_TRUE(Messages().empty()) << Trace();
    mxmlDelete(sold);
}

// A return whose close answer is lost while the fiscal storage stays silent is
// kept for the next start: tmp.cheque with the kind and the partial flag, and the
// order's copy with the return cheque (and, for a partial return, the sold
// lines' returned quantities). The start finishes it from the storage's last
// document: the order returned or partly returned with that document's numbers,
// the refund made once and never reversed.
TEST_F(PayTest, InterruptedReturnIsFinishedAtTheNextStart) {
    struct Case {
        const char* name;
        const char* type;
        const char* mode;
        bool partial;
        const char* state; // the order's state once finished
        const char* refund; // the card module's refund, "" for cash
    };
    const Case cases[] = {
        {"full card return", "1", "2", false, "order", "card op=2 cancel=0 amount=280.00 sum=280.00 rrn=R9 result=0"},
        {"partial cash return", "0", "1", true, "partrev", ""},
        {"partial card return", "1", "2", true, "partrev", "card op=2 cancel=0 amount=50.00 sum=50.00 rrn=R9 result=0"},
    };
    ASSERT_TRUE(Set("cash", "100000"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char xml[2048];
        snprintf(xml, sizeof xml, kSold, c.type, c.mode);
        mxml_node_t* o = mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK);
        ASSERT_NE(o, nullptr);
        mxml_node_t* sold = mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND);
        payfake::ClearLog();
        Order_Opened().Open("o1", 0);
        ASSERT_TRUE(Emu().ControlOk("on 14 badsum"));
        ASSERT_TRUE(Emu().ControlOk("on 8B power off"));
        from = WireSize();
        Type({{kEnter}, {kEnter}});
        if (c.partial) {
            mxml_node_t* draft = mxmlLoadString(
                nullptr, u8"<cheque><goods><item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\"/></goods></cheque>",
                MXML_OPAQUE_CALLBACK);
            EXPECT_EQ(Receipt_MakeReturn(Ui(), o, sold, draft), 0);
            mxmlDelete(draft);
        } else {
            EXPECT_EQ(Receipt_Make(Ui(), o, sold, RECEIPT_RETURN), -1);
        }
        Typed();
        ASSERT_TRUE(Emu().ControlOk("power on"));
        mxmlDelete(o);
        EXPECT_EQ(Count(0x17), 0) << "a cancel for a close of unknown fate";
        ASSERT_TRUE(WorkFileExists("tmp.cheque")) << Trace();
        ASSERT_TRUE(WorkFileExists("o1.tmp"));
        ReceiptState kept;
        std::string record = tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/orders/tmp.cheque");
        ASSERT_EQ(record.size(), sizeof kept);
        memcpy(&kept, record.data(), sizeof kept);
        EXPECT_EQ(kept.kind, 2);
        EXPECT_EQ(kept.partial, c.partial ? 1 : 0);
        EXPECT_EQ(kept.payCount, 1);
        EXPECT_EQ(kept.bankLine, 0) << "the refund is counted";
        const std::string fd = Get("doc_number");

        Receipt_Recover(Ui());
        EXPECT_FALSE(WorkFileExists("tmp.cheque"));
        EXPECT_FALSE(WorkFileExists("o1.tmp"));
        mxml_node_t* doc;
        mxml_node_t* saved = SavedOrder("o1.xml", &doc);
        ASSERT_NE(saved, nullptr);
        EXPECT_STREQ(mxmlElementGetAttr(saved, "state"), c.state);
        mxml_node_t* back = LastCheque(saved);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(mxmlElementGetAttr(back, "type"), "reverse");
        EXPECT_EQ(std::string(mxmlElementGetAttr(back, "fd") ? mxmlElementGetAttr(back, "fd") : ""), fd);
        EXPECT_NE(mxmlElementGetAttr(back, "fp"), nullptr);
        if (c.partial) {
            mxml_node_t* coffee = mxmlFindElement(saved, saved, "item", "name", u8"Кофе", MXML_DESCEND);
            ASSERT_NE(coffee, nullptr);
            EXPECT_STREQ(mxmlElementGetAttr(coffee, "revquantity"), "1") << "the sold line's returned quantity";
        }
        mxmlDelete(doc);
        std::vector<std::string> log = Calls(20);
        if (c.refund[0]) {
            ASSERT_EQ(log.size(), 1u) << Trace();
            EXPECT_EQ(log[0], c.refund);
        } else {
            EXPECT_TRUE(log.empty()) << Trace();
        }
    }
}

// A card payment or refund is written into tmp.cheque, with the request id it
// will carry, before the bank runs; when that record cannot be written the bank
// is never asked and the operator hears why.
// The QR refunds of a return that never reached the fiscal storage are kept for
// the order until a return registers them: a refund made is found as made, one
// whose answer was never read as unknown, each taken once; a return cut short
// again keeps each refund once; the registered return takes them off, the file
// going with the last.
TEST_F(PayTest, KeptQrRefundsOfAReturnCutShort) {
    auto line = [](ReceiptPayment& p, int kind, const char* provider, const char* ref, const char* amount) {
        memset(&p, 0, sizeof p);
        p.kind = (uint8_t)kind;
        Str_Copy(p.comment, provider, sizeof p.comment);
        Str_Copy(p.carddata, ref, sizeof p.carddata);
        Str_Copy(p.amount, amount, sizeof p.amount);
    };
    static ReceiptState r;
    memset(&r, 0, sizeof r);
    Str_Copy(r.orderFile, "o1", sizeof r.orderFile);
    r.kind = 2;
    r.fd = 9;
    r.payCount = 2;
    line(r.payments[0], PAY_KIND_CARD, "", "4111****0001", "1.00"); // no QR refund: never kept
    line(r.payments[1], PAY_KIND_ONLINE, "sbp", "ref-A", "10.00");
    line(r.payments[2], PAY_KIND_ONLINE, "sbp", "ref-B", "5.00"); // handed to the provider, no answer
    r.bankLine = 3;
    r.bankState = RECEIPT_BANK_SENT;
    ASSERT_EQ(0, Receipt_KeepRefunds(&r));
    ASSERT_TRUE(WorkFileExists("o1.refund"));

    struct Look {
        const char* provider;
        const char* ref;
        const char* amount;
        int found;
        bool made;
    };
    auto look = [&](const std::vector<Look>& looks) {
        bool used[RECEIPT_PAYMENTS] = {};
        for (const Look& l : looks) {
            SCOPED_TRACE(std::string(l.ref) + " " + l.amount);
            ReceiptPayment got;
            bool made = !l.made;
            EXPECT_EQ(l.found, Receipt_FindKeptRefund("o1", l.provider, l.ref, l.amount, used, &got, &made));
            if (!l.found) continue;
            EXPECT_EQ(l.made, made);
            EXPECT_STREQ(l.ref, got.carddata);
            EXPECT_EQ(0, got.round);
        }
    };
    look({{"sbp", "ref-A", "10.00", 1, true},
          {"sbp", "ref-A", "10.00", 0, false}, // taken already
          {"sbp", "ref-B", "4.00", 0, false},  // another amount
          {"other", "ref-B", "5.00", 0, false},
          {"", "ref-B", "5.00", 1, false},     // a sold payment that names no provider
          {"sbp", "4111****0001", "1.00", 0, false}});
    {
        bool used[RECEIPT_PAYMENTS] = {}, made = false;
        ReceiptPayment got;
        EXPECT_EQ(0, Receipt_FindKeptRefund("o2", "sbp", "ref-A", "10.00", used, &got, &made)) << "another order's";
    }

    // The return of the kept refunds cut short again, with one more refund made.
    static ReceiptState again;
    memset(&again, 0, sizeof again);
    Str_Copy(again.orderFile, "o1", sizeof again.orderFile);
    again.kind = 2;
    again.payCount = 2;
    line(again.payments[0], PAY_KIND_ONLINE, "sbp", "ref-A", "10.00");
    line(again.payments[1], PAY_KIND_ONLINE, "sbp", "ref-C", "2.00");
    ASSERT_EQ(0, Receipt_KeepRefunds(&again));
    look({{"sbp", "ref-A", "10.00", 1, true},
          {"sbp", "ref-A", "10.00", 0, false}, // once
          {"sbp", "ref-C", "2.00", 1, true},
          {"sbp", "ref-B", "5.00", 1, false}});

    // A registered return that holds A and B: C is left, then goes too.
    static ReceiptState done;
    memset(&done, 0, sizeof done);
    done.payCount = 2;
    line(done.payments[0], PAY_KIND_ONLINE, "sbp", "ref-A", "10.00");
    line(done.payments[1], PAY_KIND_ONLINE, "sbp", "ref-B", "5.00");
    Receipt_ConsumeKeptRefunds("o1", &done);
    look({{"sbp", "ref-A", "10.00", 0, false}, {"sbp", "ref-C", "2.00", 1, true}});
    line(done.payments[0], PAY_KIND_ONLINE, "sbp", "ref-C", "2.00");
    done.payCount = 1;
    Receipt_ConsumeKeptRefunds("o1", &done);
    EXPECT_FALSE(WorkFileExists("o1.refund"));
}

// A return whose QR refund was made and whose receipt then failed (the
// controller refused the tender): the refund is not reversed, it is kept for the
// order and the operator told; the next return registers it without refunding
// again.
TEST_F(PayTest, QrRefundOfAFailedReturnIsRegisteredByTheNextReturnOnce) {
    const char sold[] =
        u8"<order name=\"o1\" state=\"paid\"><cheque type=\"sale\" total=\"280.00\"><goods>"
        u8"<item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
        u8"<item name=\"Кофе\" price=\"80.00\" quantity=\"1\" tax=\"1\"/></goods>"
        u8"<payments><item type=\"2\" mode=\"5\" name=\"QR\" amount=\"280.00\" summa=\"280.00\" "
        u8"comment=\"sbp\" carddata=\"sbp-7\" rrn=\"Q7\"/></payments></cheque></order>";
    auto returnOnce = [&](const char* fault) {
        mxml_node_t* o = mxmlLoadString(nullptr, sold, MXML_OPAQUE_CALLBACK);
        EXPECT_NE(o, nullptr);
        mxml_node_t* c = mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND);
        Order_Opened().Open("o1", 0);
        from = WireSize();
        if (fault) {
            EXPECT_TRUE(Emu().ControlOk(fault));
        }
        Type({{kEnter}, {kEnter}});
        int r = Receipt_Make(Ui(), o, c, RECEIPT_RETURN);
        Typed();
        mxmlDelete(o);
        return r;
    };
    EXPECT_EQ(-1, returnOnce("on 13 error 70")) << Trace();
    EXPECT_EQ((std::vector<std::string>{"qr op=2 cancel=0 amount=280.00"}), Calls(4)) << "refunded, never reversed";
    EXPECT_TRUE(WorkFileExists("o1.refund"));
    EXPECT_TRUE(Shown("ВОЗВРАТ 1 НЕ ЗАВЕРШЕН!\nДЕНЬГИ ВОЗВРАЩЕНЫ ПОКУПАТЕЛЮ ОНЛАЙН,\nЧЕК ВОЗВРАТА НЕ ЗАРЕГИСТРИРОВАН.\n\n"
                      "ОФОРМИТЕ ВОЗВРАТ ЕЩЕ РАЗ:\nДЕНЬГИ ПОВТОРНО НЕ ВОЗВРАЩАЮТСЯ"))
        << Trace();
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));

    payfake::ClearLog();
    EXPECT_EQ(0, returnOnce(nullptr)) << Trace();
    EXPECT_TRUE(Calls(4).empty()) << "a second refund";
    auto tenders = Tenders();
    ASSERT_EQ(1u, tenders.size());
    EXPECT_EQ(std::make_pair(std::string("02"), std::string("280.00")), tenders[0]);
    EXPECT_FALSE(WorkFileExists("o1.refund"));
    EXPECT_EQ(Get("doc_open"), "0");
}

// Every QR refund goes under an id of its own, made when it goes on record; a
// kept refund whose answer was never read is asked for again under the id it
// was kept with (the provider asks the service about it first), and one kept
// before refunds had ids goes without one, as it went then.
TEST_F(PayTest, QrRefundsGoUnderAnIdOfTheirOwn) {
    const char sold[] =
        u8"<order name=\"o1\" state=\"paid\"><cheque type=\"sale\" total=\"280.00\"><goods>"
        u8"<item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
        u8"<item name=\"Кофе\" price=\"80.00\" quantity=\"1\" tax=\"1\"/></goods>"
        u8"<payments><item type=\"2\" mode=\"5\" name=\"QR\" amount=\"280.00\" summa=\"280.00\" "
        u8"comment=\"sbp\" carddata=\"sbp-7\" rrn=\"Q7\"/></payments></cheque></order>";
    const struct {
        const char* what;
        const char* kept; // the kept refund's id in flight, or null: none kept
        const char* id;   // the id the refund goes under, or null: a new one
    } cases[] = {
        {"none kept: a new id", nullptr, nullptr},
        {"kept with its id", "6774f2a0001a0", "6774f2a0001a0"},
        {"kept before refunds had ids", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        payfake::ClearLog();
        if (c.kept) {
            static ReceiptState r;
            memset(&r, 0, sizeof r);
            Str_Copy(r.orderFile, "o1", sizeof r.orderFile);
            r.kind = 2;
            r.fd = 9;
            ReceiptPayment& p = r.payments[0];
            p.kind = PAY_KIND_ONLINE;
            Str_Copy(p.comment, "sbp", sizeof p.comment);
            Str_Copy(p.carddata, "sbp-7", sizeof p.carddata);
            Str_Copy(p.amount, "280.00", sizeof p.amount);
            Str_Copy(p.trx, c.kept, sizeof p.trx);
            r.bankLine = 1; // handed to the provider, its answer never read
            r.bankState = RECEIPT_BANK_SENT;
            ASSERT_EQ(0, Receipt_KeepRefunds(&r));
        }
        mxml_node_t* o = mxmlLoadString(nullptr, sold, MXML_OPAQUE_CALLBACK);
        ASSERT_NE(o, nullptr);
        mxml_node_t* cheque = mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND);
        Order_Opened().Open("o1", 0);
        from = WireSize();
        Type({{kEnter}, {kEnter}});
        EXPECT_EQ(0, Receipt_Make(Ui(), o, cheque, RECEIPT_RETURN)) << Trace();
        Typed();
        mxmlDelete(o);
        std::vector<std::string> log = payfake::Log();
        ASSERT_EQ(1u, log.size()) << Trace();
        EXPECT_EQ(0u, log[0].find("qr op=2 cancel=0 amount=280.00")) << log[0];
        const size_t at = log[0].find(" id=");
        ASSERT_NE(std::string::npos, at);
        const std::string id = log[0].substr(at + 4, log[0].find(' ', at + 4) - at - 4);
        if (c.id) {
            EXPECT_EQ(c.id, id);
        } else {
            EXPECT_EQ(13u, id.size()) << id;
            EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
        }
        EXPECT_FALSE(WorkFileExists("o1.refund"));
    }
}

// A paid QR payment is handed back to its provider, whose pending file is then
// no longer its trace, only once tmp.cheque on disk holds it: a restart in
// between finds both, and the record wins.
TEST_F(PayTest, QrPaymentIsHandedOverOnceTheRecordHoldsIt) {
    payfake::heldAtHandOver.clear();
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey3}, {kEnter}}), 0) << Trace();
    EXPECT_EQ((std::vector<std::string>{"qr op=0 cancel=0 amount=280.00"}), Calls(4)) << Trace();
    EXPECT_EQ(std::vector<bool>{true}, payfake::heldAtHandOver) << "handed over before the record held it";
    mxmlDelete(order);
}

// A QR refund is on record before it goes to the provider: a return cut short
// right then (the program gone, its receipt never registered) leaves a record
// from which the start-up keeps the refund for the order, its outcome unknown.
TEST_F(PayTest, QrRefundInFlightIsKeptWhenTheReturnIsCutShort) {
    const char sold[] =
        u8"<order name=\"o1\" state=\"paid\"><cheque type=\"sale\" total=\"280.00\"><goods>"
        u8"<item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
        u8"<item name=\"Кофе\" price=\"80.00\" quantity=\"1\" tax=\"1\"/></goods>"
        u8"<payments><item type=\"2\" mode=\"5\" name=\"QR\" amount=\"280.00\" summa=\"280.00\" "
        u8"comment=\"sbp\" carddata=\"sbp-7\" rrn=\"Q7\"/></payments></cheque></order>";
    mxml_node_t* o = mxmlLoadString(nullptr, sold, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(o, nullptr);
    Order_Opened().Open("o1", 0);
    from = WireSize();
    payfake::recordAtOnline.clear();
    // The receipt is never registered: the tender after the refund is refused.
    ASSERT_TRUE(Emu().ControlOk("on 13 error 70"));
    Type({{kEnter}, {kEnter}});
    EXPECT_EQ(-1, Receipt_Make(Ui(), o, mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND), RECEIPT_RETURN))
        << Trace();
    Typed();
    mxmlDelete(o);
    EXPECT_EQ((std::vector<std::string>{"qr op=2 cancel=0 amount=280.00"}), Calls(4)) << Trace();
    // What the program left had it been gone right as the refund went out.
    ReceiptState seen;
    ASSERT_EQ(payfake::recordAtOnline.size(), sizeof seen) << "no record when the refund went out";
    memcpy(&seen, payfake::recordAtOnline.data(), sizeof seen);
    EXPECT_EQ(seen.kind, 2);
    EXPECT_EQ(seen.bankLine, seen.payCount + 1) << "the refund in flight on record";
    EXPECT_EQ(seen.bankState, RECEIPT_BANK_SENT);
    unlink((rootDir + "/data/app/MAINAPP/data/orders/o1.refund").c_str());
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/orders/tmp.cheque", payfake::recordAtOnline));

    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    ASSERT_TRUE(WorkFileExists("o1.refund")) << "the refund in flight kept for the order";
    bool used[RECEIPT_PAYMENTS] = {};
    ReceiptPayment kept;
    bool made = true;
    EXPECT_EQ(1, Receipt_FindKeptRefund("o1", "sbp", "sbp-7", "280.00", used, &kept, &made));
    EXPECT_FALSE(made) << "its answer was never read";
}

// A receipt the start-up finds in the fiscal storage gets the copies its payment
// stage would have printed after the close, each taken by the operator.
TEST_F(PayTest, StartUpPrintsTheCopiesOfAReceiptItFinishes) {
    // The close's answer lost and the storage silent: kept for the start-up.
    ASSERT_TRUE(Emu().ControlOk("on 14 badsum"));
    ASSERT_TRUE(Emu().ControlOk("on 8B power off"));
    order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    Order_Opened().Open("o1", 0);
    Order_Opened().copies = 2;
    from = WireSize();
    Type({{kEnter}, {kKey2}, {kEnter}});
    EXPECT_EQ(Receipt_Make(Ui(), order, order), -1);
    Typed();
    ASSERT_TRUE(Emu().ControlOk("power on"));
    mxmlDelete(order);
    ASSERT_TRUE(WorkFileExists("tmp.cheque")) << Trace();
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    const size_t before = WireSize();
    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    const std::vector<std::string> texts = Messages();
    EXPECT_EQ(2, std::count(texts.begin(), texts.end(), "ЗАБЕРИТЕ ЧЕК")) << Trace();
    // Each the controller's own copy of the receipt, its last document.
    std::vector<int> sent = Sent(before);
    EXPECT_LE(2, std::count(sent.begin(), sent.end(), 0x1000 + '7')) << Trace();
}

TEST_F(PayTest, CardLineIsRecordedBeforeTheBankRuns) {
    payfake::requestId = 0x80001234;
    ASSERT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}}), 0) << Trace();
    ReceiptState seen;
    ASSERT_EQ(payfake::recordAtCard.size(), sizeof seen) << "no record when the bank ran";
    memcpy(&seen, payfake::recordAtCard.data(), sizeof seen);
    EXPECT_NE(seen.fd, 0u);
    EXPECT_EQ(seen.kind, 0);
    EXPECT_EQ(seen.payCount, 0);
    EXPECT_EQ(seen.bankLine, 1);
    EXPECT_EQ(seen.bankState, RECEIPT_BANK_SENT);
    EXPECT_EQ(seen.bankRequest, 0x80001234u);
    EXPECT_STREQ(seen.payments[0].amount, "280.00");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    mxmlDelete(order);

    // A card refund likewise.
    char xml[2048];
    snprintf(xml, sizeof xml, kSold, "1", "2");
    mxml_node_t* o = mxmlLoadString(nullptr, xml, MXML_OPAQUE_CALLBACK);
    Order_Opened().Open("o1", 0);
    payfake::recordAtCard.clear();
    Type({{kEnter}, {kEnter}});
    EXPECT_EQ(Receipt_Make(Ui(), o, mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND), RECEIPT_RETURN), 0)
        << Trace();
    Typed();
    mxmlDelete(o);
    ASSERT_EQ(payfake::recordAtCard.size(), sizeof seen);
    memcpy(&seen, payfake::recordAtCard.data(), sizeof seen);
    EXPECT_EQ(seen.kind, 2);
    EXPECT_EQ(seen.bankLine, 1);
    EXPECT_EQ(seen.bankState, RECEIPT_BANK_SENT);
    EXPECT_EQ(seen.bankRequest, 0x80001234u);
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));

    // The record cannot be written (a folder stands in its place): no card
    // payment starts; the receipt is then given up.
    payfake::ClearLog();
    ASSERT_EQ(mkdir((rootDir + "/data/app/MAINAPP/data/orders/tmp.cheque").c_str(), 0755), 0);
    EXPECT_EQ(Sale(kOrder, {{kEnter}, {kKey2}, {kEnter}, {kKey4}}), -1) << Trace();
    rmdir((rootDir + "/data/app/MAINAPP/data/orders/tmp.cheque").c_str());
    EXPECT_TRUE(payfake::Log().empty()) << Trace();
    EXPECT_TRUE(Shown("ОШИБКА ЗАПИСИ ФАЙЛА ЧЕКА!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА"));
    EXPECT_EQ(Count(0x13), 0);
    EXPECT_EQ(Get("doc_open"), "0");
    mxmlDelete(order);
    payfake::requestId = 0;
}

// The total the controller computes may differ from the registered one by 1.00
// at most; a prepayment covering the whole sum closes with no dialog.
TEST_F(PayTest, TotalCheckAndPrepaymentCoveringTheSum) {
    const char prepaid[] =
        u8"<order name=\"o1\"><goods><item name=\"Чай\" price=\"100.00\" quantity=\"1\" tax=\"1\"/></goods>"
        u8"<payments><item type=\"2\" amount=\"100.00\"/></payments></order>";
    ASSERT_EQ(Sale(prepaid, {{kEnter}}), 0) << Trace();
    auto tenders = Tenders();
    ASSERT_EQ(tenders.size(), 1u);
    EXPECT_EQ(tenders[0], std::make_pair(std::string("02"), std::string("100.00")));
    EXPECT_EQ(Count(0x14), 1);
    mxmlDelete(order);
}

// tmp.cheque of a wrong size is no record: it is set aside, the fiscal storage
// is not asked and nothing is given back. A record of fd 0 is dropped unasked.
// A record whose receipt is not in the storage gives its card and QR payments
// back from the last to the first.
TEST_F(PayTest, RecoveryOfTheRecordFile) {
    std::string path = rootDir + "/data/app/MAINAPP/data/orders/tmp.cheque";
    ASSERT_TRUE(tsupport::WriteFile(path, std::string(4000, '\x01')));
    from = WireSize();
    Receipt_Recover(Ui());
    EXPECT_EQ(Count(0x8B), 0);
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    EXPECT_TRUE(WorkFileExists("tmp.cheque.bad"));
    EXPECT_TRUE(payfake::Log().empty());

    Receipt_Reset();
    Receipt_Current()->fd = 0;
    ASSERT_EQ(Receipt_DumpState(Receipt_StateFile()), 0);
    from = WireSize();
    Receipt_Recover(Ui());
    EXPECT_EQ(Count(0x8B), 0);
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));

    Use("<settings/>");
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    r->kind = 0;
    r->fd = (uint32_t)std::stoul(Get("doc_number")) + 1;
    Str_Copy(r->orderFile, "../o1", sizeof r->orderFile);
    const char* kinds = "\x02\x05\x05";
    for (int i = 0; i < 3; i++) {
        r->payments[i].kind = (uint8_t)kinds[i];
        snprintf(r->payments[i].amount, sizeof r->payments[i].amount, "%d.00", 10 * (i + 1));
        snprintf(r->payments[i].rrn, sizeof r->payments[i].rrn, "X%d", i + 1);
        Str_Copy(r->payments[i].comment, "sbp", sizeof r->payments[i].comment);
    }
    r->payCount = 300; // clamped to the lines the record has
    ASSERT_EQ(Receipt_DumpState(Receipt_StateFile()), 0);
    Receipt_Recover(Ui());
    std::vector<std::string> calls = Calls(5);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], "qr op=0 cancel=1 amount=30.00 rrn=X3");
    EXPECT_EQ(calls[calls.size() - 2], "qr op=0 cancel=1 amount=20.00 rrn=X2");
    EXPECT_EQ(calls[calls.size() - 1], "card op=0 cancel=1 amount=10.00 sum=10.00");
    EXPECT_FALSE(WorkFileExists("tmp.cheque"));
}


// A receipt that never reached the fiscal storage with a card line handed to the
// bank and not counted: approved, it is voided by its references; its answer
// never read, the bank is asked by its request id (nothing more when the card
// module's own start settled it or the bank says it never went through), and a
// module that cannot look it up voids it by the line. A return's card refunds
// are reversed as refunds.
TEST_F(PayTest, RecoveryOfACardLineHandedToTheBank) {
    struct Case {
        const char* name;
        uint8_t kind;
        uint16_t counted;   // lines counted before the pending one
        uint8_t state;      // of the pending line (0: none)
        uint32_t request;
        std::vector<int> settle;
        std::vector<std::string> calls; // the card module's, first five words
    };
    const Case cases[] = {
        {"approved, not counted", 0, 0, RECEIPT_BANK_APPROVED, 0x80000001, {},
         {"card op=0 cancel=1 amount=10.00 sum=10.00 rrn=P1"}},
        {"answer unread, settled by the module's start", 0, 0, RECEIPT_BANK_SENT, 0x80000002, {1},
         {"settle id=80000002 amount=10.00 result=1"}},
        {"answer unread, voided by its id after a failed look-up", 0, 0, RECEIPT_BANK_SENT, 0x80000003, {-1, 0},
         {"settle id=80000003 amount=10.00 result=-1", "settle id=80000003 amount=10.00 result=0"}},
        {"answer unread, no request id", 0, 0, RECEIPT_BANK_SENT, 0, {},
         {"card op=0 cancel=1 amount=10.00 sum=10.00 rrn=P1"}},
        {"answer unread after a counted line", 0, 1, RECEIPT_BANK_SENT, 0, {},
         {"card op=0 cancel=1 amount=20.00 sum=20.00 rrn=P2", "card op=0 cancel=1 amount=10.00 sum=10.00 rrn=P1"}},
        {"return: the counted refund and one unread", 2, 1, RECEIPT_BANK_SENT, 0x80000004, {0},
         {"settle id=80000004 amount=20.00 result=0", "card op=2 cancel=1 amount=10.00 sum=10.00 rrn=P1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        payfake::ClearLog();
        payfake::settleResults.assign(c.settle.begin(), c.settle.end());
        Receipt_Reset();
        ReceiptState* r = Receipt_Current();
        r->kind = c.kind;
        r->fd = (uint32_t)std::stoul(Get("doc_number")) + 1;
        Str_Copy(r->orderFile, "o1", sizeof r->orderFile);
        for (int i = 0; i < 2; i++) {
            r->payments[i].kind = PAY_KIND_CARD;
            snprintf(r->payments[i].amount, sizeof r->payments[i].amount, "%d.00", 10 * (i + 1));
            snprintf(r->payments[i].topay, sizeof r->payments[i].topay, "%d.00", 10 * (i + 1));
            snprintf(r->payments[i].rrn, sizeof r->payments[i].rrn, "P%d", i + 1);
        }
        r->payCount = c.counted;
        r->bankLine = (uint8_t)(c.counted + 1);
        r->bankState = c.state;
        r->bankRequest = c.request;
        ASSERT_EQ(Receipt_DumpState(Receipt_StateFile()), 0);
        Receipt_Recover(Ui());
        EXPECT_EQ(Calls(6), c.calls);
        EXPECT_FALSE(WorkFileExists("tmp.cheque"));
    }
    payfake::settleResults.clear();
}

} // namespace

namespace {

// tmp.close: with the shift still open the registry is left alone; after the Z
// report the registry is written from it with the shift-close document's data.
TEST_F(PayTest, RecoveryOfTheShiftClose) {
    const std::string dir = rootDir + "/data/app/MAINAPP/data/orders/";
    const std::string closing =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><registry><orderfiles shift=\"1\" state=\"close\" fd=\"99\">"
        "<orderfile name=\"o1.xml\"/></orderfiles></registry>";
    ASSERT_TRUE(tsupport::WriteFile(dir + "tmp.close", closing));
    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.close"));
    EXPECT_FALSE(WorkFileExists("r.xml"));

    QMCommand z;
    ASSERT_GT(z.CmdShiftClose("Кассир", "", "", "", 0), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), z, KFN_TIMEOUT_DOCUMENT), 0);
    ASSERT_FALSE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
    std::string fd = Get("doc_number");
    ASSERT_TRUE(tsupport::WriteFile(dir + "tmp.close", closing));
    Receipt_Recover(Ui());
    EXPECT_FALSE(WorkFileExists("tmp.close"));
    mxml_node_t* doc = mxmlLoadString(nullptr, tsupport::ReadFile(dir + "r.xml").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(doc, nullptr);
    mxml_node_t* files = mxmlFindElement(doc, doc, "orderfiles", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(std::string(mxmlElementGetAttr(files, "fd")), fd);
    EXPECT_NE(mxmlElementGetAttr(files, "fp"), nullptr);
    EXPECT_EQ(strlen(mxmlElementGetAttr(files, "fdt")), 10u);
    mxmlDelete(doc);
}

} // namespace

namespace {

// Past the time limit only the cancel entry ends the payment; the fifteenth
// payment warns, and a card payment then takes the whole remainder unasked.
TEST_F(PayTest, TimeLimitAndTheLastPayment) {
    Use("<settings chequetimelimit=\"1\"/>");
    EXPECT_EQ(Sale(kOrder, {{kEnter}, {kPause, kKey1}, {kKey4}}), -1) << Trace();
    EXPECT_TRUE(Shown("ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ\nНА ФОРМИРОВАНИЕ ЧЕКА\n\nАННУЛИРУЙТЕ ЧЕК!"));
    EXPECT_TRUE(Tenders().empty());
    EXPECT_EQ(Get("doc_open"), "0");
    mxmlDelete(order);

    Use("<settings/>");
    std::vector<std::vector<int>> keys = {{kEnter}};
    for (int i = 0; i < 15; i++) {
        keys.push_back({kKey1});
        keys.push_back({kClear, kKey1, kKey0, kKey0, kEnter});
    }
    keys.push_back({kKey2});
    ASSERT_EQ(Sale(kOrder, keys), 0) << Trace();
    EXPECT_TRUE(Shown("ПОСЛЕДНЯЯ ДОПУСТИМАЯ ОПЛАТА\n\nПРИМИТЕ ОПЛАТУ НА ВЕСЬ ОСТАТОК СУММЫ!"));
    std::vector<std::string> log = payfake::Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(Head(log[0], 4), "card op=0 cancel=0 amount=265.00");
    auto tenders = Tenders();
    ASSERT_EQ(tenders.size(), 16u);
    EXPECT_EQ(tenders[15], std::make_pair(std::string("01"), std::string("265.00")));
    mxmlDelete(order);
}

} // namespace
