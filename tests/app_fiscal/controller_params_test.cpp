// The shift section's appliers that send to the controller: the receipt total
// limit, the printer logo as the receipt header, and the payment types' names
// read from the controller.
#include "fiscal_fixture.h"

#include "controller_params.h"
#include "pay_tables.h"
#include "shift_settings.h"

#include <algorithm>

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela>";

// The receipt total limit goes to the controller only from firmware build 342 on.
TEST_F(FiscalApp, ShiftSectionSendsTheTotalLimitFromBuild342) {
    struct {
        const char* firmware;
        bool sent;
    } cases[] = {{"4110341", false}, {"4110342", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        ASSERT_TRUE(Set("firmware", c.firmware));
        ASSERT_TRUE(Set("receipt_total_max", "0"));
        ASSERT_EQ(Kfn_StartupChecks(Ui()), 0);
        UseSettings(std::string(kHead) +
                    "<shift><settings maxtotal=\"500000.00\"/><params/><payments/></shift></parvela>");
        const size_t from = WireSize();
        EXPECT_EQ(Settings_ApplyShift(Ui()), 0);
        std::vector<int> sent = Sent(from);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x8C), c.sent ? 1 : 0);
        EXPECT_EQ(Get("receipt_total_max"), c.sent ? "500000.00" : "0");
    }
    // Without "maxtotal" the limit sent is 0.
    ASSERT_TRUE(Set("receipt_total_max", "7"));
    UseSettings(std::string(kHead) + "<shift/></parvela>");
    EXPECT_EQ(Settings_ApplyShift(Ui()), 0);
    EXPECT_EQ(Get("receipt_total_max"), "0");
}

TEST_F(FiscalApp, PrinterLogoBecomesTheReceiptHeader) {
    const std::string data = rootDir + "/data/app/MAINAPP/data/";
    int status = -1;
    tsupport::Shell("/usr/bin/convert -size 64x16 xc:black -monochrome BMP3:" + data + "logo.bmp", &status);
    ASSERT_EQ(status, 0);
    tsupport::Shell("cp " + data + "logo.bmp " + rootDir + "/data/tmp/other.bmp", &status);
    ASSERT_EQ(status, 0);
    UseSettings(std::string(kHead) + "<shift><prnlogo>logo.bmp</prnlogo></shift></parvela>");
    EXPECT_EQ(Settings_ApplyShift(Ui()), 0);
    struct stat st;
    EXPECT_NE(stat((data + "logo.bmp").c_str(), &st), 0); // the library took it
    EXPECT_EQ(stat((rootDir + "/data/tmp/fiscal_header").c_str(), &st), 0);

    // A name leaving the data folder is refused and the file stays where it is.
    UseSettings(std::string(kHead) + "<shift><prnlogo>../../../tmp/other.bmp</prnlogo></shift></parvela>");
    mxml_node_t* logo = Settings_GetNode("shift/prnlogo");
    EXPECT_EQ(Settings_SetPrinterLogo(Ui(), logo), -1);
    EXPECT_EQ(stat((rootDir + "/data/tmp/other.bmp").c_str(), &st), 0);
    UseSettings(std::string(kHead) + "<shift><prnlogo/></shift></parvela>");
    EXPECT_EQ(Settings_SetPrinterLogo(Ui(), Settings_GetNode("shift/prnlogo")), -1);
}

TEST_F(FiscalApp, PaymentTypesTakeTheirNamesFromTheController) {
    ASSERT_TRUE(Set("payment.1", u8"БЕЗНАЛИЧНЫЕ|0|0|0|0|1.00"));
    UseSettings(std::string(kHead) +
                u8"<shift><totaldialog><item typeofpayment=\"1\" index=\"0\" name=\"НАЛИЧКА\"/>"
                u8"<item typeofpayment=\"2\" index=\"1\"/><item typeofpayment=\"0\" index=\"255\"/>"
                u8"</totaldialog></shift></parvela>");
    PayTypes_Reset();
    Settings_ResetShiftSettings();
    Settings_LoadShiftSettings(Settings_GetShiftSettings());
    ASSERT_EQ(PayTypes_Count(), 3);
    const size_t from = WireSize();
    PayTypes_Init(Ui());
    EXPECT_STREQ(PayTypes_Get(0)->name, "НАЛИЧКА");
    EXPECT_STREQ(PayTypes_Get(1)->name, "БЕЗНАЛИЧНЫЕ");
    EXPECT_STREQ(PayTypes_Get(2)->name, ""); // the cancel entry is never asked for
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x4B), 1);

    // No payment types in the settings: the three defaults.
    PayTypes_Reset();
    PayTypes_Init(Ui());
    ASSERT_EQ(PayTypes_Count(), 3);
    const struct {
        int index, type;
        const char* name;
    } defaults[] = {{0, 1, "НАЛИЧНЫЕ"}, {1, 2, "КАРТА"}, {255, 0, "АННУЛИРОВАТЬ ЧЕК"}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(PayTypes_Get(i)->index, defaults[i].index);
        EXPECT_EQ(PayTypes_Get(i)->type, defaults[i].type);
        EXPECT_STREQ(PayTypes_Get(i)->name, defaults[i].name);
    }
}

} // namespace
