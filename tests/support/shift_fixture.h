// Fixture of the shift's opening and close against the controller emulator: the
// fiscal fixture with a work directory, the event log's shift lines, the seller
// "Петров" logged in, the program's message boxes stored apart from the fiscal
// layer's, and the bank application's fake set up as the card module, whose
// reconciliations the tests count.
#pragma once

#include "fiscal_fixture.h"

#include "bank_app.h"
#include "message_box.h"
#include "order_registry.h"
#include "payments.h"
#include "order_receipt.h"
#include "shift.h"
#include "users.h"

#include <mxml.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace shifttest {

inline std::string DataDir() { return rootDir + "/data/app/MAINAPP/data/"; }
inline std::string WorkDir() { return DataDir() + "orders/"; }
inline bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Settings of these tests; `shift` holds the attributes of "shift/settings".
inline std::string SettingsXml(const std::string& shift, const std::string& extra = "") {
    return u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
           u8R"(<log name="events.log" delimiter="|"><openshift><total><string>OPEN</string><shiftnum/><opername/></total></openshift>)"
           u8R"(<closeshift><total><string>CLOSE</string><shiftnum/><opername/></total></closeshift></log>)"
           u8R"(<shift><settings )" +
           shift + u8R"(/><orderparams><cancelorder zreport="Закрытие смены"/></orderparams></shift>)" + extra +
           "</parvela>";
}

// An attribute of the first element of that name in an XML text ("" when absent).
inline std::string AttrIn(const std::string& xml, const char* name, const char* element = "orderfiles") {
    mxml_node_t* doc = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
    if (!doc) return "<unparsable>";
    mxml_node_t* e = mxmlFindElement(doc, doc, element, nullptr, nullptr, MXML_DESCEND);
    const char* v = e ? mxmlElementGetAttr(e, name) : nullptr;
    std::string out = v ? v : "";
    mxmlDelete(doc);
    return out;
}

inline int CountOf(const std::vector<int>& sent, int code) { return (int)std::count(sent.begin(), sent.end(), code); }

inline std::vector<std::string> storeBoxes; // the program's message boxes
inline int StoreBox(const char*, const char* text, unsigned short) {
    storeBoxes.push_back(text);
    return 1;
}

class ShiftTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        if (HasFatalFailure()) return;
        mkdir(WorkDir().c_str(), 0755);
        UseSettings(SettingsXml("useshiftnumber=\"1\""));
        Ui_SetMessageBoxHook(StoreBox);
        storeBoxes.clear();
        mxml_node_t* user = mxmlNewElement(nullptr, "user");
        mxmlElementSetAttr(user, "name", u8"Петров");
        mxmlElementSetAttr(user, "inn", "123456789012");
        User_SetCurrent("seller", user);
        mxmlDelete(user);
        ASSERT_TRUE(tsupport::InstallSberApp(rootDir));
        ASSERT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
        tsupport::ClearSberRuns(rootDir);
        OsUnlink("/.host/reboot_requested");
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    static void Put(const std::string& name, const std::string& xml) {
        ASSERT_TRUE(tsupport::WriteFile(WorkDir() + name, xml));
    }
    static void LoadRegistry() { Order_SetRegistry(Order_LoadRegistry(nullptr)); }
    // The card module's reconciliations since the set-up (the bank application's
    // operation 7).
    static int CardTotals() {
        int n = 0;
        for (const std::vector<std::string>& run : tsupport::SberRuns(rootDir)) n += !run.empty() && run[0] == "7";
        return n;
    }
    // Opens the shift in the controller through the program.
    void Open() {
        Shift_Open(Ui(), Order_ReceiptSide());
        ASSERT_TRUE(Common_ShiftIsOpen());
    }
};

} // namespace shifttest

using namespace shifttest;
