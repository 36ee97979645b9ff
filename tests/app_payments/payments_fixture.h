// Fixture of the online-payment tests: a terminal root with the program's
// resources and a screen (direct mode, settable clock), settings.xml from the
// test, a link that counts as up, message boxes caught with scripted answers, and
// the REST test peer (started once per program, its CA trusted by every root).
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "ui_fixture.h"
#include "form.h"
#include "connections.h"
#include "kfn_internal.h"
#include "message_box.h"
#include "online_pay.h"
#include "rest_peer.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

struct BoxSeen {
    std::string title, text; // CP1251, as the test's own literals
    unsigned short flags;
};

inline std::vector<BoxSeen> g_boxes;
inline std::map<std::string, int> g_boxAnswers; // result by the box's text (default OK)

inline int CatchBox(const char* title, const char* text, unsigned short flags) {
    g_boxes.push_back({title ? title : "", text ? text : "", flags});
    auto it = g_boxAnswers.find(text ? text : "");
    return it == g_boxAnswers.end() ? MB_RESULT_OK : it->second;
}

// The topmost form on screen: the dialog a key press goes to. Only for the key
// callback: the toolkit calls it on the thread that runs the screen (direct
// mode: the test's own), the one that makes and deletes the forms.
inline gxForm* TopForm() {
    gxForm* top = nullptr;
    for (gxViewObject* o = gxUI::getFB()->GetFirst(); o; o = gxUI::getFB()->GetNext(o))
        if (auto* f = dynamic_cast<gxForm*>(o)) top = f;
    return top;
}

inline tsupport::RestPeer& Peer() {
    static tsupport::RestPeer peer;
    return peer;
}

// The bank peer of the Sber tests: it requires a client certificate of its CA.
inline tsupport::RestPeer& SberPeer() {
    static tsupport::RestPeer peer;
    return peer;
}

class PayTest : public UiTest {
protected:
    static void SetUpTestSuite() {
        if (!Peer().Running()) {
            tsupport::RestPeer::Options o;
            o.plugin = PAYMENTS_TEST_DIR "/tinkoff_peer.py";
            ASSERT_TRUE(Peer().Start(o));
        }
    }
    void SetUp() override {
        Peer().Reset();
        tsupport::Shell("rm -f '" + Peer().Dir() + "/token_checks'");
        SetPassword("TinkoffPass1");
        g_boxes.clear();
        g_boxAnswers.clear();
        Ui_SetMessageBoxHook(CatchBox);
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        memset(Conn_Current(), 0, sizeof(ConnParam));
        Settings_Free();
        OnlinePay_Init(nullptr); // frees the providers (no settings: none created)
        UiTest::TearDown();
    }
    gxUI* Start() {
        gxUI* ui = StartFromRes();
        mkdir(Host("/data/app/MAINAPP/data").c_str(), 0755);
        EXPECT_TRUE(Peer().TrustIn(root));
        if (SberPeer().Running()) {
            EXPECT_TRUE(SberPeer().TrustIn(root));
        }
        Conn_Current()->type = CONN_ETH1; // the link is up: nothing to bring up
        return ui;
    }
    void SetPassword(const std::string& p) { tsupport::WriteFile(Peer().Dir() + "/password", p + "\n"); }
    void LoadSettings(const std::string& inner) {
        WriteTerminal(SETTINGS_FILE,
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela>\n" + inner + "\n</parvela>\n");
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
    // A tinkoffqr section pointing at the peer, with extra attributes.
    std::string Tinkoff(const std::string& extra = "") {
        return "<tinkoffqr url=\"" + Peer().Url("/v2") + "\" id=\"TestTerminal\" sec=\"TinkoffPass1\" " + extra +
               "/>";
    }
    std::string PendingHost(const char* provider) {
        return Host(std::string(APP_DATA_DIR) + provider + "_order_id");
    }
    bool Exists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }
    static std::vector<std::string> Paths() {
        std::vector<std::string> out;
        for (const auto& r : Peer().Requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    static std::string Member(const std::string& body, const char* name) {
        json_object* o = json_tokener_parse(body.c_str());
        json_object* v = nullptr;
        std::string out = "<none>";
        if (o && json_object_object_get_ex(o, name, &v)) out = json_object_get_string(v);
        json_object_put(o);
        return out;
    }
    static bool MemberIsInt(const std::string& body, const char* name) {
        json_object* o = json_tokener_parse(body.c_str());
        json_object* v = nullptr;
        bool is = o && json_object_object_get_ex(o, name, &v) && json_object_is_type(v, json_type_int);
        json_object_put(o);
        return is;
    }
    std::string TokenChecks() { return tsupport::ReadFile(Peer().Dir() + "/token_checks"); }
    bool Shown(const std::string& text) {
        for (const auto& b : g_boxes)
            if (b.text == text) return true;
        return false;
    }
};
