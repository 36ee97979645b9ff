// The receipt road. It runs in the application thread from the order screens;
// the background OFD and marking threads are stopped for its time and, once
// stopped, started again on every way out.
#include "receipt_make.h"
#include "background_exchanges.h"
#include "shift.h"

#include "decimal.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_documents.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "order_views.h"
#include "ofd.h"
#include "order_marks.h"
#include "payment_loops.h"
#include "receipt_cheque.h"
#include "receipt_copy.h"
#include "receipt_record.h"
#include "receipt_registration.h"
#include "settings.h"
#include "shared_services.h"
#include "battery.h"
#include "status_line.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "menuitem.h"
#include "qminterface.h"
#include "ui_kit.h"

namespace {


// A document open in the controller, as the controller says now: the cached
// status may be older than a close that went out unanswered. No answer: not
// known to be open.
bool DocOpenNow() {
    if (Fn_ReadStatus(nullptr, KFN_TIMEOUT_STATUS, nullptr) != 0) return false;
    return (Kfn_GetDynStatus() & KFN_DYN_DOCUMENT_OPEN) != 0;
}

int ShowMenu(gxUI* ui, gxMenu* menu) {
    int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD);
    int value = -1;
    if (state == UI_STATE_OK) {
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        if (ext) value = (int)ext->tag;
    }
    ui->Del(menu);
    return value;
}

// Pauses the background exchanges in OFD mode 2 and resumes them on every
// way out of the road once paused.
struct BackgroundThreads {
    gxUI* ui;
    bool stopped = false;
    explicit BackgroundThreads(gxUI* u) : ui(u) {}
    void Stop() {
        if (Settings_GetShiftSettings()->ofdmode != 2) return;
        Receipt_BackgroundExchanges().Pause(ui);
        stopped = true;
    }
    void Start() {
        if (!stopped) return;
        stopped = false;
        Receipt_BackgroundExchanges().Resume(ui);
    }
    ~BackgroundThreads() { Start(); }
};

// A text of the order (UTF-8) in CP1251; out untouched when absent.
void Utf8Field(const char* v, char* out, size_t size) {
    if (!v) return;
    if (Xml_Utf8ToCp1251(v, out, size) < 0) out[0] = 0;
}

void SetNumber(mxml_node_t* e, const char* name, unsigned v) {
    char text[16];
    Str_Format(text, sizeof text, "%u", v);
    mxmlElementSetAttr(e, name, text);
}

void WriteOpening(mxml_node_t* cheque, const ReceiptState* r, const struct tm& t, int taxSystem) {
    mxmlElementSetAttr(cheque, "type", ReceiptKind_ChequeType(r->kind));
    SetNumber(cheque, "num", r->num);
    SetNumber(cheque, "doc", r->doc);
    SetNumber(cheque, "shift", r->shift);
    if (taxSystem) SetNumber(cheque, "taxmode", (unsigned)taxSystem);
    char text[64];
    strftime(text, sizeof text, "%d.%m.%Y", &t);
    mxmlElementSetAttr(cheque, "date", text);
    strftime(text, sizeof text, "%T", &t);
    mxmlElementSetAttr(cheque, "time", text);
    mxmlElementSetAttr(cheque, "dt", Common_DateTimeText(&t));
    const char* login = User_GetLogin();
    mxmlElementSetAttr(cheque, "operator", login ? login : "");
    if (r->opername[0]) Xml_SetAttrUtf8(cheque, "operator_name", r->opername);
    if (r->operInn[0]) mxmlElementSetAttr(cheque, "operator_inn", r->operInn);
    if (r->phone[0]) mxmlElementSetAttr(cheque, "phone", r->phone);
    if (r->email[0]) Xml_SetAttrUtf8(cheque, "email", r->email);
    if (r->address[0]) Xml_SetAttrUtf8(cheque, "address", r->address);
}

bool RoundingSettings(char* index, size_t indexSize, const char** value, const char** name) {
    const char* idx = Settings_GetValue("shift/round", "fiscalindex");
    if (!idx) idx = Settings_GetValue("shift/round", "index");
    if (!idx || !idx[0] || atoi(idx) >= 0) return false;
    *value = Settings_GetValue("shift/round", "value");
    *name = Settings_GetValue("shift/round", "name");
    if (!*value || !*name) return false;
    Str_Copy(index, idx, indexSize);
    return true;
}

} // namespace

const char* Receipt_TypeName(int kind) {
    switch (kind) {
    case 0: return "ЧЕК ПРОДАЖИ";
    case 2: return "ЧЕК ВОЗВРАТА";
    case 6: return "ЧЕК КОРР.ПРОДАЖИ";
    case 7: return "ЧЕК КОРР.ВОЗВРАТА";
    default: return "ЧЕК";
    }
}

int Receipt_SelectPrintMode(gxUI* ui, mxml_node_t* order) {
    ReceiptState* r = Receipt_Current();
    int mode = Settings_GetShiftSettings()->printmode;
    const char* own = OrderDoc(order).PrintMode();
    if (own && own[0] && isdigit((unsigned char)own[0])) mode = atoi(own);
    if (mode != 3) {
        r->printmode = (uint8_t)mode;
        return mode;
    }
    r->printmode = 3;
    if (!ui) return -1;
    gxMenu* menu = dynamic_cast<gxMenu*>(Ui_LoadDialog(ui, "common_menu_print_mode.xml"));
    if (!menu) return -1;
    int value = ShowMenu(ui, menu);
    if (value < 0) return -1;
    r->printmode = (uint8_t)value;
    return value;
}

int Receipt_SelectTaxSystem(gxUI* ui) {
    unsigned mask = Kfn_GetTaxSystems();
    unsigned allowed = Settings_GetShiftSettings()->taxmodemask;
    if (!mask) mask = allowed;
    if (!mask) return 0;
    if (allowed) mask &= allowed;
    mask &= 0xFF;
    int count = 0, lowest = -1;
    for (int b = 0; b < 8; b++)
        if (mask & (1u << b)) {
            if (lowest < 0) lowest = b;
            count++;
        }
    if (count <= 1) return lowest < 0 ? 0 : lowest + 1;
    if (!ui) return 255;
    gxMenu* menu = dynamic_cast<gxMenu*>(Ui_LoadDialog(ui, "parvela_menu_tax_mode.xml"));
    if (!menu) return 255;
    static const char* const kNames[8] = {"ОСН", "УСН доход", "УСН доход-расход", "НЕ ОПРЕДЕЛЕНО",
                                          "ЕСХН", "Патент", "НЕ ОПРЕДЕЛЕНО", "НЕ ОПРЕДЕЛЕНО"};
    MENU_ITEM_EXT ext[8];
    for (int b = 0; b < 8; b++) {
        if (!(mask & (1u << b))) continue;
        memset(&ext[b], 0, sizeof ext[b]);
        ext[b].text = kNames[b];
        ext[b].tag = b + 1;
        menu->AddItemExt(&ext[b], nullptr);
    }
    int value = ShowMenu(ui, menu);
    return value < 0 ? 255 : value;
}

void Receipt_BuildOpenTags(mxml_node_t* order, bool marked, char* tags, size_t size) {
    const ReceiptState* r = Receipt_Current();
    tags[0] = 0;
    Utf8Field(OrderDoc(order).Tag(), tags, size);
    if (r->address[0] && !Str_FindTag(tags, 1187)) Str_AppendTag(tags, 1187, r->address, size);
    if (!Str_FindTag(tags, 1008)) Receipt_AddBuyerContactTag(tags, size);
    if (Kfn_GetFwBuild() > 601 && marked && !Str_FindTag(tags, 1011)) {
        const char* zone = Settings_GetValue("shift/settings", "timeregion");
        unsigned value = 2;
        if (zone && zone[0] && strspn(zone, "0123456789") == strlen(zone)) value = (unsigned)atoi(zone);
        char hex[8];
        Str_Format(hex, sizeof hex, "%02X", value & 0xFF);
        Str_AppendTag(tags, 1011, hex, size);
    }
}

namespace {

// The record of this receipt, begun empty (the shift, operator and serial of
// now) and filled from the request: the start-up recovery reads it back from
// tmp.cheque, so it is the road's state and holds nothing of an earlier receipt
// or of the order screens.
void FillRecord(ReceiptState* r, const ReceiptRequest& q) {
    char name[sizeof r->orderFile];
    Str_Copy(name, q.orderName ? q.orderName : "", sizeof name);
    Receipt_Reset();
    r->kind = q.kind;
    r->partial = q.partial ? 1 : 0;
    Str_Copy(r->orderFile, name, sizeof r->orderFile);
    r->numcopy = (uint8_t)q.copies;
    if (q.buyer) {
        Str_Copy(r->phone, q.buyer->phone, sizeof r->phone);
        Str_Copy(r->email, q.buyer->email, sizeof r->email);
        Str_Copy(r->address, q.buyer->address, sizeof r->address);
    }
}

// Battery, lines to cancel, print mode and printer: the print mode, or -1.
int CheckTerminal(gxUI* ui, const ReceiptRequest& q) {
    if (Common_ConfirmLowBattery(ui) != 0) return -1;
    if (q.side && q.side->HoldsLinesToCancel(ui, q.source)) return -1;
    int printMode = Receipt_SelectPrintMode(ui, q.order);
    if (printMode < 0) return -1;
    if (printMode != 2 && Kfn_CheckPrinter(ui) != 0) return -1;
    return printMode;
}

// The new cheque branch of the order with the totals into the record; null
// (nothing left behind) when it cannot be built.
mxml_node_t* NewCheque(gxUI* ui, const ReceiptRequest& q, ReceiptState* r) {
    mxml_node_t* cheque = mxmlNewElement(q.order, "cheque");
    if (!cheque) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ СОЗДАНИЯ ЧЕКА\nПОПРОБУЙТЕ ПОВТОРИТЬ ОПЕРАЦИЮ", MB_OK | MB_ALARM);
        return nullptr;
    }
    if (Receipt_BuildCheque(ui, q.source, cheque, r->totalgoods, r->total, r->topay) < 0) {
        mxmlDelete(cheque);
        return nullptr;
    }
    return cheque;
}

// A non-fiscal order is printed as a copy and written as registered.
int ShipWithoutReceipt(gxUI* ui, const ReceiptRequest& q, ReceiptState* r, mxml_node_t* cheque) {
    int result = Receipt_PrintCopy(ui, r, q.order, cheque);
    if (result >= 0) {
        if (q.side) q.side->Write(ui, q, RECEIPT_WRITE_REGISTERED);
        result = 0;
    }
    return result;
}

// A closed shift is opened on the operator's word, noted through the order
// side: false when it stays closed.
bool ShiftOpenForReceipt(gxUI* ui, const ReceiptOrderSide* side) {
    if (Common_ShiftIsOpen()) return true;
    if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРИ ПЕРЕХОДЕ В РЕЖИМ ОПЛАТЫ БУДЕТ ОТКРЫТА СМЕНА\n\nПРОДОЛЖИТЬ?",
                      MB_OK | MB_CANCEL) != MB_RESULT_OK)
        return false;
    Shift_Open(ui, side);
    return Common_ShiftIsOpen();
}

// The buyer's INN flag and the marks of the cheque: false when the receipt must
// not go on (a mark refused, or goods withdrawn under a spread bonus).
bool CheckMarks(gxUI* ui, const ReceiptRequest& q, ReceiptState* r, mxml_node_t* cheque) {
    const char* tag = OrderDoc(q.order).Tag();
    if (tag && strstr(tag, "<1228>")) r->buyerInnFlag = 1;
    int marks = OrderMark_CheckReceiptMarks(ui, r, cheque, q.order);
    if (marks < 0) return false;
    int withdrawn = OrderMark_WithdrawBadKm(ui, r, cheque, q.order);
    if (marks <= 0 && withdrawn <= 0) return true;
    mxml_node_t* pays = mxmlFindElement(cheque, cheque, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    for (mxml_node_t* it = pays ? mxmlFindElement(pays, pays, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
         it; it = mxmlFindElement(it, pays, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        if (PaymentLine(it).IsBonus()) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРОИЗОШЛО ИЗЪЯТИЕ ТОВАРА\n\nНУЖНО ЗАНОВО ОФОРМИТЬ ЧЕК ДЛЯ УЧЕТА СКИДОК", MB_OK);
            return false;
        }
    }
    return true;
}

// Buyer contacts (of the order for a sale, of the source for a return) and the
// tax system: the tax-system number, or -1 when the operator stopped.
int TakeBuyerAndTaxSystem(gxUI* ui, const ReceiptRequest& q, ReceiptState* r) {
    OrderDoc buyer(r->kind == RECEIPT_SALE ? q.order : q.source);
    if (const char* phone = buyer.Phone()) Str_Copy(r->phone, phone, sizeof r->phone);
    Utf8Field(buyer.Email(), r->email, sizeof r->email);
    Utf8Field(buyer.Address(), r->address, sizeof r->address);
    const char* taxmode = buyer.TaxMode();
    int taken = Receipt_BuyerContactDialog(ui);
    if (q.buyer) {
        Str_Copy(q.buyer->phone, r->phone, sizeof q.buyer->phone);
        Str_Copy(q.buyer->email, r->email, sizeof q.buyer->email);
        Str_Copy(q.buyer->address, r->address, sizeof q.buyer->address);
    }
    if (taken < 0) return -1;
    int taxSystem = taxmode ? atoi(taxmode) : Receipt_SelectTaxSystem(ui);
    return taxSystem == 255 ? -1 : taxSystem;
}

// The note of the kind being prepared; false for a kind the road does not make.
bool AnnounceKind(gxUI* ui, const ReceiptState* r) {
    if (r->kind == RECEIPT_SALE)
        Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПОДГОТОВКА ОПЕРАЦИИ ПРОДАЖИ", MB_DRAW_ONLY);
    else if (r->kind == RECEIPT_RETURN)
        Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПОДГОТОВКА ОПЕРАЦИИ ВОЗВРАТА", MB_DRAW_ONLY);
    else {
        Ui_MessageBox(ui, "ОШИБКА", "ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ!", MB_OK | MB_ALARM);
        return false;
    }
    return true;
}

// The printer's cheque mode, the receipt number to come and the EGAIS
// registration: false when EGAIS refused.
bool PrepareController(gxUI* ui, ReceiptState* r, int printMode, mxml_node_t* cheque) {
    QMInterface::PrintChequeMode(printMode == 1 ? 1 : 0, 1000);
    FnCounters counters;
    if (Fn_ReadCounters(ui, &counters) == 0 && counters.hasLastReceipt)
        r->num = (uint16_t)(counters.lastReceipt + 1);
    return Egais_RegisterCheque(ui, r->kind != RECEIPT_SALE, r->orderFile, r->num, r->shift, cheque) == 0;
}

// Opens the receipt in the controller with its tags, the operator's comment on
// old firmware and the number it will get; the opening into the cheque. 0 or -1.
int OpenInController(gxUI* ui, const ReceiptRequest& q, ReceiptState* r, mxml_node_t* cheque, int printMode,
                     int taxSystem) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char tags[512];
    Receipt_BuildOpenTags(q.order, OrderMark_OrderHasMarks(cheque) != 0, tags, sizeof tags);
    uint32_t document = 0;
    int result = FnReceipt_Open(ui, *r, t, printMode == 2, taxSystem, tags, &document);
    if (result == FN_NOT_BUILT) {
        Ui_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ОТКРЫТЬ ЧЕК'", MB_OK | MB_ALARM);
        return -1;
    }
    if (result != 0) return result;
    r->doc = (uint16_t)document;
    const char* login = User_GetLogin();
    if (Kfn_GetFwBuild() <= 220 && strcmp(r->opername, login ? login : "") != 0) {
        result = FnReceipt_Comment(ui, r->opername);
        if (result == FN_NOT_BUILT) result = -1;
    }
    bool read = result == 0 && Fn_NextDocument(&r->fd, KFN_TIMEOUT_FNCMD) == 0;
    if (!read) {
        Ui_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ ЧЕКА\nФН не отвечает", MB_OK | MB_ALARM);
        result = -1;
    }
    WriteOpening(cheque, r, t, taxSystem);
    return result;
}

// The client lines, the items, the time limit again and the payment stage of
// the open receipt.
ReceiptEnd RegisterAndPay(gxUI* ui, const ReceiptRequest& q, ReceiptState* r, mxml_node_t* cheque) {
    int result = Receipt_RegisterClientLines(ui, r, q.order, q.source);
    if (result == 0) {
        result = Receipt_RegisterItems(ui, r, q.order, cheque);
        // An open-document state of 0 or 1 here: no line reached the receipt.
        if ((Kfn_GetDynStatus() & KFN_DYN_DOCUMENT_STATE) <= 1) {
            Ui_MessageBox(ui, "ОШИБКА", "НЕВОЗМОЖНО СОЗДАТЬ ЧЕК\n\nВ ЧЕКЕ НЕТ НИ ОДНОЙ ПОЗИЦИИ НА ОПЛАТУ",
                          MB_OK | MB_ALARM);
            result = -1;
        }
    }
    if (result == 0 && Common_CheckShiftTimeLimit(ui, q.registry) != 0) result = -1;
    if (result != 0) return ReceiptEnd::NotClosed;
    if (!mxmlFindElement(cheque, cheque, "payments", nullptr, nullptr, MXML_DESCEND_FIRST))
        mxmlNewElement(cheque, "payments");
    return r->kind == RECEIPT_SALE ? Receipt_SalePayments(ui, r, q, cheque) : Receipt_ReturnPayments(ui, r, q, cheque);
}

// A receipt that failed once opened: cancelled in the controller when a
// document is open, and the EGAIS registration of a sale taken back. A paid one
// finishes its EGAIS cheque. A close whose fate is unknown is the start-up
// recovery's in both: cancelling here could hit a receipt the fiscal storage
// holds (and the event log would record a cancel that may not have happened),
// and an EGAIS return would take back a sale that stands. Its EGAIS cheque stays
// pending until the recovery knows.
void EndInController(gxUI* ui, ReceiptState* r, mxml_node_t* cheque, ReceiptEnd end) {
    if (end == ReceiptEnd::Closed) {
        Egais_FinishCheque(0);
        return;
    }
    if (end == ReceiptEnd::CloseUnknown) return;
    if (DocOpenNow()) {
        FnReceipt_Cancel(ui);
        EventLog_Cancel(r);
    }
    if (r->kind == RECEIPT_SALE) {
        Egais_RegisterCheque(ui, 1, r->orderFile, r->num, r->shift, cheque);
        Egais_FinishCheque(1);
    }
}

} // namespace

ReceiptOutcome Receipt_Run(gxUI* ui, const ReceiptRequest& q) {
    ReceiptOutcome outcome;
    if (!q.order || !q.source) return outcome;
    ReceiptState* r = Receipt_Current();
    FillRecord(r, q);
    int printMode = CheckTerminal(ui, q);
    if (printMode < 0) return outcome;
    mxml_node_t* cheque = NewCheque(ui, q, r);
    if (!cheque) return outcome;
    if (OrderDoc(q.order).NoFiscalNumber() != 0) {
        outcome.end = ShipWithoutReceipt(ui, q, r, cheque) == 0 ? ReceiptEnd::Closed : ReceiptEnd::NotClosed;
        mxmlDelete(cheque);
        return outcome;
    }
    // A receipt whose close went unanswered waits for the start-up recovery in
    // tmp.cheque; a new receipt would remove that record.
    if (Receipt_PendingRecord()) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ ЗАВЕРШЕН ПРЕДЫДУЩИЙ ЧЕК!\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ ДЛЯ ЕГО ПРОВЕРКИ", MB_OK | MB_ALARM);
        mxmlDelete(cheque);
        return outcome;
    }
    if (Common_CheckShiftTimeLimit(ui, q.registry) != 0) {
        mxmlDelete(cheque);
        return outcome;
    }
    // Once stopped, the threads start again whichever way the road ends: a
    // declined receipt must not leave documents waiting for the OFD for good.
    BackgroundThreads threads(ui);
    threads.Stop();
    int taxSystem = -1;
    if (!ShiftOpenForReceipt(ui, q.side) || !CheckMarks(ui, q, r, cheque) ||
        (taxSystem = TakeBuyerAndTaxSystem(ui, q, r)) < 0 || !AnnounceKind(ui, r) ||
        !PrepareController(ui, r, printMode, cheque)) {
        mxmlDelete(cheque);
        return outcome;
    }
    outcome.end = OpenInController(ui, q, r, cheque, printMode, taxSystem) == 0 ? RegisterAndPay(ui, q, r, cheque)
                                                                                 : ReceiptEnd::NotClosed;
    threads.Start();
    EndInController(ui, r, cheque, outcome.end);
    mxmlDelete(cheque);
    return outcome;
}

int Receipt_AddRounding(gxUI* ui, mxml_node_t* order) {
    if (!order || OrderDoc(order).NoFiscalNumber() != 0) return -1;
    char index[16];
    const char *value, *name;
    if (!RoundingSettings(index, sizeof index, &value, &name)) return -1;
    char goods[RECEIPT_SUM_SIZE], total[RECEIPT_SUM_SIZE], topay[RECEIPT_SUM_SIZE];
    if (Receipt_BuildCheque(ui, order, nullptr, goods, total, topay) < 0) return -1;
    char step[16], rest[40];
    if (strlen(value) > 7) return -1;
    Str_Copy(step, value, sizeof step);
    Dec_Round(step, 2);
    if (Dec_IsZero(step) || Dec_Mod(topay, step, rest) < 0 || Dec_IsZero(rest)) return -1;
    Dec_Round(rest, 2);
    if (const char* msg = Settings_GetValue("shift/round", "msg")) {
        char title[64] = "", text[256] = "";
        if (Xml_Utf8ToCp1251(name, title, sizeof title) < 0) title[0] = 0;
        if (Xml_Utf8ToCp1251(msg, text, sizeof text) < 0) text[0] = 0;
        if (Ui_MessageBox(ui, title, text, MB_OK | MB_CANCEL) != MB_RESULT_OK) return -1;
    }
    mxml_node_t* pays = mxmlFindElement(order, order, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    if (!pays) pays = mxmlNewElement(order, "payments");
    mxml_node_t* item = mxmlNewElement(pays, "item");
    mxmlElementSetAttr(item, "name", name);
    mxmlElementSetAttr(item, "type", index);
    mxmlElementSetAttr(item, "amount", rest);
    return 0;
}

void Receipt_RemoveRounding(mxml_node_t* order) {
    if (!order || OrderDoc(order).NoFiscalNumber() != 0) return;
    char index[16];
    const char *value, *name;
    if (!RoundingSettings(index, sizeof index, &value, &name)) return;
    mxml_node_t* pays = mxmlFindElement(order, order, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    for (mxml_node_t* it = pays ? mxmlFindElement(pays, pays, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
         it; it = mxmlFindElement(it, pays, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        PaymentLine line(it);
        const char* n = line.Name();
        const char* t = line.Type();
        if (n && t && !strcmp(n, name) && !strcmp(t, index)) {
            mxmlDelete(it);
            return;
        }
    }
}
