// The receipt record, the buyer-data dialogs, tag 1008, the fiscal data of a
// closed document and the record file tmp.cheque. Only the application thread
// touches the record, so it has no lock.
#include "receipt_record.h"

#include "pay_tables.h"

#include "decimal.h"
#include "dialogs.h"
#include "fn_state.h"
#include "kfn.h"
#include "message_box.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <initializer_list>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mxml.h>

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "ui_kit.h"

namespace {

// Holds the data of the receipt in progress in one fixed-layout struct that other modules reach
// through Receipt_Current. Receipt_Reset starts it, the contact dialog fills in phone, e-mail and
// address, and Receipt_ReadFnDoc adds the fiscal data once a document exists. Save and load move
// the struct to and from disk as raw bytes, so a change to a field changes the file too. The
// checks for a pending record read the file into a separate buffer and leave this struct alone.
ReceiptState g_receipt;
unsigned g_lastShift;

// Null for a missing form, a missing widget or one of another type, so every caller has to test
// the result.
template <class T> T* W(gxForm* f, const char* name) { return f ? dynamic_cast<T*>(f->GetByName(name)) : nullptr; }

const char* InputText(gxInput* in) {
    const char* v = in ? in->GetValue() : nullptr;
    return v ? v : "";
}

// The print mode a contact setting names: present, not empty, a number 0..2.
int ModeSetting(const char* name) {
    // -1 tells the caller to keep the mode it has. Parsing stops at the first character that is
    // not part of the number, and 3 (ask) is refused because a setting may only name a final mode.
    const char* v = Settings_GetValue("shift/settings", name);
    if (!v || !v[0]) return -1;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || n < 0 || n > 2) return -1;
    return (int)n;
}

} // namespace

ReceiptState* Receipt_Current() { return &g_receipt; }

void Receipt_SetLastShiftNumber(unsigned number) { g_lastShift = number; }
unsigned Receipt_GetLastShiftNumber() { return g_lastShift; }

void Receipt_Reset() {
    // Wipes contacts, payments and the document number as well, so it must run before anything is
    // filled in for the new receipt. A zero fd also marks a saved record as naming no document.
    memset(&g_receipt, 0, sizeof g_receipt);
    g_receipt.shift = (uint16_t)(g_lastShift + 1);
    const char* name = User_GetDisplayName();
    Str_Copy(g_receipt.opername, name ? name : "", sizeof g_receipt.opername);
    const char* inn = User_GetInn();
    Str_Copy(g_receipt.operInn, inn ? inn : "", sizeof g_receipt.operInn);
    const char* serial = Kfn_GetSerialText();
    Str_Copy(g_receipt.serial, serial ? serial : "", sizeof g_receipt.serial);
}

void Receipt_ChoosePrintModeByContact(ReceiptState* r) {
    // Mode 3 (ask) is left as it is, whatever the contacts say.
    if (!r || r->printmode == 3) return;
    // Position of the phone in the two-step search: with firstmail1008 set it is 1, so the e-mail
    // is tried at position 0; otherwise the phone comes first.
    unsigned phoneAt = Settings_GetShiftSettings()->firstmail1008 ? 1u : 0u;
    for (unsigned pos = 0; pos < 2; pos++) {
        bool phone = pos == phoneAt;
        const char* contact = phone ? r->phone : r->email;
        if (!contact[0]) continue;
        int mode = ModeSetting(phone ? "printmodephone" : "printmodemail");
        if (mode >= 0) r->printmode = (uint8_t)mode;
        // The first contact present decides alone. If its setting is absent or invalid the mode
        // stays unchanged, and the second contact is not consulted.
        return;
    }
}

int Receipt_BuyerContactDialog(gxUI* ui) {
    if (!ui) return -1;
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_client_phone.xml");
    if (!f) return -1;
    ReceiptState* r = &g_receipt;
    gxInput* phone = W<gxInput>(f, "phone");
    gxInput* email = W<gxInput>(f, "email");
    gxInput* addr = W<gxInput>(f, "addr");

    // Receipt_LoadState takes bytes from a file unchecked, so the texts are terminated before any
    // string function reads them.
    r->phone[sizeof r->phone - 1] = 0;
    Dec_DigitsOnly(r->phone);
    if (phone) {
        size_t len = strlen(r->phone), max = phone->GetMaxLen();
        // Keeps the last digits when the number is too long for the input. A stored +7 and ten
        // digits becomes 11 digits; with a limit of 10 the leading 7 is skipped, and confirming
        // puts +7 back without doubling it.
        phone->SetValue(max && len > max ? r->phone + (len - max) : r->phone);
    }
    r->email[sizeof r->email - 1] = 0;
    r->address[sizeof r->address - 1] = 0;
    if (email) email->SetValue(r->email);
    if (addr) addr->SetValue(r->address);

    ui->Add(f);
    int result = Ui_RunModal(ui, f, nullptr, 0);
    // Cleared whatever the result, so cancelling also drops contacts entered earlier.
    memset(r->phone, 0, sizeof r->phone);
    memset(r->email, 0, sizeof r->email);
    memset(r->address, 0, sizeof r->address);
    int ret;
    if (result == UI_STATE_ESCAPE) {
        ret = -1;
    } else if (result == UI_STATE_CLOSE) {
        ret = 0;
    } else {
        const char* p = InputText(phone);
        // The field is 17 bytes: after "+7" and the terminator, 14 characters remain for the
        // number.
        if (p[0]) Str_Format(r->phone, sizeof r->phone, "+7%s", p);
        Str_Copy(r->email, InputText(email), sizeof r->email);
        Str_Copy(r->address, InputText(addr), sizeof r->address);
        ret = 1;
    }
    ui->Del(f);
    // After a result of 0 both contacts are empty, so this call leaves the mode as it was.
    if (ret != -1) Receipt_ChoosePrintModeByContact(r);
    return ret;
}

int Receipt_BuyerTagText(const char* name, const char* inn, char* out, size_t size) {
    if (!out || !size) return -1;
    // Emptied first, so a refused INN or two empty inputs leave an empty string.
    out[0] = 0;
    if (!name) name = "";
    if (!inn) inn = "";
    size_t innLen = strlen(inn);
    if (innLen != 0 && innLen != 10 && innLen != 12) return -1;
    if (!name[0] && !inn[0]) return 0;
    if (name[0]) {
        char utf8[1024];
        if (Xml_Cp1251ToUtf8(name, utf8, sizeof utf8) < 0) utf8[0] = 0;
        Str_Format(out, size, "<1227>%s", utf8);
    }
    if (inn[0]) {
        size_t len = strlen(out);
        // The bar is written only after a name: name A and INN 1234567890 give
        // "<1227>A|<1228>1234567890", the INN alone gives "<1228>1234567890".
        if (len < size) Str_Format(out + len, size - len, "%s<1228>%s", len ? "|" : "", inn);
    }
    return 1;
}

int Receipt_BuyerInfoDialog(gxUI* ui, mxml_node_t* order) {
    if (!ui || !order) return -1;
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_client_info.xml");
    if (!f) return -1;
    const ShiftSettings* s = Settings_GetShiftSettings();
    if (!s->clientaskname)
        for (const char* n : {"name_s", "name"})
            if (gxWidget* w = W<gxWidget>(f, n)) w->SetVisible(0);
    if (!s->clientaskinn)
        for (const char* n : {"inn_s", "inn"})
            if (gxWidget* w = W<gxWidget>(f, n)) w->SetVisible(0);
    ui->Add(f);
    int ret = -1;
    // A refused INN runs the same form again; leaving it by anything but OK ends the loop with -1.
    for (;;) {
        if (Ui_RunModal(ui, f, nullptr, 0) != UI_STATE_OK) break;
        char tag[1024];
        int built = Receipt_BuyerTagText(InputText(W<gxInput>(f, "name")), InputText(W<gxInput>(f, "inn")), tag,
                                         sizeof tag);
        if (built < 0) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕПРАВИЛЬНЫЙ ИНН ПОКУПАТЕЛЯ\nСКОРРЕКТИРУЙТЕ ВВОД", MB_OK | MB_ALARM);
            continue;
        }
        // With nothing entered, a tag attribute already on the order stays as it was.
        if (built == 0) {
            ret = 0;
            break;
        }
        // Mini-XML copies the value, so the stack buffer may go out of scope; an earlier tag
        // attribute is replaced as a whole.
        mxmlElementSetAttr(order, "tag", tag);
        ret = 1;
        break;
    }
    ui->Del(f);
    return ret;
}

char* Receipt_AddBuyerContactTag(char* tags, size_t size) {
    if (!tags || !size) return tags;
    // Same search order as Receipt_ChoosePrintModeByContact, so the contact put in the tag is the
    // one that chose the print mode. At most one is appended.
    unsigned phoneAt = Settings_GetShiftSettings()->firstmail1008 ? 1u : 0u;
    for (unsigned pos = 0; pos < 2; pos++) {
        const char* contact = pos == phoneAt ? g_receipt.phone : g_receipt.email;
        if (!contact[0]) continue;
        Str_AppendTag(tags, 1008, contact, size);
        break;
    }
    return tags;
}

void Receipt_ReadFnDoc(unsigned number) {
    uint32_t next = 0;
    // The storage reports the next number, so 58 means the last document is 57. If the query
    // fails, number stays 0 and the record is not touched.
    if (number == 0 && Fn_NextDocument(&next) == 0) number = next - 1;
    if (number == 0) return;
    // Set before the read: if the document can't be read, fd is already updated while fdt and fp
    // keep their former values.
    g_receipt.fd = number;
    FnDocument d;
    if (Fn_ReadDocument(number, &d) == 0) {
        d.when[12] = 0;
        Str_Copy(g_receipt.fdt, d.when, sizeof g_receipt.fdt);
        g_receipt.fp = d.fiscalSign;
    }
}

// The record holds masked card data and buyer contacts: owner-only, and never a
// half-written file in place of the last whole one.
int Receipt_SaveState(const char* path) {
    if (!path || !path[0]) return -1;
    return Xml_WriteFileAtomic(path, &g_receipt, sizeof g_receipt, 0600) == 0 ? 0 : -1;
}

int Receipt_LoadState(const char* path) {
    if (!path) return -1;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The exact size is the only test of the format, so a change to the struct makes older files
    // return -2.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != (off_t)sizeof(ReceiptState)) {
        close(fd);
        return -2;
    }
    // Read into a local copy, so that a failed or short read leaves the current record intact.
    // Texts and payCount arrive unchecked; Receipt_Recover sanitizes them before use.
    ReceiptState copy;
    char* p = reinterpret_cast<char*>(&copy);
    size_t left = sizeof copy;
    while (left) {
        ssize_t n = read(fd, p, left);
        // A read broken off by a signal is repeated; end of file or another error leaves bytes
        // outstanding and gives -2.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= (size_t)n;
    }
    close(fd);
    if (left) return -2;
    g_receipt = copy;
    return 0;
}

// ---------------------------------------------------------------- tmp.cheque

const char* Receipt_StateFile() {
    // One static buffer serves every call, so a caller that needs the path for longer copies it.
    static char path[1100];
    char dir[1024];
    if (!App_WorkDir(dir, sizeof dir)) {
        path[0] = 0;
        return path;
    }
    Str_Format(path, sizeof path, "%s/tmp.cheque", dir);
    return path;
}

namespace {

// The record a receipt left on disk, when it is there whole and names its
// document; null otherwise. Static: the record is large, and only the
// application thread asks.
ReceiptState* PendingRecordOnDisk() {
    const char* path = Receipt_StateFile();
    if (!path[0]) return nullptr;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The next call overwrites this buffer, so the returned pointer must not be kept.
    static ReceiptState record;
    memset(&record, 0, sizeof record);
    ssize_t n = read(fd, &record, sizeof record);
    char extra;
    // The extra read must meet the end of the file: a longer file is refused just as a shorter one
    // is.
    bool whole = n == (ssize_t)sizeof record && read(fd, &extra, 1) == 0;
    close(fd);
    return whole && record.fd != 0 ? &record : nullptr;
}

} // namespace

bool Receipt_PendingRecord() { return PendingRecordOnDisk() != nullptr; }

bool Receipt_RecoveryPending() { return Receipt_PendingRecord(); }

bool Receipt_RecordHoldsOnline(const char* provider, const char* paymentId) {
    // An empty id would match every reference in the prefix comparison below.
    if (!provider || !paymentId || !paymentId[0]) return false;
    ReceiptState* found = PendingRecordOnDisk();
    if (!found) return false;
    ReceiptState& record = *found;
    // The count comes from disk and is limited to the array before it bounds the loop.
    unsigned count = record.payCount > RECEIPT_PAYMENTS ? RECEIPT_PAYMENTS : record.payCount;
    size_t idLength = strlen(paymentId);
    for (unsigned i = 0; i < count; i++) {
        ReceiptPayment& p = record.payments[i];
        // Terminates the texts in the static copy only; the file stays as it is.
        p.comment[sizeof p.comment - 1] = p.carddata[sizeof p.carddata - 1] = 0;
        if (p.kind != PAY_KIND_ONLINE || strcmp(p.comment, provider) != 0) continue;
        // The id must end where the reference ends or at a bar: "12" matches "12" and "12|7" but
        // not "123".
        if (strncmp(p.carddata, paymentId, idLength) == 0 &&
            (p.carddata[idLength] == 0 || p.carddata[idLength] == '|'))
            return true;
    }
    return false;
}

int Receipt_DumpState(const char* path) { return Receipt_SaveState(path); }
