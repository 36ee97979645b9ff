// The shipped program on a root of its own, ready to be broken: the fixture of
// the recovery tables. The OFD exchange is off (no operator on this machine),
// the event log records totals and cancels, the terminal's clock runs five times
// faster (.host/clock_speed: the 120-s wait for a lost close answer takes 24 s)
// with the controller time-outs grown by ten so that a busy machine does not
// turn a late answer into a lost one. The menu is the shipped one: each entry
// asks the cashier to log in (OpenEntry).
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
#include <vector>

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

// The sample catalogue's marked milk: a code of its form, with its group separator.
const std::string kMilkCode = "010460000002002021sAMPLE5003mk1\x1d" "93dGVz";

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
        // The event log's sale lines in words the cases can count: the sample's own
        // templates give way to two of the test's.
        const size_t logAt = text.find("<log name=\"events.log\"");
        const size_t logEnd = text.find("</log>", logAt);
        ASSERT_TRUE(logAt != std::string::npos && logEnd != std::string::npos);
        text.replace(logAt, logEnd + 6 - logAt,
                     "<log name=\"events.log\" delimiter=\";\"><sale><total><string>TOTAL</string></total>"
                     "<cancel><string>CANCEL</string></cancel></sale></log>");
        std::ofstream(kit->Host("/.host/clock_speed")) << "5\n";
        ASSERT_TRUE(replace("<qm timeout_status=\"3000\" timeout_fncmd=\"5000\" timeout_print=\"20000\"",
                            "<qm timeout_status=\"30000\" timeout_fncmd=\"50000\" timeout_print=\"180000\""));
        if (settings) settings(text);
        std::ofstream(Settings(), std::ios::binary | std::ios::trunc) << text;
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

    // An entry of the main menu by its digit, and the cashier's login it asks
    // for: login, Enter, password, Enter; the entry's own screen follows.
    void OpenEntry(char digit) {
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey(digit), 800)); // the login
        ASSERT_TRUE(kit->Letters("cashier")) << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Typed());
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the password
        ASSERT_TRUE(kit->Digits("1111")) << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Typed());
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));
    }
    // Keys typed into a form that is up: the program has read them all and drawn
    // what they typed.
    void Typed() {
        ASSERT_TRUE(kit->WaitFor([&] { return kit->KeypadUnread() == 0; }, 10000, "the keys read"))
            << kit->LastError();
        ASSERT_TRUE(kit->Settle("", 400, 10000)) << kit->LastError();
    }

    // ПРОДАЖА, a new cheque of one bottle of water (45.50), its payment: the
    // receipt is opened in the controller and the payment dialog waits.
    void SaleToPaymentDialog() {
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2')); // ПРОДАЖА: the list is empty, a new cheque?
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // the catalogue
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // НАПИТКИ
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // Вода 0,5 л
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // ДОБАВИТЬ: the cheque's menu
        ASSERT_NO_FATAL_FAILURE(PayFromChequeMenu());
    }
    // From the cheque's menu: ОПЛАТА, the buyer's contacts, the receipt opened,
    // the payment dialog up and still.
    void PayFromChequeMenu() {
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // ОПЛАТА: the buyer's contacts
        size_t from = WireSize();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // ДАЛЕЕ: the receipt is opened
        ASSERT_TRUE(kit->WaitFor([&] { return Answered(0x12, from); }, 90000, "the receipt's total"))
            << kit->LastError();
        ASSERT_TRUE(kit->Settle("", 800, 30000)) << "the payment dialog: " << kit->LastError();
    }
    // On the payment dialog: the payment kind (1 cash, 2 card, 3 QR), its sum dialog.
    void ChoosePayment(char kind) { ASSERT_NO_FATAL_FAILURE(Press(DigitKey(kind), 800)); }
    // The payment kind and its sum as offered: tender and close.
    void PayWith(char kind) {
        ASSERT_NO_FATAL_FAILURE(ChoosePayment(kind));
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 100));
    }

    // How long neither the screen below the status line nor the controller line
    // has changed, as seen by successive looks.
    class Stillness {
    public:
        explicit Stillness(Terminal& t) : t_(t) { Reset(); }
        void Reset() {
            screen_ = t_.kit->Body();
            wire_ = t_.WireSize();
            since_ = std::chrono::steady_clock::now();
        }
        // Looks again: the time still so far (none right after a change).
        std::chrono::milliseconds Look() {
            std::string s = t_.kit->Body();
            size_t w = t_.WireSize();
            if (s != screen_ || w != wire_) Reset();
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since_);
        }

    private:
        Terminal& t_;
        std::string screen_;
        size_t wire_ = 0;
        std::chrono::steady_clock::time_point since_;
    };

    // The program at rest: still (Stillness) for quietMs.
    bool Idle(int quietMs = 2000, int timeoutMs = 60000) {
        Stillness still(*this);
        return kit->WaitFor([&] { return still.Look() >= std::chrono::milliseconds(quietMs); }, timeoutMs,
                            "the program at rest");
    }

    // The killed program started again on the same root and controller, its
    // start-up's questions answered with OK while may(log offset of the restart)
    // holds (none: at any time) up to the main menu, then at rest. With powerOff
    // the controller is off at the restart and comes back once the start-up has
    // reached its controller step and tried it for a few seconds.
    void Restart(bool powerOff, const std::function<bool(size_t)>& may) {
        if (powerOff) kit->Emulator().Control("power off");
        size_t log = kit->LogSize();
        ASSERT_TRUE(kit->RestartApp()) << kit->LastError();
        if (powerOff) {
            // The start-up cannot wake the controller and says so; it comes back.
            ASSERT_TRUE(kit->WaitLog("start-up step 8", 90000, log)) << kit->LastError();
            SleepMs(4000);
            ASSERT_EQ("OK", kit->Emulator().Control("power on").substr(0, 2));
        }
        std::function<bool()> asking;
        if (may) asking = [&] { return may(log); };
        ASSERT_TRUE(AnswerUntil([&] { return AtMainMenu(log); }, 180000, nullptr, asking))
            << "never reached the main menu";
        ASSERT_TRUE(Idle()) << kit->LastError();
    }
    // The start-up's questions answered at any of its steps.
    void Restart(bool powerOff = false) {
        ASSERT_NO_FATAL_FAILURE(Restart(powerOff, [&](size_t log) { return AtStartUp(log); }));
    }

    // The files of the orders folder whose names end in `suffix`.
    std::vector<std::string> OrderFiles(const std::string& suffix) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Orders(), ec)) {
            std::string n = e.path().filename().string();
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        return out;
    }
    // The text of the sale's order file (the one order of the root; "" while there
    // is none) and its name.
    std::string OrderFile(std::string* name = nullptr) {
        std::string text;
        for (const std::string& n : OrderFiles(".xml")) {
            if (n == "r.xml") continue;
            if (name) *name = n;
            text = Slurp(Orders() + "/" + n);
        }
        return text;
    }
    // No recovery copy of an order is left.
    void ExpectNoOrderCopies() {
        for (const std::string& n : OrderFiles(".tmp")) ADD_FAILURE() << n << ": a recovery copy left";
    }

    size_t WireSize() { return kit->Emulator().Wire().size(); }
    // Packets of the command from the terminal after wire entry `from`, and
    // whether there is one.
    int Packets(int code, size_t from = 0) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", code);
        int n = 0;
        auto w = kit->Emulator().Wire();
        for (size_t i = from; i < w.size(); i++)
            n += w[i].fromTerminal && w[i].kind == "packet" && w[i].bytes.size() > 8 && w[i].bytes[6] == hex[0] &&
                 w[i].bytes[7] == hex[1];
        return n;
    }
    bool Sent(int code, size_t from = 0) { return Packets(code, from) > 0; }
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
    // Receipts of the journal (returns included), in journal order, and their count.
    std::vector<tsupport::EmuDocument> ReceiptsInJournal() {
        std::vector<tsupport::EmuDocument> out;
        for (const tsupport::EmuDocument& d : kit->Journal())
            if (d.type == 3) out.push_back(d);
        return out;
    }
    int Receipts() { return (int)ReceiptsInJournal().size(); }

    // Answers with OK whatever the program asks while it does not reach `done`:
    // a question is up when the screen and the controller line have been still
    // for a moment and a screen that asks for input reads keys (the kit presses
    // only then; judged by the screen alone, a still screen that takes no Enter
    // is a wait, and the moment is long). It is looked at again after each key. `may` limits when an answer is given (a key the
    // program is not asking for would reach the next screen); it is asked right
    // before each press.
    bool AnswerUntil(const std::function<bool()>& done, int timeoutMs, int* answered = nullptr,
                     const std::function<bool()>& may = nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Stillness still(*this);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            SleepMs(100);
            const auto moment = std::chrono::milliseconds(kit->KeyStatsOn() ? 300 : 2500);
            if (still.Look() < moment || (may && !may())) continue;
            tsupport::KeyCheck check;
            check.taken = done;
            check.may = [&] { return !done() && (!may || may()); };
            check.seenMs = 4000;
            check.boundMs = 10000;
            check.capture = false;
            if (kit->PressTaken(kEnter, check) && kit->LastPresses() > 0 && answered) ++*answered;
            if (!kit->AppRunning()) return done();
            still.Reset();
        }
        return done();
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

    // The start-up since byte offset `from` at the step whose log line begins with
    // `step` ("start-up step 8:").
    bool AtStep(size_t from, const char* step) {
        std::string log = kit->AppLog();
        size_t at = log.rfind("start-up step ");
        return at != std::string::npos && at >= from && log.compare(at, strlen(step), step) == 0;
    }
    // At its controller step (where it asks about an unprinted document and
    // reports a controller it cannot wake).
    bool AtControllerStep(size_t from) { return AtStep(from, "start-up step 8:"); }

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

    // Pages (from, to] that carry receipt d whole (its QR reads back with the
    // controller's numbers); the others' names into *others.
    int ReceiptPages(int from, int to, const tsupport::EmuDocument& d, std::string* others) {
        int whole = 0;
        for (int n = from + 1; n <= to; n++) {
            const std::string qr = PageQr(n);
            if (QrOf(qr, d)) whole++;
            else if (others) *others += " " + kit->PagePath(n, "png") + (qr.empty() ? "" : " (QR " + qr + ")");
        }
        return whole;
    }

    std::unique_ptr<AppKit> kit;

    // ПРОДАЖА, a new cheque of water, the marked milk added with its code shown
    // to the camera in the add dialog; the cheque's menu is up.
    void WaterAndMarkedMilk() {
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2')); // the list is empty, a new cheque?
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // the catalogue
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // НАПИТКИ
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // Вода 0,5 л
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // ДОБАВИТЬ: the cheque's menu
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 800)); // ДОБАВИТЬ ПОЗИЦИЮ: the catalogue
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('2'), 800)); // ПРОДУКТЫ
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('2'), 800)); // Молоко 3,2% 1 л: the mark asked for
        // The camera reads a second after the dialog asks and is blind for a while
        // after each code: the code is shown again until the dialog shows it.
        const std::string asking = kit->Body();
        const std::string queue = kit->Host("/.host/scanner_codes");
        auto shown = [&] { return kit->Body() != asking; };
        for (int n = 0; n < 8 && !shown(); n++) {
            kit->Scan(kMilkCode);
            kit->WaitFor([&] { return shown() || Slurp(queue).empty(); }, 20000, "the code read");
            kit->WaitFor(shown, 6000, "the code shown");
        }
        ASSERT_TRUE(shown()) << "the milk's code never taken";
        ASSERT_TRUE(kit->Settle("", 800, 10000)) << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800)); // ДОБАВИТЬ: the cheque's menu
    }
    // On the buyer's contacts: ДАЛЕЕ, the receipt opened, its payment dialog up and still.
    void ContactsToPaymentDialog() {
        size_t from = WireSize();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));
        ASSERT_TRUE(kit->WaitFor([&] { return Answered(0x12, from); }, 90000, "the receipt's total"))
            << kit->LastError();
        ASSERT_TRUE(kit->Settle("", 800, 30000)) << "the payment dialog: " << kit->LastError();
    }
};

} // namespace recovery
