// The event log: lines byte for byte under a fixed wall clock (the test program
// runs itself again under faketime), the counter file, hostile formats from the
// settings, the line limit, and the deletion.
#include "app_fixture.h"

#include "event_log.h"
#include "receipt_record.h"
#include "settings.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace {

const char kLogSettings[] = u8R"(<?xml version="1.0" encoding="utf-8"?>
<parvela>
<log name="events.log" delimiter="|">
  <sale>
    <total><counter/><numdoc/><totalsumma/></total>
    <good><counter>%04u</counter><numitem/><name>[%s]</name><qty/><ed/><price/><total/><date/><time/></good>
    <payment><counter/><type>%02d</type><summa/><cash/><paycomment/><datetime/></payment>
    <service><desc/><desc/><counter/><string>XYZ</string></service>
    <cancel><counter>%s%s%n</counter><numdoc>%n</numdoc><opername>%d</opername><comment>%s%s</comment><shiftnum>%*d</shiftnum><numcopy>%lu</numcopy><externalid>[%-8s]</externalid></cancel>
  </sale>
  <reverse><total><opername/><counter/><string>ВОЗВРАТ</string><totalsumma/></total></reverse>
  <openshift><total><string>OPEN</string><shiftnum/><counter/><serial/></total></openshift>
  <cashboxout><total><counter/><datetime>%d/%m/%Y %H.%M</datetime><totalsumma>%10s</totalsumma></total></cashboxout>
  <menu><counter/><time/><opername/></menu>
</log>
</parvela>
)";

template <size_t N> void Set(char (&field)[N], const char* text) { snprintf(field, N, "%s", text); }

class EventLogChild : public AppFixture {
protected:
    void SetUp() override {
        if (!getenv("EVENTLOG_FAKETIME_CHILD")) GTEST_SKIP() << "runs under faketime from EventLog.LinesUnderFixedClock";
        AppFixture::SetUp();
        mkdir(host("/data/tmp").c_str(), 0755);
        ASSERT_TRUE(write(SETTINGS_FILE, kLogSettings));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
    std::string log() { return read(APP_DATA_DIR "events.log"); }
    std::string counter() { return read(EVENTLOG_COUNTER_FILE); }
};

} // namespace

// Runs under faketime at 2026-03-05 14:07:09 UTC (frozen).
TEST_F(EventLogChild, Lines) {
    static ReceiptState r;
    memset(&r, 0, sizeof r);
    r.shift = 12;
    r.doc = 77;
    r.numcopy = 2;
    Set(r.serial, "0001234567");
    Set(r.opername, "Иванов И.");
    Set(r.orderFile, "order42");
    Set(r.topay, "45.50");
    Set(r.externalid, "ext-1");
    ASSERT_TRUE(write(EVENTLOG_COUNTER_FILE, "41"));

    std::string expect;
    EventLog_OpenShift(&r); // the counter restarts at 1 for the shift
    expect += "OPEN|12|1|0001234567\n";
    EXPECT_EQ(expect, log());
    EXPECT_EQ("2", counter());

    ReceiptItemLine item;
    memset(&item, 0, sizeof item);
    Set(item.name, "Сыр");
    Set(item.qty, "1.000");
    Set(item.ed, "11"); // the unit as the order gives it: its code; the log names it
    Set(item.price, "45.50");
    Set(item.total, "45.50");
    EventLog_Good(1, &r, &item);
    expect += "0002|1|[Сыр]|1.000|кг|45.50|45.50|05.03.26|14:07\n";

    ReceiptPayment pay;
    memset(&pay, 0, sizeof pay);
    pay.fnIndex = 1;
    Set(pay.topay, "45.50");
    Set(pay.amount, "50.00");
    Set(pay.comment, "нал");
    EventLog_Payment(1, &r, &pay);
    expect += "3|01|45.50|50.00|нал|14:07:09 05.03.26\n";

    EventLog_Total(&r);
    expect += "4|77|45.50\n";
    EXPECT_EQ(expect, log());
    EXPECT_EQ("5", counter());

    // A correction document (kind 6) writes no sale or return line.
    r.kind = 6;
    EventLog_Total(&r);
    EventLog_Good(2, &r, &item);
    EXPECT_EQ(expect, log());
    EXPECT_EQ("5", counter());

    // Formats that do not hold exactly one conversion of the field's kind fall
    // back to the default: the text itself, or "%u".
    r.kind = 0;
    EventLog_Cancel(&r);
    expect += "5|77|Иванов И.|order42|12|2|[ext-1   ]\n";

    // A field that would not fit is left out whole; the line stays within its limit.
    std::string desc(1024, 'd');
    memcpy(item.desc, desc.data(), 1024);
    item.desc[1024] = 0;
    EventLog_Service(3, &r, &item);
    expect += desc + "|6|XYZ\n";

    // An empty first field leaves no leading delimiter.
    r.kind = 2;
    Set(r.opername, "");
    EventLog_Total(&r);
    expect += "7|ВОЗВРАТ|45.50\n";

    r.kind = 1;
    EventLog_CashBox(&r);
    expect += "8|05/03/2026 14.07|     45.50\n";

    EXPECT_EQ(1, EventLog_Text("menu", "select '%s'", "Касса\r\nменю"));
    expect += "9|14:07|menu|select 'Касса  меню'\n";
    // An event the section does not name is not logged; the counter file stays.
    EXPECT_EQ(0, EventLog_Text("other", "call '%s'", "X"));
    EXPECT_EQ(expect, log());
    EXPECT_EQ("10", counter());
    EXPECT_EQ(0644u, mode(APP_DATA_DIR "events.log"));
    EXPECT_EQ(0644u, mode(EVENTLOG_COUNTER_FILE));

    // Deleting the log removes both files; the next line is number 1.
    EventLog_Delete();
    EXPECT_FALSE(exists(APP_DATA_DIR "events.log"));
    EXPECT_FALSE(exists(EVENTLOG_COUNTER_FILE));
    r.kind = 0;
    EventLog_Total(&r);
    EXPECT_EQ("1|77|45.50\n", log());
    EXPECT_EQ("2", counter());
}

TEST(EventLog, LinesUnderFixedClock) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    int status = -1;
    std::string out = tsupport::Shell(
        std::string("EVENTLOG_FAKETIME_CHILD=1 DONT_FAKE_MONOTONIC=1 TZ=UTC "
                    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                    "/usr/bin/faketime -f '2026-03-05 14:07:09' '") +
            self + "' --gtest_filter=EventLogChild.* 2>&1",
        &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

class EventLogFiles : public AppFixture {
protected:
    void load(const char* text) {
        mkdir(host("/data/tmp").c_str(), 0755);
        // The settings root sits under the XML declaration.
        ASSERT_TRUE(write(SETTINGS_FILE, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + text));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
};

// Opening a shift resets the counter even when no shift line is configured, and
// nothing is written without a usable log name.
TEST_F(EventLogFiles, CounterAndNames) {
    static ReceiptState r;
    memset(&r, 0, sizeof r);
    load(u8R"(<parvela><log name="e.log"><sale><total><counter/></total></sale></log></parvela>)");
    ASSERT_TRUE(write(EVENTLOG_COUNTER_FILE, "17"));
    EventLog_Total(&r);
    EXPECT_EQ("17\n", read(APP_DATA_DIR "e.log"));
    EventLog_OpenShift(&r);
    EXPECT_EQ("1", read(EVENTLOG_COUNTER_FILE));
    ASSERT_TRUE(write(EVENTLOG_COUNTER_FILE, "junk"));
    EventLog_Total(&r);
    EXPECT_EQ("17\n1\n", read(APP_DATA_DIR "e.log"));
    EXPECT_EQ("2", read(EVENTLOG_COUNTER_FILE));
    Settings_Free();

    // A name reaching outside the data folder is refused, as is an over-long one.
    for (const std::string& name : {std::string("../../tmp/x.log"), std::string(489, 'n')}) {
        load(("<parvela><log name=\"" + name + "\"><sale><total><counter/></total></sale></log></parvela>").c_str());
        EXPECT_GT(0, EventLog_Write("sale", "total", 0, &r, nullptr, nullptr)) << name.size();
        Settings_Free();
    }
    EXPECT_FALSE(exists("/data/app/tmp/x.log"));
    EXPECT_FALSE(exists("/data/tmp/x.log"));
}

TEST(EventLogFormat, AcceptsOneConversionOfTheKind) {
    struct {
        const char* format;
        char kind;
        int accepted;
    } cases[] = {
        {"%u", 'n', 1},      {"%05u", 'n', 1},    {"N=%-8x%%", 'n', 1}, {"%+.3d", 'n', 1}, {"%s", 'n', 0},
        {"%s%s%n", 's', 0},  {"%n", 'n', 0},      {"%*d", 'n', 0},      {"%lu", 'n', 0},   {"%u%u", 'n', 0},
        {"%%", 'n', 0},      {"plain", 's', 0},   {"[%-10.5s]", 's', 1}, {"%d", 's', 0},   {"%", 's', 0},
        {"%1$s", 's', 0},    {"%ls", 's', 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.accepted, EventLog_FormatAccepts(c.format, c.kind)) << c.format;
}
