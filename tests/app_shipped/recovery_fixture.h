// The shipped program on a root of its own, ready to be broken: the fixture of
// the recovery tables. The OFD exchange is off (no operator on this machine),
// the event log records totals and cancels, the terminal's clock runs five times
// faster (.host/clock_speed: the 120-s wait for a lost close answer takes 24 s)
// with the controller time-outs grown by ten so that a busy machine does not
// turn a late answer into a lost one, and СМЕНА asks no login.
#pragma once

#include "app_kit.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace recovery {

using tsupport::AppKit;
using namespace tsupport::keys;

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string Attr(const std::string& xml, const std::string& element, const std::string& name) {
    std::smatch m;
    std::regex e("<" + element + "\\b[^>]*\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(xml, m, e) ? m[1].str() : std::string();
}

// One text replaced in a file; false when the text is not there.
inline bool ReplaceIn(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = Slurp(path);
    size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return true;
}

class Terminal {
protected:
    // The root for a case named `name` (its capitals make the tag), started up to
    // the main menu. `settings` may change the sample settings before the start.
    void StartTerminal(const char* name, const std::function<void(std::string&)>& settings = nullptr) {
        // A short tag: the emulator's control socket lives in the root.
        std::string tag = "rc-";
        for (const char* n = name; *n; n++)
            if (isupper((unsigned char)*n)) tag += *n;
        kit = std::make_unique<AppKit>(tag);
        ASSERT_TRUE(kit->MakeRoot()) << kit->LastError();
        std::string text = Slurp(Settings());
        auto replace = [&](const std::string& from, const std::string& to) {
            size_t at = text.find(from);
            if (at == std::string::npos) return false;
            text.replace(at, from.size(), to);
            return true;
        };
        ASSERT_TRUE(replace("<ofd mode=\"1\"", "<ofd mode=\"0\""));
        ASSERT_TRUE(replace("<log name=\"events.log\" delimiter=\";\"/>",
                            "<log name=\"events.log\" delimiter=\";\"><sale><total><string>TOTAL</string></total>"
                            "<cancel><string>CANCEL</string></cancel></sale></log>"));
        std::ofstream(kit->Host("/.host/clock_speed")) << "5\n";
        ASSERT_TRUE(replace("<qm timeout_status=\"3000\" timeout_fncmd=\"5000\" timeout_print=\"20000\"",
                            "<qm timeout_status=\"30000\" timeout_fncmd=\"50000\" timeout_print=\"180000\""));
        if (settings) settings(text);
        std::ofstream(Settings(), std::ios::binary | std::ios::trunc) << text;
        ASSERT_TRUE(ReplaceIn(kit->Host("/data/app/MAINAPP/res/main.xml"), u8"<MENU name=\"СМЕНА\" login=\"x0001\">",
                              u8"<MENU name=\"СМЕНА\">"));
        ASSERT_TRUE(kit->StartEmulator()) << kit->LastError();
        ASSERT_TRUE(kit->StartApp()) << kit->LastError();
        ASSERT_TRUE(kit->WaitMainMenu(180000)) << kit->LastError() << kit->AppLog();
    }
    void StopTerminal() {
        if (!kit) return;
        if (::testing::Test::HasFailure()) {
            kit->Capture(kit->Root() + ".last.png");
            ADD_FAILURE() << "cashapp's output:\n" << kit->AppLog();
        }
        kit->Stop();
    }

    std::string Settings() const { return kit->DataDir() + "/settings.xml"; }
    std::string Orders() const { return kit->DataDir() + "/orders"; }

    // A key the screen takes (pressed again when a wait screen dropped it; the
    // case fails with the screen captured when none is taken), then the screen
    // that follows, changed and still again. readyMs: how long the screen must be
    // still before the key.
    void Press(int key, int readyMs = 400) {
        const std::string before = kit->Screen();
        tsupport::KeyCheck check;
        check.readyMs = readyMs < 300 ? 300 : readyMs;
        ASSERT_TRUE(kit->PressTaken(key, check)) << kit->LastError();
        kit->Settle(before, 500, 10000);
    }

    size_t WireSize() { return kit->Emulator().Wire().size(); }
    // A packet of the command from the terminal, after wire entry `from`.
    bool Sent(int code, size_t from = 0) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", code);
        auto w = kit->Emulator().Wire();
        for (size_t i = from; i < w.size(); i++)
            if (w[i].fromTerminal && w[i].kind == "packet" && w[i].bytes.size() > 8 && w[i].bytes[6] == hex[0] &&
                w[i].bytes[7] == hex[1])
                return true;
        return false;
    }
    bool Answered(int code, size_t from = 0) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", code);
        auto w = kit->Emulator().Wire();
        for (size_t i = from; i < w.size(); i++)
            if (!w[i].fromTerminal && w[i].kind == "reply" && w[i].bytes.size() > 4 && w[i].bytes[2] == hex[0] &&
                w[i].bytes[3] == hex[1])
                return true;
        return false;
    }
    // Receipts of the journal (returns included).
    int Receipts() {
        int n = 0;
        for (const tsupport::EmuDocument& d : kit->Journal()) n += d.type == 3;
        return n;
    }

    // Answers with OK whatever the program asks while it does not reach `done`:
    // a question is up when the screen and the controller line have been still
    // for a while. A still screen that takes no Enter is a wait, not a question:
    // it is looked at again. `may` limits when an answer is given (a key the
    // program is not asking for would reach the next screen); it is asked right
    // before each press.
    bool AnswerUntil(const std::function<bool()>& done, int timeoutMs, int* answered = nullptr,
                     const std::function<bool()>& may = nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string screen = kit->Body();
        size_t wire = WireSize();
        auto still = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            SleepMs(100);
            std::string s = kit->Body();
            size_t w = WireSize();
            if (s != screen || w != wire) {
                screen = s;
                wire = w;
                still = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - still < std::chrono::milliseconds(2500) || (may && !may()))
                continue;
            tsupport::KeyCheck check;
            check.taken = done;
            check.may = [&] { return !done() && (!may || may()); };
            check.seenMs = 4000;
            check.boundMs = 10000;
            check.capture = false;
            if (kit->PressTaken(kEnter, check) && kit->LastPresses() > 0 && answered) ++*answered;
            if (!kit->AppRunning()) return done();
            screen = kit->Body();
            wire = WireSize();
            still = std::chrono::steady_clock::now();
        }
        return done();
    }

    // The restart since byte offset `from` of the output, up to the main menu:
    // whatever the start-up asks, at any step, gets OK; nothing is pressed once
    // the main menu is reached.
    bool AnswerStartUp(size_t from, int timeoutMs = 180000) {
        return AnswerUntil([&] { return AtMainMenu(from); }, timeoutMs, nullptr, [&] { return AtStartUp(from); });
    }

    // The fiscal log the library keeps (and the program writes its notes into),
    // wherever in the root the library put it.
    std::string FiscalLog() {
        if (fiscalLog.empty()) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     kit->Root(), std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->path().filename() == "qmserver.log") fiscalLog = it->path().string();
        }
        return fiscalLog.empty() ? std::string() : Slurp(fiscalLog);
    }
    std::string fiscalLog;

    // The start-up at its controller step (where it asks about an unprinted
    // document and reports a controller it cannot wake) since byte offset from.
    bool AtControllerStep(size_t from) {
        std::string log = kit->AppLog();
        size_t at = log.rfind("start-up step ");
        return at != std::string::npos && at >= from && log.compare(at, 16, "start-up step 8:") == 0;
    }

    // The start-up since byte offset `from` runs its steps and has not reached the
    // main menu.
    bool AtStartUp(size_t from) {
        std::string log = kit->AppLog();
        return log.size() > from && log.find("start-up step ", from) != std::string::npos &&
               log.find("start-up step 19", from) == std::string::npos;
    }

    // The main menu after the start since byte offset `from` of the output.
    bool AtMainMenu(size_t from) { return kit->AppLog().find("start-up step 19", from) != std::string::npos; }

    // The text of page n's QR code ("" when none reads back).
    std::string PageQr(int n) {
        FILE* p = popen(("/usr/bin/zbarimg -q --raw '" + kit->PagePath(n, "png") + "' 2>/dev/null").c_str(), "r");
        if (!p) return "";
        char buf[512];
        std::string qr;
        while (fgets(buf, sizeof buf, p)) qr += buf;
        pclose(p);
        while (!qr.empty() && (qr.back() == '\n' || qr.back() == '\r')) qr.pop_back();
        return qr;
    }
    // A QR code of this controller's document (its fn, number and fiscal sign).
    bool QrOf(const std::string& qr, const tsupport::EmuDocument& d) {
        const std::string fn = kit->EmulatorValue("fn_number");
        return qr.find("&fn=" + fn + "&") != std::string::npos &&
               qr.find("&i=" + std::to_string(d.number) + "&") != std::string::npos &&
               qr.find("&fp=" + std::to_string(d.fp) + "&") != std::string::npos;
    }

    std::unique_ptr<AppKit> kit;
};

} // namespace recovery
