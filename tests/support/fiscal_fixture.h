// Fixture of the fiscal-operation tests of cashapp: one terminal root, one
// controller emulator, one fiscal server and one UI manager per test process (the
// server's threads live as long as the process; ctest runs each case in a process
// of its own). The operator is a box hook: it records every message, question and
// wait note of the fiscal layer and answers them as the test says.
#pragma once

#include "shared_services.h"
#include "emulator_harness.h"
#include "kfn.h"
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "settings.h"
#include "pay_tables.h"
#include "shift_settings.h"
#include "terminal_root.h"
#include "test_support.h"

#include "gxui.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif


#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kfntest {

// The printer's CP866 text as UTF-8, for comparing with what the receipt should say.
inline std::string Cp866ToUtf8(const std::string& in) { return tsupport::ToUtf8(in, "CP866"); }

inline std::string rootDir;
inline emu::EmulatorProcess* emulator = nullptr;
inline gxUI* ui = nullptr;

// The server's and the UI's threads run for the life of the process, so the
// process leaves from the end of the test program, before any static of the host
// layer is destroyed under them.
struct LeaveAtEnd : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (emulator) emulator->Stop();
        if (!rootDir.empty()) osal::RemoveTerminalRoot(rootDir);
        tsupport::LeaveNow(unit.Passed());
    }
};

using Bytes = std::vector<uint8_t>;

struct Box {
    std::string title, text; // CP1251, like the test's own literals
    unsigned short flags;
};

inline std::mutex boxLock;
inline std::vector<Box> boxes;
// Answers a box (the recorded one); unset: 1 (OK) for questions, 0 for notes.
inline std::function<int(const Box&)> answer;

inline int RecordBox(gxUI*, const char* title, const char* text, unsigned short flags) {
    Box b{title ? title : "", text ? text : "", flags};
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.push_back(b);
    }
    if (answer) return answer(b);
    return (flags & 0x04) ? 0 : 1;
}

class FiscalApp : public ::testing::Test {
public:
    static constexpr const char* kSettings =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift></parvela>";

protected:
    void SetUp() override {
        ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
        if (!emulator) {
            ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtEnd);
            rootDir = osal::MakeTerminalRoot("appfiscal");
            for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res"})
                mkdir((rootDir + d).c_str(), 0755);
            OsRegSetValue("host.reboot", "return");
            emulator = new emu::EmulatorProcess;
            ASSERT_TRUE(emulator->Start(rootDir)) << "emulator did not start";
            ASSERT_EQ(QMInterface::Init(), 0);
            ui = gxUI::Init(0);
            ASSERT_NE(ui, nullptr);
        } else {
            ASSERT_TRUE(emulator->ControlOk("reset"));
            ASSERT_TRUE(emulator->ControlOk("clear"));
            ASSERT_TRUE(emulator->ControlOk("print-delay 0")); // lasting, kept by "clear"
        }
        SetPrinter("ready");
        Common_ClearFiscalFlag();
        UseSettings(kSettings);
        Kfn_SetStatus(0, 0);
        Kfn_SetParam1(0);
        Kfn_StartupCalls.HandIn(nullptr);
        Kfn_SetTimeout(KFN_TIMEOUT_STATUS, 3000);
        Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, 5000);
        Kfn_SetTimeout(KFN_TIMEOUT_PRINT, 20000);
        Kfn_SetTimeout(KFN_TIMEOUT_NETWORK, 60000);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        answer = nullptr;
        Kfn_SetBoxHook(RecordBox);
    }
    void TearDown() override { Kfn_SetBoxHook(nullptr); }

    static void UseSettings(const std::string& xml) {
        Settings_Free();
        ASSERT_TRUE(tsupport::WriteFile(rootDir + SETTINGS_FILE, xml));
        ASSERT_NE(Settings_Load(nullptr), nullptr);
        // As the start-up recovery does once the file is loaded.
        PayTypes_Reset();
        Settings_ResetShiftSettings();
        Settings_LoadShiftSettings(Settings_GetShiftSettings());
    }
    static void SetPrinter(const char* word) {
        char path[4096];
        ASSERT_NE(OsHostFile("printer", path, sizeof path), nullptr);
        mkdir(path, 0755);
        std::ofstream(std::string(path) + "/status") << word << "\n";
    }
    static std::string PrinterPage(int n) {
        char path[4096];
        OsHostFile("printer", path, sizeof path);
        char name[64];
        snprintf(name, sizeof name, "/page-%04d.pbm", n);
        return std::string(path) + name;
    }
    static int Pages() {
        int n = 0;
        struct stat st;
        while (stat(PrinterPage(n + 1).c_str(), &st) == 0) n++;
        return n;
    }
    emu::EmulatorProcess& Emu() { return *emulator; }
    bool Set(const std::string& key, const std::string& value) { return Emu().ControlOk("set " + key + " " + value); }
    std::string Get(const std::string& key) {
        std::string a = Emu().Control("get " + key);
        return a.compare(0, 3, "OK ") == 0 ? a.substr(3) : std::string();
    }
    size_t WireSize() { return Emu().Wire().size(); }

    // A shift and a sale receipt opened in the controller straight through the
    // command runner, for the tests of what goes into an open receipt.
    void OpenReceipt() {
        QMCommand open;
        ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
        ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        QMCommand r;
        ASSERT_GT(r.CmdReceiptOpen(t, 1, "Кассир", "", "", "", 0, 0, "", ""), 0);
        ASSERT_EQ(Kfn_Execute(Ui(), r, KFN_TIMEOUT_PRINT), 0);
    }

    // What reached the controller from wire entry `from` on: command codes of
    // request packets, DLE letters as 0x1000 + letter.
    std::vector<int> Sent(size_t from = 0) {
        std::vector<int> out;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++) {
            const emu::WireEntry& e = w[k];
            if (!e.fromTerminal) continue;
            if (e.kind == "dle" && e.bytes.size() == 2) out.push_back(0x1000 + e.bytes[1]);
            if (IsRequest(e)) out.push_back(CommandOf(e));
        }
        return out;
    }
    // A request packet from the terminal on the wire, and its command code.
    static bool IsRequest(const emu::WireEntry& e) {
        return e.fromTerminal && e.kind == "packet" && e.bytes.size() > 8;
    }
    static int CommandOf(const emu::WireEntry& e) {
        char hex[3] = {(char)e.bytes[6], (char)e.bytes[7], 0};
        return (int)strtol(hex, nullptr, 16);
    }
    // The request packets of one command from wire entry `from` on, as text.
    std::vector<std::string> Packets(int code, size_t from = 0) {
        std::vector<std::string> out;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (IsRequest(w[k]) && CommandOf(w[k]) == code) out.emplace_back(w[k].bytes.begin(), w[k].bytes.end());
        return out;
    }
    static std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> g(boxLock);
        return boxes;
    }
    // The texts of the boxes that are not wait notes.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const Box& b : Boxes())
            if (!(b.flags & 0x04)) out.push_back(b.text);
        return out;
    }
    static bool Shown(const std::string& text) {
        for (const Box& b : Boxes())
            if (b.text == text) return true;
        return false;
    }
    static gxUI* Ui() { return ui; }
};

} // namespace kfntest

using namespace kfntest;
