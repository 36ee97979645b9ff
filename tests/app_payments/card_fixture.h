// Fixture of the card-module tests: the fiscal fixture (terminal root, controller
// emulator with its printer, UI manager) plus the bank applications installed in
// the root's application registry, every message box recorded and answered by
// the test, and the entries for the fiscal library's log counted.
#pragma once

#include "fiscal_fixture.h"

#include "bank_app.h"

#include "card_module.h"
#include "dialogs.h"
#include "message_box.h"
#include "payments.h"
#include "receipt_record.h"

#include <sys/stat.h>

namespace cardtest {

inline std::vector<std::string> fiscalLog; // the program's records for the fiscal library's log

inline void LogTap(const char* data, unsigned int length) { fiscalLog.emplace_back(data ? data : "", data ? length : 0); }

inline int BoxHook(const char* title, const char* text, unsigned short flags) {
    return RecordBox(nullptr, title, text, flags);
}

class CardApp : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        Ui_SetMessageBoxHook(BoxHook);
        fiscalLog.clear();
        Sys_SetLogTap(LogTap);
    }
    void TearDown() override {
        Sys_SetLogTap(nullptr);
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    static std::string Host(const std::string& name) { return rootDir + "/.host/" + name; }
    static std::string Root(const std::string& path) { return rootDir + path; }
    // The registry lists the lines given; "SBER" gets the fake's program.
    static void Install(const std::string& registry) { ASSERT_TRUE(tsupport::InstallBankApps(rootDir, registry)); }
    static void InstallSber() { ASSERT_TRUE(tsupport::InstallSberApp(rootDir)); }
    // A switch of the fake (see fake_sber.py); text is UTF-8.
    static void Switch(const std::string& name, const std::string& text) {
        ASSERT_TRUE(tsupport::WriteFile(Host("sber/" + name), text));
    }
    static void Unswitch(const std::string& name) { unlink(Host("sber/" + name).c_str()); }
    // The fake's runs, each its argument list.
    static std::vector<std::vector<std::string>> Calls() { return tsupport::SberRuns(rootDir); }
    static void ClearCalls() { tsupport::ClearSberRuns(rootDir); }
    std::string CardLog() { return tsupport::ReadFile(Root("/data/app/MAINAPP/data/card.log")); }
    static void CardSettings(const std::string& attrs) {
        UseSettings(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>"
                                "<cardmodule ") +
                    attrs + "/></parvela>");
    }
    // One payment of the receipt line p through the configured module.
    int Pay(const char* amount, int operation, int cancel, ReceiptPayment& p, char* kind = nullptr) {
        return CardModule_Pay(Ui(), amount, operation, cancel, amount, p.comment, p.carddata, p.cardauth, p.rrn,
                              p.trx, kind);
    }
    // Printed pages that are a fake's slip (96 x 24 dots, on a page 24 dots high);
    // the controller's receipt header comes on pages of its own.
    static int Slips() {
        int n = 0;
        for (int i = 1; i <= Pages(); i++) {
            int w = 0, h = 0;
            if (sscanf(tsupport::ReadFile(PrinterPage(i)).c_str(), "P4 %d %d", &w, &h) == 2 && h == 24) n++;
        }
        return n;
    }
    static std::vector<Box> Titled(const std::string& title) {
        std::vector<Box> out;
        for (const Box& b : Boxes())
            if (b.title == title) out.push_back(b);
        return out;
    }
};

} // namespace cardtest

using namespace cardtest;
