// The fiscal floor's typed face against the emulator: each record field comes
// from the answer field it names (the FN status, the counters, the drawer, the
// controller's firmware identity), and a sale's steps give their sums by name,
// down to the document the close registered.
#include "fiscal_fixture.h"
#include "fn_documents.h"
#include "fn_marking.h"
#include "fn_state.h"
#include "receipt_record.h"

#include "text_helpers.h"

#include <string>

namespace {

struct tm Now() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return t;
}

TEST_F(FiscalApp, FnStatusRecordTakesEachFieldOfTheAnswer) {
    ASSERT_TRUE(Set("fn_phase", "3"));
    ASSERT_TRUE(Set("fn_warnings", "6"));
    ASSERT_TRUE(Set("fn_number", "9999078902004567"));
    ASSERT_TRUE(Set("doc_number", "305419896")); // 0x12345678, sent low byte first
    ASSERT_TRUE(Set("fn_validity", "311227"));
    ASSERT_TRUE(Set("fn_version", "fn2-v17"));
    ASSERT_TRUE(Set("fn_kind", "5"));
    FnStatus s;
    ASSERT_EQ(Fn_ReadStatus(nullptr, KFN_TIMEOUT_STATUS, &s), 0);
    EXPECT_EQ(s.phase, 3);
    EXPECT_EQ(s.warnings, 6);
    EXPECT_EQ(strlen(s.dateTime), 10u) << s.dateTime;
    EXPECT_STREQ(s.number, "9999078902004567");
    EXPECT_EQ(s.lastDocument, 0x12345678u);
    EXPECT_STREQ(s.validity, "311227");
    EXPECT_STREQ(s.version, "fn2-v17");
    EXPECT_EQ(s.kind, 5);

    uint32_t next = 7;
    ASSERT_EQ(Fn_NextDocument(&next), 0);
    EXPECT_EQ(next, 0x12345679u);
    // A refused status leaves the caller's number alone.
    ASSERT_TRUE(Emu().ControlOk("on 29 error 30"));
    EXPECT_EQ(Fn_NextDocument(&next), 0x30);
    EXPECT_EQ(next, 0x12345679u);
}

TEST_F(FiscalApp, ControllerIdentityForTheFirmwareChoice) {
    ASSERT_TRUE(Set("type", "QM-410F"));
    ASSERT_TRUE(Set("model", "STM32-F4"));
    ASSERT_TRUE(Set("firmware", "A105339"));
    FnControllerInfo info = Fn_ReadControllerInfo(nullptr, KFN_TIMEOUT_STATUS);
    ASSERT_TRUE(info.Ok());
    EXPECT_EQ(info.type, "QM-410F");
    EXPECT_EQ(info.model, "STM32-F4");
    EXPECT_EQ(info.firmware, "A105339");
}

// Shift, receipt, a line with its commission and tax, total, a cash tender with
// change and the close: every sum as the emulator reckons it, the counters and
// the fiscal storage's document after it.
TEST_F(FiscalApp, SaleStepsGiveTheirAnswersByName) {
    ASSERT_TRUE(Set("cash", "12345"));
    char drawer[21];
    ASSERT_EQ(Fn_CashInDrawer(nullptr, drawer, sizeof drawer), 0);
    EXPECT_STREQ(drawer, "123.45");

    struct tm t = Now();
    ASSERT_EQ(FnShift_Open(Ui(), t, "Cashier", "", ""), 0);
    ASSERT_TRUE(Set("receipt_counter", "4660")); // 0x1234: far from the shift's number
    ReceiptState r{};
    Str_Copy(r.opername, "Cashier", sizeof r.opername);
    uint32_t document = 0;
    ASSERT_EQ(FnReceipt_Open(Ui(), r, t, false, 0, "", &document), 0);
    uint32_t expected = (uint32_t)std::stoul(Get("doc_number")) + 1;
    EXPECT_EQ(document, expected);

    ReceiptItemLine line{};
    Str_Copy(line.name, "Milk", sizeof line.name);
    Str_Copy(line.code, "1", sizeof line.code);
    Str_Copy(line.price, "60.00", sizeof line.price);
    line.tax = 3; // 20% inside the price
    line.depnum = 1;
    FnItemAnswer item;
    ASSERT_EQ(FnReceipt_Item(Ui(), line, "2", KFN_TIMEOUT_FNCMD, &item), 0);
    EXPECT_TRUE(item.lineSum.given);
    EXPECT_STREQ(item.lineSum.text, "120.00");
    EXPECT_STREQ(item.receiptTotal.text, "120.00");

    FnCommissionAnswer commission;
    ASSERT_EQ(FnReceipt_Commission(nullptr, "10.00", &commission), 0);
    EXPECT_STREQ(commission.lineAmount.text, "10.00");
    EXPECT_STREQ(commission.receiptTotal.text, "130.00");
    FnSum tax;
    ASSERT_EQ(FnReceipt_Tax(nullptr, 3, &tax), 0);
    EXPECT_STREQ(tax.text, "20.00");
    FnSum total;
    ASSERT_EQ(FnReceipt_Total(Ui(), "", &total), 0);
    EXPECT_STREQ(total.text, "130.00");
    FnTenderAnswer tender;
    ASSERT_EQ(FnReceipt_Tender(Ui(), 0, false, "200.00", "", &tender), 0);
    EXPECT_STREQ(tender.remainder.text, "0.00");
    EXPECT_STREQ(tender.change.text, "70.00");

    FnReceiptClose close;
    ASSERT_TRUE(close.Built());
    FnClosed closed;
    ASSERT_EQ(close.Send(Ui(), &closed), 0);
    EXPECT_EQ(closed.document, expected);
    std::string qr = closed.qr;
    EXPECT_NE(qr.find("&i=" + std::to_string(expected) + "&"), std::string::npos) << qr;

    FnCounters counters;
    ASSERT_EQ(Fn_ReadCounters(nullptr, &counters), 0);
    EXPECT_TRUE(counters.hasLastReceipt);
    EXPECT_EQ(counters.lastReceipt, 4661);
    EXPECT_EQ(Get("receipt_counter"), "4661");

    FnDocument d;
    ASSERT_EQ(Fn_ReadDocument(0, &d), 0);
    EXPECT_EQ(d.number, expected);
    EXPECT_EQ(d.type, 3u);
    EXPECT_EQ(strlen(d.when), 10u) << d.when;
    EXPECT_NE(qr.find("&fp=" + std::to_string(d.fiscalSign) + "&"), std::string::npos) << qr;
    FnDocument byNumber;
    ASSERT_EQ(Fn_ReadDocument(expected, &byNumber), 0);
    EXPECT_EQ(byNumber.fiscalSign, d.fiscalSign);
    uint32_t next = 0;
    ASSERT_EQ(Fn_NextDocument(&next), 0);
    EXPECT_EQ(next, expected + 1);
}

// The keys' age counts calendar days, whatever month or year ends or leap day
// lie between the keys' packed date and today.
TEST(FnKeysAge, CountsTheDaysOnTheCalendar) {
    const struct {
        int keyYear, keyMonth, keyDay, year, month, day, days;
    } cases[] = {
        {2026, 3, 25, 2026, 3, 25, 0},   // the same day
        {2026, 11, 30, 2026, 12, 1, 1},  // a month end
        {2026, 12, 31, 2027, 1, 1, 1},   // a year end
        {2024, 2, 28, 2024, 3, 1, 2},    // over a leap day
        {2023, 2, 28, 2023, 3, 1, 1},    // no leap day that year
        {2024, 2, 29, 2025, 2, 28, 365}, // from a leap day a year on
        {2099, 12, 31, 2100, 3, 1, 60},  // 2100 has no leap day
        {2026, 3, 26, 2026, 3, 25, -1},  // keys dated after today
    };
    for (const auto& c : cases) {
        unsigned short packed = (unsigned short)((c.keyYear - 1996) * 512 + c.keyMonth * 32 + c.keyDay);
        EXPECT_EQ(FnKeys_DaysSince(packed, c.year, c.month, c.day), c.days)
            << c.keyDay << "." << c.keyMonth << "." << c.keyYear << " to " << c.day << "." << c.month << "." << c.year;
    }
}

} // namespace
