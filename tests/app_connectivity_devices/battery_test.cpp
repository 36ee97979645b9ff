// The battery monitor: the level word of every source and curve from the
// power-supply files and OS answers of the terminal root, edge values and
// external power included; a bad reading keeps the last level; the status line's
// gauge shows a low charge in its alarm colour; battery.xml.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "battery.h"
#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"
#include "test_support.h"

#include "input_feed.h"
#include "keys.h"

namespace {

// voltage_max - voltage_min = 800000 µV: one step of x is 80 µV.
const long kMin = 3400000, kMax = 4200000;

class Battery : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("battery");
        // battery.xml lives in the working folder, as on the terminal.
        char* cwd = getcwd(nullptr, 0);
        oldCwd = cwd ? cwd : "/";
        free(cwd);
        ASSERT_EQ(chdir(root.c_str()), 0);
        std::string dir = root + "/sys/class/power_supply/battery";
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        supply = dir + "/";
    }
    void TearDown() override {
        Battery_Stop();
        gxUI::Done();
        keys.reset();
        if (chdir(oldCwd.c_str()) != 0) perror("chdir");
        osal::RemoveTerminalRoot(root);
    }
    void voltageRange(long min, long max) {
        tsupport::WriteFile(supply + "voltage_min", std::to_string(min) + "\n");
        tsupport::WriteFile(supply + "voltage_max", std::to_string(max) + "\n");
    }
    void voltageNow(long now) { tsupport::WriteFile(supply + "voltage_now", std::to_string(now) + "\n"); }
    void os(const std::string& lines) { tsupport::WriteFile(root + "/.host/battery", lines); }
    void forceType(int type) {
        tsupport::WriteFile(root + "/battery.xml",
                            "<?xml version=\"1.0\"?><battery force_type=\"" + std::to_string(type) + "\"/>");
        ASSERT_EQ(Battery_LoadType(), 0);
    }
    // A pass on external power resets the estimate, then a pass on battery at x.
    unsigned short onBatteryAt(int x) {
        os("OsCheckPowerSupply=1\n");
        Battery_Measure();
        os("OsCheckPowerSupply=0\n");
        voltageNow(kMin + 80L * x);
        return Battery_Measure();
    }

    std::string root, oldCwd, supply;
    std::unique_ptr<tsupport::InputFeed> keys;
};

TEST_F(Battery, VoltageCurvesGiveTheLevelWords) {
    voltageRange(kMin, kMax);
    ASSERT_EQ(Battery_DetectSource(nullptr), 3); // voltage files, no BMS, no indicator
    struct Case {
        int type, x;
        unsigned short word;
    } cases[] = {
        {3, 5000, 50},          {3, 10000, 100},        {3, 400, 0x1004},      {3, 0, 0x1000},
        {4, 6500, 52},          {4, 9300, 100},         {4, 9301, 100},        {4, 5000, 5},
        {4, 4999, 0x1004},      {4, 4000, 0x1004},      {4, 999, 0x1000},      {5, 6100, 28},
        {5, 5400, 0x1000 | 10}, {5, 5401, 10},          {5, 6800, 60},         {5, 9300, 100},
        {5, 5200, 0x1005},      {5, 2399, 0x1000},      {5, 2400, 0x1001},
    };
    for (const Case& c : cases) {
        forceType(c.type);
        EXPECT_EQ(onBatteryAt(c.x), c.word) << "type " << c.type << " x " << c.x;
    }
}

TEST_F(Battery, EstimateNeverRisesOnBatteryAndBadReadingsKeepTheLevel) {
    voltageRange(kMin, kMax);
    Battery_DetectSource(nullptr);
    forceType(0);
    EXPECT_EQ(onBatteryAt(6000), 60);
    voltageNow(kMin + 80L * 7000); // the voltage recovers: the estimate stays
    EXPECT_EQ(Battery_Measure(), 60);
    voltageNow(kMin + 80L * 5500);
    EXPECT_EQ(Battery_Measure(), 55);
    // Out of range, missing: the last level stays (0 % would block fiscal work).
    voltageNow(kMax + 1);
    EXPECT_EQ(Battery_Measure(), 55);
    unlink((supply + "voltage_now").c_str());
    EXPECT_EQ(Battery_Measure(), 55);
    // External power: flag set, the OS grade in place of the detected voltage, also
    // with a voltage curve forced.
    forceType(4);
    os("OsCheckPowerSupply=2\nOsCheckBattery=3\n");
    EXPECT_EQ(Battery_Measure(), 0x2000 | 70);
}

TEST_F(Battery, OsGradesAndBatteryManagementSystem) {
    // No voltage files and no BMS: the OS grade.
    EXPECT_EQ(Battery_DetectSource(nullptr), 1);
    struct Case {
        int grade;
        unsigned short word;
    } grades[] = {{0, 5}, {1, 15}, {2, 40}, {3, 70}, {4, 95}, {5, 0x1000}, {6, 100}, {7, 0x1000}};
    for (const Case& c : grades) {
        os("OsCheckBattery=" + std::to_string(c.grade) + "\n");
        EXPECT_EQ(Battery_Measure(), c.word) << "grade " << c.grade;
    }
    os("OsCheckBattery=-1\n"); // the call failed: the last level stays
    EXPECT_EQ(Battery_Measure(), 0x1000);

    os("OsCheckBMSMode=0 1 80 2 100\n");
    EXPECT_EQ(Battery_DetectSource(nullptr), 2);
    EXPECT_EQ(Battery_Measure(), 80);
    os("OsCheckBMSMode=0 1 120 2 100\n");
    EXPECT_EQ(Battery_Measure(), 100);
    os("OsCheckBMSMode=0 1 3 2 100\n");
    EXPECT_EQ(Battery_Measure(), 0x1003);
    os("OsCheckBMSMode=0 1 50 2 0\n"); // no full value: no division, the level stays
    EXPECT_EQ(Battery_Measure(), 0x1003);

    // The power indicator setting selects the OS grade; a voltage range too narrow
    // for the formula falls back to it as well.
    os("OsCheckBMSMode=0 1 80 2 100\nOsCheckBattery=2\n");
    EXPECT_EQ(Battery_DetectSource("1"), 1);
    EXPECT_EQ(Battery_Measure(), 40);
    os("OsCheckBattery=2\n");
    voltageRange(4000000, 4005000);
    voltageNow(4001000);
    EXPECT_EQ(Battery_DetectSource("0"), 3);
    EXPECT_EQ(Battery_Measure(), 40);
}

TEST_F(Battery, GaugeShowsALowChargeInItsAlarmColour) {
    // Without a status line, or without its item, nothing runs: 22 % stays.
    EXPECT_EQ(Battery_Start(nullptr, nullptr), 0);
    EXPECT_EQ(Battery_GetLevel(), 22);

    keys.reset(new tsupport::InputFeed("/dev/keypad"));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    gxStatusLine* line = new gxStatusLine(40, GX_SL_FILL);
    line->SetColor(0x000000);
    gxBatLevel* gauge = new gxBatLevel(150, 4, 80, 32, nullptr);
    gauge->SetName("batlevel");
    line->Add(gauge);
    ui->SetStatusLine(line);
    os("OsCheckBattery=5\n"); // 0 %, low
    ASSERT_EQ(Battery_Start(ui, "1"), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Battery_GetLevel() != 0x1000 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Battery_GetLevel(), 0x1000);
    ui->drawStatusLine();
    EXPECT_STREQ(gauge->GetText(), "0");

    // The screen shows the number in the alarm colour.
    std::string fb = tsupport::ReadFile(root + "/dev/graphics/fb0");
    ASSERT_EQ(fb.size(), 240u * 320u * 4u);
    auto pixels = [&](uint32_t colour) {
        int n = 0;
        for (size_t y = 0; y < 40; y++)
            for (size_t x = 150; x < 230; x++) {
                uint32_t p;
                memcpy(&p, fb.data() + (y * 240 + x) * 4, 4);
                if ((p & 0xFFFFFF) == colour) n++;
            }
        return n;
    };
    EXPECT_GT(pixels(0xFF8080), 0);
    EXPECT_EQ(pixels(0xFFFFFF), 0);

    // On external power the number goes.
    os("OsCheckPowerSupply=1\nOsCheckBattery=6\n");
    end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Battery_GetLevel() != (0x2000 | 100) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Battery_GetLevel(), 0x2000 | 100);
    ui->drawStatusLine();
    EXPECT_EQ(gauge->GetText(), nullptr);
    Battery_Stop();
}

TEST_F(Battery, TypeFileIsWrittenAndReadBack) {
    EXPECT_LT(Battery_LoadType(), 0); // no file: automatic
    EXPECT_EQ(Battery_GetType(), 0);
    forceType(4);
    ASSERT_EQ(Battery_SaveType(), 0);
    std::string text = tsupport::ReadFile(root + "/battery.xml");
    EXPECT_NE(text.find("<battery force_type=\"4\""), std::string::npos) << text;
    forceType(0);
    tsupport::WriteFile(root + "/battery.xml", text);
    ASSERT_EQ(Battery_LoadType(), 0);
    EXPECT_EQ(Battery_GetType(), 4);
}

// The battery-type dialog from its template: Enter keeps the choice; an unchanged
// type writes nothing, a changed one is saved; success is reported either way.
TEST_F(Battery, TypeDialogWritesOnlyAChange) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(system(("mkdir -p '" + root + "/data/app/MAINAPP/res'").c_str()), 0);
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/res/common_dlg_battery.xml",
                                    tsupport::ReadFile(std::string(src) + "/res/common_dlg_battery.xml")));
    keys.reset(new tsupport::InputFeed("/dev/keypad"));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    using namespace tsupport::keys;
    keys->key(kEnter); // "Автоматически", already the type
    keys->key(kEnter); // the success box
    BatteryCheck_Menu(ui);
    EXPECT_FALSE(tsupport::ReadFile(root + "/battery.xml").size());
    // A voltage curve from the file has no entry: nothing selected, OK gives 0.
    forceType(4);
    keys->key(kEnter);
    keys->key(kEnter);
    BatteryCheck_Menu(ui);
    EXPECT_EQ(Battery_GetType(), 0);
    EXPECT_NE(tsupport::ReadFile(root + "/battery.xml").find("force_type=\"0\""), std::string::npos);
}

} // namespace
