// The delivery agent's main road, end to end on the simulated terminal, driven
// only through the keypad FIFO and the camera scanner's feed, against the
// controller emulator and the back-office kit (nginx on loopback):
//
//   1. the agent logs in by showing the badge on the login screen and loads
//      route sheet 77 from the back office through the exchange menu's first
//      row, typing the sheet's number;
//   2. "Seller_Start" opens the shift, brings up the OFD link and lists the
//      route sheet's orders;
//   3. the order's barcode is scanned: the order opens;
//   4. its new-order menu's first line pays it in cash: the receipt is printed
//      (its QR code reads back with zbarimg) and the order file says "paid" with
//      its cheque;
//   5. the background upload puts the report package on the server;
//   6. the agent leaves the work mode and closes the shift with the Z report.
//
// Screens are captured as PNGs in build/test/road_captures.
#include "fiscal_fixture.h"

#include "backoffice.h"
#include "barscan.h"
#include "connections.h"
#include "exchange.h"
#include "camera_scanner.h"
#include "typist.h"
#include "message_box.h"
#include "order_registry.h"
#include "orders.h"
#include "png_capture.h"
#include "shared_services.h"
#include "shift.h"
#include "shift_close.h"
#include "text_helpers.h"
#include "login_dialog.h"
#include "users.h"

#include "framebuffer.h"
#include "keys.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace tsupport::keys;
enum { CAPTURE = 1000, SCAN = 2000, BADGE = 2500, WAIT = 3000 };

// The keypad's keys for a string of digits.
std::vector<int> Digits(const char* text) {
    std::vector<int> keys;
    for (const char* c = text; *c; c++) keys.push_back(*c == '0' ? 11 : kKey1 + (*c - '1'));
    return keys;
}

// A group of keys followed by ENTER, after an optional capture.
std::vector<int> Typed(const char* text, int capture = 0) {
    std::vector<int> keys;
    if (capture) keys.push_back(capture);
    for (int k : Digits(text)) keys.push_back(k);
    keys.push_back(kEnter);
    return keys;
}


bool Eventually(const std::function<bool()>& cond, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Message boxes are recorded (and answered) the way the fiscal fixture records the kernel's.
int Operator(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class MainRoad : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const tsupport::BackOffice& kit = tsupport::BackOfficeKit(BACKOFFICE_DIR);
        ASSERT_TRUE(kit.up) << "the back-office kit did not start";
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        int status = -1;
        tsupport::Shell("cp -r '" + std::string(src) + "/res/.' '" + rootDir + "/data/app/MAINAPP/res/'", &status);
        ASSERT_EQ(0, status);
        office = tsupport::BackOfficeFolder(kit, tsupport::BoScheme::Http, "road");
        back = tsupport::BackOfficeFolder(kit, tsupport::BoScheme::Http, "roadback");
        Ui_SetMessageBoxHook(Operator);
        ConnParam* link = Conn_Current();
        link->type = CONN_WIFI;
        Str_Copy(link->name, "Office", sizeof link->name);
        link->timeout = 20000;
        OsRegSetValue("ro.fac.camera_back", "1");
        ASSERT_EQ(BarScan_Detect(), 1);
        ASSERT_EQ(BarScan_StartThread(), 0);
    }
    void TearDown() override {
        typist.Stop();
        BarScan_StopThread();
        Upload_Stop(nullptr);
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    static std::string Entry(const tsupport::BoFolder& f) {
        return "url=\"" + f.url + "\" login=\"" + f.login + "\" pass=\"" + f.pass + "\"";
    }
    // Each group goes to the next screen that asks for input: CAPTURE+i saves it
    // as names[i], SCAN feeds the order's barcode, BADGE the agent's badge, WAIT+i
    // waits until waits[i] holds, all before the group's keys.
    void Drive(std::vector<std::vector<int>> groups, std::vector<std::string> names,
               std::vector<std::function<bool()>> waits = {}) {
        std::vector<tsupport::TypeStep> steps;
        for (const std::vector<int>& g : groups) {
            std::vector<int> plain, acts;
            for (int k : g) (k >= CAPTURE ? acts : plain).push_back(k);
            steps.emplace_back(plain);
            steps.back().look = [this, acts, names, waits] {
                for (int k : acts) {
                    if (k >= WAIT) {
                        Eventually(waits[k - WAIT]);
                    } else if (k >= SCAN) {
                        const char* code = k == BADGE ? "2000000000077" : "4600000045016";
                        EXPECT_TRUE(tsupport::ShowCameraCode(code)) << code << " never read";
                    } else {
                        gxFrameBuffer* fb = gxUI::getFB();
                        tsupport::CapturePng("road_captures", names[k - CAPTURE], fb->GetFrameBuffer(),
                                             (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(), fb->GetHeight());
                    }
                }
            };
        }
        typist.Run(steps);
    }
    void Driven() { EXPECT_EQ("", typist.Stop()); }
    std::string Work(const std::string& name) { return rootDir + "/data/app/MAINAPP/data/orders/" + name; }

    tsupport::BoFolder office, back;
    tsupport::Typist typist;
};

TEST_F(MainRoad, AgentLoadsTheRouteSheetPaysAnOrderAndClosesTheShift) {
    ASSERT_EQ(0, Kfn_StartupChecks(Ui())); // the controller's identity, as the start-up reads it
    const std::string serial = Client_TerminalSerial();
    ASSERT_FALSE(serial.empty());
    UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
                u8R"(<shift><settings usebarscan="1" modeopenshift="0"/><ofd mode="1"/>)"
                u8R"(<orderparams><ordermenu><string><item file=""/><item text=" "/><item order="client"/></string>)"
                u8R"(<string><item cheque="totalpay"/></string></ordermenu></orderparams></shift>)"
                "<client><loadorderlist " + Entry(office) + "/>"
                "<uploadback " + Entry(back) + R"( timeout="2"/></client>)"
                u8R"(<auth><agent mask="x0001" mode="K" login="agent7" barcode="2000000000077" name="Агент"/></auth>)"
                "</parvela>");
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));

    // 1. The agent logs in as the main menu asks, showing the badge to the camera
    //    on the login screen.
    Drive({{CAPTURE + 0, BADGE}}, {"0a_login"});
    ASSERT_EQ(1, User_LoginDialog(Ui(), "АУТЕНТИФИКАЦИЯ"));
    Driven();
    ASSERT_STREQ("agent7", User_GetLogin());
    // Route sheet 77 waits on the back office.
    const std::string order = serial + "-77-4501.xml";
    tsupport::WriteFile(office.file(serial + "-77-r.xml"),
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles><file name=\"" + order +
                            "\" barcode=\"4600000045016\"/></orderfiles>");
    tsupport::WriteFile(office.file(order),
                        u8R"(<?xml version="1.0" encoding="utf-8"?><order order_num="4501" client="Иванов И.И.">)"
                        u8R"(<goods><item id="11" name="Вода 0,5 л" price="45.50" quantity="2" tax="1"/></goods>)"
                        u8R"(<services><item id="21" name="Доставка" price="200.00" quantity="1" tax="1"/></services>)"
                        u8R"(</order>)");
    // The exchange menu offers ЗАГРУЗКА МЛ on its first row; the load screen takes
    // the sheet's number.
    Drive({{CAPTURE + 0, kEnter}, Typed("77", CAPTURE + 1)}, {"0b_exchange_menu", "1_route_sheet"});
    Client_Menu(Ui());
    Driven();
    ASSERT_STREQ("77", Order_WorkState()->routeSheet);
    ASSERT_TRUE(Common_GetWorkState() & WORK_REGISTRY) << "the route sheet was not loaded: " << Client_LastError();

    // 2-6 in the work mode: the list; the scan opens the order's new-order menu,
    // whose first line (ОПЛАТА) pays it: the buyer's contacts as they stand,
    // payment type 1 (cash), the whole sum; the paid order leaves the working list
    // (empty-list form), FUNC shows all orders; once the upload is on the server
    // the agent leaves.
    const std::string uploaded = back.file(serial + "-77.xml");
    // The shift opening offers its document to the OFD, and after the receipt the
    // menu sends the waiting documents there: there is no OFD server here, so the
    // agent interrupts both exchanges (Escape).
    Drive({{CAPTURE + 1, kCancel},
           {CAPTURE + 2, SCAN},
           {CAPTURE + 3, kEnter},
           {CAPTURE + 4, kEnter},
           {CAPTURE + 5, kKey1},
           {CAPTURE + 6, kEnter},
           {CAPTURE + 7, kCancel},
           {CAPTURE + 8, kHome},
           {CAPTURE + 9, WAIT + 0, kCancel}},
          {"1_route_sheet", "2_ofd_link", "3_orders_list", "4_order_menu", "5_receipt_contact", "6_payment_type",
           "7_cash_amount", "8_ofd_send", "9_working_list_empty", "10_all_orders"},
          {[&] { return !tsupport::ReadFile(uploaded).empty(); }});
    Seller_Start(Ui());
    Driven();

    std::string said;
    for (const Box& b : Boxes()) said += "[" + b.text + "]";
    EXPECT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN) << "the work mode opened the shift";
    EXPECT_EQ(0, Upload_IsRunning()) << "the upload thread outlived the work mode";
    EXPECT_EQ(nullptr, Order_GetRegistry());
    std::string file = tsupport::ReadFile(Work(order));
    EXPECT_NE(std::string::npos, file.find("state=\"paid\"")) << "the order was not paid: " << said << "\n" << file;
    EXPECT_NE(std::string::npos, file.find("<cheque type=\"sale\"")) << file;
    std::string package = tsupport::ReadFile(uploaded);
    EXPECT_NE(std::string::npos, package.find("4501")) << package;

    // The printed receipt: its QR code carries the fiscal sign of the document.
    ASSERT_GE(Pages(), 1);
    std::string png = std::string(getenv("PROJECT_BINARY_DIR")) + "/road_captures/11_receipt.png";
    int status = -1;
    tsupport::Shell("/usr/bin/convert '" + PrinterPage(Pages()) + "' '" + png + "'", &status);
    ASSERT_EQ(0, status);
    std::string qr = tsupport::Shell("/usr/bin/zbarimg -q --raw '" + png + "'", &status);
    EXPECT_NE(std::string::npos, qr.find("fp=")) << qr;
    EXPECT_NE(std::string::npos, qr.find("s=291.00")) << qr;

    // 7. The shift is closed with the Z report.
    int before = Pages();
    Seller_ZReport(Ui());
    EXPECT_FALSE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
    EXPECT_GT(Pages(), before) << "no Z report printed";
}

} // namespace
