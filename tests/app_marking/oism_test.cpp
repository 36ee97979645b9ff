// The OISM exchange against the controller emulator and the test OISM server
// (oism_server.py): parameters and header, the automatic thread carrying three
// notifications, the faults of the server, the stop during a receive, the online
// check of one code, the exchange dialog and the export to a USB stick.
#include "dialogs.h"
#include "fn_marking.h"
#include "oism_peer.h"
#include "oism.h"
#include "ofd.h"
#include "message_box.h"
#include "server_form.h"
#include "multiline.h"
#include "text_helpers.h"

#include "typist.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <zlib.h>

#include <thread>

// The tests drive the exchange from both ends: Set changes the emulated FN, the calls under test
// run, and Get, Sent and the files kept by the test server show what really passed. Parameters are
// cached in the process, so a test sets them on the FN and then drops the cache before it starts a
// thread. A round is judged by three things together: the error text, the commands sent to the FN
// and the number of notifications still waiting. Message boxes are answered by a callback, and the
// recorded list is cleared between steps.
extern char** environ;

namespace {

// Reads the error text through the copying call into a local buffer, so the string stays valid
// after the thread has ended.
std::string ThreadError() {
    char t[256];
    Oism_CopyThreadError(t, sizeof t);
    return t;
}

} // namespace

// Fixture for the exchange tests. It leaves each test with a checked FN and no cached server
// parameters, and stops a thread the test may have left running.
class Oism : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        // Loaded parameters outlive a test in the same process; without this the next test could
        // connect to the port of the previous one.
        Oism_ResetParams();
    }
    void TearDown() override {
        // The thread has to end before the base class tears down the environment it works in. The
        // stop also leaves exchange mode 1 for the next test.
        Oism_StopThread(nullptr);
        FiscalApp::TearDown();
    }
    // The FN's OISM server: port|period|receive|send|host (times in seconds).
    void Params(int port, const std::string& times = "60|5|5") {
        ASSERT_TRUE(Set("ofd.1", std::to_string(port) + "|" + times + "|127.0.0.1"));
        // Has to follow the change on the FN: a complete cached set is not asked for again, so the
        // new port would go unnoticed.
        Oism_ResetParams();
    }
    // Notifications the emulator still holds. A delivered one lowers the count, a failed round
    // leaves it as it was.
    unsigned Count() { return (unsigned)atoi(Get("notif_count").c_str()); }
    // One manual exchange: the prepared length, then the poll's final result.
    int ManualRound(int* length = nullptr) {
        // A positive value is the length of the prepared message; zero means nothing is waiting,
        // and then no exchange is started.
        int n = Oism_BeginExchange(nullptr, 1);
        if (length) *length = n;
        // Without a started exchange there is no result of its own to poll for, so the caller gets
        // the zero or the error code directly.
        if (n <= 0) return n;
        int f = 0;
        // Zero from the poll means the round is still running. If the wait runs out, f stays 0,
        // which differs from success (1) and from the failures (-1, -2).
        WaitFor([&] { return (f = Oism_PollResult(nullptr)) != 0; });
        return f;
    }
    // Counts one command code among those sent since the mark from, which callers take with
    // WireSize() just before the step they examine.
    int Commands(int code, size_t from = 0) {
        std::vector<int> s = Sent(from);
        return (int)std::count(s.begin(), s.end(), code);
    }
    // Picks boxes by exact title and keeps their order, so a test can count the questions or final
    // boxes apart from other messages.
    static std::vector<Box> Titled(const std::string& title) {
        std::vector<Box> out;
        for (const Box& b : Boxes())
            if (b.title == title) out.push_back(b);
        return out;
    }
};

// ---------------------------------------------------------------- parameters and header

// The exchange dialog shows a second start of the document: one attempt failed.
bool RestartShown() {
    // The second search starts one byte after the first match, so it can't find the same line
    // again. One match means the first attempt is still the only one on screen.
    const std::string t = tsupport::Typist::ScreenText();
    const size_t first = t.find(u8"НАЧАТА ОТПРАВКА");
    return first != std::string::npos && t.find(u8"НАЧАТА ОТПРАВКА", first + 1) != std::string::npos;
}

// Each row gives what the FN holds and what the settings add. A filled attribute wins over the FN,
// an empty one leaves the FN's value. Times come out in milliseconds: 5 becomes 5000 and a period
// of 30 becomes 30000, while a period of 45000 is taken as it stands. Without a port and a host
// the load returns -1, though the times are still set.
TEST_F(Oism, ParametersFromTheFnAndTheSettings) {
    struct {
        const char* fn;    // port|period|recv|send|host of the FN
        const char* attrs; // attributes of shift/oism, or null
        int result;
        uint32_t period, recv, send;
        unsigned port;
        const char* host;
    } cases[] = {
        {"8080|30|5|7|10.0.0.1", nullptr, 0, 30000, 5000, 7000, 8080, "10.0.0.1"},
        {"8080|45000|5|7|10.0.0.1", nullptr, 0, 45000, 5000, 7000, 8080, "10.0.0.1"},
        {"8080|45000|5|7|10.0.0.1", "period=\"30\" recvtime=\"2\" sendtime=\"3\" port=\"9\" host=\"oism.test\"", 0,
         30000, 2000, 3000, 9, "oism.test"},
        {"8080|45000|5|7|10.0.0.1", "port=\"\" host=\"\"", 0, 45000, 5000, 7000, 8080, "10.0.0.1"},
        {"0|60|5|5|", nullptr, -1, 60000, 5000, 5000, 0, ""},
        {"0|60|5|5|", "port=\"7000\" host=\"127.0.0.1\"", 0, 60000, 5000, 5000, 7000, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Set("ofd.1", c.fn));
        // Each row must start with nothing loaded, or the complete set of an earlier row would be
        // kept.
        Oism_ResetParams();
        std::string xml = std::string("<oism ") + (c.attrs ? c.attrs : "") + "/>";
        mxml_node_t* tree = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
        // A row without attributes passes a null tree, which is the case of settings that have no
        // such element at all.
        EXPECT_EQ(c.result, Oism_LoadParams(c.attrs ? tree : nullptr)) << c.fn;
        EXPECT_EQ(c.period, Oism_GetPeriod()) << c.fn;
        EXPECT_EQ(c.recv, Oism_GetRecvTimeout()) << c.fn;
        EXPECT_EQ(c.send, Oism_GetSendTimeout()) << c.fn;
        EXPECT_EQ(c.port, Oism_GetPort()) << c.fn;
        EXPECT_STREQ(c.host, Oism_GetHost()) << c.fn;
        mxmlDelete(tree);
    }
    // Once complete, nothing is asked again.
    size_t from = WireSize();
    // The last row ended complete, with its port and host from the attributes, so a load with no
    // settings succeeds from the cache and sends no 0x67.
    EXPECT_EQ(0, Oism_LoadParams(nullptr));
    EXPECT_EQ(0, Commands(0x67, from));

    // Incomplete parameters: no thread, and the operator is told.
    ASSERT_TRUE(Set("ofd.1", "0|60|5|5|"));
    // Drops the complete set of the last row; with it still cached the thread would have a server
    // to use.
    Oism_ResetParams();
    EXPECT_EQ(-1, Oism_StartThread(Ui(), 1, nullptr));
    // A thread id of 0 stands for no running thread, here and in the tests below.
    EXPECT_EQ(0u, Oism_GetThread());
    EXPECT_TRUE(Shown("Соединение с ОИСМ не настроено.\nОшибка в параметрах."));
}

TEST_F(Oism, HeaderOfAMessage) {
    OismHeader h;
    Oism_MakeHeader(&h, OISM_CODE_NOTIFICATION, kFn, 0x0134, 20, 0);
    // The 30 bytes are 8 fixed ones, the 16 characters of the FN number, the length 0x0134 low
    // byte first (34 01), the flags 20 (14 00) and two zero bytes.
    EXPECT_EQ("DD80CAA182A20001" + Hex(Bytes(kFn, kFn + 16)) + "34011400" "0000", Hex(Bytes(h.b, h.b + 30)));
}

// ---------------------------------------------------------------- automatic thread

TEST_F(Oism, ExchangeModeZeroAsksTheFnNothing) {
    // Mode 0 as at the start of the process, until the first stop.
    Oism_SetMode(0);
    // A period of one second lets two cycles pass quickly.
    Params(ClosedPort(), "1|5|5");
    ASSERT_TRUE(Set("notif_count", "1"));
    size_t from = WireSize();
    // The counter is compared with its value before the start, so cycles counted earlier don't
    // matter.
    const unsigned cycles = Oism_GetCycles();
    ASSERT_EQ(0, Oism_StartThread(nullptr, 1, nullptr));
    // Two cycles began (more than one period): none asked the FN.
    EXPECT_TRUE(WaitFor([&] { return Oism_GetCycles() >= cycles + 2; }, 30000)) << Oism_GetCycles() - cycles;
    Oism_StopThread(nullptr);
    EXPECT_EQ(0, Commands(0x27, from));
    // Stopping switches the mode to 1, which is why other tests call the stop before they start a
    // thread.
    EXPECT_EQ(1, Oism_GetMode());
}

TEST_F(Oism, AutomaticThreadCarriesThreeNotifications) {
    OismServer server;
    ASSERT_TRUE(server.Start("normal"));
    Params(server.Port());
    // Three notifications numbered 21, 22 and 23, each 300 bytes long; 300 is 0x012C and appears
    // as 2C01 in the headers below.
    ASSERT_TRUE(Set("notif_count", "3"));
    ASSERT_TRUE(Set("notif_first", "21"));
    ASSERT_TRUE(Set("notif_len", "300"));
    Oism_StopThread(nullptr); // exchange mode 1
    ASSERT_EQ(0, Oism_StartThread(nullptr, 1, nullptr));
    EXPECT_NE(0u, Oism_GetThread());
    // Waits for the receipts to reach the FN, not just for the server to get the messages: a
    // notification leaves the queue only after its receipt.
    ASSERT_TRUE(WaitFor([&] { return Get("oism_receipts") == "3"; })) << ThreadError();
    Oism_StopThread(nullptr);
    EXPECT_EQ(0u, Count());
    // The program's own count has to agree with the emulator's, not only the queue itself.
    EXPECT_EQ(0, Kfn_GetNotifCount());
    for (int n = 1; n <= 3; n++) {
        // Header: signature, code, 00 01, FN number, the message's own length, flags 20.
        EXPECT_EQ("DD80CAA182A20001" + Hex(Bytes(kFn, kFn + 16)) + "2C011400" "0000",
                  Hex(ReadBytes(server.File(n, "hdr"))))
            << n;
        EXPECT_EQ(Hex(Notification(20 + n, 300)), Hex(ReadBytes(server.File(n, "body")))) << n;
        EXPECT_FALSE(Exists(server.File(n, "bad")));
    }
    // No fourth message: none of the three was sent twice.
    EXPECT_FALSE(Exists(server.File(4, "hdr")));
    // Read in pieces of at most 256 bytes, then handed back receipt by receipt.
    EXPECT_EQ(6, Commands(0x2C));
    EXPECT_EQ(3, Commands(0x2F));
}

TEST_F(Oism, SilentServerTimesOut) {
    OismServer server;
    ASSERT_TRUE(server.Start("silent"));
    // Only the receive time is cut, to one second, so the wait for the answer ends the round.
    Params(server.Port(), "60|1|5");
    ASSERT_TRUE(Set("notif_count", "1"));
    // Started with 0 for rounds the test asks for itself through ManualRound; the tests that let
    // the thread work on its own pass 1.
    ASSERT_EQ(0, Oism_StartThread(nullptr, 0, nullptr));
    EXPECT_EQ(-1, ManualRound());
    EXPECT_STREQ("ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА", Oism_GetErrorText());
    EXPECT_EQ(OISM_IDLE, Oism_GetState());
    // A message that was sent but got no receipt counts as undelivered and stays in the FN.
    EXPECT_EQ(1u, Count());
}

TEST_F(Oism, StopDuringReceiveEndsTheThread) {
    OismServer server;
    ASSERT_TRUE(server.Start("silent"));
    // A receive time-out far beyond the test's own bound.
    Params(server.Port(), "120|120|5");
    ASSERT_TRUE(Set("notif_count", "1"));
    Oism_StopThread(nullptr);
    ASSERT_EQ(0, Oism_StartThread(nullptr, 1, nullptr));
    // Both conditions are needed. The body file shows that the server has the message, the state
    // shows that the thread now waits for the answer; an earlier stop could end another phase with
    // another text.
    ASSERT_TRUE(WaitFor([&] { return Exists(server.File(1, "body")) && Oism_GetState() == OISM_RECEIVE; }));
    Oism_StopThread(nullptr);
    EXPECT_EQ(0u, Oism_GetThread());
    // With 120 seconds allowed for the receive, this text can only come from the stop, not from a
    // time-out.
    EXPECT_EQ("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (recv)", ThreadError());
    EXPECT_EQ(1u, Count());
}

// Each row runs one round against a server with one fault. A broken answer is caught before the FN
// sees it, so no 0x2F is sent; in the reject row the receipt does reach the FN and is turned down
// there. The notification stays queued in all of these.
TEST_F(Oism, FaultsOfTheServerLeaveTheNotificationWaiting) {
    struct {
        const char* mode;
        int poll;
        const char* text;
        int receipts; // 0x2F sent to the FN
    } cases[] = {
        {"zero", -1, "НЕПРАВИЛЬНЫЙ ОТВЕТ СЕРВЕРА (РАЗМЕР БЛОКА): 0", 0},
        {"short", -1, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", 0},
        // The receipt claims more bytes than came: nothing goes to the FN.
        {"long", -1, "НЕПРАВИЛЬНЫЙ ОТВЕТ СЕРВЕРА (РАЗМЕР КВИТАНЦИИ): 40", 0},
        {"reject", -1, "Ошибка при обработке квитанции 5", 1},
        {"normal", 1, "", 1},
    };
    // Set once for the whole table. The failing rows must leave 2 waiting, so the successful row
    // has to come last, where it brings the count to 1.
    ASSERT_TRUE(Set("notif_count", "2"));
    Oism_StopThread(nullptr);
    for (const auto& c : cases) {
        OismServer server;
        ASSERT_TRUE(server.Start(c.mode));
        // Each row has a new server with its own port, so the parameters are loaded anew.
        Params(server.Port());
        ASSERT_EQ(0, Oism_StartThread(nullptr, 0, nullptr));
        size_t from = WireSize();
        int length = 0;
        EXPECT_EQ(c.poll, ManualRound(&length)) << c.mode;
        // The message was prepared in full in each row, so the fault lies in the answer and not in
        // the reading from the FN.
        EXPECT_EQ(64, length) << c.mode;
        EXPECT_STREQ(c.text, Oism_GetErrorText()) << c.mode;
        EXPECT_EQ(c.receipts, Commands(0x2F, from)) << c.mode;
        EXPECT_EQ(c.poll == 1 ? 1u : 2u, Count()) << c.mode;
        // Ends the thread of this row before the next server and its parameters take over.
        Oism_StopThread(nullptr);
    }
}

TEST_F(Oism, RefusedConnectIsAConnectError) {
    Params(ClosedPort());
    ASSERT_TRUE(Set("notif_count", "1"));
    ASSERT_EQ(0, Oism_StartThread(nullptr, 0, nullptr));
    EXPECT_EQ(-2, ManualRound());
    // 111 is the Linux number of ECONNREFUSED. A failed connect gives -2, apart from the -1 of
    // faults after the connection is made.
    EXPECT_STREQ("СОЕДИНЕНИЯ С СЕРВЕРОМ 111 (connect)", Oism_GetErrorText());
    // Nothing waits: the dialog's exchange starts nothing.
    ASSERT_TRUE(Set("notif_count", "0"));
    // Called directly because ManualRound returns on zero without polling, and the poll's 1 for
    // nothing left to do is part of the check.
    EXPECT_EQ(0, Oism_BeginExchange(nullptr, 1));
    EXPECT_EQ(1, Oism_PollResult(nullptr));
}

// ---------------------------------------------------------------- online check

TEST_F(Oism, OnlineCheckWhenTheServerDoesNotAnswer) {
    Params(ClosedPort());
    // Loaded ahead so that the request for the parameters stays out of the exact command list
    // below.
    ASSERT_EQ(0, Oism_LoadParams(nullptr));
    // The literal is split after \x1d because a hex escape takes all hex digits that follow;
    // "\x1d91" in one piece would be a different character.
    const char code[] = "0104601234567893215abcde\x1d" "91EE07\x1d" "92testtesttest";
    ASSERT_TRUE(Set("km_check_result", "3"));
    // Picks the reply from the flags of the box: 2 drops the position at a yes/no question, boxes
    // with flag 0x04 get 0, the rest are confirmed with 1.
    answer = [](const Box& b) { return (b.flags & MB_YES_NO) ? 2 : ((b.flags & 0x04) ? 0 : 1); };
    size_t from = WireSize();
    // -4 tells the caller that the operator dropped the position; the FN is told as well, through
    // km_keep 0.
    EXPECT_EQ(-4, Oism_CheckMarkCode(Ui(), code, 1, 0, "1", "0", "МОЛОКО", 2, 1));
    EXPECT_TRUE(Shown("Ошибка обмена с сервером ОИСМ"));
    EXPECT_TRUE(Shown("СЕРВЕР ОИСМ НЕ ОТВЕТИЛ\n\nДЛЯ ПОЗИЦИИ 'МОЛОКО'\n\nОСТАВИТЬ В ЧЕКЕ?"));
    EXPECT_EQ("0", Get("km_keep"));
    // 0x25, which hands the server's receipt to the FN, is missing because no answer came. 0x22
    // still closes the check.
    EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x24, 0x22}), Sent(from));

    // Without the online flag no server is asked and no question is put.
    {
        // The list is shared under boxLock, and the checks below must see only the boxes of the
        // next call.
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    from = WireSize();
    // With the last argument 0 the result is the FN's own check, the 3 set above, and the code is
    // kept without a question.
    EXPECT_EQ(3, Oism_CheckMarkCode(Ui(), code, 1, 0, "1", "0", "МОЛОКО", 2, 0));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ("1", Get("km_keep"));
    EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x24, 0x22}), Sent(from));
}

// Compares a fully positive result, 0x0F, with 0x07, which lacks the bit 0x08. Only the second
// puts the question, and the answer then decides between the result itself (7) and -4.
TEST_F(Oism, OnlineCheckQuestionsAndAutonomousMode) {
    OismServer server;
    ASSERT_TRUE(server.Start("normal"));
    Params(server.Port());
    ASSERT_EQ(0, Oism_LoadParams(nullptr));
    const char code[] = "0104601234567893215abcde\x1d" "91EE07\x1d" "92testtesttest";
    struct {
        unsigned oism;
        int answer;
        const char* question;
        int result;
        const char* keep;
    } cases[] = {
        {0x0F, 1, nullptr, 15, "1"},
        {0x07, 1, "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'МОЛОКО' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?", 7, "1"},
        {0x07, 2, "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'МОЛОКО' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?", -4, "0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Set("km_oism_result", std::to_string(c.oism)));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        // Copied to a local and captured by value, because the callback outlives this pass of the
        // loop.
        int reply = c.answer;
        answer = [reply](const Box& b) { return (b.flags & MB_YES_NO) ? reply : ((b.flags & 0x04) ? 0 : 1); };
        size_t from = WireSize();
        EXPECT_EQ(c.result, Oism_CheckMarkCode(Ui(), code, 1, 0, "1", "0", "МОЛОКО", 2, 1)) << c.oism;
        EXPECT_EQ(c.keep, Get("km_keep"));
        // The full online order: 0x24 gives the request for the server, 0x25 takes its receipt
        // back, and the code is saved or dropped by 0x22 only after both.
        EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x24, 0x25, 0x22}), Sent(from)) << c.oism;
        std::vector<Box> asked = Titled("ВНИМАНИЕ");
        if (c.question) {
            ASSERT_EQ(1u, asked.size());
            EXPECT_EQ(c.question, asked[0].text);
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
    // The FN's request carried the code after its check marker; the server's
    // receipt for the check went to the FN as it came.
    const Bytes plain(code, code + strlen(code));
    // The body starts like a notification, with its length and a zero word, but has FF FF FF FF in
    // place of a number. The code has 46 characters, so the length is 54, or 0x36, and the header
    // carries it as 3600.
    Bytes request = {(uint8_t)(8 + plain.size()), 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    request.insert(request.end(), plain.begin(), plain.end());
    EXPECT_EQ(Hex(request), Hex(ReadBytes(server.File(1, "body"))));
    char length[8];
    snprintf(length, sizeof length, "%02X00", (unsigned)request.size());
    EXPECT_EQ("DD80CAA182A20001" + Hex(Bytes(kFn, kFn + 16)) + length + "1400" "0000",
              Hex(ReadBytes(server.File(1, "hdr"))));

    // A text that is no marking code (a mistyped "1"): the FN cannot verify it
    // and the marking system refuses it, so the result is an answer and nothing
    // more (0x04); the operator is asked as for any refusal and drops it.
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    // 15 is the value that passed without a question in the first row, so the refusal below comes
    // from the text and not from this setting.
    ASSERT_TRUE(Set("km_oism_result", "15"));
    answer = [](const Box& b) { return (b.flags & MB_YES_NO) ? 2 : ((b.flags & 0x04) ? 0 : 1); };
    size_t before = WireSize();
    EXPECT_EQ(-4, Oism_CheckMarkCode(Ui(), "1", 1, 0, "1", "0", "МОЛОКО", 0, 1));
    EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x24, 0x25, 0x22}), Sent(before));
    EXPECT_EQ("0", Get("km_keep"));
    std::vector<Box> refused = Titled("ВНИМАНИЕ");
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ("РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'МОЛОКО' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?", refused[0].text);
    // The server numbers its files by request. The three rows made requests 1 to 3, so the answer
    // to this one is number 4.
    const int last = (int)std::size(cases) + 1;
    const Bytes answered = ReadBytes(server.File(last, "answer"));
    // A header of 30 bytes and a body of 7, whose last byte is the verdict.
    ASSERT_EQ(30u + 7u, answered.size());
    EXPECT_EQ(2, answered.back()) << "the marking system's refusal";
    // Kept by the operator, the refused code's result says so: no part passed.
    answer = [](const Box& b) { return (b.flags & MB_YES_NO) ? 1 : ((b.flags & 0x04) ? 0 : 1); };
    EXPECT_EQ(4, Oism_CheckMarkCode(Ui(), "1", 1, 0, "1", "0", "МОЛОКО", 0, 1));

    // Autonomous FN: status, check and save only; nothing asked.
    ASSERT_TRUE(Set("fn_mode", "2"));
    // The checks have to run again for the program to pick up the changed FN mode.
    ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
    ASSERT_NE(0, Kfn_IsAutonomous());
    ASSERT_TRUE(Set("km_check_result", "5"));
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    size_t from = WireSize();
    // The online flag is set, yet the FN's own result 5 comes back: in autonomous mode the flag
    // has no effect.
    EXPECT_EQ(5, Oism_CheckMarkCode(Ui(), code, 1, 0, "1", "0", "МОЛОКО", 2, 1));
    EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x22}), Sent(from));
    EXPECT_TRUE(Titled("ВНИМАНИЕ").empty());
}

TEST_F(Oism, OnlineCheckThroughTheFnsOwnLink) {
    // The FN asks the OISM itself: the notification's answer is the check result,
    // no server of the program's is asked.
    ASSERT_TRUE(Set("dyn_extra", std::to_string(KFN_DYN_EXCHANGE_BY_FN)));
    // The changed setting takes effect through the startup checks, which already ran once in
    // SetUp.
    ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
    // Differs from both rows, so a result of 15 or 7 can't be the FN's local check.
    ASSERT_TRUE(Set("km_check_result", "3"));
    const char code[] = "0104601234567893215abcde\x1d" "91EE07\x1d" "92testtesttest";
    struct {
        unsigned oism;
        const char* question;
    } cases[] = {
        {0x0F, nullptr},
        {0x07, "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'МОЛОКО' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?"},
    };
    answer = [](const Box& b) { return (b.flags & MB_YES_NO) ? 1 : ((b.flags & 0x04) ? 0 : 1); };
    for (const auto& c : cases) {
        ASSERT_TRUE(Set("km_oism_result", std::to_string(c.oism)));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        size_t from = WireSize();
        EXPECT_EQ((int)c.oism, Oism_CheckMarkCode(Ui(), code, 1, 0, "1", "0", "МОЛОКО", 2, 1)) << c.oism;
        // No 0x25: the FN gets the answer itself, so the program has no receipt to hand over.
        EXPECT_EQ((std::vector<int>{0x20, 0x26, 0x24, 0x22}), Sent(from)) << c.oism;
        std::vector<Box> asked = Titled("ВНИМАНИЕ");
        if (c.question) {
            ASSERT_EQ(1u, asked.size());
            EXPECT_EQ(c.question, asked[0].text);
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
}

// ---------------------------------------------------------------- dialogs

class OismDialog : public Oism {
protected:
    // Puts the project's own dialog descriptions into the test root, where the program looks for
    // them. PROJECT_SOURCE_DIR must be set in the environment.
    void SetUp() override {
        Oism::SetUp();
        std::string res = rootDir + "/data/app/MAINAPP/res/";
        std::string src = std::string(getenv("PROJECT_SOURCE_DIR")) + "/res/";
        for (const char* f : {"common_dlg_oism.xml", "common_dlg_oism_param.xml"})
            ASSERT_TRUE(tsupport::WriteFile(res + f, tsupport::ReadFile(src + f)));
    }
};

TEST_F(OismDialog, ThreeNotificationsAreSentThenTheExchangeEnds) {
    OismServer server;
    ASSERT_TRUE(server.Start("normal"));
    Params(server.Port());
    ASSERT_TRUE(Set("notif_count", "3"));
    EXPECT_EQ(0, Oism_ExchangeDialog(Ui(), 1, nullptr));
    std::vector<Box> done = Titled("ОБМЕН ЗАВЕРШЕН");
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(MB_OK | MB_FONT0 | MB_JUSTIFY1, (int)done[0].flags);
    // The box shows the newest lines of the exchange's log that it holds whole.
    const std::string log = "НАЧАТА ОТПРАВКА ДОКУМЕНТА 3 [64]\n"
                            "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\n"
                            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 2 [64]\n"
                            "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\n"
                            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [64]\n"
                            "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\n"
                            "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ";
    // How many lines fit depends on the screen and the font, so the expected text comes from the
    // same fitting function, given the same title and flags.
    EXPECT_EQ(Ui_LogForMessageBox(Ui(), "ОБМЕН ЗАВЕРШЕН", log.c_str(), MB_OK | MB_FONT0 | MB_JUSTIFY1), done[0].text);
    // The checks from here on don't rely on that function: the text must hold at least the last
    // two lines, be the end of the log and begin at a line start.
    ASSERT_GE(done[0].text.size(), strlen("\nОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\nВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ"));
    EXPECT_EQ(0, log.compare(log.size() - done[0].text.size(), std::string::npos, done[0].text));
    if (done[0].text.size() < log.size()) {
        EXPECT_EQ('\n', log[log.size() - done[0].text.size() - 1]) << "whole lines";
    }
    EXPECT_EQ(0u, Count());
    EXPECT_EQ(0u, Oism_GetThread());
    EXPECT_TRUE(Titled("ОБМЕН ПРЕРВАН").empty());

    // Nothing waiting: one line, and the exchange ends.
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    // The queue is empty now, so the log is a single line and fits the box whole.
    EXPECT_EQ(0, Oism_ExchangeDialog(Ui(), 1, nullptr));
    done = Titled("ОБМЕН ЗАВЕРШЕН");
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ("ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ", done[0].text);
    // A run flag of 0 does nothing.
    EXPECT_EQ(1, Oism_ExchangeDialog(Ui(), 0, nullptr));
}

TEST_F(OismDialog, EscapeInterruptsAnExchangeThatKeepsFailing) {
    int port = ClosedPort();
    Params(port);
    ASSERT_TRUE(Set("notif_count", "1"));
    tsupport::TypeStep escape({tsupport::keys::kCancel});
    // Holds the key back until the exchange has failed once and started again, so the log is sure
    // to hold a retry. If that never happens the wait runs out and the key still ends the dialog.
    escape.look = [&] { WaitFor([&] { return Commands(0x28) >= 2 && RestartShown(); }); };
    tsupport::Typist typist;
    // Must be running before the dialog opens, because the call below returns only when the dialog
    // is left.
    typist.Run({escape});
    size_t from = WireSize();
    Oism_ExchangeDialog(Ui(), 1, nullptr);
    EXPECT_EQ("", typist.Stop());
    std::vector<Box> broken = Titled("ОБМЕН ПРЕРВАН");
    ASSERT_EQ(1u, broken.size());
    EXPECT_EQ(MB_OK | MB_ALARM | MB_FONT0 | MB_JUSTIFY1, (int)broken[0].flags);
    std::string server = "СЕРВЕР: 127.0.0.1:" + std::to_string(port);
    // Position 0 means the box begins with the first attempt. The retry shows the same document
    // number 1, since nothing was delivered.
    EXPECT_EQ(0u, broken[0].text.find("НАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [64]\n"
                                      "ОШИБКА: СОЕДИНЕНИЯ С СЕРВЕРОМ 111 (connect)\n" +
                                      server + "\nНАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [64]"))
        << broken[0].text;
    // The FN's reading is cancelled once the dialog is left.
    std::vector<int> sent = Sent(from);
    ASSERT_FALSE(sent.empty());
    // Without the cancel 0x2D the FN would be left with a notification half handed over.
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), 0x2D));
    EXPECT_EQ(1u, Count());
    EXPECT_EQ(0u, Oism_GetThread());
}

TEST_F(OismDialog, ServerParametersOfTheFnFillTheForm) {
    ASSERT_TRUE(Set("ofd.1", "8080|30|5|7|10.0.0.1"));
    FnServerRead read = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_FNCMD, FnServer::Oism);
    ASSERT_TRUE(read.Ok());
    gxForm* form = Ui_LoadDialog(Ui(), "common_dlg_oism_param.xml");
    ASSERT_NE(nullptr, form);
    // The return value is the number of inputs filled.
    EXPECT_EQ(5, ServerForm_Fill(form, &read.params, nullptr));
    const struct {
        const char* input;
        const char* value;
    } inputs[] = {{"addr", "10.0.0.1"}, {"port", "8080"}, {"period", "30"}, {"recv", "5"}, {"send", "7"}};
    // The form shows seconds as the FN holds them, so the period is 30 here and not the 30000 that
    // Oism_GetPeriod gives.
    for (const auto& i : inputs) EXPECT_STREQ(i.value, Ui_InputText(form, i.input)) << i.input;
    delete form;
}

TEST_F(OismDialog, InfoKeepsTheNewestLinesThatFit) {
    // Font height 8 (a slot without a font): (36 - 4) / 8 - 1 = 3.
    gxMultiLine view(0, 0, 100, 36, 0, "");
    view.SetFont(999);
    ASSERT_EQ(0, gxUI::GetFontHeight(view.GetFontIndex()));
    for (const char* l : {"L1", "L2", "L3", "L4"}) Oism_InfoAddLine(&view, l);
    // Four lines have three line breaks between them, which matches the 3 above; the fifth line
    // pushes out the oldest.
    EXPECT_STREQ("L1\nL2\nL3\nL4", view.GetValue());
    Oism_InfoAddLine(&view, "L5");
    EXPECT_STREQ("L2\nL3\nL4\nL5", view.GetValue());
}

// ---------------------------------------------------------------- USB export

class OismExport : public Oism {
protected:
    void SetUp() override {
        Oism::SetUp();
        ASSERT_TRUE(Set("fn_mode", "2"));
        ASSERT_TRUE(Set("reg_number", "0000000001012345"));
        // The clock is fixed because the name of the report is built from it: 14:05 on this date
        // gives unload_1405_030326.crpt.
        ST_TIME t = {2026, 3, 3, 14, 5, 0, 2};
        ASSERT_EQ(0, OsSetTime(&t));
    }
    // An empty file in place of the block device is enough for the program to find a stick.
    void InsertStick() { ASSERT_TRUE(tsupport::WriteFile(rootDir + "/dev/block/sda1", "")); }
    // Turns a name on the stick into the path on the host where the emulated terminal keeps it.
    std::string Stick(const std::string& name) {
        char p[4096];
        OsHostFile(("media/sda1/" + name).c_str(), p, sizeof p);
        return p;
    }
};

TEST_F(OismExport, Checksums) {
    const uint8_t digits[] = "123456789";
    // The usual CRC-32 of these digits is CBF43926; here the final inversion is left out, which
    // gives 340BC6D9.
    EXPECT_EQ(0x340BC6D9u, Oism_Crc32(digits, 9, 0xFFFFFFFFu));
    // Because nothing is inverted at the end, the result of one piece can be passed on as the
    // start value of the next.
    EXPECT_EQ(0x340BC6D9u, Oism_Crc32(digits + 4, 5, Oism_Crc32(digits, 4, 0xFFFFFFFFu)));
    EXPECT_EQ(0x29B1, Oism_Crc16(digits, 9, 0xFFFF));
    char name[64];
    Oism_ReportFileName(name, sizeof name);
    EXPECT_STREQ("unload_1405_030326.crpt", name);
}

TEST_F(OismExport, NothingToExportOrNoStick) {
    ASSERT_TRUE(Set("notif_count", "0"));
    InsertStick();
    Oism_ExportToUsb(Ui());
    // Compares the whole list, so a second message would fail the test too.
    EXPECT_EQ((std::vector<std::string>{"НЕТ УВЕДОМЛЕНИЙ ДЛЯ ВЫГРУЗКИ"}), Messages());
    EXPECT_FALSE(Exists(Stick("unload_1405_030326.crpt")));
    // Takes the stick out again; this time there is something to export but nowhere to write it.
    ASSERT_EQ(0, unlink((rootDir + "/dev/block/sda1").c_str()));
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    ASSERT_TRUE(Set("notif_count", "2"));
    Oism_ExportToUsb(Ui());
    EXPECT_EQ((std::vector<std::string>{"ДЛЯ ВЫГРУЗКИ УВЕДОМЛЕНИЙ ПОДКЛЮЧИТЕ USB FLASH"}), Messages());
    EXPECT_EQ(2u, Count());
}

// The test's own reader of the report file.
struct Report {
    // The fixed 375 bytes at the start of the file, before the first record.
    Bytes header;
    std::vector<Bytes> records;
    bool ok = false;
};

// Splits the file into its header and records. A record is C9 00, a length of two bytes with the
// low one first, and the data, so 300 bytes of data take 304. A wrong mark or a length past the
// end returns with ok still false.
Report ReadReport(const Bytes& f) {
    Report r;
    if (f.size() < 375) return r;
    r.header.assign(f.begin(), f.begin() + 375);
    size_t at = 375;
    while (at + 4 <= f.size()) {
        if (f[at] != 0xC9 || f[at + 1] != 0) return r;
        size_t n = f[at + 2] | (size_t)f[at + 3] << 8;
        if (at + 4 + n > f.size()) return r;
        r.records.emplace_back(f.begin() + at + 4, f.begin() + at + 4 + n);
        at += 4 + n;
    }
    // One to three stray bytes at the end stop the loop as well, so ok demands that the last
    // record ends exactly with the file.
    r.ok = at == f.size();
    return r;
}

uint32_t Le32(const Bytes& b, size_t at) {
    // Widened before the shift: a byte promotes to int, and shifting a large one by 24 would run
    // into the sign bit.
    return b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// CRC-32/JAMCRC of the file as the format defines it, by zlib (which inverts at
// the end): header bytes 0-370 with 363-366 as spaces, the file from 375, four zeros.
uint32_t FileChecksum(const Bytes& f) {
    Bytes data(f.begin(), f.begin() + 371);
    // These bytes hold the number of the last confirmed notification. Counted as spaces, they let
    // the checksum stay the same while confirmations are recorded.
    for (int i = 363; i < 367; i++) data[i] = ' ';
    // Bytes 371 to 374 are skipped because the checksum itself is stored there.
    data.insert(data.end(), f.begin() + 375, f.end());
    data.insert(data.end(), 4, 0);
    return (uint32_t)crc32(0L, data.data(), (uInt)data.size()) ^ 0xFFFFFFFFu;
}

TEST_F(OismExport, ThreeNotificationsWrittenAndConfirmed) {
    ASSERT_TRUE(Set("notif_count", "3"));
    ASSERT_TRUE(Set("notif_first", "41"));
    ASSERT_TRUE(Set("notif_len", "300"));
    InsertStick();
    size_t from = WireSize();
    Oism_ExportToUsb(Ui());
    // The message after << is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
    Bytes f = ReadBytes(Stick("unload_1405_030326.crpt"));
    Report r = ReadReport(f);
    ASSERT_TRUE(r.ok) << f.size();
    ASSERT_EQ(3u, r.records.size());
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(Hex(Notification(41 + i, 300)), Hex(r.records[i])) << i;
    EXPECT_EQ(375u + 3 * 304, f.size());

    std::string title =
        tsupport::Shell(std::string("printf '%s' '") + u8"Отчет о реализации маркированного товара" + "' | iconv -f UTF-8 -t CP866");
    // CP866 uses one byte a character. The length is checked first, because a failed conversion
    // would otherwise look like a wrong header.
    ASSERT_EQ(40u, title.size());
    EXPECT_EQ(title + std::string(26, ' '), std::string(f.begin(), f.begin() + 66));
    std::string program = "ZOZ Ududuvo v3.1.1";
    // The fields have a fixed width and are filled with spaces: 66 + 256 puts the next one at 322,
    // and the 16 digits there get 4 spaces.
    EXPECT_EQ(program + std::string(256 - program.size(), ' '), std::string(f.begin() + 66, f.begin() + 322));
    EXPECT_EQ("0000000001012345    ", std::string(f.begin() + 322, f.begin() + 342));
    EXPECT_EQ(kFn, std::string(f.begin() + 342, f.begin() + 358));
    EXPECT_EQ(4, f[358]);
    EXPECT_EQ(41u, Le32(f, 359));
    EXPECT_EQ(43u, Le32(f, 363)); // the last one confirmed
    // The size of one notification, not the 900 bytes of all three or the 912 with their record
    // heads.
    EXPECT_EQ(300u, Le32(f, 367));
    EXPECT_EQ(FileChecksum(f), Le32(f, 371));

    EXPECT_EQ(0u, Count());
    EXPECT_EQ(6, Commands(0x89, from)); // 256 + 44 bytes each
    // The same command asks what is left and confirms a notification: three confirmations, and one
    // question more than that.
    EXPECT_EQ(4 + 3, Commands(0x87, from));
}

TEST_F(OismExport, RefusedConfirmationsEndTheExport) {
    ASSERT_TRUE(Set("notif_count", "2"));
    // Makes the emulator refuse the confirmations, while reading the notifications still works.
    ASSERT_TRUE(Set("notif_confirm_fail", "1"));
    InsertStick();
    size_t from = WireSize();
    Oism_ExportToUsb(Ui());
    EXPECT_TRUE(Shown("ВЫГРУЗКА УВЕДОМЛЕНИЙ НЕ ЗАВЕРШЕНА"));
    Bytes f = ReadBytes(Stick("unload_1405_030326.crpt"));
    Report r = ReadReport(f);
    ASSERT_TRUE(r.ok);
    // Both notifications are in the file already, since confirming begins only after they are
    // written.
    EXPECT_EQ(2u, r.records.size());
    // The checksum still matches the file; no confirmation was recorded.
    EXPECT_EQ(FileChecksum(f), Le32(f, 371));
    // Still spaces: the field gets a number only once a confirmation is accepted, and the FN keeps
    // both notifications.
    EXPECT_EQ("    ", std::string(f.begin() + 363, f.begin() + 367));
    EXPECT_EQ(2u, Count());
    // Three refused confirmations, each after asking what is left.
    std::vector<int> s = Sent(from);
    // Three attempts of two commands each, after which the export gives up.
    EXPECT_EQ(6, (int)std::count(s.begin(), s.end(), 0x87));
}
