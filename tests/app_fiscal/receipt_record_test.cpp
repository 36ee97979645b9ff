// The receipt record: reset, the record file, tag 1008 and the print mode chosen
// by the buyer's contacts, the buyer dialogs played through the keypad, and the
// fiscal data of a document read back from the emulator's store.
#include "fiscal_fixture.h"
#include "receipt_record.h"

#include "typist.h"
#include "message_box.h"
#include "text_helpers.h"
#include "keys.h"

#include <mxml.h>

#include <thread>

namespace {

// An ASSERT in a helper only leaves the helper, so callers wrap this in ASSERT_NO_FATAL_FAILURE to
// stop the test as well. An empty read counts as a failure, so a dialog never runs on a blank
// resource.
void CopyRes(const char* name) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string data = tsupport::ReadFile(std::string(src) + "/res/" + name);
    ASSERT_FALSE(data.empty()) << name;
    ASSERT_TRUE(tsupport::WriteFile(rootDir + APP_RES_DIR + name, data));
}

using namespace tsupport::keys;

TEST_F(FiscalApp, ResetKeepsShiftOperatorAndSerialOnly) {
    ReceiptState* r = Receipt_Current();
    ASSERT_EQ(r, Receipt_Current());
    // Filling the record with a nonzero pattern first means a field that the reset skips shows up
    // as 0x5A instead of passing as zero by luck.
    memset(r, 0x5A, sizeof *r);
    // The last shift is 41, so the reset has to put the next one, 42, in the record.
    Receipt_SetLastShiftNumber(41);
    Receipt_Reset();
    EXPECT_EQ(r->shift, 42);
    EXPECT_EQ(r->payCount, 0);
    EXPECT_STREQ(r->phone, "");
    EXPECT_EQ(r->fd, 0u);
    std::string serial = Kfn_GetSerialText() ? Kfn_GetSerialText() : "";
    // The record is expected to hold at most the first 11 characters of the serial, and a missing
    // serial compares as empty.
    EXPECT_EQ(std::string(r->serial), serial.substr(0, 11));
    // Everything but the header fields is zero.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(r);
    // The check runs byte by byte from phone to the end, so fields added there later are covered
    // too. ASSERT stops at the first bad byte instead of reporting thousands.
    for (size_t i = offsetof(ReceiptState, phone); i < sizeof *r; i++) ASSERT_EQ(b[i], 0) << "byte " << i;
}

TEST_F(FiscalApp, RecordFileIsWholeOwnerOnlyAndSizeChecked) {
    const char* path = "/data/tmp.cheque"; // a terminal path
    std::string host = rootDir + path;
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    r->payCount = 2;
    r->fd = 0x01020304;
    Str_Copy(r->payments[1].carddata, "4276********1234", sizeof r->payments[1].carddata);
    ASSERT_EQ(Receipt_SaveState(path), 0);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 9416);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No ".new" file may remain beside the record after a successful save.
    EXPECT_NE(stat((host + ".new").c_str(), &st), 0);
    // The byte layout is the file format: fd little-endian at 9392.
    std::string raw = tsupport::ReadFile(host);
    ASSERT_EQ(raw.size(), 9416u);
    EXPECT_EQ(raw.substr(9392, 4), std::string("\x04\x03\x02\x01", 4));
    // The second payment's carddata sits at byte 784 + 538 + 338 = 1660. Moving or resizing
    // anything before it changes the file format, even if saving and loading still agree with each
    // other.
    EXPECT_EQ(raw.substr(784 + 538 + 338, 16), "4276********1234");

    // The record is wiped between save and load, so the values checked next can only have come
    // from the file.
    Receipt_Reset();
    ASSERT_EQ(Receipt_LoadState(path), 0);
    EXPECT_EQ(r->payCount, 2);
    EXPECT_STREQ(r->payments[1].carddata, "4276********1234");

    // A short or long file is not a record and leaves the record alone.
    for (size_t size : {size_t(0), size_t(9415), size_t(9417)}) {
        // The sizes are empty, one byte short and one byte long. A partial read of the 0x7F filler
        // would show up in fd, which must keep the value loaded earlier.
        ASSERT_TRUE(tsupport::WriteFile(host, std::string(size, '\x7F')));
        EXPECT_EQ(Receipt_LoadState(path), -2) << size;
        EXPECT_EQ(r->fd, 0x01020304u);
    }
    unlink(host.c_str());
    // A missing file gives -1, distinct from the -2 of a file with the wrong size.
    EXPECT_EQ(Receipt_LoadState(path), -1);
}

TEST_F(FiscalApp, FirstContactChoosesTag1008AndPrintMode) {
    struct Case {
        const char* firstmail;
        const char *phone, *email;
        const char* tags;     // after appending to "<1227>X"
        int mode;             // print mode from 1 with phone mode 2, mail mode 0
    } cases[] = {
        {"0", "+79001234567", "a@b.ru", "<1227>X|<1008>+79001234567", 2},
        {"1", "+79001234567", "a@b.ru", "<1227>X|<1008>a@b.ru", 0},
        {"1", "+79001234567", "", "<1227>X|<1008>+79001234567", 2},
        {"0", "", "a@b.ru", "<1227>X|<1008>a@b.ru", 0},
        {"0", "", "", "<1227>X", 1},
    };
    for (const Case& c : cases) {
        // Each case sets its own contact order and both print modes. With firstmail1008 at 1 and
        // both contacts filled, the email goes into the tag and mode 0 is taken; with the email
        // empty, the phone is used and mode 2 is taken.
        UseSettings(std::string("<?xml version=\"1.0\"?><parvela><shift><settings firstmail1008=\"") + c.firstmail +
                    "\" printmodephone=\"2\" printmodemail=\"0\"/></shift></parvela>");
        Receipt_Reset();
        ReceiptState* r = Receipt_Current();
        Str_Copy(r->phone, c.phone, sizeof r->phone);
        Str_Copy(r->email, c.email, sizeof r->email);
        // The buffer starts with a tag already in it, which shows that the separator is added only
        // together with a contact: with no contacts the text stays as it was.
        char tags[64] = "<1227>X";
        EXPECT_STREQ(Receipt_AddBuyerContactTag(tags, sizeof tags), c.tags) << c.firstmail << c.phone << c.email;
        r->printmode = 1;
        Receipt_ChoosePrintModeByContact(r);
        EXPECT_EQ(r->printmode, c.mode) << c.firstmail << c.phone << c.email;
        // Mode 3 (ask) is never replaced.
        r->printmode = 3;
        Receipt_ChoosePrintModeByContact(r);
        EXPECT_EQ(r->printmode, 3);
    }
    // A setting above 2 or not a number does not count.
    UseSettings("<?xml version=\"1.0\"?><parvela><shift><settings printmodephone=\"3\"/></shift></parvela>");
    Receipt_Reset();
    Str_Copy(Receipt_Current()->phone, "+79001234567", sizeof Receipt_Current()->phone);
    Receipt_Current()->printmode = 1;
    Receipt_ChoosePrintModeByContact(Receipt_Current());
    // The phone mode of 3 is ignored, so the mode set beforehand stays 1.
    EXPECT_EQ(Receipt_Current()->printmode, 1);
}

TEST_F(FiscalApp, ContactDialogKeepsThePhoneAndResult20DropsContacts) {
    ASSERT_NO_FATAL_FAILURE(CopyRes("parvela_dlg_client_phone.xml"));
    tsupport::Typist typist;
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    Str_Copy(r->phone, "+79001234567", sizeof r->phone);
    Str_Copy(r->email, "a@b.ru", sizeof r->email);
    // The keys are handed over before the dialog call, because that call returns only once the
    // dialog has been answered.
    typist.Run({{kEnter}});
    EXPECT_EQ(Receipt_BuyerContactDialog(Ui()), 1);
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ(r->phone, "+79001234567");
    EXPECT_STREQ(r->email, "a@b.ru");

    // F1 is an answer, not a cancel: it returns 0 and empties phone, email and address, while
    // Cancel below returns -1.
    typist.Run({{kF1}});
    EXPECT_EQ(Receipt_BuyerContactDialog(Ui()), 0);
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ(r->phone, "");
    EXPECT_STREQ(r->email, "");
    EXPECT_STREQ(r->address, "");

    typist.Run({{kCancel}});
    EXPECT_EQ(Receipt_BuyerContactDialog(Ui()), -1);
    EXPECT_EQ("", typist.Stop());
}

// An INN of 9 or 11 characters is refused even when a name is given. Both fields empty is no
// error: the result is 0 with an empty tag.
TEST(BuyerTag, InnOf10Or12CharactersNameInUtf8) {
    struct Case {
        const char *name, *inn;
        int result;
        const char* tag;
    } cases[] = {
        {"", "12345678901", -1, ""},
        {"ООО Ромашка", "123456789", -1, ""},
        {"", "", 0, ""},
        {"ООО Ромашка", "", 1, u8"<1227>ООО Ромашка"},
        {"", "1234567890", 1, "<1228>1234567890"},
        {"ИП", "123456789012", 1, u8"<1227>ИП|<1228>123456789012"},
    };
    for (const Case& c : cases) {
        char tag[64];
        EXPECT_EQ(Receipt_BuyerTagText(c.name, c.inn, tag, sizeof tag), c.result) << c.inn;
        // After a refusal the buffer is not looked at, since it was never initialised here and its
        // contents are not part of what is checked.
        if (c.result >= 0) {
            EXPECT_STREQ(tag, c.tag) << c.inn;
        }
    }
    // A long name is cut inside the buffer.
    char small[12];
    // The name part alone needs 6 + 16 = 22 characters and the buffer has room for 11 plus the
    // terminator. The result is still 1, so a cut is not reported to the caller.
    EXPECT_EQ(Receipt_BuyerTagText("ABCDEFGHIJKLMNOP", "1234567890", small, sizeof small), 1);
    EXPECT_EQ(strlen(small), sizeof small - 1);
}

TEST_F(FiscalApp, BuyerDialogCancelledLeavesTheOrder) {
    ASSERT_NO_FATAL_FAILURE(CopyRes("parvela_dlg_client_info.xml"));
    tsupport::Typist typist;
    mxml_node_t* order = mxmlNewElement(MXML_NO_PARENT, "order");
    mxmlElementSetAttr(order, "tag", "<1227>X");
    typist.Run({{kCancel}});
    EXPECT_EQ(Receipt_BuyerInfoDialog(Ui(), order), -1);
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ(mxmlElementGetAttr(order, "tag"), "<1227>X");
    mxmlDelete(order);
    // No keys are queued for this call, so a null order has to be turned down without waiting for
    // input.
    EXPECT_EQ(Receipt_BuyerInfoDialog(Ui(), nullptr), -1);
}

TEST_F(FiscalApp, FiscalDataOfTheLastAndOfANumberedDocument) {
    // The number is the first field, the time the fourth and the fiscal value the sixth.
    // 3735928559 is above the signed 32-bit maximum, so reading it as a signed int would fail the
    // check below.
    ASSERT_TRUE(Set("doc.0", "7|3|1|2612171030|12345|3735928559|2"));
    ASSERT_TRUE(Set("doc.1", "8|3|1|2612171045|500|4660|2"));
    ASSERT_TRUE(Set("doc_number", "8"));
    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    // Zero asks for the last document, which doc_number makes 8. The explicit 7 below must then
    // replace all three values with those of the older document.
    Receipt_ReadFnDoc(0);
    EXPECT_EQ(r->fd, 8u);
    EXPECT_EQ(r->fp, 4660u);
    EXPECT_STREQ(r->fdt, "2612171045");
    Receipt_ReadFnDoc(7);
    EXPECT_EQ(r->fd, 7u);
    EXPECT_EQ(r->fp, 3735928559u);
    EXPECT_STREQ(r->fdt, "2612171030");
    // A document the store lacks: the number is kept, the rest stays.
    Receipt_ReadFnDoc(99);
    EXPECT_EQ(r->fd, 99u);
    // The value still belongs to document 7, so after a failed lookup fd and fp can describe
    // different documents.
    EXPECT_EQ(r->fp, 3735928559u);
}

} // namespace
