// The gate of the records left for the start-up: every guarded step against every
// kind of record, on the files as the roads leave them; the message that names
// the record; the clearing of the work folder keeping each; an order's save in a
// state of the operator's refused while its receipt waits for its check.
#include "pending_records.h"
#include "shared_services.h"
#include "store_fixture.h"

#include <string.h>

#include <memory>

using namespace ordertest;

namespace {

const std::string kData = "/data/app/MAINAPP/data/";

// The raw receipt record of a receipt opened for order `order` (document fd).
std::string ReceiptRecord(const char* order, uint32_t fd) {
    std::unique_ptr<ReceiptState> r(new ReceiptState());
    memset(r.get(), 0, sizeof *r);
    strncpy(r->orderFile, order, sizeof r->orderFile - 1);
    r->fd = fd;
    return std::string(reinterpret_cast<const char*>(r.get()), sizeof *r);
}

class PendingGate : public StoreTest {
protected:
    std::string data(const std::string& name) const { return root + kData + name; }
    void putData(const std::string& name, const std::string& text) {
        ASSERT_TRUE(tsupport::WriteFile(data(name), text));
    }
};

// Each kind of record as a road leaves it (one at a time), and whether it holds
// back each step: the steps of the whole work folder, and an order's save and
// removal for its own order (A) and another (B).
TEST_F(PendingGate, EveryStepAgainstEveryRecord) {
    struct Step {
        PendingStep step;
        const char* order;
        const char* name;
    } steps[] = {
        {PENDING_STEP_ZREPORT, nullptr, "Z"},   {PENDING_STEP_UPLOAD, nullptr, "upload"},
        {PENDING_STEP_RELOAD, nullptr, "reload"}, {PENDING_STEP_CLEAR, nullptr, "clear"},
        {PENDING_STEP_SAVE_ORDER, "A", "save A"}, {PENDING_STEP_SAVE_ORDER, "B", "save B"},
        {PENDING_STEP_DROP_ORDER, "A", "drop A"}, {PENDING_STEP_DROP_ORDER, "B", "drop B"},
    };
    struct Case {
        const char* what;
        bool inData; // in the data folder, else in the work folder
        const char* file;
        std::string content;
        int kind;             // PendingKind, -1: no record
        const char* holds;    // per step above: 1 held back, 0 free
    } cases[] = {
        {"a receipt waiting for its check", false, "tmp.cheque", ReceiptRecord("A", 7), PENDING_RECEIPT, "11111010"},
        {"the order's copy", false, "A.tmp", "<order/>", PENDING_ORDER_COPY, "00001010"},
        {"a close not in r.xml", false, "tmp.close", "<orderfiles/>", PENDING_SHIFT_CLOSE, "11110000"},
        {"a cash document of unknown fate", true, "tmp.cashbox", "CASHBOX 0.00\n", PENDING_CASH, "10010000"},
        {"QR refunds without their return", false, "A.refund", "x", PENDING_REFUND, "11110010"},
        {"a QR payment not settled", true, "tinkoffqr_order_id", "x", PENDING_QR, "00010000"},
        // No records: a record of no document, a torn one, the registry's download.
        {"a record of no document", false, "tmp.cheque", ReceiptRecord("A", 0), -1, "00000000"},
        {"a torn record", false, "tmp.cheque", ReceiptRecord("A", 7).substr(0, 100), -1, "00000000"},
        {"the registry's download", false, "r.tmp", "<orderfiles/>", -1, "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.inData ? data(c.file) : host(c.file);
        ASSERT_TRUE(tsupport::WriteFile(path, c.content));
        PendingRecord records[4];
        int n = Pending_List(records, 4);
        if (c.kind < 0) {
            EXPECT_EQ(0, n);
        } else {
            ASSERT_EQ(1, n);
            EXPECT_EQ(c.kind, records[0].kind);
            EXPECT_STREQ(c.file, records[0].file);
        }
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
            PendingRecord found;
            EXPECT_EQ(c.holds[i] == '1', Pending_Find(steps[i].step, steps[i].order, &found)) << steps[i].name;
        }
        ASSERT_EQ(0, unlink(path.c_str()));
    }
}

// A refused step says which record holds it back; a free one shows nothing.
TEST_F(PendingGate, TheRefusalNamesTheRecord) {
    put("A.refund", "x");
    EXPECT_EQ(-1, Pending_Ask(FakeUi(), PENDING_STEP_ZREPORT));
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].text.find("Z-ОТЧЕТ НЕ ВЫПОЛНЕН")) << messages[0].text;
    EXPECT_NE(std::string::npos, messages[0].text.find("ВОЗВРАТ A НЕ ЗАВЕРШЕН")) << messages[0].text;
    EXPECT_NE(std::string::npos, messages[0].text.find("(A.refund)")) << messages[0].text;
    messages.clear();
    EXPECT_EQ(0, Pending_Ask(FakeUi(), PENDING_STEP_SAVE_ORDER, "A"));
    EXPECT_TRUE(messages.empty());

    put("tmp.cheque", ReceiptRecord("B", 9));
    EXPECT_EQ(-1, Pending_Ask(FakeUi(), PENDING_STEP_DROP_ORDER, "B"));
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].text.find("ЧЕК НЕ УДАЛЕН")) << messages[0].text;
    EXPECT_NE(std::string::npos, messages[0].text.find("(tmp.cheque)")) << messages[0].text;
}

// A new route sheet over a registry whose orders hold fiscal data the back
// office has not had is refused; once the report went, or with no such order,
// it may go.
TEST_F(PendingGate, ReloadRefusedOverOrdersNotUploaded) {
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles list_id=\"7\"><file name=\"5001.xml\"/>"
                 "<file name=\"5002.xml\"/></orderfiles>");
    put("5001.xml", "<?xml version=\"1.0\"?><order state=\"order\"/>");
    put("5002.xml", "<?xml version=\"1.0\"?><order state=\"cancel\"/>");
    Common_SetReportUploaded(false);
    EXPECT_EQ(0, Pending_Ask(FakeUi(), PENDING_STEP_RELOAD));
    put("5001.xml", "<?xml version=\"1.0\"?><order state=\"paid\"><cheque type=\"sale\" fd=\"3\"/></order>");
    EXPECT_EQ(-1, Pending_Ask(FakeUi(), PENDING_STEP_RELOAD));
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].text.find("ЗНД 5001 ОБРАБОТАН")) << messages[0].text;
    Common_SetReportUploaded(true);
    EXPECT_EQ(0, Pending_Ask(FakeUi(), PENDING_STEP_RELOAD));
    Common_SetReportUploaded(false);
}

// Whatever clears the work folder keeps every record left for the start-up.
TEST_F(PendingGate, ClearingKeepsEveryRecord) {
    put("r.xml", "<orderfiles/>");
    put("A.xml", "<order/>");
    put("r.tmp", "<orderfiles/>");
    put("package.xml", "x");
    const char* records[] = {"tmp.cheque", "A.tmp", "tmp.close", "A.refund"};
    for (const char* r : records) put(r, r == std::string("tmp.cheque") ? ReceiptRecord("A", 7) : "x");
    EXPECT_EQ(0, Order_ClearWorkDir());
    for (const char* r : records) EXPECT_TRUE(exists(r)) << r;
    for (const char* gone : {"r.xml", "A.xml", "r.tmp", "package.xml"}) EXPECT_FALSE(exists(gone)) << gone;
}

// An order whose receipt waits for its check is not saved as unpaid, cancelled
// or restored (its copy would go, and the order would stand payable); the
// receipt road's own write of it, paid, still goes and takes the copy.
TEST_F(PendingGate, OrderSavedInTheOperatorsStateOnlyWithoutItsReceiptPending) {
    put("A.xml", "<?xml version=\"1.0\"?><order state=\"order\"/>");
    put("A.tmp", "<?xml version=\"1.0\"?><order state=\"order\"><cheque type=\"sale\"/></order>");
    const std::string before = read("A.xml");
    for (int mode : {ORDER_SAVE, ORDER_SAVE_CANCEL, ORDER_SAVE_RESTORE}) {
        SCOPED_TRACE(mode);
        messages.clear();
        mxml_node_t* d = doc("<order state=\"order\"/>");
        EXPECT_EQ(-1, Order_SaveState(FakeUi(), Xml_FindPath(d, "order"), "A", mode));
        mxmlDelete(d);
        EXPECT_EQ(before, read("A.xml"));
        EXPECT_TRUE(exists("A.tmp"));
        ASSERT_EQ(1u, messages.size());
        EXPECT_NE(std::string::npos, messages[0].text.find("(A.tmp)")) << messages[0].text;
    }
    // Another order saves as ever.
    mxml_node_t* d = doc("<order state=\"order\"/>");
    EXPECT_EQ(0, Order_SaveState(FakeUi(), Xml_FindPath(d, "order"), "B", ORDER_SAVE));
    EXPECT_EQ(0, Order_SaveState(FakeUi(), Xml_FindPath(d, "order"), "A", ORDER_SAVE_PAID));
    mxmlDelete(d);
    EXPECT_FALSE(exists("A.tmp"));
    mxml_node_t* paid = parse("A.xml");
    EXPECT_EQ("paid", AttrOf(Xml_FindPath(paid, "order"), "state"));
    mxmlDelete(paid);
}

} // namespace
