// Fixture of the order-store tests: a terminal root with the application's data
// folder, settings.xml whose common/workdir is "orders", and the message boxes
// shown.
#pragma once

#include "order_file.h"
#include "order_registry.h"
#include "receipt_record.h"
#include "message_box.h"
#include "settings.h"
#include "users.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "xml_helpers.h"

#include <gtest/gtest.h>
#include <mxml.h>
#include <sys/stat.h>

#include <string>
#include <vector>

class gxUI;

namespace ordertest {

struct Message {
    std::string title, text;
    unsigned short flags;
    bool operator==(const Message& o) const { return title == o.title && text == o.text && flags == o.flags; }
};
inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "{" << m.title << " | " << m.text << " | " << m.flags << "}";
}

// The message boxes shown (recorded by the message box's test hook).
inline std::vector<Message> messages;
// Makes the user of that login (CP1251) the logged-in one.
inline void LogIn(const char* login) {
    mxml_node_t* user = mxmlNewElement(nullptr, "user");
    User_SetCurrent(login, user);
    mxmlDelete(user);
}
// Records a message box in `messages` (the message box's test hook).
inline int RecordBox(const char* title, const char* text, unsigned short flags) {
    messages.push_back({title ? title : "", text ? text : "", flags});
    return 1;
}

// A UI pointer for message tests: with the test hook set the message box only
// records, and nothing else of the store draws.
inline gxUI* FakeUi() {
    static int dummy;
    return reinterpret_cast<gxUI*>(&dummy);
}

// A document as the store loads it: the declaration node with the elements below.
inline mxml_node_t* ParseXml(const std::string& xml) {
    std::string text = xml.compare(0, 5, "<?xml") == 0 ? xml : "<?xml version=\"1.0\"?>" + xml;
    return mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
}

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("orders");
        mkdir((root + "/data/app/MAINAPP").c_str(), 0755);
        mkdir((root + "/data/app/MAINAPP/data").c_str(), 0755);
        setSettings("<parvela dt=\"2025-03-01 10:00:00\"><common><workdir>orders</workdir></common></parvela>");
        messages.clear();
        Ui_SetMessageBoxHook(RecordBox);
        LogIn("Иванов");
        Receipt_SetLastShiftNumber(12); // orders are cancelled in shift 13
        OrderWorkState* ws = Order_WorkState();
        ws->routeSheet[0] = ws->employee[0] = ws->order[0] = 0;
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
    }
    void TearDown() override {
        Order_SetRegistry(nullptr);
        Settings_Free();
        Ui_SetMessageBoxHook(nullptr);
        osal::RemoveTerminalRoot(root);
    }
    // settings.xml in the data folder, loaded by the settings store.
    void setSettings(const char* xml) {
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/settings.xml",
                                        std::string("<?xml version=\"1.0\"?>") + xml));
        ASSERT_NE(Settings_Load(nullptr), nullptr);
    }
    // Host path of a file in the work directory.
    std::string host(const std::string& name) const { return root + "/data/app/MAINAPP/data/orders/" + name; }
    void put(const std::string& name, const std::string& data) { ASSERT_TRUE(tsupport::WriteFile(host(name), data)); }
    std::string read(const std::string& name) const { return tsupport::ReadFile(host(name)); }
    bool exists(const std::string& name) const {
        struct stat st;
        return lstat(host(name).c_str(), &st) == 0;
    }
    // The document of a file of the work directory, parsed as the store parses it.
    mxml_node_t* parse(const std::string& name) const {
        return ParseXml(read(name));
    }
    static mxml_node_t* doc(const std::string& xml) { return ParseXml(xml); }

    std::string root;
};

// The attribute or "(absent)".
inline std::string AttrOf(mxml_node_t* node, const char* name) {
    const char* v = node ? mxmlElementGetAttr(node, name) : nullptr;
    return v ? v : "(absent)";
}

} // namespace ordertest
