// The OFD exchange against the controller emulator and the test OFD server
// (ofd_server.py): the session header, the parameters, the automatic thread, the
// manual steps with every fault of the server, the stop during a connect, the
// exchange dialog and the FN messages.
#include "fn_peer.h"
#include "ofd.h"
#include "ofd_send.h"
#include "order_receipt.h"
#include "connections.h"
#include "multiline.h"
#include "receipt_make.h"
#include "shared_services.h"
#include "status_line.h"
#include "sockets.h"
#include "statusline.h"
#include "text_helpers.h"

#include "typist.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The test server's default answer body, as the controller's hex text.
const char kAnswer[] = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

std::string Hex(const Bytes& b) {
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

using fnpeer::ClosedPort;
using fnpeer::Exists;
using fnpeer::ReadBytes;

// Polls cond every 20 ms for up to ms (a bound for a hung run, not a measurement).
bool WaitFor(const std::function<bool()>& cond, int ms = 20000) { return fnpeer::WaitFor(cond, ms); }

// The test OFD server; extra is its answer delay in ms (mode "slow").
class OfdServer : public fnpeer::ScriptPeer {
public:
    bool Start(const std::string& mode, const std::string& extra = "") {
        std::vector<std::string> args = {"--mode", mode};
        if (!extra.empty()) args.insert(args.end(), {"--delay", extra});
        return Run("tests/app_fiscal/ofd_server.py", args);
    }
};

// The message the emulator queues for document doc (see the emulator's OfdMessage).
Bytes EmulatorMessage(unsigned n, uint32_t doc, unsigned ffd) {
    Bytes m(n);
    for (unsigned i = 0; i < n; i++) m[i] = (uint8_t)(i * 31 + doc);
    unsigned l = n - 36;
    m[34] = (uint8_t)l;
    m[35] = (uint8_t)(l >> 8);
    unsigned at = 36;
    if (ffd) {
        const uint8_t t[5] = {0xB9, 0x04, 0x01, 0x00, (uint8_t)ffd};
        std::copy(t, t + 5, m.begin() + at);
        at += 5;
    }
    unsigned rest = n - at - 4;
    const uint8_t f[4] = {0xE8, 0x03, (uint8_t)rest, (uint8_t)(rest >> 8)};
    std::copy(f, f + 4, m.begin() + at);
    return m;
}

Bytes ExpectedHeader(const std::string& fn, unsigned length, uint8_t version) {
    Bytes h = {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2, 0x01, version};
    std::string f = fn;
    f.resize(16, ' ');
    h.insert(h.end(), f.begin(), f.end());
    h.push_back((uint8_t)length);
    h.push_back((uint8_t)(length >> 8));
    h.insert(h.end(), {0x14, 0, 0, 0});
    return h;
}

std::string ErrorText() {
    char t[256];
    Ofd_CopyErrorText(t, sizeof t);
    return t;
}

} // namespace

class Ofd : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        Ofd_ResetParams();
    }
    void TearDown() override {
        Ofd_StopThread(nullptr);
        FiscalApp::TearDown();
    }
    // The controller's OFD connection: port|period|receive|send|host.
    void Params(int port, const std::string& times = "60|1000|30") {
        ASSERT_TRUE(Set("ofd.0", std::to_string(port) + "|" + times + "|127.0.0.1"));
        Ofd_ResetParams();
    }
    unsigned WaitDocs() { return (unsigned)atoi(Get("wait_docs").c_str()); }
    // One manual exchange: the message length, then the finishing result.
    int ManualRound(int* length = nullptr) {
        int n = Ofd_ManualStart(nullptr);
        if (length) *length = n;
        if (n < 0) return n;
        int f = 0;
        WaitFor([&] { return (f = Ofd_ManualFinish(nullptr)) != 0; }, 30000);
        return f;
    }
};

// The exchange dialog shows a second start of the document: one attempt failed.
bool RestartShown() {
    const std::string t = tsupport::Typist::ScreenText();
    const size_t first = t.find(u8"НАЧАТА ОТПРАВКА");
    return first != std::string::npos && t.find(u8"НАЧАТА ОТПРАВКА", first + 1) != std::string::npos;
}

TEST_F(Ofd, FfdTagWalk) {
    Bytes with = EmulatorMessage(80, 1, 4);
    Bytes without = EmulatorMessage(80, 1, 0);
    Bytes beyond = with;
    beyond[34] = 60; // 36 + 60 > 80
    Bytes overrun = with;
    overrun[38] = 0xFF; // the first entry's length runs past L
    struct {
        const Bytes* m;
        uint32_t len;
        int ffd;
    } cases[] = {{&with, 80, 4}, {&without, 80, -1}, {&with, 35, -1}, {&beyond, 80, -1}, {&overrun, 80, -1}};
    for (const auto& c : cases) EXPECT_EQ(c.ffd, Ofd_FindFfdTag(c.m->data(), c.len));
}

TEST_F(Ofd, HeaderCarriesVersionFnNumberAndLength) {
    OfdHeader h;
    Bytes tagged = EmulatorMessage(300, 1, 4);
    Ofd_BuildHeader(&h, tagged.data(), 300);
    EXPECT_EQ(Hex(ExpectedHeader("9999078902001234", 300, 0x20)), Hex(Bytes(h.b, h.b + 30)));

    // Without the tag the register's FFD counts: 1.05 gives 01 05; a short FN
    // number is padded with spaces.
    ASSERT_TRUE(Set("ffd", "2"));
    ASSERT_TRUE(Set("fn_number", "12345"));
    ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
    Bytes plain = EmulatorMessage(300, 1, 0);
    Ofd_BuildHeader(&h, plain.data(), 300);
    EXPECT_EQ(Hex(ExpectedHeader("12345", 300, 0x05)), Hex(Bytes(h.b, h.b + 30)));
    // The message's own tag wins over the register's FFD.
    Ofd_BuildHeader(&h, tagged.data(), 300);
    EXPECT_EQ(0x20, h.b[7]);
}

TEST_F(Ofd, ParametersFromControllerAndNode) {
    struct {
        const char* times;
        uint32_t period, recv, send;
    } cases[] = {{"60|30|30", 60000, 30000, 30000}, {"60000|1000|999", 60000, 1000, 999000}};
    for (const auto& c : cases) {
        Params(7777, c.times);
        ASSERT_EQ(0, Ofd_StartThread(nullptr, 0, nullptr));
        Ofd_StopThread(nullptr);
        EXPECT_EQ(c.period, Ofd_GetPeriod()) << c.times;
        EXPECT_EQ(c.recv, Ofd_GetRecvTimeout()) << c.times;
        EXPECT_EQ(c.send, Ofd_GetSendTimeout()) << c.times;
    }
    // The node overrides at the load only; a later start keeps the loaded values.
    Params(7777);
    mxml_node_t* xml = mxmlLoadString(nullptr, "<ofd host=\"ofd.test\" port=\"9000\" period=\"5\"/>", MXML_NO_CALLBACK);
    ASSERT_EQ(0, Ofd_StartThread(nullptr, 0, xml));
    Ofd_StopThread(nullptr);
    EXPECT_STREQ("ofd.test", Ofd_GetHost());
    EXPECT_EQ(9000, Ofd_GetPort());
    EXPECT_EQ(5000u, Ofd_GetPeriod());
    ASSERT_TRUE(Set("ofd.0", "7000|60|30|30|other.host"));
    ASSERT_EQ(0, Ofd_StartThread(nullptr, 0, nullptr));
    Ofd_StopThread(nullptr);
    EXPECT_STREQ("ofd.test", Ofd_GetHost());
    mxmlDelete(xml);

    // Incomplete: no thread, the operator is told.
    ASSERT_TRUE(Set("ofd.0", "0|60|30|30|"));
    Ofd_ResetParams();
    EXPECT_EQ(-1, Ofd_StartThread(Ui(), 1, nullptr));
    EXPECT_EQ(0u, Ofd_GetThread());
    EXPECT_TRUE(Shown("Соединение с ОФД не настроено.\nОшибка в параметрах."));
}

TEST_F(Ofd, AutomaticThreadDeliversThreeDocuments) {
    OfdServer server;
    ASSERT_TRUE(server.Start("normal"));
    Params(server.Port());
    ASSERT_TRUE(Set("doc_number", "10"));
    ASSERT_TRUE(Set("wait_docs", "3"));
    ASSERT_TRUE(Set("ofd_expect", kAnswer)); // the controller takes only the server's bytes
    ASSERT_EQ(0, Ofd_StartThread(nullptr, 1, nullptr));
    ASSERT_TRUE(WaitFor([&] { return Get("ofd_answers") == "3"; }));
    Ofd_StopThread(nullptr);
    EXPECT_EQ(0u, WaitDocs());
    EXPECT_EQ(0u, Kfn_GetCachedWaitDocs());
    EXPECT_EQ(kAnswer, Get("ofd_last_answer"));
    EXPECT_EQ("0", Get("conn_status"));
    for (int n = 1; n <= 3; n++) {
        EXPECT_FALSE(Exists(server.File(n, "bad"))) << tsupport::ReadFile(server.File(n, "bad"));
        EXPECT_EQ(Hex(ExpectedHeader("9999078902001234", 200, 0x20)), Hex(ReadBytes(server.File(n, "hdr"))));
        // Documents 8, 9, 10 in order, each passed through unchanged.
        EXPECT_EQ(Hex(EmulatorMessage(200, 7 + n, 0)), Hex(ReadBytes(server.File(n, "body"))));
    }
    EXPECT_FALSE(Exists(server.File(4, "hdr")));
    std::string text = Ofd_GetServerMessage();
    EXPECT_EQ("ПРИНЯТО", text);
}

TEST_F(Ofd, ServerDownRetriesAfterThePeriod) {
    Params(ClosedPort(), "1000|1000|1000"); // period 1000 ms
    ASSERT_TRUE(Set("wait_docs", "1"));
    size_t from = WireSize();
    ASSERT_EQ(0, Ofd_StartThread(nullptr, 1, nullptr));
    auto reads = [&] {
        std::vector<double> t;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (w[k].fromTerminal && w[k].kind == "packet" && w[k].bytes.size() > 8 && w[k].bytes[6] == '5' &&
                w[k].bytes[7] == 'A')
                t.push_back(w[k].time);
        return t;
    };
    ASSERT_TRUE(WaitFor([&] { return !ErrorText().empty(); }));
    EXPECT_EQ("СОЕДИНЕНИЯ С СЕРВЕРОМ 111 (connect)", ErrorText());
    ASSERT_TRUE(WaitFor([&] { return reads().size() >= 2; }));
    Ofd_StopThread(nullptr);
    std::vector<double> t = reads();
    EXPECT_GE(t[1] - t[0], 0.99); // not before the period
    EXPECT_EQ(1u, WaitDocs());
    EXPECT_EQ("0", Get("ofd_answers"));
}

// Connections of this machine still asking a loopback port (SYN sent, no answer).
int ConnectsInProgress(unsigned short port) {
    std::istringstream in(tsupport::ReadFile("/proc/net/tcp"));
    std::string line;
    int n = 0;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        char local[64], remote[64];
        unsigned state = 0;
        if (sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
        const char* colon = strchr(remote, ':');
        if (state == 0x02 && colon && strtoul(colon + 1, nullptr, 16) == port) n++;
    }
    return n;
}

TEST_F(Ofd, StopDuringConnectEndsTheAttempt) {
    // A listener whose accept queue is full drops further SYNs: the connect stays
    // in progress until the thread is stopped.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (struct sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t len = sizeof a;
    getsockname(listener, (struct sockaddr*)&a, &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (struct sockaddr*)&a, sizeof a);
        fillers.push_back(f);
    }
    usleep(200000);
    Params(ntohs(a.sin_port), "60|30|30");
    ASSERT_TRUE(Set("wait_docs", "1"));
    const int fillersAsking = ConnectsInProgress(ntohs(a.sin_port));
    ASSERT_EQ(0, Ofd_StartThread(nullptr, 0, nullptr));
    ASSERT_GT(Ofd_ManualStart(nullptr), 0);
    // The thread is in its connect loop: its connection asks the full listener.
    EXPECT_TRUE(WaitFor([&] { return ConnectsInProgress(ntohs(a.sin_port)) > fillersAsking; }));
    EXPECT_EQ(OFD_CONNECT, Ofd_GetState());
    Ofd_StopThread(nullptr);
    EXPECT_EQ(0u, Ofd_GetThread());
    EXPECT_EQ("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (connect)", ErrorText());
    for (int f : fillers) close(f);
    close(listener);
}

TEST_F(Ofd, EachServerFaultGivesItsText) {
    struct Case {
        const char* mode;    // server mode; "refuse": nothing listens
        const char* expect;  // controller state key ofd_expect ("" any)
        const char* result;  // OFD result code the controller reports
        const char* text;    // the manual error text; null: success
        bool handedToFn;
    } cases[] = {
        {"refuse", "", "0", "СОЕДИНЕНИЯ С СЕРВЕРОМ 111 (connect)", false},
        {"close", "", "0", "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", false},
        {"slow", "", "0", "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА", false},
        {"partial", "", "0", "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", false},
        {"zero", "", "0", nullptr, false},
        {"normal", "00", "0", "FNReadScript ошибка [5E]: 2(0)", false},
        {"normal", "", "5", "Cервер ОФД вернул код ошибки 5", true},
        {"normal", kAnswer, "0", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        OfdServer server;
        int port = ClosedPort();
        if (strcmp(c.mode, "refuse") != 0) {
            ASSERT_TRUE(server.Start(c.mode, "2500"));
            port = server.Port();
        }
        Params(port, "60|1000|30");
        ASSERT_TRUE(Set("wait_docs", "1"));
        ASSERT_TRUE(Set("ofd_answers", "0"));
        ASSERT_TRUE(Set("ofd_expect", c.expect));
        ASSERT_TRUE(Set("ofd_result", c.result));
        ASSERT_EQ(0, Ofd_StartThread(nullptr, 0, nullptr));
        int length = 0;
        int f = ManualRound(&length);
        Ofd_StopThread(nullptr);
        EXPECT_EQ(200, length);
        if (c.text) {
            EXPECT_LT(f, 0);
            EXPECT_EQ(c.text, std::string(Ofd_GetLastError()));
        } else {
            EXPECT_EQ(1, f);
        }
        EXPECT_EQ(c.handedToFn ? "1" : "0", Get("ofd_answers"));
        EXPECT_EQ(c.text || strcmp(c.mode, "zero") == 0 ? 1u : 0u, WaitDocs());
        // Once the controller had the answer the transport state is set back.
        if (c.handedToFn || strcmp(c.expect, "00") == 0) {
            EXPECT_EQ("0", Get("conn_status"));
        }
    }
}

// ---------------------------------------------------------------- dialog and FN messages

class OfdDialog : public Ofd {
protected:
    void SetUp() override {
        Ofd::SetUp();
        std::string res = rootDir + "/data/app/MAINAPP/res/";
        std::string src = std::string(getenv("PROJECT_SOURCE_DIR")) + "/res/";
        for (const char* f : {"common_dlg_ofd.xml", "common_dlg_ofd_param.xml"})
            ASSERT_TRUE(tsupport::WriteFile(res + f, tsupport::ReadFile(src + f)));
    }
    // A status line with the waiting documents' field, put on the UI; its text.
    static std::function<std::string()> WaitCountLine() {
        gxStatusLine* line = new gxStatusLine(40, GX_SL_FILL);
        gxTextObject* wait = new gxTextObject(100, 4, 60, 32, "");
        wait->SetName("wait");
        line->Add(wait);
        Ui()->SetStatusLine(line);
        return [wait] { return std::string(wait->GetText() ? wait->GetText() : ""); };
    }
    static std::vector<Box> Titled(const std::string& title) {
        std::vector<Box> out;
        for (const Box& b : Boxes())
            if (b.title == title) out.push_back(b);
        return out;
    }
};

TEST_F(OfdDialog, TwoDocumentsAreSentThenTheExchangeEnds) {
    OfdServer server;
    ASSERT_TRUE(server.Start("normal"));
    Params(server.Port());
    ASSERT_TRUE(Set("wait_docs", "2"));
    EXPECT_EQ(1, Ofd_ExchangeDialog(Ui(), 2, nullptr));
    std::vector<Box> done = Titled("ОБМЕН ЗАВЕРШЕН");
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(0x11, done[0].flags);
    EXPECT_EQ("НАЧАТА ОТПРАВКА ДОКУМЕНТА 2 [200]\n"
              "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\n"
              "ОФД MSG:ПРИНЯТО\n"
              "НАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [200]\n"
              "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА\n"
              "ОФД MSG:ПРИНЯТО\n"
              "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ",
              done[0].text);
    EXPECT_EQ(0u, WaitDocs());
    EXPECT_EQ(0u, Ofd_GetThread()); // stopped with the dialog
    EXPECT_TRUE(Titled("ОБМЕН ПРЕРВАН").empty());
}

// The menu's transfer asks the controller how many documents wait: with two, both
// reach the OFD server, and the status line shows the count before and none after.
TEST_F(OfdDialog, TransferSendsBothWaitingDocumentsAndTheStatusLineCountsThem) {
    OfdServer server;
    ASSERT_TRUE(server.Start("normal"));
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/></shift>
          <connections><conn name="lan" type="ETH1" dhcp="0" ip="127.0.0.1" mask="255.0.0.0" gw="127.0.0.1" dns="127.0.0.1" timeout="5"/></connections></parvela>)");
    tsupport::Shell("mkdir -p '" + rootDir + "/sys/class/net/eth1'");
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/sys/class/net/eth1/carrier", "1\n"));
    Params(server.Port());
    ASSERT_TRUE(Set("wait_docs", "2"));
    auto shown = WaitCountLine();

    Status_ShowWaitCount(Ui());
    EXPECT_EQ("2", shown());
    OFD_Transfer(Ui(), nullptr);
    for (int n = 1; n <= 2; n++) EXPECT_TRUE(Exists(server.File(n, "body"))) << "document " << n;
    EXPECT_FALSE(Exists(server.File(3, "body")));
    EXPECT_EQ(0u, WaitDocs());
    EXPECT_EQ(1u, Titled("ОБМЕН ЗАВЕРШЕН").size());
    EXPECT_EQ("", shown());
    Ui()->SetStatusLine(nullptr);
}

// After a registered receipt the documents waiting in the controller go to the
// OFD at once when the settings ask for the exchange dialog (mode 1), and the
// status line's count follows; without an OFD mode they stay for the thread.
TEST_F(OfdDialog, AfterARegisteredReceiptTheWaitingDocumentsFollowTheOfdMode) {
    OfdServer server;
    ASSERT_TRUE(server.Start("normal"));
    struct Case {
        const char* mode;
        bool sent;
    } cases[] = {{"0", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        UseSettings(std::string(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/><ofd mode=")") +
                    c.mode + R"("/></shift></parvela>)");
        Params(server.Port());
        ASSERT_TRUE(Set("wait_docs", "1"));
        auto shown = WaitCountLine();
        Receipt_AfterRegistered(Ui(), false);
        EXPECT_EQ(c.sent, Exists(server.File(1, "body")));
        EXPECT_EQ(c.sent ? 0u : 1u, WaitDocs());
        EXPECT_EQ(c.sent ? "" : "1", shown());
        EXPECT_EQ(c.sent ? 1u : 0u, Titled("ОБМЕН ЗАВЕРШЕН").size());
        Ui()->SetStatusLine(nullptr);
    }
}

TEST_F(OfdDialog, EscapeInterruptsAnExchangeThatKeepsFailing) {
    Params(ClosedPort());
    ASSERT_TRUE(Set("wait_docs", "1"));
    // Escape once a failed attempt has been shown and the document restarted.
    tsupport::TypeStep escape({tsupport::keys::kCancel});
    escape.look = [&] {
        WaitFor([&] { return Get("conn_status") == "1" && Ofd_GetLastError()[0] != 0 && RestartShown(); });
    };
    tsupport::Typist typist;
    typist.Run({escape});
    int state = Ofd_ExchangeDialog(Ui(), 1, nullptr);
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(-1, state);
    std::vector<Box> broken = Titled("ОБМЕН ПРЕРВАН");
    ASSERT_EQ(1u, broken.size());
    EXPECT_EQ(0x19, broken[0].flags);
    EXPECT_EQ(0u, broken[0].text.find("НАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [200]\n"
                                      "ОШИБКА: СОЕДИНЕНИЯ С СЕРВЕРОМ 111 (connect)\n"
                                      "НАЧАТА ОТПРАВКА ДОКУМЕНТА 1 [200]"))
        << broken[0].text;
    EXPECT_EQ(1u, WaitDocs());
    EXPECT_EQ(0u, Ofd_GetThread());
}

TEST_F(OfdDialog, TransferWithNothingWaitingTouchesNoLink) {
    ASSERT_TRUE(Set("wait_docs", "0"));
    OFD_Transfer(Ui(), nullptr);
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ("НЕТ ДОКУМЕНТОВ ОЖИДАЮЩИХ ОТПРАВКУ", Messages()[0]);
    EXPECT_EQ(0, Conn_IsConnected());
}

TEST_F(OfdDialog, InfoKeepsTheNewestLinesThatFitInTheViewsFont) {
    // Three lines of the view's own font, counted as the view wraps them.
    gxMultiLine probe(0, 0, 400, 100, 1, "");
    int font = (int)gxUI::GetFontHeight(probe.GetFontIndex());
    if (font == 0) font = 8;
    gxMultiLine view(0, 0, 400, (unsigned short)(4 + 3 * font), 1, "");
    for (const char* l : {"L1", "L2", "L3", "L4"}) Ofd_AppendInfoLine(&view, l);
    EXPECT_STREQ("L2\nL3\nL4", view.GetValue());
    // a line wider than the view takes two of its lines: two old ones go
    const int columns = (int)view.GetColumns();
    ASSERT_GT(columns, 2);
    std::string wide = std::string((size_t)columns - 1, 'A') + " B";
    Ofd_AppendInfoLine(&view, wide.c_str());
    EXPECT_EQ("L4\n" + wide, std::string(view.GetValue()));
    // the newest line stays, even when it alone is taller than the view
    std::string huge;
    for (int i = 0; i < 5; ++i) huge += std::string((size_t)columns - 1, 'C') + " ";
    Ofd_AppendInfoLine(&view, huge.c_str());
    EXPECT_EQ(huge, std::string(view.GetValue()));
}

TEST_F(OfdDialog, FnMessageExchangeReturnsTheServersAnswer) {
    QMCommand other;
    ASSERT_GT(other.CmdGetWaitDocs(), 0);
    ASSERT_EQ(0, Kfn_Execute(nullptr, other, KFN_TIMEOUT_STATUS));
    EXPECT_EQ(nullptr, FnMsg_FromCommand(other));

    QMCommand keys;
    ASSERT_GT(keys.CmdServiceUpdateKeys(3), 0);
    ASSERT_EQ(0, Kfn_Execute(nullptr, keys, KFN_TIMEOUT_FNCMD));
    FnMsg* msg = FnMsg_FromCommand(keys);
    ASSERT_NE(nullptr, msg);
    Bytes head(msg->header.b, msg->header.b + 30);
    Bytes want = {0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA1, 0x00, 0x01};
    std::string fn = "9999078902001234";
    want.insert(want.end(), fn.begin(), fn.end());
    want.insert(want.end(), {24, 0, 0x14, 0, 0, 0});
    EXPECT_EQ(Hex(want), Hex(head));
    EXPECT_EQ(1u * 7 + 3, msg->body[1]);

    OfdServer server;
    ASSERT_TRUE(server.Start("fnmsg"));
    FnMsgLink link = {};
    link.sock = -1;
    link.timeoutMs = 5000;
    link.port = (uint16_t)server.Port();
    Str_Copy(link.host, "localhost", sizeof link.host);
    ASSERT_EQ(16, FnMsg_Exchange(nullptr, msg, &link, "КЛЮЧИ"));
    std::string body = Hex(Bytes(msg->body, msg->body + 16));
    for (char& ch : body) ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(kAnswer, body);
    EXPECT_NE(0u, link.addr);
    // The socket stays open: the next message goes over the same connection.
    int sock = link.sock;
    ASSERT_GE(sock, 0);
    EXPECT_EQ(16, FnMsg_Exchange(nullptr, msg, &link, "КЛЮЧИ"));
    EXPECT_EQ(sock, link.sock);
    EXPECT_FALSE(Exists(server.File(1, "bad")));
    EXPECT_EQ(24u, ReadBytes(server.File(1, "body")).size());
    Conn_SockClose(&link.sock);
    FnMsg_Free(msg);
    FnMsg_Free(nullptr);

    // Nothing listens: the exchange gives up within the link's time.
    FnMsgLink down = {};
    down.sock = -1;
    down.timeoutMs = 300;
    down.port = (uint16_t)ClosedPort();
    Str_Copy(down.host, "127.0.0.1", sizeof down.host);
    FnMsg* again = FnMsg_FromCommand(keys);
    EXPECT_EQ(-1, FnMsg_Exchange(nullptr, again, &down, "КЛЮЧИ"));
    EXPECT_EQ(-1, down.sock);
    FnMsg_Free(again);
}

TEST_F(OfdDialog, TimeLeftOfALink) {
    osal::SetClockMode(osal::ClockMode::Manual, 100000);
    FnMsgLink link = {};
    link.timeoutMs = 5000;
    struct {
        uint32_t elapsed, left;
    } cases[] = {{4000, 1000}, {5000, 1}, {5001, 0}};
    for (const auto& c : cases) {
        link.start = 100000 - c.elapsed;
        EXPECT_EQ(c.left, FnMsg_TimeLeft(&link)) << c.elapsed;
    }
    osal::SetClockMode(osal::ClockMode::Real);
}
