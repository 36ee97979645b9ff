// Records the program relies on after a restart outlive a power loss: each is
// synced as it is left, with its folder when it was made, renamed or removed
// (tests/support/sync_record.h tells it from the syncs the program made).
#include "app_fixture.h"

#include "card_log.h"
#include "event_log.h"
#include "exchange.h"
#include "online_pay.h"
#include "orders.h"
#include "shared_services.h"
#include "sync_record.h"

#include <functional>
#include <vector>

namespace {

const char kSettings[] = u8R"(<?xml version="1.0" encoding="utf-8"?>
<parvela><common><workdir>orders</workdir></common>
<log name="events.log" delimiter="|"><menu><counter/><opername/></menu></log>
<client><uploadback url="http://127.0.0.1:9/bo" timeout="3600"/></client>
</parvela>)";

class DurableRecords : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        mkdir(host("/data/tmp").c_str(), 0755);
        ASSERT_TRUE(write(SETTINGS_FILE, kSettings));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
    void TearDown() override {
        sync_record::Stop();
        Upload_Stop(nullptr);
        CardModule_SetLogOn(false);
        AppFixture::TearDown();
    }
};

TEST_F(DurableRecords, EachIsSyncedWithItsFolder) {
    struct Row {
        const char* what;
        std::function<void()> act;
        std::vector<const char*> kept;    // terminal paths that must outlive a power loss
        std::vector<const char*> removed; // and removals that must
    } rows[] = {
        {"the event log's first line and the counter",
         [] { EXPECT_EQ(1, EventLog_Text("menu", "call '%s'", "A")); },
         {APP_DATA_DIR "events.log", EVENTLOG_COUNTER_FILE}, {}},
        {"the event log's next line",
         [this] {
             EXPECT_EQ(1, EventLog_Text("menu", "call '%s'", "B"));
             EXPECT_EQ("1|menu|call 'A'\n2|menu|call 'B'\n", read(APP_DATA_DIR "events.log"));
             EXPECT_EQ("3", read(EVENTLOG_COUNTER_FILE));
         },
         {APP_DATA_DIR "events.log", EVENTLOG_COUNTER_FILE}, {}},
        {"card.log made, then appended to",
         [] {
             CardModule_SetLogOn(true);
             CardModule_Log(1, "REQ 1 10000\n", 12);
             CardModule_Log(0, "RESP 0\n", 7);
         },
         {APP_DATA_DIR "card.log"}, {}},
        {"the report's upload noted", [] { Common_SetReportUploaded(true); }, {REPORT_UPLOADED_FILE}, {}},
        {"the report's upload note removed", [] { Common_SetReportUploaded(false); }, {}, {REPORT_UPLOADED_FILE}},
        {"the background upload's stamp",
         [] {
             ASSERT_EQ(0, Upload_Start(nullptr));
             Upload_MarkPending();
         },
         {APP_DATA_DIR "upload.tmp"}, {}},
        {"a QR provider's pending payment",
         [] { ASSERT_EQ(0, OnlinePay_SavePending("tinkoffqr", "order-1", 64)); },
         {APP_DATA_DIR "tinkoffqr_order_id"}, {}},
        {"the event log deleted with the shift", [] { EventLog_Delete(); }, {},
         {APP_DATA_DIR "events.log", EVENTLOG_COUNTER_FILE}},
    };
    // Each row changes its files (a new size, a new file): the syncs before it
    // cannot vouch for what it wrote.
    sync_record::Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        for (const char* path : row.kept) EXPECT_EQ("", sync_record::NotDurable(host(path)));
        for (const char* path : row.removed) EXPECT_EQ("", sync_record::RemovalNotDurable(host(path)));
    }
    sync_record::Stop();
    EXPECT_EQ(0600u, mode(APP_DATA_DIR "card.log"));
    EXPECT_EQ(0644u, mode(APP_DATA_DIR "upload.tmp"));
}

} // namespace
