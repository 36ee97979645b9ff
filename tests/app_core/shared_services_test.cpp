// The shift time limit across month and year ends, a leap day and a clock set
// back; the low-battery test; the fiscal marker file; the date-time text; the
// roles the ground reads.
#include "app_fixture.h"

#include "osal.h"
#include "settings.h"
#include "message_box.h"
#include "battery.h"
#include "order_registry.h"
#include "shared_services.h"
#include "users.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

const char* const kNobody = nullptr;
const char kCashier[] = "0x0003";
const char kAdmin[] = "0x00FF";
const char kError[] = "ОШИБКА";
const char kWarning[] = "ВНИМАНИЕ";

std::vector<std::string> g_boxes; // title|text|flags of every box shown
int CatchBox(const char* title, const char* text, unsigned short flags) {
    g_boxes.push_back(std::string(title) + "|" + text + "|" + std::to_string(flags));
    return 0;
}

class SharedServices : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        mkdir(host("/data/tmp").c_str(), 0755);
        Ui_SetMessageBoxHook(CatchBox);
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        User_SetCurrent(nullptr, nullptr);
        AppFixture::TearDown();
    }
    void load(const std::string& text) {
        Settings_Free();
        // The settings root sits under the XML declaration.
        ASSERT_TRUE(write(SETTINGS_FILE, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + text));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
    // The terminal clock (the host layer's offset) at y-m-d h:m, 30 s into the
    // minute so the second the test takes cannot cross a boundary.
    void setClock(int y, int mo, int d, int h, int mi) {
        ST_TIME t;
        memset(&t, 0, sizeof t);
        t.Year = y, t.Month = mo, t.Day = d, t.Hour = h, t.Minute = mi, t.Second = 30;
        ASSERT_EQ(0, OsSetTime(&t));
    }
};

mxml_node_t* Registry(const char* attrs) {
    std::string text = std::string("<registry><orderfiles ") + attrs + "/></registry>";
    return mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
}

} // namespace

TEST_F(SharedServices, ShiftTimeLimitCountsRealHours) {
    struct Case {
        const char* limit; // "limithour", null: absent
        const char* opening;
        int y, mo, d, h, mi;
        const char* rights; // the logged-in user's mask, null: nobody
        int result;
        const char* box; // the title of the box shown, null: none
    } cases[] = {
        // Opened today with limit 0: allowed all day, blocked from midnight.
        {"0", "open_date=\"15.03.2026\"", 2026, 3, 15, 23, 59, kNobody, 0, nullptr},
        {"0", "open_date=\"15.03.2026\"", 2026, 3, 16, 0, 0, kNobody, -1, kError},
        // Opened on the 31st: 25 hours later, on the 1st at 01:00, still allowed.
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 1, 0, kNobody, 0, nullptr},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 5, 59, kNobody, 0, nullptr},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 6, 0, kNobody, -1, kError},
        // Across the year end, the date from "open_dt".
        {"10", "open_dt=\"2025-12-31 18:00:00\"", 2026, 1, 1, 9, 59, kNobody, 0, nullptr},
        {"10", "open_dt=\"2025-12-31 18:00:00\"", 2026, 1, 1, 10, 0, kNobody, -1, kError},
        // A leap day counts: 28.02 + 48 h is 01.03 in 2028, but 02.03 in 2027.
        {"24", "open_date=\"28.02.2028\"", 2028, 2, 29, 23, 59, kNobody, 0, nullptr},
        {"24", "open_date=\"28.02.2028\"", 2028, 3, 1, 0, 0, kNobody, -1, kError},
        {"24", "open_date=\"28.02.2027\"", 2027, 3, 1, 23, 59, kNobody, 0, nullptr},
        {"24", "open_date=\"28.02.2027\"", 2027, 3, 2, 0, 0, kNobody, -1, kError},
        {"0", "open_date=\"29.02.2028\"", 2028, 3, 1, 0, 0, kNobody, -1, kError},
        // Inside one month, as before: days x 24 + hours.
        {"30", "open_date=\"10.05.2026\"", 2026, 5, 12, 5, 0, kNobody, 0, nullptr},
        {"30", "open_date=\"10.05.2026\"", 2026, 5, 12, 6, 0, kNobody, -1, kError},
        // A clock set back before the opening day never lifts the block.
        {"6", "open_date=\"10.05.2026\"", 2026, 5, 9, 12, 0, kNobody, -1, kError},
        {"6", "open_date=\"10.05.2026\"", 2025, 12, 31, 12, 0, kNobody, -1, kError},
        // No limit, a negative one, or no usable opening date: never blocked.
        {nullptr, "open_date=\"01.01.2020\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"", "open_date=\"01.01.2020\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"-5", "open_date=\"01.01.2020\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"0", "open_date=\"1.01.2020\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"0", "open_date=\"aa.bb.cccc\" open_dt=\"2020-01-01 00:00:00\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"0", "open_dt=\"2020-01-01T00:00:00Z\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"0", "open_date=\"00.13.2020\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        {"0", "open_date=\"01.0x.2020\" open_dt=\"2020-01-01 00:00:00\"", 2026, 5, 9, 12, 0, kNobody, 0, nullptr},
        // Past the limit only an administrator (low byte 0xFF) goes on, warned.
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 6, 0, kCashier, -1, kError},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 6, 0, "0x00FE", -1, kError},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 6, 0, kAdmin, 0, kWarning},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 6, 0, "0xFFFF", 0, kWarning},
        {"6", "open_date=\"10.05.2026\"", 2026, 5, 9, 12, 0, kAdmin, 0, kWarning},
        // Inside the limit nobody is shown anything.
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 5, 59, kCashier, 0, nullptr},
        {"6", "open_date=\"31.01.2026\"", 2026, 2, 1, 5, 59, kAdmin, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string settings = "<parvela><shift><settings ";
        if (c.limit) settings += std::string("limithour=\"") + c.limit + "\"";
        settings += "/></shift></parvela>";
        load(settings);
        setClock(c.y, c.mo, c.d, c.h, c.mi);
        mxml_node_t* registry = Registry(c.opening);
        ASSERT_NE(nullptr, registry);
        mxml_node_t* user = mxmlNewElement(nullptr, "user");
        if (c.rights) mxmlElementSetAttr(user, "mask", c.rights);
        User_SetCurrent("u", c.rights ? user : nullptr);
        g_boxes.clear();
        EXPECT_EQ(c.result, Common_CheckShiftTimeLimit(nullptr, registry))
            << (c.limit ? c.limit : "-") << " " << c.opening << " at " << c.y << "-" << c.mo << "-" << c.d << " "
            << c.h << ":" << c.mi << " rights " << (c.rights ? c.rights : "nobody");
        std::vector<std::string> want;
        if (c.box == kError)
            want.push_back(std::string(kError) + "|ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ ОТКРЫТОЙ СМЕНЫ\n\nФИСКАЛЬНЫЕ ОПЕРАЦИИ ЗАБЛОКИРОВАНЫ|9");
        else if (c.box == kWarning)
            want.push_back(std::string(kWarning) + "|ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ ОТКРЫТОЙ СМЕНЫ|9");
        EXPECT_EQ(want, g_boxes) << (c.limit ? c.limit : "-") << " " << c.opening << " rights "
                                 << (c.rights ? c.rights : "nobody");
        User_SetCurrent(nullptr, nullptr);
        mxmlDelete(user);
        mxmlDelete(registry);
    }
    EXPECT_EQ(0, Common_CheckShiftTimeLimit(nullptr, nullptr));
}

// The route sheet's state is data read from the work folder and r.xml, the
// same the orders floor reads.
TEST_F(SharedServices, RouteSheetStateIsReadFromTheWorkFolder) {
    load("<parvela/>");
    EXPECT_EQ(WORK_NO_DIR, Common_GetWorkState());
    load("<parvela><common><workdir>orders</workdir></common></parvela>");
    EXPECT_EQ(0, Common_GetWorkState());
    struct {
        const char* registry;
        int state;
    } cases[] = {
        {"<?xml version=\"1.0\"?><r><orderfiles state=\"close\"/></r>", WORK_REGISTRY | WORK_SHIFT_CLOSED},
        {"<?xml version=\"1.0\"?><r><orderfiles state=\"open\"/></r>", WORK_REGISTRY},
        {"<?xml version=\"1.0\"?><r/>", WORK_REGISTRY},
        {"<r><orderfiles state=\"close\">", 0}, // not a whole document: no registry
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write(APP_DATA_DIR "orders/r.xml", c.registry));
        EXPECT_EQ(Order_GetWorkState(), Common_GetWorkState()) << c.registry;
        EXPECT_EQ(c.state, Common_GetWorkState()) << c.registry;
    }
    // A work folder the settings name but refuse is none.
    load("<parvela><common><workdir>..</workdir></common></parvela>");
    EXPECT_EQ(WORK_NO_DIR, Common_GetWorkState());
}

TEST_F(SharedServices, LowBatteryTest) {
    struct {
        unsigned short level;
        int lowcharge;
        bool low;
    } cases[] = {
        {15, 20, true},           {15 | 0x2000, 20, false}, {20, 20, false}, {90 | 0x1000, 0, true},
        {0x1000 | 0x2000, 0, false}, {0xFF, 0, true},       {22, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.low, Common_BatteryTooLow(c.level, c.lowcharge)) << c.level;
    // The monitor not running: 22 %, no question.
    EXPECT_EQ(0, Common_ConfirmLowBattery(nullptr));
}

TEST_F(SharedServices, FiscalMarkerAndDateTimeText) {
    EXPECT_FALSE(Common_IsFiscalFlag());
    Common_SetFiscalFlag();
    EXPECT_TRUE(Common_IsFiscalFlag());
    EXPECT_EQ(0644u, mode(FISCAL_FLAG_FILE));
    EXPECT_EQ("", read(FISCAL_FLAG_FILE));
    Common_ClearFiscalFlag();
    EXPECT_FALSE(Common_IsFiscalFlag());
    // Only a regular file is the marker.
    mkdir(host(FISCAL_FLAG_FILE).c_str(), 0755);
    EXPECT_FALSE(Common_IsFiscalFlag());

    // A 40-character format is not taken; the format is read once per process.
    load("<parvela><common><timefmt>%d.%m.%Y %H:%M:%S and some more text</timefmt></common></parvela>");
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 125, t.tm_mon = 11, t.tm_mday = 9, t.tm_hour = 8, t.tm_min = 5, t.tm_sec = 7;
    EXPECT_STREQ("2025-12-09 08:05:07", Common_DateTimeText(&t));
    setClock(2026, 7, 1, 12, 0);
    EXPECT_STREQ("2026-07-01 12:00:30", Common_DateTimeText(nullptr));
}
