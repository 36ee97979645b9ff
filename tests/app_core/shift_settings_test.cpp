// Shift settings, the terminal and printer sections' appliers and the
// payment-type and tax tables. The parsing and table cases run on a bare terminal
// root; the printer's applier runs against the fiscal server on the controller
// emulator (private IPC namespace; one server per test process).
#include "app_fixture.h"
#include "fiscal_fixture.h"

#include "pay_tables.h"
#include "print_buffer.h"
#include "shift_settings.h"

#include <algorithm>
#include <functional>

namespace {

// The root element is left open here, so whoever builds a document from this must append the
// closing parvela tag, as Use and the printer test do.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela>";

// Tests call Use to install a settings document and then Load to parse its shift section. The
// settings tree, the shift record and the payment table outlive a single call, so both helpers
// clear old state before filling it again.
class ShiftCore : public AppFixture {
protected:
    // The body becomes the content of the root element. Freeing the loaded settings first lets one
    // test install several documents in turn. A failed ASSERT here leaves just this helper, so the
    // calling test would carry on with whatever is loaded.
    void Use(const std::string& body) {
        Settings_Free();
        ASSERT_TRUE(write(SETTINGS_FILE, kHead + body + "</parvela>"));
        ASSERT_NE(Settings_Load(nullptr), nullptr);
    }
    // What the start-up recovery does with the settings.
    ShiftSettings Load() {
        // Loading the shift settings also fills the payment table, so entries from an earlier load
        // have to go first or the counts and positions checked later would shift.
        PayTypes_Reset();
        Settings_ResetShiftSettings();
        EXPECT_EQ(Settings_LoadShiftSettings(Settings_GetShiftSettings()), 0);
        // The record is returned by value, so the checks work on a snapshot that a later load
        // cannot change.
        return *Settings_GetShiftSettings();
    }
};

// Numbers may be written in decimal or in hex with an x or 0x prefix: x0F gives 15, 0x30 gives 48
// and x0A gives 10. The document sets both bankcopies and banksalecopies; the result 4, not 9,
// shows that bankcopies wins. The value ofdmode comes from the mode attribute of the separate ofd
// element.
TEST_F(ShiftCore, EveryKeyParsesIntoTheRecord) {
    Use("<shift><settings lowchargelevel=\"25\" unionitems=\"1\" salecopies=\"2\" revcopies=\"x3\" bankcopies=\"4\""
        " banksalecopies=\"9\" bankrevcopies=\"-2\" reverseauth=\"x0F\" cancelauth=\"0x30\" modeopenshift=\"1\""
        " useshiftnumber=\"0\" reopenshift=\"1\" flagcardtotal=\"2\" usegoodlist=\"1\" addgoodmode=\"1\""
        " uploadreportmode=\"1\" uploadcancelled=\"1\" uploadwaitdialog=\"1\" firstmail1008=\"1\" bankrefuseprint=\"1\""
        " taxsumenable=\"1\" usepartreverse=\"1\" usebarscan=\"1\" printaddr=\"1\" printdiscount=\"1\""
        " clientaskname=\"1\" clientaskinn=\"1\" goodcalcmethod=\"1\" goodcalcobject=\"2\" servcalcmethod=\"3\""
        " servcalcobject=\"x0A\" taxmodemask=\"x3F\" printmode=\"2\" dlgaddnomark=\"1\" confirmmark=\"1\""
        " chequetimelimit=\"90\" hidefrcommands=\"1\" paysreport=\"1\" nocheckoism=\"1\" markattrignore=\"1\"/>"
        "<ofd mode=\"2\"/></shift>");
    const ShiftSettings s = Load();
    // This table and the next are matched by position, not by name, so a new key must be added at
    // the same place in both.
    const std::pair<const char*, long> want[] = {
        {"lowchargelevel", 25}, {"salecopies", 2},     {"revcopies", 3},       {"bankcopies", 4},
        {"bankrevcopies", -2},  {"reverseauth", 0x0F}, {"cancelauth", 0x30},   {"chequetimelimit", 90},
        {"goodcalcmethod", 1},  {"goodcalcobject", 2}, {"servcalcmethod", 3},  {"servcalcobject", 10},
        {"taxmodemask", 0x3F},  {"printmode", 2},      {"flagcardtotal", 2},   {"useshiftnumber", 0},
        {"ofdmode", 2},
    };
    const std::pair<const char*, long> got[] = {
        {"lowchargelevel", s.lowchargelevel}, {"salecopies", s.salecopies},     {"revcopies", s.revcopies},
        {"bankcopies", s.bankcopies},         {"bankrevcopies", s.bankrevcopies}, {"reverseauth", s.reverseauth},
        {"cancelauth", s.cancelauth},         {"chequetimelimit", s.chequetimelimit},
        {"goodcalcmethod", s.goodcalcmethod}, {"goodcalcobject", s.goodcalcobject},
        {"servcalcmethod", s.servcalcmethod}, {"servcalcobject", s.servcalcobject},
        {"taxmodemask", s.taxmodemask},       {"printmode", s.printmode},       {"flagcardtotal", s.flagcardtotal},
        {"useshiftnumber", s.useshiftnumber}, {"ofdmode", s.ofdmode},
    };
    for (size_t i = 0; i < sizeof want / sizeof want[0]; i++) EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
    // These fields are on/off values which the document above sets to 1, so a key that is not read
    // shows up as 0. The fields useshiftnumber and flagcardtotal are checked in the pairs instead,
    // since they carry 0 and 2.
    const unsigned char flags[] = {s.unionitems,     s.modeopenshift,  s.reopenshift,   s.usegoodlist,
                                   s.addgoodmode,    s.uploadreportmode, s.uploadcancelled, s.uploadwaitdialog,
                                   s.firstmail1008,  s.bankrefuseprint, s.taxsumenable, s.usepartreverse,
                                   s.usebarscan,     s.printaddr,      s.printdiscount, s.clientaskname,
                                   s.clientaskinn,   s.dlgaddnomark,   s.confirmmark,   s.hidefrcommands,
                                   s.paysreport,     s.nocheckoism,    s.markattrignore};
    // A failure reports the position in the array, counted from 0 in the order the fields are
    // listed above.
    for (size_t i = 0; i < sizeof flags; i++) EXPECT_EQ(flags[i], 1) << "flag " << i;
    EXPECT_EQ(Settings_HideFrCommands(), 1);
    EXPECT_EQ(Settings_GetLowChargeLevel(), 25);
}

// Besides plain defaults, the cases fix some fallbacks. A lowchargelevel of 50 is kept while 60
// and -5 become 0; banksalecopies supplies bankcopies when that key is absent; barscan use
// supplies usebarscan unless the settings element gives its own value, even 0.
TEST_F(ShiftCore, AbsentAndOddValuesKeepTheDefaults) {
    struct {
        const char* body;
        std::function<void(const ShiftSettings&)> check;
    } cases[] = {
        {"<shift><settings/></shift>",
         [](const ShiftSettings& s) {
             // An absent copy count is -1, which keeps it distinct from a configured 0.
             EXPECT_EQ(s.bankcopies, -1);
             EXPECT_EQ(s.bankrevcopies, -1);
             // An absent rights mask has its 16 low bits set, the same value that an unreadable
             // mask gets in a later case.
             EXPECT_EQ(s.reverseauth, 0xFFFF);
             EXPECT_EQ(s.cancelauth, 0xFFFF);
             // This switch is on by default, so a document has to write 0 to turn it off.
             EXPECT_EQ(s.useshiftnumber, 1);
             EXPECT_EQ(s.goodcalcmethod, 4);
             EXPECT_EQ(s.goodcalcobject, 1);
             EXPECT_EQ(s.servcalcmethod, 4);
             EXPECT_EQ(s.servcalcobject, 4);
             EXPECT_EQ(s.usebarscan, 0);
             EXPECT_EQ(s.ofdmode, 0);
         }},
        {"<shift><settings lowchargelevel=\"60\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.lowchargelevel, 0); }},
        {"<shift><settings lowchargelevel=\"-5\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.lowchargelevel, 0); }},
        {"<shift><settings lowchargelevel=\"50\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.lowchargelevel, 50); }},
        {"<shift><settings banksalecopies=\"2\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.bankcopies, 2); }},
        {"<shift><settings/></shift><barscan use=\"1\"/>", [](const ShiftSettings& s) { EXPECT_EQ(s.usebarscan, 1); }},
        {"<shift><settings usebarscan=\"0\"/></shift><barscan use=\"1\"/>",
         [](const ShiftSettings& s) { EXPECT_EQ(s.usebarscan, 0); }},
        {"<shift><settings unionitems=\"0.00\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.unionitems, 0); }},
        {"<shift><settings unionitems=\"abc\"/></shift>", [](const ShiftSettings& s) { EXPECT_EQ(s.unionitems, 0); }},
        {"<shift><settings chequetimelimit=\"\"/></shift>",
         [](const ShiftSettings& s) { EXPECT_EQ(s.chequetimelimit, 0u); }},
        // A mistyped rights mask closes the operation to nobody's surprise: never 0.
        {"<shift><settings reverseauth=\"zz\"/></shift>",
         [](const ShiftSettings& s) { EXPECT_EQ(s.reverseauth, 0xFFFF); }},
        {"", [](const ShiftSettings& s) { EXPECT_EQ(s.bankcopies, -1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Use(c.body);
        // Load also expects a return of 0, so a document with no shift section at all counts as a
        // successful load with defaults.
        c.check(Load());
    }
}

// The items mix two spellings: the type comes from typeofpayment or mode, the index from
// fiscalindex or index.
TEST_F(ShiftCore, TotalDialogItemsBecomePaymentTypes) {
    Use(u8"<shift><totaldialog>"
        u8"<item typeofpayment=\"1\" fiscalindex=\"0\" round=\"1\" name=\"НАЛ\" auth=\"x3\"/>"
        u8"<item mode=\"2\" index=\"1\" round=\"1\" name=\"КАРТА\" param=\"sber\"/>"
        u8"<item typeofpayment=\"2\" name=\"БЕЗ ИНДЕКСА\"/>"
        u8"<item typeofpayment=\"0\" name=\"ОТМЕНА\"/>"
        u8"<other typeofpayment=\"1\" index=\"5\"/>"
        u8"<item typeofpayment=\"3\" index=\"4\" name=\"ОЧЕНЬ ДЛИННОЕ НАЗВАНИЕ ПЛАТЕЖА СВЕРХ\"/>"
        u8"</totaldialog></shift>");
    Load();
    // Six elements give four entries: the type 2 item without an index is dropped, and so is the
    // element that is not named item. The remaining ones keep document order, which the positions
    // below rely on.
    ASSERT_EQ(PayTypes_Count(), 4);
    const PayType* p = PayTypes_Get(0);
    EXPECT_EQ(p->index, 0);
    EXPECT_EQ(p->type, 1);
    EXPECT_EQ(p->round, 1);
    EXPECT_EQ(p->auth, 3);
    EXPECT_STREQ(p->name, "НАЛ");
    p = PayTypes_Get(1);
    EXPECT_EQ(p->index, 1);
    EXPECT_EQ(p->type, 2);
    EXPECT_EQ(p->round, 0); // kept only for index 0
    EXPECT_STREQ(p->param, "sber");
    p = PayTypes_Get(2); // type 0 without an index: index 0
    EXPECT_EQ(p->index, 0);
    EXPECT_EQ(p->type, 0);
    EXPECT_STREQ(p->name, "ОТМЕНА");
    EXPECT_STREQ(PayTypes_Get(3)->name, ""); // 36 characters do not fit
    // The position equal to the count is already out of range and yields null.
    EXPECT_EQ(PayTypes_Get(4), nullptr);
    EXPECT_EQ(Settings_ParsePayments(nullptr), -1);

    // The first byte receives the index of the entry found, and the second states the payment kind
    // wanted. The 9 is a marker which no entry uses as its index, so a write to that byte is
    // visible.
    unsigned char request[2] = {9, PAY_KIND_CARD};
    EXPECT_EQ(PayTypes_FindCard(request, "sber"), 0);
    // The card entry has index 1, which replaces the marker; the return value 0 reports the match.
    EXPECT_EQ(request[0], 1);
    request[0] = 9;
    EXPECT_EQ(PayTypes_FindCard(request, "other"), -1);
    // An empty parameter finds nothing, although the table has entries that were given no
    // parameter.
    EXPECT_EQ(PayTypes_FindCard(request, ""), -1);
    // The same parameter that matched before must fail once the request asks for cash.
    request[1] = PAY_KIND_CASH;
    EXPECT_EQ(PayTypes_FindCard(request, "sber"), -1);
    // Three failed lookups in a row have left the marker in place, so a miss does not touch the
    // request.
    EXPECT_EQ(request[0], 9);

    // With the four entries already present this makes 24 attempts, and the count must stop at the
    // limit. The check holds only while PAY_TYPES_MAX is no more than 24.
    for (int i = 0; i < 20; i++) PayTypes_Add(0, (unsigned char)i, 3, 0, "X", "");
    EXPECT_EQ(PayTypes_Count(), PAY_TYPES_MAX);
}

TEST_F(ShiftCore, IndexTablesTranslateIdsAndIndexes) {
    std::string pays = "<paysfn>";
    // Ids count from 0 and indexes from 1, so P0 has index 1 and P15 has index 16.
    for (int i = 0; i < 17; i++) pays += "<pay index=\"" + std::to_string(i + 1) + "\" id=\"P" + std::to_string(i) + "\"/>";
    pays += "</paysfn>";
    Use("<shift>" + pays +
        u8"<taxesfn><tax index=\"2\" id=\"НДС20\"/><tax id=\"nothing\"/><vat index=\"3\" id=\"v\"/>"
        u8"<tax index=\"x4\" id=\"0123456789\"/></taxesfn></shift>");
    // The payment table takes 16 entries; the 17th is left out and the load returns the number
    // stored.
    EXPECT_EQ(Settings_LoadPaysFn(), 16);
    // The tax without an index and the vat element are skipped, which leaves two of the four.
    EXPECT_EQ(Settings_LoadTaxesFn(), 2);
    EXPECT_EQ(Settings_PayFnIndex("P15"), 16);
    EXPECT_EQ(Settings_PayFnIndex("P16"), 0); // the 17th was dropped; not a number
    // An id that is not in the table but reads as a number is taken as the index itself.
    EXPECT_EQ(Settings_PayFnIndex("3"), 3);
    EXPECT_EQ(Settings_PayFnIndex("259"), 3); // low 8 bits
    EXPECT_STREQ(Settings_PayFnId(1), "P0");
    // An index without an entry comes back as its decimal text. That text lives in a shared
    // buffer, so a caller must copy it before asking for another unknown index.
    const char* a = Settings_PayFnId(40);
    EXPECT_STREQ(a, "40");
    Settings_PayFnId(41);
    EXPECT_STREQ(a, "41"); // one static buffer
    // 257 is 256 + 1, so its low byte is 1 and the entry P0 matches.
    EXPECT_STREQ(Settings_PayFnId(257), "P0"); // low 8 bits compared

    EXPECT_TRUE(Settings_HasTaxesFn());
    EXPECT_EQ(Settings_TaxFnIndex("НДС20"), 2);
    EXPECT_STREQ(Settings_TaxFnId(2), "НДС20");
    EXPECT_STREQ(Settings_TaxFnId(4), "0123456"); // cut to 7 characters
    EXPECT_EQ(Settings_TaxFnIndex("0123456"), 4);
    // The stored id was cut but the argument is not, so the full text does not match. Tax ids also
    // have no numeric fallback, unlike payment ids.
    EXPECT_EQ(Settings_TaxFnIndex("0123456789"), 0);
    EXPECT_EQ(Settings_TaxFnIndex("none"), 0);
    // An unknown tax index gives null rather than a number as text, so callers must check the
    // result.
    EXPECT_EQ(Settings_TaxFnId(3), nullptr);

    // A ten-character payment id: the lookup by the whole id falls back to its number.
    Use("<shift><paysfn><pay index=\"7\" id=\"1234567890\"/></paysfn></shift>");
    EXPECT_EQ(Settings_LoadPaysFn(), 1);
    EXPECT_EQ(Settings_PayFnIndex("1234567"), 7);
    // The stored id is 1234567, so the ten digits miss it and are read as a number. 1234567890 is
    // 0x499602D2, whose low byte 0xD2 gives 210, not the configured 7.
    EXPECT_EQ(Settings_PayFnIndex("1234567890"), (unsigned char)1234567890);

    Use("<shift/>");
    // Loading from a document without the sections empties both tables, so entries of the previous
    // document do not linger.
    EXPECT_EQ(Settings_LoadPaysFn(), 0);
    EXPECT_EQ(Settings_LoadTaxesFn(), 0);
    EXPECT_FALSE(Settings_HasTaxesFn());
    EXPECT_FALSE(Settings_HasPaysFn());
    EXPECT_EQ(Settings_PayFnIndex("P1"), 0);
}

// A rule is an offset and a length, with an optional prefix the code must start with. For "3,5"
// and prefix AB, ABX12345 skips three characters and yields 12345. A code with too few characters
// after the offset yields nothing, as does a length of 0. A name without a rule gives the whole
// code, cut to the buffer.
TEST_F(ShiftCore, BarcodeFieldRules) {
    Use("<barscan ml=\"3,5\" mlprefix=\"AB\" znd=\"0,4\" zero=\"2,0\" big=\"0,8\"/>");
    struct {
        const char *code, *name;
        int result;
        const char* out;
    } cases[] = {
        {"ABX12345", "ml", 5, "12345"},
        {"ABX123456", "ml", 5, "12345"},
        {"CDX12345", "ml", 0, "-"},
        {"ABX1234", "ml", 0, "-"},
        {"AB", "ml", 0, "-"},
        {"98765", "znd", 4, "9876"},
        {"987", "znd", 0, "-"},
        {"ABCDEFGH", "zero", 0, "-"},
        {"ABCDEFGH", "big", 0, "-"}, // 8 characters do not fit 8 bytes
        {"WHOLE CODE", "none", 7, "WHOLE C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.code);
        // The dash shows whether a refused field leaves the output alone; the eight bytes hold at
        // most seven characters and the terminator.
        char out[8] = "-";
        EXPECT_EQ(Settings_BarcodeField(c.code, c.name, out, sizeof out), c.result);
        EXPECT_STREQ(out, c.out);
    }
    // With no barscan section the code passes through whole, and the result is its length, 13.
    Use("<shift/>");
    char out[16];
    EXPECT_EQ(Settings_BarcodeField("4600000000001", "ml", out, sizeof out), 13);
    EXPECT_STREQ(out, "4600000000001");
}

// The shutdown and sleep values of 3 are expected although the section does not name them. The two
// items that lack either a name or a value must leave no trace.
TEST_F(ShiftCore, TerminalItemsReachTheSystemProperties) {
    Use("<terminal pwrindicator=\"1\"><item var=\"persist.sys.lcd.brightness\" value=\"5\"/>"
        "<item var=\"persist.sys.backlighttime\" value=\"60\"/><item var=\"only.var\"/>"
        "<item value=\"only.value\"/></terminal>"); // the load applies the section
    char path[4096];
    ASSERT_NE(OsHostFile("properties", path, sizeof path), nullptr);
    const std::string props = tsupport::ReadFile(path);
    for (const char* line : {"persist.sys.lcd.brightness=5\n", "persist.sys.backlighttime=60\n",
                             "persist.sys.delayshutdown=3\n", "persist.sys.sleepwaittime=3\n"})
        EXPECT_NE(props.find(line), std::string::npos) << line;
    // Both incomplete items use texts starting with "only.", so one search covers the two.
    EXPECT_EQ(props.find("only."), std::string::npos);
}

// ---------------------------------------------------------------- against the emulator

int PageHeight(const std::string& pbm) {
    // A binary PBM starts with P4, the width and the height in dots. The pixel data may contain
    // zero bytes, but the scan needs just the header before them.
    std::string data = tsupport::ReadFile(pbm);
    int w = 0, h = 0;
    if (sscanf(data.c_str(), "P4 %d %d", &w, &h) != 2) return -1;
    return h;
}

// The line feed setting is checked through its effect: the same three lines are printed under two
// settings and the page heights compared.
TEST_F(FiscalApp, PrinterParametersReachThePrinter) {
    UseSettings(std::string(kHead) + "<printer qrpixelwidth=\"3\"/></parvela>");
    EXPECT_EQ(Settings_ApplyPrinter(), 0);
    int heights[2];
    const char* feeds[] = {"1", "x20"}; // no gap, then 19 dot lines after each text line
    for (int k = 0; k < 2; k++) {
        UseSettings(std::string(kHead) + "<printer linefeed=\"" + feeds[k] + "\"/></parvela>");
        EXPECT_EQ(Settings_ApplyPrinter(), 0);
        // The page count is taken before printing, so the new page is known to be number pages +
        // 1.
        const int pages = Pages();
        int out = -1;
        ASSERT_EQ(Kfn_PrintCp1251("СТРОКА 1\nСТРОКА 2\nСТРОКА 3\n", &out), 0);
        ASSERT_EQ(Pages(), pages + 1);
        heights[k] = PageHeight(PrinterPage(pages + 1));
    }
    // This also catches a page that could not be read, for which PageHeight returns -1.
    EXPECT_GT(heights[0], 0);
    // Three text lines with 19 extra dot lines after each make the second page at least 57 dots
    // taller.
    EXPECT_GE(heights[1], heights[0] + 3 * 19);
    // No printer section or none of its keys: nothing is sent.
    UseSettings(std::string(kHead) + "<printer other=\"1\"/></parvela>");
    EXPECT_EQ(Settings_ApplyPrinter(), 0);
}

} // namespace
