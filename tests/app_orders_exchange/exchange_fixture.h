// Fixture of the back-office exchange tests: a terminal root with the program's
// res/ folder, settings.xml with the work directory "orders" and a "client"
// section of the test's own, the UI manager in direct mode with the keypad feed,
// a Wi-Fi link as the current one, the register serial "123", and the message
// boxes recorded instead of shown. The back office is the kit of tests/support.
#pragma once

#include "backoffice.h"
#include "connections.h"
#include "exchange.h"
#include "kfn.h"
#include "gxui.h"
#include "message_box.h"
#include "order_registry.h"
#include "orders.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "test_support.h"
#include "text_helpers.h"
#include "users.h"

#include "input_feed.h"
#include "keys.h"

#include <gtest/gtest.h>
#include <mxml.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace extest {

struct Message {
    std::string title, text;
    unsigned short flags;
    bool operator==(const Message& o) const { return title == o.title && text == o.text && flags == o.flags; }
};
inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "{" << m.title << " | " << m.text << " | " << m.flags << "}";
}
extern std::vector<Message> messages;
extern int boxAnswer; // what a recorded box answers (1 OK)

inline const tsupport::BackOffice& Kit() { return tsupport::BackOfficeKit(BACKOFFICE_DIR); }

using namespace tsupport::keys;

class ExchangeTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::string Host(const std::string& terminalPath) { return OsMapPath(terminalPath); }
    std::string work(const std::string& name) const { return Host("/data/app/MAINAPP/data/orders/" + name); }
    bool workHas(const std::string& name) const {
        struct stat st;
        return stat(work(name).c_str(), &st) == 0;
    }
    // settings.xml with the work directory and this client section, loaded.
    void setClient(const std::string& clientXml, const std::string& more = "");
    // The entry attributes of a server folder: url, login, pass and its CA.
    std::string entryOf(const tsupport::BoFolder& f);
    // A fresh server folder of this test (a suffix tells several apart).
    tsupport::BoFolder folder(tsupport::BoScheme scheme, const std::string& suffix = "");
    // A test name usable in paths.
    static std::string Tag();

    std::string root;
    gxUI* ui = nullptr;
    std::unique_ptr<tsupport::InputFeed> keys;
};

inline std::string AttrOf(mxml_node_t* node, const char* name) {
    const char* v = node ? mxmlElementGetAttr(node, name) : nullptr;
    return v ? v : "(absent)";
}
// The first element of that name in a file's document, parsed; the caller frees *doc.
mxml_node_t* Element(const std::string& hostPath, const char* name, mxml_node_t** doc);

} // namespace extest
