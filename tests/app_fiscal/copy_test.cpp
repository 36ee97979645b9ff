// The receipt copy: its CP866 text (40 columns, print modes, fiscal header),
// the printed page, the electronic mode that prints nothing, the cheque screen
// that prints a fiscal storage copy or a local one, and the item lookup.
#include "fiscal_fixture.h"
#include "pay_fakes.h"
#include "page_image.h"

#include "typist.h"
#include "kfn_internal.h"
#include "message_box.h"
#include "order_registry.h"
#include "print_buffer.h"
#include "order_cheque_view.h"
#include "receipt_copy.h"
#include "receipt_record.h"
#include "terminal_root.h"
#include "test_support.h"
#include "text_helpers.h"

#include <mxml.h>

#include <memory>
#include <thread>

// The CP866 bytes of the last text file the copy printout sent to the printer:
// the printout removes its file once printed, so the text is caught on the way.
static std::string lastCopyText;

extern "C" int __real__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(const char*, unsigned, QMPrintResult*);

extern "C" int __wrap__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(const char* path, unsigned timeout,
                                                                  QMPrintResult* result) {
    char host[4096];
    if (OsMapPath(path, host, sizeof host)) lastCopyText = tsupport::ReadFile(host);
    return __real__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(path, timeout, result);
}

namespace {

// label, spaces and value filling 40 columns (the value's width in characters).
std::string Row(const std::string& label, const std::string& value, size_t labelChars) {
    size_t pad = labelChars + value.size() < 40 ? 40 - labelChars - value.size() : 0;
    return label + std::string(pad, ' ') + value;
}

int AnswerOk(const char* title, const char* text, unsigned short flags) {
    return RecordBox(nullptr, title, text, flags);
}

class CopyTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        UseSettings(payfake::Settings("<settings/>"));
        payfake::PayTypes();
        ASSERT_EQ(Order_InitWorkDir(nullptr), 0);
        ASSERT_TRUE(payfake::CopyTemplates(rootDir));
        Ui_SetMessageBoxHook(AnswerOk);
        lastCopyText.clear();
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
};

const char kOrder[] =
    u8"<order name=\"o1\" client=\"ООО Ромашка\" order_num=\"123\" nofiscal=\"1\">"
    u8"<cheque><goods><item name=\"Чай\" price=\"100.00\" quantity=\"2\"/>"
    u8"<item name=\"Кофе\" price=\"12.00\" cost=\"10.00\" quantity=\"3\"/></goods>"
    u8"<services><item name=\"Доставка\" price=\"30\" quantity=\"1\"/></services>"
    u8"<payments><item type=\"-1\" name=\"Бонусы\" summa=\"-10.00\"/>"
    u8"<item type=\"0\" name=\"Наличные\" summa=\"250.00\"/><item name=\"Без типа\" summa=\"1.00\"/></payments>"
    u8"</cheque></order>";

TEST_F(CopyTest, CopyTextPageAndStamp) {
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    mxml_node_t* cheque = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    Str_Copy(r->total, "260.00", sizeof r->total);
    Str_Copy(r->totalgoods, "230.00", sizeof r->totalgoods);
    Str_Copy(r->topay, "250.00", sizeof r->topay);
    int pages = Pages();
    ASSERT_EQ(Receipt_PrintCopy(Ui(), r, order, cheque), 0);
    std::string esc = "\x1b!";
    std::string want = u8"НЕФИСКАЛЬНЫЙ ДОКУМЕНТ\n" + std::string(40, '-') + "\n" + u8"Клиент: ООО Ромашка\n" + esc +
                       "0" + "123" + esc + std::string(1, '\0') + "\n" + "\n" + u8"Чай\n" +
                       Row("100.00 X 2 ", "200.00", 11) + "\n" + "\n" + u8"Кофе\n" + Row("10.00 X 3 ", "30.00", 10) +
                       "\n" + "\n" + u8"Доставка\n" + Row("30 X 1 ", "30.00", 7) + "\n" + esc + "\x10" +
                       Row(u8"СУММА:", "260.00", 6) + esc + std::string(1, '\0') + "\n" + "\n" + u8"Бонусы\n" +
                       Row(u8" сумма ", "-10.00", 7) + "\n" + esc + "\x10" + Row(u8"ИТОГО:", "250.00", 6) + esc +
                       std::string(1, '\0') + "\n" + "\n" + u8"Наличные\n" + Row(u8" сумма ", "250.00", 7) + "\n";
    EXPECT_EQ(kfntest::Cp866ToUtf8(lastCopyText), want);
    // The line "Кофе" ends in column 40 with its amount.
    EXPECT_EQ(Row("10.00 X 3 ", "30.00", 10).size(), 40u);

    // The page shows the item lines as the printer draws them (the controller's
    // header for the next document follows on a page of its own).
    ASSERT_EQ(Pages(), pages + 2);
    Page page = ReadPbm(PrinterPage(pages + 1));
    ASSERT_GT(page.height, 0);
    for (const char* line : {"Кофе\n", "Доставка\n"}) {
        ASSERT_EQ(Kfn_PrintCp1251(line, nullptr), 0);
        Page ref = ReadPbm(PrinterPage(Pages()));
        EXPECT_TRUE(Shows(page, ref)) << line;
    }
    ASSERT_EQ(Kfn_PrintCp1251("Сахар\n", nullptr), 0);
    EXPECT_FALSE(Shows(page, ReadPbm(PrinterPage(Pages()))));

    // Stamped with the record, the file gone.
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "nofiscal"), "1");
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "type"), "sale");
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "totalpay"), "250.00");
    EXPECT_NE(access((rootDir + RECEIPT_COPY_FILE).c_str(), F_OK), 0);

    // Print mode 2: written and deleted, not printed, stamped all the same.
    // Print mode 1: no goods or services.
    mxmlElementDeleteAttr(cheque, "nofiscal");
    r->printmode = 2;
    pages = Pages();
    lastCopyText.clear();
    ASSERT_EQ(Receipt_PrintCopy(Ui(), r, order, cheque), 0);
    EXPECT_EQ(Pages(), pages);
    EXPECT_TRUE(lastCopyText.empty());
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "nofiscal"), "1");
    r->printmode = 1;
    ASSERT_EQ(Receipt_PrintCopy(Ui(), r, order, cheque), 0);
    std::string text = kfntest::Cp866ToUtf8(lastCopyText);
    EXPECT_EQ(text.find(u8"Чай"), std::string::npos);
    EXPECT_NE(text.find(u8"ИТОГО:"), std::string::npos);
    mxmlDelete(order);
}

TEST_F(CopyTest, FiscalHeaderAndBadLines) {
    const char fiscal[] =
        u8"<order name=\"o1\"><cheque fn=\"9999078900001234\" fd=\"17\" fdt=\"1412251530\" fp=\"305419896\" "
        u8"total=\"5.00\"><goods><item name=\"X\" price=\"5.00\" quantity=\"1\"/></goods></cheque></order>";
    mxml_node_t* order = mxmlLoadString(nullptr, fiscal, MXML_OPAQUE_CALLBACK);
    mxml_node_t* cheque = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_EQ(Receipt_PrintCopy(Ui(), nullptr, order, cheque), 0);
    std::string text = kfntest::Cp866ToUtf8(lastCopyText);
    std::string head = u8"ФИСКАЛЬНЫЙ ДОКУМЕНТ\n" + std::string(40, '-') +
                       u8"\n14.12.2025 15:30\nФД17 ФП305419896\nФН9999078900001234\n\n";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_EQ(mxmlElementGetAttr(cheque, "nofiscal"), nullptr); // no record, no stamp

    // An item without a quantity: its message, nothing printed or stamped.
    mxmlElementDeleteAttr(mxmlFindElement(cheque, cheque, "item", nullptr, nullptr, MXML_DESCEND), "quantity");
    int pages = Pages();
    Receipt_Reset();
    EXPECT_EQ(Receipt_PrintCopy(Ui(), Receipt_Current(), order, cheque), -1);
    EXPECT_EQ(Pages(), pages);
    EXPECT_TRUE(Shown("ОШИБКА ПЕЧАТИ 1 ПОЗИЦИИ ТОВАРА!\nНЕ УКАЗАНА ЦЕНА ИЛИ КОЛИЧЕСТВО"));
    EXPECT_EQ(mxmlElementGetAttr(cheque, "nofiscal"), nullptr);
    mxmlDelete(order);
}

// The cheque screen of an order's only cheque opens at once; its copy key has
// the fiscal storage print the document, or prints a local copy of a non-fiscal one.
TEST_F(CopyTest, ChequeViewPrintsTheFnDocumentOrALocalCopy) {
    Str_Copy(Kfn_Cache().id.fnNumber, "9999078900001234", sizeof Kfn_Cache().id.fnNumber);
    std::string fd = Get("doc_number");
    std::string xml = u8"<order name=\"o1\"><cheque type=\"sale\" total=\"5.00\" date=\"01.01.2026\" fn=\"9999078900001234\" "
                      u8"fd=\"" + fd + u8"\"><goods><item name=\"X\" price=\"5.00\" quantity=\"1\"/></goods></cheque></order>";
    mxml_node_t* order = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    tsupport::Typist typist;
    size_t from = WireSize();
    typist.Run({{kF1}, {kCancel}});
    Receipt_ChequeMenu(Ui(), order, "o1");
    EXPECT_EQ("", typist.Stop());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x8B), 1);
    EXPECT_TRUE(lastCopyText.empty());

    mxml_node_t* cheque = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxmlElementSetAttr(cheque, "nofiscal", "1");
    from = WireSize();
    typist.Run({{kF1}, {kCancel}});
    Receipt_ChequeMenu(Ui(), order, "o1");
    EXPECT_EQ("", typist.Stop());
    sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x8B), 0);
    EXPECT_NE(kfntest::Cp866ToUtf8(lastCopyText).find(u8"НЕФИСКАЛЬНЫЙ ДОКУМЕНТ"), std::string::npos);

    // No cheque with a total: the message names the order.
    mxmlElementDeleteAttr(cheque, "total");
    Receipt_ChequeMenu(Ui(), order, "o1");
    EXPECT_TRUE(Shown("НЕ НАЙДЕНЫ ЧЕКИ В ЗНД o1!"));
    mxmlDelete(order);
}

TEST(ReceiptFindItem, MarksIdsAndPrices) {
    mxml_node_t* cheque = mxmlLoadString(
        nullptr,
        u8"<cheque><goods><item name=\"A\" price=\"10.00\" markcode=\"M2\"/><item name=\"A\" price=\"10.0\"/>"
        u8"<item name=\"B\" price=\"5.00\" id=\"7\"/></goods><services><item name=\"S\" price=\"1.00\"/></services>"
        u8"</cheque>",
        MXML_OPAQUE_CALLBACK);
    struct Case {
        const char* item;
        int kind;
        int want; // position in the group from 1, 0 none
    } cases[] = {
        {u8"<item name=\"A\" price=\"10\" markcode=\"M1\"/>", 0, 2}, // another mark is skipped, unmarked matches
        {u8"<item name=\"A\" price=\"10\" markcode=\"M2\"/>", 0, 1},
        {u8"<item name=\"A\" price=\"10\"/>", 0, 1},
        {u8"<item name=\"B\" price=\"5\"/>", 0, 0},                 // id on one side only
        {u8"<item name=\"B\" price=\"6\" cost=\"5.00\" id=\"7\"/>", 0, 3},
        {u8"<item name=\"S\" price=\"1\"/>", 1, 1},
        {u8"<item name=\"S\"/>", 1, 0},
    };
    for (const Case& c : cases) {
        mxml_node_t* item = mxmlLoadString(nullptr, c.item, MXML_OPAQUE_CALLBACK);
        mxml_node_t* found = Receipt_FindItem(cheque, item, c.kind);
        int pos = 0;
        if (found) {
            pos = 1;
            for (mxml_node_t* p = mxmlGetPrevSibling(found); p; p = mxmlGetPrevSibling(p)) pos++;
        }
        EXPECT_EQ(pos, c.want) << c.item;
        mxmlDelete(item);
    }
    mxmlDelete(cheque);
}

} // namespace
