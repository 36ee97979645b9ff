// The marking-key update against the controller emulator (0x9E modes) and the
// test key server (oism_server.py in "keys" mode): the server address, the date
// rules, the passes over one connection, the bound on passes, a silent server,
// and the text on the shift-open document.
#include "oism_peer.h"
#include "marking.h"
#include "order_receipt.h"
#include "shift.h"
#include "message_box.h"
#include "users.h"
#include "fr_errors.h"
#include "fast_clock.h"

#include <sys/stat.h>


namespace {
std::vector<std::string> g_screenBoxes;
int ScreenBox(const char*, const char* text, unsigned short) {
    g_screenBoxes.push_back(text);
    return 1;
}
} // namespace

class Okp : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        // 25 March 2026 on the terminal clock.
        ST_TIME t = {2026, 3, 25, 10, 0, 0, 3};
        ASSERT_EQ(0, OsSetTime(&t));
        // The program's own boxes (outside the fiscal layer) are answered at once.
        Ui_SetMessageBoxHook(ScreenBox);
        g_screenBoxes.clear();
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // The FN's packed date: (year - 1996) * 512 + month * 32 + day.
    static unsigned Packed(int year, int month, int day) { return (unsigned)((year - 1996) * 512 + month * 32 + day); }
};

TEST_F(Okp, ServerAddressFromTheFnOrTheDefault) {
    struct {
        const char* addr;
        unsigned kind;
        const char* host;
        unsigned port;
    } cases[] = {
        {"tcp://keys.local:4000", 9, "keys.local", 4000},
        {"tcp://keys.local", 9, "keys.local", 0},
        {"http://keys.local:4000", 9, "", 0},
        {"", 9, "okp.keys.example.ru", 26101},
        {"", 8, "okp-test.keys.example.ru", 31101},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Set("keys_addr", c.addr));
        ASSERT_TRUE(Set("fn_kind", std::to_string(c.kind)));
        ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
        Okp_LoadServerAddress();
        EXPECT_STREQ(c.host, Okp_GetHost()) << c.addr;
        EXPECT_EQ(c.port, Okp_GetPort()) << c.addr;
    }
}

TEST_F(Okp, DateRulesDecideWhetherAnUpdateIsDue) {
    OismServer server;
    ASSERT_TRUE(server.Start("keys"));
    ASSERT_TRUE(Set("keys_addr", "tcp://127.0.0.1:" + std::to_string(server.Port())));
    ASSERT_TRUE(Set("keys_mode0_error", "113")); // 0x71: the date decides
    // The FN refuses the keys, so the text tells due 1 from due 2.
    const std::string refused = "|Ошибка обновления: Некорректное значение параметров команды";
    const char* due1 = "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.";
    const char* due2 = "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ.";
    // Due from 15 days, urgent past 60, counted on the calendar.
    struct {
        ST_TIME today;
        int year, month, day; // the last update
        const char* text;
    } cases[] = {
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 3, 15, nullptr},
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 3, 11, nullptr},
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 3, 5, due1},
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 1, 24, due1}, // 60 days (the packed dates differ by 65)
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 1, 23, due2},
        {{2026, 3, 6, 10, 0, 0, 5}, 2026, 2, 20, nullptr}, // 14 days across a month's end (packed: 18)
        {{2026, 1, 5, 10, 0, 0, 1}, 2025, 12, 25, nullptr}, // 11 days across a year's end (packed: 140)
        {{2026, 3, 25, 10, 0, 0, 3}, 2026, 3, 26, due2},    // a date ahead of the clock
    };
    ASSERT_TRUE(Set("keys_reply_error", "121"));
    for (const auto& c : cases) {
        ST_TIME today = c.today;
        ASSERT_EQ(0, OsSetTime(&today));
        ASSERT_TRUE(Set("keys_date", std::to_string(Packed(c.year, c.month, c.day))));
        const char* r = Okp_AutoUpdateKeys(nullptr);
        const std::string row = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
        if (!c.text)
            EXPECT_EQ(nullptr, r) << row;
        else
            EXPECT_EQ(std::string(c.text) + refused, r ? r : "(null)") << row;
    }
    // Another refusal of the status: its text, nothing sent.
    ASSERT_TRUE(Set("keys_mode0_error", "2"));
    size_t from = WireSize();
    const char* r = Okp_AutoUpdateKeys(nullptr);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ(FR_ErrorText(2), r);
    EXPECT_EQ((std::vector<int>{0x9E}), Sent(from));
    // Exchange by the FN or an autonomous FN: nothing to do here.
    ASSERT_TRUE(Set("keys_mode0_error", "0"));
    ASSERT_TRUE(Set("keys_status", "1"));
    ASSERT_TRUE(Set("fn_mode", "2"));
    ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
    EXPECT_EQ(nullptr, Okp_AutoUpdateKeys(nullptr));
}

TEST_F(Okp, FourPassesOverOneConnectionAndTheTextOnTheShiftDocument) {
    OismServer server;
    ASSERT_TRUE(server.Start("keys"));
    ASSERT_TRUE(Set("keys_addr", "tcp://127.0.0.1:" + std::to_string(server.Port())));
    ASSERT_TRUE(Set("keys_status", "1"));
    ASSERT_TRUE(Set("keys_more", "3"));
    mxml_node_t* user = mxmlNewElement(nullptr, "user");
    mxmlElementSetAttr(user, "name", u8"Петров");
    User_SetCurrent("seller", user);
    mxmlDelete(user);
    size_t from = WireSize();
    Shift_Open(Ui(), Order_ReceiptSide());
    EXPECT_EQ("4", Get("keys_passes"));
    EXPECT_EQ("0", Get("keys_status"));
    for (int n = 1; n <= 4; n++) {
        EXPECT_EQ("1", tsupport::ReadFile(server.File(n, "conn"))) << n;
        EXPECT_EQ(0u, ReadBytes(server.File(n, "hdr")).size() - 30) << n;
        EXPECT_EQ("DD80CAA182A10001", Hex(ReadBytes(server.File(n, "hdr"))).substr(0, 16)) << n;
    }
    EXPECT_FALSE(Exists(server.File(5, "hdr")));
    // The shift-open command carries the text (CP866) as its last field.
    std::string text = tsupport::Shell(std::string("printf '%s' '") + u8"ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ ВЫПОЛНЕНО.   " +
                                       "' | iconv -f UTF-8 -t CP866");
    ASSERT_EQ(40u, text.size());
    bool found = false;
    std::vector<emu::WireEntry> w = Emu().Wire();
    for (size_t k = from; k < w.size(); k++) {
        const emu::WireEntry& e = w[k];
        if (!e.fromTerminal || e.kind != "packet") continue;
        std::string bytes(e.bytes.begin(), e.bytes.end());
        if (bytes.find(text) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ("1", Get("shift_open"));
}

TEST_F(Okp, RepeatedRequestsAreBounded) {
    OismServer server;
    ASSERT_TRUE(server.Start("keys"));
    ASSERT_TRUE(Set("keys_addr", "tcp://127.0.0.1:" + std::to_string(server.Port())));
    ASSERT_TRUE(Set("keys_status", "2"));
    ASSERT_TRUE(Set("keys_more", "1000"));
    const char* r = Okp_AutoUpdateKeys(nullptr);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ.|Ошибка "
                 "обновления: Требуется повтор процедуры обновления ключей проверки КМ",
                 r);
    EXPECT_EQ("64", Get("keys_passes"));
}

TEST_F(Okp, SilentKeyServerFailsAfterItsTimeOut) {
    OismServer server;
    ASSERT_TRUE(server.Start("silent"));
    ASSERT_TRUE(Set("keys_addr", "tcp://127.0.0.1:" + std::to_string(server.Port())));
    ASSERT_TRUE(Set("keys_status", "1"));
    // The 30 s of the time-out pass on the manual clock once the server holds the
    // request: nothing else happens during them.
    const char* r;
    uint32_t waited;
    {
        tsupport::FastClock fast([&] { return Exists(server.File(1, "body")); });
        uint32_t before = OsGetTickCount();
        r = Okp_AutoUpdateKeys(nullptr);
        waited = OsGetTickCount() - before;
        EXPECT_TRUE(fast.Engaged());
    }
    EXPECT_GE(waited, 30000u);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.|Ошибка обновления: Нет транспортного соединения", r);
    EXPECT_TRUE(Exists(server.File(1, "body")));
    EXPECT_EQ("0", Get("keys_passes"));
}
