// Smaller controller services: device parameters and payment-type rows sent from
// the settings, the shift report by payment types, the browser of the documents
// kept in the FN, the last shift number and the register serial text; the
// settings' shift section and the payment types' names, sent to and read from
// the controller.
#include "controller_params.h"

#include "decimal.h"
#include "dialogs.h"
#include "fn_documents.h"
#include "fn_state.h"
#include "form_options.h"
#include "kfn.h"
#include "kfn_internal.h"
#include "message_box.h"
#include "pay_tables.h"
#include "qmcommand.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "osal.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

namespace {

// An attribute that is present (an empty one counts as present).

// Builds, reports a build failure and runs; the runner's result or -1 for a build failure.
int Run(gxUI* ui, QMCommand& cmd, int build, int timeout) {
    if (build <= 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return -1;
    }
    return Kfn_Execute(ui, cmd, timeout);
}

} // namespace

// Reads, merges and writes: the current values are fetched first because attributes absent from
// the element keep what the controller answered. If that read fails nothing is written, since the
// gaps could not be filled.
void Kfn_ApplyParams(gxUI* ui, mxml_node_t* element) {
    static const char* const kNames[4] = {"param1", "param2", "linefeed", "param4"};
    const char* given[4];
    bool any = false;
    for (int i = 0; i < 4; i++) {
        given[i] = Xml_Attr(element, kNames[i]);
        if (given[i] && *given[i]) any = true;
    }
    if (!any) return;
    QMCommand get;
    if (Run(ui, get, get.CmdGetParams(), KFN_TIMEOUT_FNCMD) != 0) return;
    unsigned short v[4];
    // Reply fields 5 to 8 stand in the order of kNames. With only linefeed="3" given, v[2] becomes
    // 3, while v[0], v[1] and v[3] come from fields 5, 6 and 8.
    for (int i = 0; i < 4; i++) v[i] = given[i] ? (unsigned short)Xml_ParseNumber(given[i]) : get.GetFieldHexW(5 + i);
    QMCommand set;
    // The fourth value goes out only when the element gives param4 and the firmware build is above
    // 238; build 238 itself still gets the three-value command.
    int build = (given[3] && Kfn_GetFwBuild() > 238) ? set.CmdSetParamsEx(4, (int)v[0], (int)v[1],
                                                                           (int)v[2], (int)v[3])
                                                      : set.CmdSetParams(v[0], v[1], v[2]);
    if (build <= 0) {
        char text[96];
        Str_Format(text, sizeof text, "ОШИБКА %i подготовки команды %02X", build, set.GetCmdCode() & 0xFF);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK);
        return;
    }
    Kfn_Execute(ui, set, KFN_TIMEOUT_FNCMD);
    QMCommand again;
    Run(ui, again, again.CmdGetParams(), KFN_TIMEOUT_FNCMD);
}

// Reads the row from the controller, lays the element's attributes over it and writes the whole
// row back, so whatever is not given keeps its present value. Besides a wrong index, -1 covers a
// failed read, an element with no usable attribute and a failed build.
int Kfn_SetPaymentType(gxUI* ui, mxml_node_t* element) {
    const char* index = Xml_Attr(element, "index");
    if (!index || !Str_IsDigits(index)) return -1;
    long idx = strtol(index, nullptr, 10);
    if (idx < 0 || idx > 15) return -1;
    QMCommand get;
    if (Run(ui, get, get.CmdGetPayment((unsigned char)idx), KFN_TIMEOUT_FNCMD) != 0) return -1;
    char name[65] = "";
    get.GetFieldString(6, name, sizeof name);
    unsigned char secondLine = get.GetFieldHexB(7), change = get.GetFieldHexB(8), currency = get.GetFieldHexB(9),
                  mask = get.GetFieldHexB(10);
    // The rate is 1.00 unless field 11 fits the 14 characters that the buffer holds besides its
    // terminator; a longer field or a failed read leaves 1.00 to be written back.
    char course[15] = "1.00";
    if (get.GetFieldLen(11) <= 14 && get.GetFieldString(11, course, sizeof course) < 0) Str_Copy(course, "1.00", sizeof course);
    bool applied = false;
    if (const char* v = Xml_Attr(element, "name")) {
        Xml_Utf8ToCp1251(v, name, sizeof name);
        applied = true;
    }
    struct {
        const char* attr;
        unsigned char* field;
    } bytes[] = {{"secondline", &secondLine}, {"returnchange", &change}, {"currencyindex", &currency}, {"maskofoper", &mask}};
    for (auto& b : bytes)
        if (const char* v = Xml_Attr(element, b.attr)) {
            *b.field = (unsigned char)Xml_ParseNumber(v);
            applied = true;
        }
    if (const char* v = Xml_Attr(element, "exchangecourse")) {
        // A rate longer than 14 characters is dropped rather than cut, because a shortened number
        // would be a different rate. If it was the only attribute, applied stays false and nothing
        // is sent.
        if (strlen(v) <= 14) {
            Str_Copy(course, v, sizeof course);
            applied = true;
        }
    }
    if (!applied) return -1;
    // The row is sent with at most 19 characters of name. The cut comes after both sources, so it
    // holds for the name read from the controller as well as for one from the settings.
    name[19] = 0;
    QMCommand set;
    int build = set.CmdSetPayment((unsigned char)idx, name, secondLine, change, currency, mask, course);
    if (build <= 0) {
        Kfn_ShowPrepareError(ui, set, build);
        return -1;
    }
    return Kfn_Execute(ui, set, KFN_TIMEOUT_FNCMD);
}

// The result of each row is dropped and the next one is tried, so a refused row does not stop the
// rest. The -1 returned on both paths tells the caller nothing about success.
int Kfn_ApplyPayments(gxUI* ui, mxml_node_t* element) {
    if (!element) return -1;
    for (mxml_node_t* c = mxmlGetFirstChild(element); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT && strcmp(mxmlGetElement(c), "payment") == 0) Kfn_SetPaymentType(ui, c);
    return -1;
}

// Works in two passes. The first reads the names and amounts of the 16 rows into memory before
// anything is opened, so without report data no document is started. The second prints from memory
// between the open and the close of the non-fiscal document.
void Kfn_PaymentsReport(gxUI* ui) {
    struct Entry {
        char name[26];
        char amounts[4][16];
    } entries[16];
    // Empty strings mark what was not read: a row whose name or report exchange fails keeps
    // amounts[0] empty, and the printing pass skips it by that.
    memset(entries, 0, sizeof entries);
    bool data = false;
    for (int i = 0; i < 16; i++) {
        QMCommand get;
        if (get.CmdGetPayment((unsigned char)i) <= 0 || Kfn_Execute(nullptr, get, KFN_TIMEOUT_STATUS) != 0) continue;
        char name[80] = "";
        get.GetFieldString(6, name, sizeof name);
        const char* n = strncmp(name, "В Т.Ч. ", 7) == 0 ? name + 7 : name;
        Str_Copy(entries[i].name, n, sizeof entries[i].name);
        QMCommand report;
        if (report.CmdGetReportPayment((unsigned char)i) <= 0 || Kfn_Execute(nullptr, report, KFN_TIMEOUT_STATUS) != 0)
            continue;
        data = true;
        for (int k = 0; k < 4; k++) report.GetFieldString(5 + k, entries[i].amounts[k], sizeof entries[i].amounts[k]);
    }
    if (!data) return;
    QMCommand open;
    if (open.CmdNonFiscalOpen() <= 0 || Kfn_Execute(ui, open, KFN_TIMEOUT_STATUS) != 0) return;
    {
        QMCommand line;
        if (line.CmdNonFiscalLine("СМЕННЫЙ ОТЧЕТ ПО ПЛАТЕЖАМ") > 0) Kfn_Execute(ui, line, KFN_TIMEOUT_STATUS);
    }
    static const char* const kKinds[4] = {"ПРИХОД", "ВОЗВРАТ ПРИХОДА", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
    // Lays out a 40-column line: the left text cut or padded to 25 and the amount right-aligned in
    // 15. A null right sends the left text alone, as for the blank separator. False stops the
    // printing loop through ok.
    auto send = [](const char* left, const char* right) {
        char text[64];
        if (right)
            Str_Format(text, sizeof text, "%-25.25s%15.15s", left, right);
        else
            Str_Copy(text, left, sizeof text);
        QMCommand line;
        return line.CmdNonFiscalLine(text) > 0 && Kfn_Execute(nullptr, line, KFN_TIMEOUT_STATUS) == 0;
    };
    bool ok = true;
    for (int i = 0; i < 16 && ok; i++) {
        Entry& e = entries[i];
        if (!e.amounts[0][0]) continue;
        // The sum of the four amounts only decides whether the row has anything to print; it is
        // not printed itself.
        char sum[36] = "0.00", tmp[36];
        for (int k = 0; k < 4; k++) {
            if (!e.amounts[k][0]) continue;
            Dec_Add(sum, e.amounts[k], tmp);
            Str_Copy(sum, tmp, sizeof sum);
        }
        if (Dec_IsZero(sum)) continue;
        // Net: income - income returned - expense + expense returned.
        char net[36];
        // Amounts of 100.00, 20.00, 30.00 and 5.00 give 80.00, then 50.00, then 55.00 as the
        // printed net. A missing amount counts as 0.00, and net and tmp take turns so that no call
        // writes over its own operand.
        Dec_Sub(e.amounts[0], e.amounts[1][0] ? e.amounts[1] : "0.00", net);
        Dec_Sub(net, e.amounts[2][0] ? e.amounts[2] : "0.00", tmp);
        Dec_Add(tmp, e.amounts[3][0] ? e.amounts[3] : "0.00", net);
        ok = send(e.name, net);
        for (int k = 0; k < 4 && ok; k++)
            if (e.amounts[k][0] && !Dec_IsZero(e.amounts[k])) ok = send(kKinds[k], e.amounts[k]);
        if (ok) ok = send(" ", nullptr);
    }
    QMCommand close;
    // The close is tried even after a failed line, because the document is already open in the
    // controller. If the close cannot be built or is refused, the document is cancelled instead of
    // being left open.
    if (close.CmdNonFiscalClose() > 0 && Kfn_Execute(ui, close, KFN_TIMEOUT_FNCMD) == 0) {
        Kfn_CheckPrintResult(ui, 0, 0);
        return;
    }
    FnReceipt_Cancel(ui, KFN_TIMEOUT_STATUS);
}

namespace {

int ShowMenu(gxUI* ui, gxMenu* menu) {
    return Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_WAKE);
}

// The tag is what a selection gives back: the choice number in the filter menu; in the document
// list a document number, or -1 and -2 for the page moves.
void AddItem(gxMenu* menu, const char* text, intptr_t value) {
    MENU_ITEM_EXT ext;
    memset(&ext, 0, sizeof ext);
    ext.text = (char*)text;
    ext.tag = value;
    menu->AddItemExt(&ext, nullptr);
}

// The item text of a document read from the FN, or false when it is not listed.
bool DocumentText(QMCommand& doc, unsigned filterType, uint32_t n, char* out, size_t size) {
    unsigned type = doc.GetFieldHexB(5);
    if (filterType && type != filterType) return false;
    const char* kind = nullptr;
    switch (type) {
    case 3:
    case 31: {
        unsigned op = doc.GetFieldHexB(10);
        // Only operations 1 and 2 have a text. With another value kind stays null and the receipt
        // is left out of the list, like the types the switch does not name.
        kind = op == 1 ? "Приход" : op == 2 ? "Возврат прихода" : nullptr;
        break;
    }
    case 1:
    case 11: kind = "Регистрация"; break;
    case 2: kind = "Открытие смены"; break;
    case 5: kind = "Закрытие смены"; break;
    default: break;
    }
    if (!kind) return false;
    char when[11] = "";
    doc.GetFieldValue(7, when, sizeof when);
    // The value is laid over ten blanks so that the five pairs at offsets 0 to 8 exist even when
    // the field is short or empty. "1403251230" comes out as "14.03.25 12:30".
    char pad[11];
    memset(pad, ' ', 10);
    pad[10] = 0;
    memcpy(pad, when, strlen(when));
    Str_Format(out, size, "%s\n%2.2s.%2.2s.%2.2s %2.2s:%2.2s ФД№%u", kind, pad, pad + 2, pad + 4, pad + 6, pad + 8,
               (unsigned)n);
    return true;
}

} // namespace

// Browses downwards from the newest number. After the filter menu, each turn of the loop reads
// documents from pageStart towards 1 under a cancellable wait window, shows them as a new menu and
// turns the chosen tag into a page move or a printout. It ends on a cancel, a read error, a page
// without items or a menu left without a choice.
void FR_PrintDocFN(gxUI* ui) {
    if (!ui) return;
    unsigned filterType = 0, pageSize = 20;
    {
        gxMenu* filter = new gxMenu("ФИЛЬТР ДОКУМЕНТОВ", nullptr, GX_MENU_LIST);
        UiOwnedForm owned(ui, filter);
        filter->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_NO_CLOSEBOX);
        AddItem(filter, "ВСЕ", 0);
        AddItem(filter, "ПОСЛЕДНЕЕ ЗАКР.СМЕНЫ", 1);
        AddItem(filter, "ЗАКРЫТИЕ СМЕНЫ", 2);
        int state = ShowMenu(ui, filter);
        MENU_ITEM_EXT* ext = filter->GetSelectedExt();
        intptr_t choice = ext ? ext->tag : 0;
        owned.Close();
        if (state != UI_STATE_OK) return;
        // Both choices filter on type 5 and differ in page size: 1 ends the search at the first
        // match, 3 at the third. The size also steers the page items: no back item at 3 or less,
        // no forward item at 1.
        if (choice == 1) filterType = 5, pageSize = 1;
        if (choice == 2) filterType = 5, pageSize = 3;
    }
    uint32_t lastPlusOne = 0;
    Fn_NextDocument(&lastPlusOne);
    uint32_t pageStart = lastPlusOne;
    for (;;) {
        gxMenu* menu = new gxMenu("ВЫБОР ДОКУМЕНТА", nullptr, GX_MENU_LIST);
        UiOwnedForm owned(ui, menu);
        menu->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_NO_CLOSEBOX);
        unsigned items = 0;
        if (pageStart < lastPlusOne && pageSize > 3) AddItem(menu, "НАЗАД", -2);
        gxForm* wait = Ui_CreateMessageForm(ui, "ПОДОЖДИТЕ", "ЧТЕНИЕ ДОКУМЕНТОВ", MB_CANCEL);
        if (wait) {
            wait->SetOption(UI_CLOSE_BY_ESCAPE);
            wait->ClearOption(GX_FORM_ENTER);
            ui->Add(wait);
            wait->Reset();
            ui->Show(wait);
        }
        bool cancelled = false, failed = false;
        uint32_t lowest = pageStart;
        for (uint32_t n = pageStart; items < pageSize && n > 0; n--) {
            // Escape closes the wait window and ends its modal state, so a missing modal state
            // here is taken as the operator's cancel. The check runs between documents, so an
            // exchange in progress is finished first.
            if (wait && !gxUI::IsModal()) {
                cancelled = true;
                break;
            }
            QMCommand doc;
            int r = doc.CmdFNGetDoc(n, 0) > 0 ? Kfn_Execute(nullptr, doc, KFN_TIMEOUT_PRINT) : -1;
            // Recorded before the result is looked at, so numbers that are skipped or filtered out
            // count as visited too and the next page starts below them.
            lowest = n;
            // Result 0x78 passes over this number only; another non-zero result ends the whole
            // browser.
            if (r == 0x78) continue;
            if (r != 0) {
                failed = true;
                break;
            }
            char text[96];
            if (!DocumentText(doc, filterType, n, text, sizeof text)) continue;
            AddItem(menu, text, (intptr_t)n);
            items++;
        }
        if (wait) {
            if (gxUI::IsModal()) {
                ui->EndModal(wait);
                ui->WaitEndModal();
            }
            ui->Del(wait);
        }
        if (failed) Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды.", MB_OK | MB_ALARM);
        if (cancelled || failed) return;
        if (items > 0 && pageSize > 1 && pageSize < pageStart) AddItem(menu, "ДАЛЕЕ", -1);
        if (items == 0) return;
        int state = ShowMenu(ui, menu);
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        intptr_t value = ext ? ext->tag : 0;
        owned.Close();
        if (state != UI_STATE_OK) return;
        if (value == -1) {
            uint32_t next = lowest > 1 ? lowest - 1 : 0;
            // The start is kept at pageSize or above. With size 20 and lowest 15, next is 14, so
            // the page starts at 20 and overlaps the one before. As 20 is not below 20, the
            // forward item is then no longer offered and the paging ends.
            pageStart = next < pageSize ? pageSize : next;
        } else if (value == -2) {
            // Steps back by document numbers, not by listed items, and stops at the newest start:
            // with size 20, from 60 to 80, or to 75 when lastPlusOne is 75.
            pageStart = pageStart + pageSize > lastPlusOne ? lastPlusOne : pageStart + pageSize;
        } else if (value > 0) {
            QMCommand print;
            int r = print.CmdFNGetDoc((unsigned)value, 2) > 0 ? Kfn_Execute(ui, print, KFN_TIMEOUT_FN_PRINTOUT) : -1;
            if (r != 0) Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды.", MB_OK | MB_ALARM);
        }
    }
}

int Kfn_GetLastShiftNumber(gxUI* ui) {
    QMCommand cmd;
    int build = cmd.CmdGetResources();
    if (build <= 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return 0;
    }
    // A field 7 that is not exactly 4 long is taken as unreadable, so it gives 0 just like a
    // failed exchange.
    if (Kfn_Execute(ui, cmd, KFN_TIMEOUT_FNCMD) != 0 || cmd.GetFieldLen(7) != 4) return 0;
    return cmd.GetFieldHexW(7);
}

namespace {
// A pattern from the settings is used only when it holds exactly one "%s"; it is
// replaced as text, so no other '%' of a settings file can reach a printf.
bool ApplyPattern(const char* pattern, const char* serial, char* out, size_t size) {
    // "SN-%s/A" with serial 123 gives "SN-123/A". A pattern with no "%s" or with two is refused
    // before out is touched.
    const char* at = strstr(pattern, "%s");
    if (!at || strstr(at + 2, "%s")) return false;
    out[0] = 0;
    char head[128];
    size_t n = (size_t)(at - pattern);
    if (n >= sizeof head) n = sizeof head - 1;
    memcpy(head, pattern, n);
    head[n] = 0;
    Str_Append(out, head, size);
    Str_Append(out, serial, size);
    Str_Append(out, at + 2, size);
    return true;
}
} // namespace

// Builds the text under the identity lock and keeps it in the cache. The returned pointer leads
// into that cache, not to a copy, so Kfn_ForgetSerialText empties the text for whoever still holds
// the pointer.
const char* Kfn_GetSerialText() {
    std::lock_guard<std::mutex> g(Kfn_IdentityLock());
    char* kept = Kfn_Cache().id.serialText;
    const size_t size = sizeof Kfn_Cache().id.serialText;
    if (kept[0]) return kept;
    const char* serial = Kfn_GetSerialNo();
    while (*serial == '0') serial++;
    mxml_node_t* common = Settings_GetNode("common");
    // The first matching element decides, even when its text is empty or its pattern is refused.
    // An element without pos_pn matches on each device, so those meant for particular devices have
    // to stand before it.
    for (mxml_node_t* c = common ? mxmlGetFirstChild(common) : nullptr; c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "frserialpattern") != 0) continue;
        const char* pn = mxmlElementGetAttr(c, "pos_pn");
        if (pn && *pn) {
            size_t len = strlen(pn);
            if (len > 126) continue;
            char prop[OS_PROP_VALUE_MAX] = "";
            OsRegGetValue("ro.fac.pn", prop);
            // Compares a prefix without regard to case: with pos_pn "AB1" the device value
            // "ab1-07" is cut to "ab1" and matches, while a shorter "ab" does not.
            if (strlen(prop) > len) prop[len] = 0;
            if (strcasecmp(prop, pn) != 0) continue;
        }
        const char* text = mxmlGetOpaque(c);
        if (!text) text = mxmlGetText(c, nullptr);
        if (text && *text) {
            char pattern[128] = "";
            Xml_Utf8ToCp1251(text, pattern, sizeof pattern);
            if (!ApplyPattern(pattern, serial, kept, size)) kept[0] = 0;
        }
        break;
    }
    if (!kept[0]) Str_Copy(kept, serial, size);
    return kept;
}

void Kfn_ForgetSerialText() {
    std::lock_guard<std::mutex> g(Kfn_IdentityLock());
    Kfn_Cache().id.serialText[0] = 0;
}

// ---------------------------------------------------------------- settings tables sent to the controller

int Settings_ApplyShift(gxUI* ui) {
    // The children are applied in the order they stand in the settings. Their results are not
    // collected, so 0 is returned even when the controller refused one of them.
    mxml_node_t* shift = Settings_GetNode("shift");
    if (shift) {
        for (mxml_node_t* c = mxmlGetFirstChild(shift); c; c = mxmlGetNextSibling(c)) {
            if (mxmlGetType(c) != MXML_ELEMENT) continue;
            const char* name = mxmlGetElement(c);
            if (strcmp(name, "params") == 0)
                Kfn_ApplyParams(ui, c);
            else if (strcmp(name, "payments") == 0)
                Kfn_ApplyPayments(ui, c);
            else if (strcmp(name, "prnlogo") == 0)
                Settings_SetPrinterLogo(ui, c);
        }
    }
    // Older firmware does not know the receipt total limit.
    if (Kfn_GetFwBuild() >= 342) {
        // A missing value is sent as "0" rather than skipped, also when there is no shift section
        // at all, so a limit set earlier is overwritten.
        const char* max = Settings_GetValue("shift/settings", "maxtotal");
        QMCommand cmd;
        if (cmd.CmdSetReceiptTotalMax(max ? max : "0") > 0) Kfn_Execute(nullptr, cmd, KFN_TIMEOUT_FNCMD);
    }
    return 0;
}

// An empty table gets three ready-named defaults without any exchange; otherwise the controller is
// asked for the name of each unnamed entry. A name already in the table is kept, and the cancel
// entry is not looked up.
void PayTypes_Init(gxUI* ui) {
    if (PayTypes_Count() == 0) {
        PayTypes_Add(0, 0, PAY_KIND_CASH, 0, "НАЛИЧНЫЕ", "");
        PayTypes_Add(0, 1, PAY_KIND_CARD, 0, "КАРТА", "");
        PayTypes_Add(0, PAY_INDEX_CANCEL, PAY_KIND_CANCEL, 0, "АННУЛИРОВАТЬ ЧЕК", "");
        return;
    }
    for (int i = 0; i < PayTypes_Count(); i++) {
        const PayType& p = *PayTypes_Get(i);
        if (p.index == PAY_INDEX_CANCEL || p.name[0]) continue;
        QMCommand cmd;
        int built = cmd.CmdGetPayment(p.index);
        if (built <= 0) {
            Kfn_ShowPrepareError(ui, cmd, built);
            continue;
        }
        // A failed exchange is reported by the runner; the name stays empty.
        if (Kfn_Execute(ui, cmd, KFN_TIMEOUT_FNCMD) != 0) continue;
        char name[PAY_TYPE_TEXT_SIZE] = "";
        if (cmd.GetFieldString(6, name, sizeof name) < 0) name[0] = 0;
        PayTypes_SetName(i, name);
    }
}
