// Cash in and out of the drawer through the amount dialog and the cash-box screen.
#include "fiscal_fixture.h"

#include "cash.h"
#include "input_feed.h"
#include "message_box.h"
#include "shift.h"
#include "keys.h"

#include <stdlib.h>

#include <thread>

namespace {

using namespace tsupport::keys;

int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class CashTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        for (const char* name : {"common_menu_cashbox.xml", "common_dlg_cashbox_oper.xml"})
            ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/" + name,
                                            tsupport::ReadFile(std::string(src) + "/res/" + name)));
        UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/></shift>)"
                    u8R"(<log name="events.log" delimiter="|"><cashboxin><total><string>IN</string><totalsumma/></total></cashboxin>)"
                    u8R"(<cashboxout><total><string>OUT</string><totalsumma/></total></cashboxout></log></parvela>)");
        Ui_SetMessageBoxHook(LoaderBox);
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        ASSERT_TRUE(keys->ok());
        Shift_Open(Ui());
        ASSERT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    void TearDown() override {
        if (typist.joinable()) typist.join();
        keys.reset();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // Each group of keys goes to the next modal form shown.
    void Type(std::vector<std::vector<int>> groups) {
        typist = std::thread([this, groups] {
            for (const std::vector<int>& g : groups) {
                for (int i = 0; i < 500 && !gxUI::IsModal(); i++) usleep(10000);
                usleep(200000);
                for (int k : g) keys->key((uint16_t)k);
                for (int i = 0; i < 500 && gxUI::IsModal(); i++) usleep(5000);
            }
        });
    }
    void Typed() {
        if (typist.joinable()) typist.join();
    }
    std::string Log() { return tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/events.log"); }
    long long Cash() { return std::stoll(Get("cash")); }
    std::unique_ptr<tsupport::InputFeed> keys;
    std::thread typist;
};

TEST_F(CashTest, CashInOfTypedKopecksChangesTheDrawerAndIsLogged) {
    long long before = Cash();
    size_t from = WireSize();
    Type({{kKey1, kKey2, kKey3, kKey4, kKey5, kEnter}});
    EXPECT_EQ(0, CashBox_Run(Ui(), CASHBOX_IN));
    Typed();
    EXPECT_EQ(before + 12345, Cash());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x32));
    EXPECT_EQ("IN|123.45\n", Log());
    EXPECT_FALSE(Common_IsFiscalFlag());
}

TEST_F(CashTest, ZeroAmountIsAskedAgainAndCancelRegistersNothing) {
    size_t from = WireSize();
    Type({{kEnter}, {kKey0, kKey0, kEnter}, {kCancel}});
    EXPECT_EQ(-1, CashBox_Run(Ui(), CASHBOX_IN));
    Typed();
    EXPECT_EQ((std::vector<std::string>(2, "ВВЕДЕННАЯ СУММА НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ")), Messages());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x32));
    EXPECT_EQ("", Log());
}

TEST_F(CashTest, CashOutAboveTheDrawerGivesTheControllerErrorAndNoLogLine) {
    ASSERT_TRUE(Set("cash", "1000"));
    EXPECT_NE(0, CashBox_Operation(Ui(), CASHBOX_OUT, "10.01"));
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ(0u, Messages()[0].find("ОШИБКА при выполнении команды 33:")) << Messages()[0];
    EXPECT_EQ(1000, Cash());
    EXPECT_EQ("", Log());
    EXPECT_FALSE(Common_IsFiscalFlag());

    EXPECT_EQ(0, CashBox_Operation(Ui(), CASHBOX_OUT, "10.00"));
    EXPECT_EQ(0, Cash());
    EXPECT_EQ("OUT|10.00\n", Log());
}

TEST_F(CashTest, CashBoxScreenRunsAWithdrawalAndReadsTheDrawerAgain) {
    ASSERT_TRUE(Set("cash", "50000"));
    size_t from = WireSize();
    Type({{kKey2}, {kKey2, kKey0, kKey0, kEnter}, {kCancel}});
    Seller_CashBox(Ui());
    Typed();
    EXPECT_EQ(49800, Cash());
    EXPECT_EQ("OUT|2.00\n", Log());
    std::vector<int> sent = Sent(from);
    // The drawer is read for the screen, the dialog, and the screen again.
    EXPECT_EQ(3, std::count(sent.begin(), sent.end(), 0x37));
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x33));
}

} // namespace
