// USSD requests through the test's modem on a pseudo-terminal: the code typed on
// the keypad reaches the modem as the AT+CUSD line, the stored answer is listed
// and shown decoded, and the module, channel and modem failures end with the
// system's texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "input_feed.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "modem_peer.h"
#include "osal.h"
#include "conn_captures.h"
#include "static.h"
#include "terminal_root.h"
#include "test_support.h"
#include "ussd.h"
#include "keys.h"

namespace {

using namespace tsupport::keys;

// "Баланс 100 руб" in UCS-2 from +79031234567, made by python3-gammu.
const char* kBalancePdu =
    "07919730071111F1000B919730214365F70008425060708090001C04110430043B0430043D044100200031003000300020044004430431";

// Gives each test its own terminal root, in which .host/network sets the answers of the wireless
// calls and .host/network.log and .host/modem.log record what was called and sent. Keypad and
// modem are started only by the tests that need them, so a test can also run with no modem device
// present.
class Ussd : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("ussd");
        StartCaptures();
        // The dialog shape is a global of the placeholders, so a test that removed the code field
        // would otherwise affect the next one.
        SetUssdDialogShape(true);
    }
    void TearDown() override {
        // The interface goes down before the keypad feed it was started on, and the root is
        // removed last, after the users of its files.
        gxUI::Done();
        keys.reset();
        modem.reset();
        StopCaptures();
        // Repeated here in case a test ended while the clock was still manual.
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    gxUI* startUi() {
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        return gxUI::Init(GX_UI_DIRECT);
    }
    // Writes the ready answer first, so a test that wants another module state must overwrite
    // .host/network after this call. An empty pdu stands for an answer that is never stored. The
    // fixture keeps ownership of the returned peer.
    ModemPeer* startModem(const std::string& pdu) {
        // A module that is ready unless a test says otherwise.
        tsupport::WriteFile(root + "/.host/network", "modem.check=0\n");
        modem.reset(new ModemPeer);
        modem->answerPdu = pdu;
        EXPECT_TRUE(modem->start());
        return modem.get();
    }
    std::string hostFile(const char* name) { return tsupport::ReadFile(root + "/.host/" + name); }

    std::string root;
    std::unique_ptr<tsupport::InputFeed> keys;
    std::unique_ptr<ModemPeer> modem;
};

TEST_F(Ussd, TypedCodeReachesTheModemAndTheAnswerIsShownDecoded) {
    gxUI* ui = startUi();
    ASSERT_NE(ui, nullptr);
    startModem(kBalancePdu);
    // The keys are queued beforehand because USSD_Request runs the dialog on this same thread and
    // returns only when the exchange is over.
    keys->key(kKey1);
    keys->key(kKey0);
    keys->key(kKey0);
    keys->key(kEnter);
    USSD_Request(ui);

    // The modem's log: set-up, the request with its CR, polls until stored, the listing.
    std::string log = hostFile("modem.log");
    // rfind with position 0 matches only at the start of the log, so the set-up lines and the
    // request must come first and in this order.
    EXPECT_EQ(log.rfind("AT+CMGF=0\r\nAT^CURC=1\r\nAT+CSCS=\"IRA\"\r\nAT+CPMS=\"SM\"\r\nAT+CMGD=1,4\r\n"
                        "AT+CUSD=1,\"*100#\",0\r\n",
                        0),
              0u)
        << log;
    // One selection of the store belongs to the set-up and two are polls; the listing is then
    // asked for once.
    EXPECT_EQ(modem->count("AT+CPMS=\"SM\"\r"), 1 + 2);
    EXPECT_EQ(modem->count("AT+CMGL=4\r"), 1);
    EXPECT_EQ(hostFile("network.log"), "OsWlCheck() = 0\n"); // a ready module is left alone

    int shown = FindBox("ОТВЕТ", "Баланс 100 руб");
    ASSERT_GE(shown, 0);
    EXPECT_EQ(CapturedBoxes()[shown].flags, 1u);
    EXPECT_GE(FindBox("СОЕДИНЕНИЕ", "УСТАНАВЛИВАЕТСЯ СОЕДИНЕНИЕ"), 0);
    EXPECT_GE(FindBox("ПОДОЖДИТЕ", "Ожидание ответа: |"), 0);
}

TEST_F(Ussd, KeysBuildTheCodeWithinElevenCharacters) {
    gxUI* ui = startUi();
    ASSERT_NE(ui, nullptr);
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_ussd_request.xml");
    ASSERT_NE(form, nullptr);
    ui->Add(form);
    auto* code = static_cast<gxStatic*>(form->GetByName("ussd"));
    // Calls the key handler directly with the form as its argument, so each result and text can be
    // checked without running the dialog.
    auto press = [&](unsigned char k) {
        gxEvent e{};
        e.key = k;
        return USSD_KeyCallback(&e, (intptr_t)form);
    };
    // Start from an empty code, as the dialog does.
    for (int i = 0; i < 12; i++) press(8);
    ASSERT_STREQ(code->GetText(), "*#");
    // Characters go in before the closing '#', and 8 removes the one before it. 0x66 enters '*'
    // and 0x45 enters '#'. The handler returns 2 for keys it takes, even when the code is full,
    // and 0 for those it leaves to the form, such as 13.
    struct Step {
        unsigned char key;
        int result;
        const char* shown;
    } steps[] = {
        {'1', 2, "*1#"},       {'0', 2, "*10#"},      {'0', 2, "*100#"},        {0x66, 2, "*100*#"},
        {'1', 2, "*100*1#"},   {0x45, 2, "*100*1##"}, {8, 2, "*100*1#"},        {'A', 0, "*100*1#"},
        {13, 0, "*100*1#"},    {'2', 2, "*100*12#"},  {'3', 2, "*100*123#"},    {'4', 2, "*100*1234#"},
        {'5', 2, "*100*12345#"}, {'6', 2, "*100*123456#"}, {'7', 2, "*100*1234567#"},
        {'8', 2, "*100*1234567#"}, // eleven characters: no more are taken
    };
    for (auto& s : steps) {
        EXPECT_EQ(press(s.key), s.result) << (int)s.key;
        EXPECT_STREQ(code->GetText(), s.shown) << (int)s.key;
    }
    ui->Del(form);
}

TEST_F(Ussd, NothingIsSentWhenTheDialogIsLeftOrLacksTheCode) {
    gxUI* ui = startUi();
    ASSERT_NE(ui, nullptr);
    startModem(kBalancePdu);
    // The first request has a digit typed but is cancelled; the second gets a form without the
    // "ussd" field.
    keys->key(kKey1);
    keys->key(kCancel);
    USSD_Request(ui);
    SetUssdDialogShape(false);
    USSD_Request(ui);
    // Not even the set-up lines may appear, so the modem stays untouched until a code is
    // confirmed.
    EXPECT_TRUE(modem->commands().empty());
    EXPECT_TRUE(CapturedBoxes().empty());
}

TEST_F(Ussd, AnElevenCharacterCodeKeepsItsCarriageReturn) {
    startModem(kBalancePdu);
    EXPECT_EQ(USSD_Send(nullptr, "12345678901", 0), 0);
    // With eleven characters the line is 28 long including the carriage return. If that last
    // character were cut off, the modem would go on waiting for the end of the command.
    EXPECT_EQ(modem->count("AT+CUSD=1,\"*12345678901#\",0\r"), 1);
    // Nothing but digits, '*' and '#' reaches the command line.
    EXPECT_EQ(USSD_Send(nullptr, "1#\r\nAT+CMGD", 0), -1);
    EXPECT_EQ(USSD_Send(nullptr, "123456789012", 0), -1);
}

TEST_F(Ussd, NoStoredAnswerEndsAfterEightyPolls) {
    gxUI* ui = startUi();
    startModem(""); // the answer never reaches the SIM store
    EXPECT_EQ(USSD_Send(ui, "100", 0), -2);
    // The first selection is from the set-up, the other 80 are the polls. Since nothing is stored,
    // the listing is never requested.
    EXPECT_EQ(modem->count("AT+CPMS=\"SM\"\r"), 1 + 80);
    EXPECT_EQ(modem->count("AT+CMGL=4\r"), 0);
    int shown = FindBox("ОШИБКА", "ОТВЕТ НЕ ПОЛУЧЕН");
    ASSERT_GE(shown, 0);
    EXPECT_EQ(CapturedBoxes()[shown].flags, 1u);
    EXPECT_EQ(FindBox("ОТВЕТ", ""), -1);
}

TEST_F(Ussd, LongAnswerIsCutAtTheCodecCapacity) {
    gxUI* ui = startUi();
    // 60 Cyrillic letters: 120 UTF-8 bytes against the codec's 100.
    std::string units;
    for (int i = 0; i < 60; i++) units += "0416";
    // 0x78 announces 120 octets, the 60 letters, and the leading 00 means no service centre.
    startModem("00040B919730214365F7000842506070809000" + std::string("78") + units);
    ASSERT_EQ(USSD_Send(ui, "102", 0), 0);
    EXPECT_GE(FindBox("ОТВЕТ", std::string(50, '\xC6')), 0); // 50 times "Ж" in CP1251
}

TEST_F(Ussd, ModuleIsPreparedWhenNotReady) {
    gxUI* ui = startUi();
    startModem(kBalancePdu);
    // Replaces the ready answer that startModem has just written.
    tsupport::WriteFile(root + "/.host/network", "modem.check=1\n");
    OsRegSetValue("ro.fac.simsocket", "2");
    // The last argument is the slot counted from 0, so 1 selects the second one, and selection
    // comes after the lock and before the initialisation.
    ASSERT_EQ(USSD_Send(ui, "100", 1), 0);
    EXPECT_EQ(hostFile("network.log"),
              "OsWlCheck() = 1\nOsWlUnLock() = 0\nOsWlLock() = 0\nOsWlSelSim(1) = 0\nOsWlInit(pin=null) = 0\n");

    // One slot (property "1"): no slot selection.
    tsupport::WriteFile(root + "/.host/network.log", "");
    OsRegSetValue("ro.fac.simsocket", "1");
    ASSERT_EQ(USSD_Send(ui, "100", 1), 0);
    EXPECT_EQ(hostFile("network.log").find("OsWlSelSim"), std::string::npos);

    // Failures end the request with the system's texts.
    struct Case {
        const char* answers;
        const char* text;
    } cases[] = {
        {"modem.check=1\nmodem.lock=-3502\n", "GPRS модуль не открыт (-3502)\n\nGPRS модуль выключен."},
        {"modem.check=1\nmodem.selsim=-3509\n", "Ошибка выбора слота SIM0 (-3509)\n\nSIM карта не найдена."},
        {"modem.check=1\nmodem.init=-7\n", "Не удалось инициализировать SIM карту (-7)\n\n"},
    };
    // Back to two slots, because with one the selection is skipped and its failure could not
    // occur.
    OsRegSetValue("ro.fac.simsocket", "2");
    for (auto& c : cases) {
        // The boxes of the previous case would otherwise satisfy the search for this one.
        ClearCaptures();
        tsupport::WriteFile(root + "/.host/network", c.answers);
        // The modem has served earlier requests, so the count is compared with its value before
        // the call and not with zero.
        int before = modem->count("AT+CMGF=0\r");
        EXPECT_EQ(USSD_Send(ui, "100", 0), -1) << c.text;
        EXPECT_GE(FindBox("ОШИБКА", c.text), 0) << c.text;
        EXPECT_EQ(modem->count("AT+CMGF=0\r"), before) << "the channel is not opened";
    }
}

TEST_F(Ussd, ChannelFailures) {
    gxUI* ui = startUi();
    int fd = -1;
    EXPECT_EQ(USSD_OpenModem(ui, &fd), -40); // no /dev/mux1
    EXPECT_GE(FindBox("ОШИБКА", "Беспроводной модуль не открыт\n(err = 2)"), 0);
    // The open now succeeds and the failure moves to the line settings: error 25 is ENOTTY, where
    // the missing device gave 2, ENOENT.
    tsupport::WriteFile(root + "/dev/mux1", "");
    EXPECT_EQ(USSD_OpenModem(ui, &fd), -41); // a plain file takes no line settings
    EXPECT_GE(FindBox("ОШИБКА", "Ошибка установка параметров беспроводного модуля\n(err = 25)"), 0);
}

TEST_F(Ussd, CommandRepliesErrorsAndSilence) {
    gxUI* ui = startUi();
    ModemPeer* peer = startModem("");
    peer->errorFor = "AT^CURC";
    peer->silentFor = "AT+CSCS";
    int fd = -1;
    ASSERT_EQ(USSD_OpenModem(ui, &fd), 0);
    EXPECT_EQ(USSD_AtCommand(ui, "AT+CMGF=0\r", fd), 0);
    // An error reply and silence both return -43; the number in the message box, 1 or 2, tells
    // them apart.
    EXPECT_EQ(USSD_AtCommand(ui, "AT^CURC=1\r", fd), -43);
    EXPECT_GE(FindBox("ОШИБКА", "Ошибка 1 выполнения команды\nAT^CURC=1\r\n"), 0);

    // No final line: the answer time-out runs on the terminal's clock.
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    std::atomic<bool> done{false};
    // USSD_AtCommand blocks this thread, so another one has to move the manual clock, by 500 for
    // about every 5 ms of real time.
    std::thread clock([&] {
        while (!done) {
            osal::AdvanceClock(500);
            usleep(5000);
        }
    });
    // The checks up to the join must not be ASSERTs, since leaving the test with the thread still
    // joinable would terminate the program.
    EXPECT_EQ(USSD_AtCommand(ui, "AT+CSCS=\"IRA\"\r", fd), -43);
    done = true;
    // Joined before the clock goes back to real, so that no late advance falls on it.
    clock.join();
    EXPECT_GE(FindBox("ОШИБКА", "Ошибка 2 выполнения команды\nAT+CSCS=\"IRA\"\r\n"), 0);
    osal::SetClockMode(osal::ClockMode::Real);
    close(fd);
}

} // namespace
