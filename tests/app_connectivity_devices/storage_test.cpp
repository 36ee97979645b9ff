// USB stick and SD card over the host layer's media folders: mount, copy, unmount
// with no mount point left behind; refusals; the attach step with the operator's
// cancel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "input_feed.h"
#include "gxui.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "usb_storage.h"
#include "keys.h"

namespace {

using namespace tsupport::keys;

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("usb");
        osal::SetClockMode(osal::ClockMode::Manual, 1000);
    }
    void TearDown() override {
        gxUI::Done();
        keys.reset();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    void plug(const char* node) { ASSERT_TRUE(tsupport::WriteFile(root + "/dev/block/" + node, "")); }
    bool exists(const std::string& rel) {
        struct stat st;
        return lstat((root + rel).c_str(), &st) == 0;
    }
    mode_t modeOf(const std::string& rel) {
        struct stat st;
        return stat((root + rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::string root;
    std::unique_ptr<tsupport::InputFeed> keys;
};

TEST_F(Storage, CopyOntoTheStickLeavesNoMountPointBehind) {
    plug("sda1");
    ASSERT_EQ(Usb_MountFlash(), 0);
    EXPECT_STREQ(Usb_GetMountDir(), "/mnt/sda1/");
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/mounts"), "/dev/block/sda1 /mnt/sda1 vfat 144\n");
    EXPECT_EQ(Usb_MountFlash(), -1); // mounted already

    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + 3);
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/report.bin", data));
    EXPECT_EQ(Udisk_CopyTo("/data/tmp/report.bin", "report.bin"), 10000);
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/media/sda1/report.bin"), data);
    EXPECT_EQ(modeOf("/.host/media/sda1/report.bin"), 0644u);
    EXPECT_FALSE(exists("/.host/media/sda1/report.bin.part"));

    // Empty or missing source: 0 and no target; an unopenable target: -2.
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/tmp/empty", ""));
    EXPECT_EQ(Usb_FileCopy("/data/tmp/empty", "/mnt/sda1/empty"), 0);
    EXPECT_FALSE(exists("/.host/media/sda1/empty"));
    EXPECT_EQ(Usb_FileCopy("/data/tmp/none", "/mnt/sda1/none"), 0);
    EXPECT_EQ(Usb_FileCopy("/data/tmp/report.bin", "/mnt/sda1/no/such/folder"), -2);
    EXPECT_EQ(Udisk_CopyTo("/data/tmp/report.bin", "../escape"), -2);
    EXPECT_STREQ(Udisk_CopyErrorText(-2), "Не удалось открыть файл.");
    EXPECT_STREQ(Udisk_CopyErrorText(0), "Не найден файл-источник.");
    EXPECT_STREQ(Udisk_CopyErrorText(7), "Неопределенный код ошибки.");

    // From the stick into the data folder: readable by the program only, and an
    // older file there is replaced whole.
    ASSERT_EQ(system(("mkdir -p '" + root + "/data/app/MAINAPP/data'").c_str()), 0);
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/settings.xml", "old"));
    EXPECT_EQ(Usb_FileCopy("/mnt/sda1/report.bin", "/data/app/MAINAPP/data/settings.xml"), 10000);
    EXPECT_EQ(tsupport::ReadFile(root + "/data/app/MAINAPP/data/settings.xml"), data);
    EXPECT_EQ(modeOf("/data/app/MAINAPP/data/settings.xml"), 0600u);

    ASSERT_EQ(Usb_UnmountFlash(), 0);
    EXPECT_FALSE(exists("/mnt/sda1"));
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/mounts"), "");
    EXPECT_EQ(Usb_UnmountFlash(), -1);
    // The stick keeps what was copied; the next mount starts clean.
    ASSERT_EQ(Usb_MountFlash(), 0);
    EXPECT_EQ(tsupport::ReadFile(root + "/mnt/sda1/report.bin"), data);
    EXPECT_EQ(Usb_UnmountFlash(), 0);
}

TEST_F(Storage, RefusedMountsTouchNothing) {
    EXPECT_EQ(Usb_Mount("/dev/block/sdb"), 1);
    EXPECT_FALSE(exists("/mnt/sdb"));
    // The node never appears: after a second the folder made for it goes.
    EXPECT_EQ(Usb_MountFlash(), 1);
    EXPECT_FALSE(exists("/mnt/sda1"));
    EXPECT_STREQ(Usb_GetMountDir(), "");
    // SD card: mounted and closed through the attach step; unknown kinds refused.
    plug("mmcblk0p1");
    EXPECT_EQ(Udisk_Open(nullptr, 1), 0);
    EXPECT_TRUE(exists("/mnt/mmcblk0p1"));
    EXPECT_EQ(Udisk_Close(), 0);
    EXPECT_FALSE(exists("/mnt/mmcblk0p1"));
    EXPECT_EQ(Udisk_Open(nullptr, 5), -1);
    // A mount folder that is no mount: the unmount failure comes back and the
    // folder stays (and keeps refusing mounts until it is removed).
    ASSERT_EQ(mkdir((root + "/mnt/sda1").c_str(), 0755), 0);
    plug("sda1");
    EXPECT_EQ(Usb_UnmountFlash(), -1);
    EXPECT_TRUE(exists("/mnt/sda1"));
    EXPECT_EQ(Usb_MountFlash(), -1);
}

TEST_F(Storage, OperatorCancelsTheStickRequest) {
    keys.reset(new tsupport::InputFeed("/dev/keypad"));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    keys->key(kCancel);
    EXPECT_EQ(Udisk_Open(ui, 0), 1); // the node never appeared
    EXPECT_FALSE(exists("/mnt/sda1"));
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/mounts"), "");
}

} // namespace
