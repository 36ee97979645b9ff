// The payment stage of a receipt: the sale's loop over the operator's payments
// (cash with rounding, card, other, QR), the return's refunds of the sold
// payments, the close with the fiscal data, and the undoing of card and QR
// payments when the receipt does not reach the fiscal storage. tmp.cheque holds
// the record from the first payment on, so that a restart can finish or undo it.
#include "payment_loops.h"

#include "decimal.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_documents.h"
#include "kfn.h"
#include "message_box.h"
#include "order_views.h"
#include "pay_tables.h"
#include "receipt_make.h"
#include "receipt_recovery.h"
#include "receipt_registration.h"
#include "receipt_tender.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "menubox.h"
#include "menuitem.h"
#include "qminterface.h"
#include "static.h"
#include "ui_kit.h"

namespace {

const unsigned short kAlarm = MB_OK | MB_ALARM;
const unsigned short kAsk = MB_OK | MB_CANCEL;
const char kNoStateText[] = "ОШИБКА ЗАПИСИ ФАЙЛА ЧЕКА!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА";


bool Ask(gxUI* ui, const char* text) { return Kfn_MessageBox(ui, "ВНИМАНИЕ", text, kAsk) == MB_RESULT_OK; }

void HeaderWithDigits(gxForm* f, const char* format, const char* orderFile) {
    char text[160];
    Str_Format(text, sizeof text, format, Str_TrailingDigits(orderFile));
    f->SetHeaderText(text);
}

void Clear(char* text, size_t size) { memset(text, 0, size); }
#define CLEAR(field) Clear(field, sizeof(field))

// Copies a text field of the record or a reply into a bounded field.
void Put(char* dst, size_t size, const char* src) { Str_Copy(dst, src ? src : "", size); }
#define PUT(field, src) Put(field, sizeof(field), src)

// A payment line's references as the tender reads them for a void or refund,
// and what the tender gave back, kept as far as the line's fields hold.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

TenderRefs RefsOf(const ReceiptPayment* line) {
    return {FieldText(line->carddata, sizeof line->carddata), FieldText(line->cardauth, sizeof line->cardauth),
            FieldText(line->rrn, sizeof line->rrn), FieldText(line->trx, sizeof line->trx)};
}

// The request of a payment line's operation (a void when cancel is set).
TenderRequest RequestOf(ReceiptPayment* line, int operation, int cancel) {
    TenderRequest q;
    q.operation = operation;
    q.cancel = cancel != 0;
    line->amount[sizeof line->amount - 1] = line->topay[sizeof line->topay - 1] = 0;
    q.amount = line->amount;
    q.sum = operation == CARD_OPER_REFUND ? line->topay : line->amount;
    q.refs = RefsOf(line);
    return q;
}

// A QR refund's own id, unique to it among the refunds of its payment: the
// time, the return's document and the line, in hex. The service is asked about
// a refund by it before the refund is repeated.
void NewRefundId(const ReceiptState* r, ReceiptPayment* line) {
    const unsigned index = (unsigned)(line - r->payments) & 0xF;
    char id[sizeof line->trx];
    Str_Format(id, sizeof id, "%08lx%04x%x", (unsigned long)time(nullptr) & 0xFFFFFFFFul, (unsigned)r->doc, index);
    PUT(line->trx, id);
}

void PutRefs(ReceiptPayment* line, const TenderRefs& refs) {
    PUT(line->carddata, refs.cardData.c_str());
    PUT(line->cardauth, refs.authCode.c_str());
    PUT(line->rrn, refs.rrn.c_str());
}

// ---------------------------------------------------------------- tmp.cheque

// False when the record could not be written (no work directory, a full disk).
bool DumpState() {
    const char* path = Receipt_StateFile();
    return path[0] && Receipt_DumpState(path) == 0;
}

void RemoveState() {
    const char* path = Receipt_StateFile();
    if (path[0]) OsUnlink(path);
}

// The first n lines are counted; a card line handed to the bank among them is
// no longer pending.
void CountLines(ReceiptState* r, unsigned n) {
    r->payCount = (uint16_t)n;
    if (r->bankLine && r->bankLine <= n) {
        r->bankLine = r->bankState = 0;
        r->bankRequest = 0;
    }
}

// ---------------------------------------------------------------- undo

// A card line given back (sale) or its refund reversed (return), asked again
// while it fails and the operator agrees; the slip follows either way.
void CancelCardLine(gxUI* ui, ReceiptPayment* line, int operation, const char* retryText) {
    while (Receipt_CardPayment(ui, line, operation, 1, nullptr) != 0)
        if (!Ask(ui, retryText)) break;
    Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
}

// True once the payment is given back.
bool CancelOnlineLine(gxUI* ui, ReceiptPayment* line, int operation, const char* retryText) {
    while (Receipt_OnlinePayment(ui, line, operation, 1) != 0)
        if (!Ask(ui, retryText)) return false;
    return true;
}

// The sale's payments given back from the last to the first, the record rewritten
// after each.
void UndoSalePayments(gxUI* ui, ReceiptState* r) {
    if (r->payCount > RECEIPT_PAYMENTS) r->payCount = RECEIPT_PAYMENTS;
    while (r->payCount > 0) {
        ReceiptPayment* line = &r->payments[r->payCount - 1];
        if (line->kind == PAY_KIND_CARD) {
            Kfn_MessageBox(ui, "ОШИБКА", "ОПЕРАЦИЯ ОТМЕНЫ\nОПЛАТЫ ПО КАРТЕ!", kAlarm);
            while (Receipt_CardPayment(ui, line, CARD_OPER_PAY, 1, nullptr) != 0)
                if (!Ask(ui, "СБОЙ ОТМЕНЫ ОПЛАТЫ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?")) break;
            r->payCount--;
            DumpState();
            Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
            continue;
        }
        if (line->kind == PAY_KIND_ONLINE) CancelOnlineLine(ui, line, 0, "СБОЙ ОТМЕНЫ ОНЛАЙН ОПЛАТЫ\n\nПОВТОРИТЬ ПОПЫТКУ?");
        r->payCount--;
        DumpState();
    }
}

// ---------------------------------------------------------------- sum dialogs

int AmountDialog(gxUI* ui, const char* title, ReceiptPayment* line, bool card, bool more) {
    if (!ui) return -1;
    static const char kTemplate[] = "parvela_dlg_get_payment.xml";
    gxForm* f = Ui_LoadDialog(ui, kTemplate);
    if (!f) return -1;
    gxInput* summa = Ui_Find<gxInput>(f, "summa");
    if (!summa || !f->GetByName("total")) {
        delete f;
        Kfn_MessageBox(ui, "ОШИБКА", "НЕКОРРЕКТНЫЙ ШАБЛОН ДИАЛОГА\n\nparvela_dlg_get_payment.xml", kAlarm);
        return -1;
    }
    ui->Add(f);
    f->SetHeaderText(title);
    Ui_SetText(f, "total", line->topay);
    char prefill[40];
    PUT(prefill, line->topay);
    Dec_Round(prefill, 2);
    Dec_RemovePoint(prefill);
    size_t len = strlen(prefill);
    if (!card && line->round && len >= 2) prefill[len - 1] = prefill[len - 2] = '0';
    unsigned count = Receipt_Current()->payCount;
    int result = -1;
    const char* shown = prefill;
    for (;;) {
        // Reset first: it empties the inputs.
        f->Reset();
        summa->SetValue(shown);
        if (Ui_RunModal(ui, f, nullptr, 0) != UI_STATE_OK) break;
        char amount[40];
        const char* typed = summa->GetValue();
        Str_Copy(amount, typed ? typed : "", 16);
        Dec_DigitsOnly(amount);
        shown = "";
        if (Dec_InsertPoint(amount, 2, sizeof amount) < 0 || Dec_IsZero(amount)) continue;
        int cmp = Dec_Compare(amount, line->topay);
        if (cmp > 0 && !more) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕННАЯ СУММА БОЛЬШЕ НЕОБХОДИМОЙ ДЛЯ ЗАКРЫТИЯ ЧЕКА\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ", MB_OK);
            continue;
        }
        if (cmp < 0 && count > 14) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕННАЯ СУММА МЕНЬШЕ НЕОБХОДИМОЙ ДЛЯ ЗАКРЫТИЯ ЧЕКА\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ", MB_OK);
            continue;
        }
        PUT(line->amount, amount);
        result = 0;
        break;
    }
    ui->Del(f);
    return result;
}

// ---------------------------------------------------------------- close

enum CloseOutcome { CLOSED, NOT_CLOSED, UNKNOWN };

// After a close that did not come back clean: is the receipt in the fiscal
// storage? Asked as the start-up recovery asks: by the last document's number.
CloseOutcome AskLastDocument(ReceiptState* r, unsigned* last) {
    FnDocument d;
    if (Fn_ReadDocument(0, &d) != 0) return UNKNOWN;
    *last = d.number;
    if (r->fd && *last >= r->fd) return CLOSED;
    return r->fd ? NOT_CLOSED : UNKNOWN;
}

// The order written by its own side, at the moment the close asks for.
int WriteOrder(gxUI* ui, const ReceiptRequest& q, ReceiptOrderWrite what) {
    return q.side ? q.side->Write(ui, q, what) : -1;
}

void SetNumber(mxml_node_t* e, const char* name, unsigned v) {
    char text[16];
    Str_Format(text, sizeof text, "%u", v);
    mxmlElementSetAttr(e, name, text);
}

// The receipt whose closing answer was lost never reached paper whole: the
// library gathered its lines only up to the close. On the operator's word the
// controller prints its own copy of the registered document (with the total,
// payments, fiscal data and QR), again while that fails and the operator agrees.
void PrintControllerCopy(gxUI* ui, const char* waitText, unsigned number, unsigned last) {
    for (;;) {
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", waitText, MB_DRAW_ONLY);
        if (Kfn_PrintControllerCopy(number, last) == 0) return;
        if (Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                           MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK)
            return;
    }
}

void PrintRegisteredAgain(gxUI* ui, unsigned number, unsigned last) {
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "ЧЕК ЗАРЕГИСТРИРОВАН В ФН.\n\nНАПЕЧАТАТЬ ЧЕК ЕЩЕ РАЗ?", MB_OK | MB_CANCEL) !=
        MB_RESULT_OK)
        return;
    PrintControllerCopy(ui, "ПЕЧАТЬ ДОКУМЕНТА", number, last);
}

// The extra copies of such a receipt: the library's saved copy of it ends where
// the answer was lost, so each copy is the controller's own, whole.
void PrintControllerCopies(gxUI* ui, int n, unsigned number, unsigned last) {
    for (int i = 0; i < n; i++) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ЧЕК", MB_OK);
        PrintControllerCopy(ui, "ИДЕТ ПЕЧАТЬ КОПИИ", number, last);
    }
}

// The receipt is in the fiscal storage: its data into the branch and the order.
// Returns 1; the files recovery needs stay when the order could not be written.
// lastDoc is 0 after a clean close answer, else the fiscal storage's last
// document (the answer was lost and the library's printout is not whole).
ReceiptEnd FinishClosed(gxUI* ui, ReceiptState* r, const ReceiptRequest& q, mxml_node_t* cheque, unsigned number, char* qr,
                 unsigned lastDoc = 0) {
    // The print result first: the document read below is a controller packet,
    // and every packet clears the server's record of the last printout.
    QMPrintResult printed{};
    int printStatus = 0;
    bool paper = r->printmode != 2;
    if (paper && !lastDoc && ui) printStatus = Kfn_TakePrintResult(&printed);
    if (number) Receipt_ReadFnDoc(number);
    if (r->fd) {
        const char* fn = Kfn_GetFnNumber();
        mxmlElementSetAttr(cheque, "fn", fn ? fn : "");
        SetNumber(cheque, "fd", r->fd);
        SetNumber(cheque, "fp", r->fp);
        r->fdt[sizeof r->fdt - 1] = 0;
        if (r->fdt[0]) mxmlElementSetAttr(cheque, "fdt", r->fdt);
    }
    r->externalid[sizeof r->externalid - 1] = 0;
    if (r->externalid[0]) mxmlElementSetAttr(cheque, "externalid", r->externalid);
    bool saved = WriteOrder(ui, q, RECEIPT_WRITE_REGISTERED) == 0;
    // The event log's line, written once whatever stops the program: the record
    // first keeps where the log ends, so that the start-up, finding the record,
    // sees whether the line went in (the log grew past the mark) and writes it
    // only when it did not.
    r->eventLogMark = EventLog_Mark();
    DumpState();
    EventLog_Total(r);
    // Without the order written, tmp.cheque and the order's .tmp copy let the
    // next start put the fiscal data into it.
    if (saved) RemoveState();
    if (paper && lastDoc) {
        PrintRegisteredAgain(ui, r->fd, lastDoc);
    } else if (paper && ui) {
        int quiet = 0;
        while (Kfn_AskReprint(ui, quiet, 0, printStatus, printed)) {
            printStatus = Kfn_TakePrintResult(&printed);
            if (printStatus == 0 && printed.mainError == -3) quiet = 0;
        }
    }
    Common_ClearFiscalFlag();
    if (saved) WriteOrder(ui, q, RECEIPT_WRITE_COPY_DONE);

    if (r->printmode == 2) {
        if (!qr || strlen(qr) < 9)
            Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОЛУЧЕНИЯ QR КОДА ИЗ ФН", kAlarm);
        else if (ui)
            Ui_ShowQr(ui, "common_dlg_qr.xml", nullptr, qr);
    } else if (r->numcopy && lastDoc) {
        PrintControllerCopies(ui, r->numcopy, r->fd, lastDoc);
    } else if (r->numcopy) {
        Receipt_PrintCopies(ui, r->numcopy);
    }
    r->change[sizeof r->change - 1] = 0;
    if (r->change[0] && !Dec_IsZero(r->change) && r->payCount > 0) {
        const ReceiptPayment& last = r->payments[(r->payCount > RECEIPT_PAYMENTS ? RECEIPT_PAYMENTS : r->payCount) - 1];
        Receipt_ShowChange(ui, r->topay, last.topay, last.amount, r->change);
    }
    return ReceiptEnd::Closed;
}

// Closes the paid receipt: Closed (order saved), NotClosed (the stage may undo
// its payments), CloseUnknown (everything kept for the start-up recovery).
ReceiptEnd CloseReceipt(gxUI* ui, ReceiptState* r, const ReceiptRequest& q, mxml_node_t* cheque, bool sale) {
    const char* failText = sale ? "ОШИБКА ЗАКРЫТИЯ ЧЕКА ОПЛАТЫ.\n\nЧЕК БУДЕТ АННУЛИРОВАН!"
                                : "ОШИБКА ЗАКРЫТИЯ ЧЕКА ВОЗВРАТА.\n\nЧЕК БУДЕТ АННУЛИРОВАН!";
    FnReceiptClose close;
    if (!close.Built()) {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ReceiptClose'", kAlarm);
        Kfn_MessageBox(ui, "ОШИБКА", failText, kAlarm);
        return ReceiptEnd::NotClosed;
    }
    mxmlElementSetAttr(cheque, "total", r->total);
    mxmlElementSetAttr(cheque, "totalgoods", r->totalgoods);
    mxmlElementSetAttr(cheque, "totalpay", r->topay);
    // What lets the next start finish or undo the receipt goes to disk first: a
    // receipt registered without it could be lost (the record with its payments,
    // the order's copy with its items). Without them the close does not start.
    r->eventLogMark = 0; // the event log's line not begun
    if (!DumpState() || WriteOrder(nullptr, q, RECEIPT_WRITE_COPY) != 0) {
        Sys_LogLine("Receipt close: the recovery files cannot be written, the receipt is not closed");
        Kfn_MessageBox(ui, "ОШИБКА",
                       "НЕТ МЕСТА ДЛЯ ДАННЫХ ЧЕКА!\n\nЧЕК БУДЕТ АННУЛИРОВАН", kAlarm);
        return ReceiptEnd::NotClosed;
    }
    Common_SetFiscalFlag(r->fd);
    FnClosed closed;
    int result = close.Send(ui, &closed);
    if (result == 0) return FinishClosed(ui, r, q, cheque, closed.document, closed.qr);
    // The answer did not come back clean: the receipt may be in the fiscal
    // storage all the same, and then it must be finished, never undone.
    unsigned last = 0;
    switch (AskLastDocument(r, &last)) {
    case CLOSED: {
        Sys_LogLine("Receipt close: result %d, document %u is in the FN", result, last);
        char none[1] = "";
        return FinishClosed(ui, r, q, cheque, r->fd, none, last);
    }
    case NOT_CLOSED:
        Common_ClearFiscalFlag();
        WriteOrder(ui, q, RECEIPT_WRITE_COPY_DONE);
        Kfn_MessageBox(ui, "ОШИБКА", failText, kAlarm);
        return ReceiptEnd::NotClosed;
    case UNKNOWN:
    default:
        Sys_LogLine("Receipt close: result %d, the FN does not answer; left to the start-up recovery", result);
        Kfn_MessageBox(ui, "ОШИБКА",
                       "НЕ ПОЛУЧЕН ОТВЕТ ФН О ЗАКРЫТИИ ЧЕКА!\n\nЧЕК БУДЕТ ПРОВЕРЕН ПРИ СЛЕДУЮЩЕМ ЗАПУСКЕ. "
            "ПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!",
            kAlarm);
        return ReceiptEnd::CloseUnknown;
    }
}

// ---------------------------------------------------------------- tenders

// One payment line registered with the controller: 0 done, 1 payment error (only
// this payment is undone), 2 fiscal error (the receipt ends).
int RegisterTender(gxUI* ui, ReceiptState* r, ReceiptPayment* line, const char* name, mxml_node_t* payments,
                   unsigned position, bool save) {
    line->comment[sizeof line->comment - 1] = 0;
    FnTenderAnswer a;
    int result = FnReceipt_Tender(ui, line->fnIndex, line->round != 0, line->amount, line->comment, &a);
    if (result == FN_NOT_BUILT) {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ReceiptTender'", kAlarm);
        return 1;
    }
    if (result < 0 || result > 111) return 2;
    if (result > 0) return 1;
    PUT(r->remainder, a.remainder.text);
    PUT(r->change, a.change.text);
    EventLog_Payment(position, r, line);
    if (save && Receipt_SavePayment(ui, r, line, name, payments) < 0) return 2;
    return 0;
}

struct Rounding {
    bool set = false;
    char step[16] = "";
    unsigned char index = 0;
    char name[64] = "";
};

Rounding ReadRounding() {
    Rounding k;
    const char* value = Settings_GetValue("shift/round", "value");
    const char* idx = Settings_GetValue("shift/round", "fiscalindex");
    if (!idx) idx = Settings_GetValue("shift/round", "index");
    if (!value || !idx || !idx[0] || atoi(idx) < 0 || strlen(value) > 7) return k;
    Str_Copy(k.step, value, sizeof k.step);
    Dec_Round(k.step, 2);
    if (Dec_IsZero(k.step)) return k;
    k.index = (unsigned char)atoi(idx);
    const char* name = Settings_GetValue("shift/round", "name");
    if (name && Xml_Utf8ToCp1251(name, k.name, sizeof k.name) < 0) k.name[0] = 0;
    k.set = true;
    return k;
}

} // namespace

gxForm* Receipt_PayKindForm(gxUI* ui, ReceiptState* r) {
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_make_sale.xml");
    if (!f) return nullptr;
    gxMenuBox* menu = Ui_Find<gxMenuBox>(f, "menu");
    if (menu) {
        uint16_t rights = User_GetRights();
        for (int i = 0; i < PayTypes_Count(); i++) {
            const PayType* p = PayTypes_Get(i);
            if (!p || (p->auth && !(p->auth & rights))) continue;
            if (p->type == PAY_KIND_CARD && p->param[0]) continue;
            MENU_ITEM_EXT ext{};
            ext.text = p->name;
            ext.tag = i;
            menu->AddItemExt(&ext, nullptr, 1); // the menus' face: the words the money is chosen by
        }
    }
    Ui_SetText(f, "cheque", Receipt_TypeName(0));
    Ui_SetText(f, "total", r->topay);
    Ui_SetText(f, "remind", r->remainder);
    HeaderWithDigits(f, "РАСЧЁТ %s", r->orderFile);
    f->SetOption(GX_FORM_ENTER | GX_FORM_NO_CLOSEBOX);
    return f;
}

namespace {

// The chosen payment type, -1 when the dialog was cancelled, -2 nothing chosen.
int ChooseType(gxUI* ui, gxForm* f) {
    if (Ui_RunModal(ui, f) != UI_STATE_OK) return -1;
    gxMenuBox* menu = Ui_Find<gxMenuBox>(f, "menu");
    MENU_ITEM_EXT* ext = menu ? menu->GetSelectedExt() : nullptr;
    if (!ext) return -2;
    return (int)ext->tag;
}

// The cheque's payments (made when missing) after the bonus comments of those
// already there and, in the printing mode that wants it, the subtotal; *position
// is the number of the next payment line.
mxml_node_t* OpenPayments(gxUI* ui, ReceiptState* r, mxml_node_t* cheque, int* position) {
    mxml_node_t* payments = Xml_FirstChild(cheque, "payments");
    if (!payments) payments = mxmlNewElement(cheque, "payments");
    *position = 1;
    for (mxml_node_t* it = Xml_FirstChild(payments, "item"); it; it = Xml_NextSibling(it, "item"))
        Receipt_PrintBonusComment(ui, it, (*position)++);
    if (r->printmode == 1) FnReceipt_Subtotal(ui);
    return payments;
}

// ---------------------------------------------------------------- sale steps

// What the steps of one sale's payment stage share.
struct SaleStage {
    SaleStage(gxUI* u, ReceiptState* record, const ReceiptRequest& request) : ui(u), r(record), q(request) {}
    gxUI* ui;
    ReceiptState* r;
    const ReceiptRequest& q;
    mxml_node_t* payments = nullptr; // the cheque's payments group
    int position = 1;                // the next payment position of the event log
    bool prepaid = false;            // a prepayment was tendered
    uint32_t limit = 0;              // shift/settings chequetimelimit, seconds
    uint32_t deadline = 0;
    Rounding rounding;
    gxForm* form = nullptr;
};

// The receipt's total from the controller replaces the record's topay: false
// when it cannot be had or differs from the registered lines by more than 1.00.
bool TotalChecked(gxUI* ui, ReceiptState* r, mxml_node_t* order) {
    char comment[256] = "";
    mxml_node_t* ops = Xml_FirstChild(order, "payments");
    if (const char* v = Xml_Attr(ops, "comment"))
        if (Xml_Utf8ToCp1251(v, comment, sizeof comment) < 0) comment[0] = 0;
    FnSum sum;
    int result = FnReceipt_Total(ui, comment, &sum);
    if (result == FN_NOT_BUILT) {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ИТОГ ПО ЧЕКУ'", kAlarm);
        return false;
    }
    if (result != 0) return false;
    const char* total = sum.text;
    char diff[40];
    bool off = Dec_Sub(total, r->topay, diff, sizeof diff) < 0;
    if (!off) {
        if (diff[0] == '-') memmove(diff, diff + 1, strlen(diff));
        off = Dec_Compare(diff, "1.00") > 0;
    }
    PUT(r->topay, total);
    if (off) {
        Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания чека\n\nОшибочная сумма чека", kAlarm);
        return false;
    }
    return true;
}

// The order's prepayments: false when one could not be tendered.
bool TenderPrepayments(SaleStage& s) {
    for (mxml_node_t* it = Xml_FirstChild(s.payments, "item"); it; it = Xml_NextSibling(it, "item")) {
        int t = Receipt_TenderPrepayment(s.ui, s.r, it, s.position++);
        if (t < 0) return false;
        if (t == 1) s.prepaid = true;
    }
    return true;
}

// Nothing is due: one zero tender, unless a prepayment covered the sum. False
// when that tender failed.
bool TenderNothingDue(SaleStage& s) {
    if (s.prepaid) return true;
    ReceiptPayment& line = s.r->payments[0];
    memset(&line, 0, sizeof line);
    line.kind = PAY_KIND_CASH;
    PUT(line.amount, "0.00");
    PUT(line.topay, "0.00");
    return RegisterTender(s.ui, s.r, &line, "", s.payments, 1, true) == 0;
}

// Cash. For a type without the round flag the due is lowered by the rounding
// rest, and once the amount is given the rest is tendered first under the
// rounding's payment index (or is the whole payment when nothing else is due),
// the cash line moving one place on. False when the line is not ready.
bool TakeCash(SaleStage& s, const PayType* type, ReceiptPayment*& line, unsigned& count, const char*& name) {
    ReceiptState* r = s.r;
    char rest[40] = "0.00";
    if (!type->round && s.rounding.set && count <= 14 && Dec_Mod(line->topay, s.rounding.step, rest) >= 0) {
        Dec_Round(rest, 2);
        char lowered[40];
        if (Dec_Sub(line->topay, rest, lowered, sizeof lowered) >= 0) {
            Dec_Round(lowered, 2);
            PUT(line->topay, lowered);
        }
    } else {
        PUT(rest, "0.00");
    }
    if (type->round) line->round = 1;
    if (!Dec_IsZero(line->topay) && Receipt_SumDialog(s.ui, "РАСЧЁТ НАЛИЧНЫМИ", line, 1) != 0) return false;
    if (type->round || Dec_IsZero(rest) || Dec_Compare(line->topay, line->amount[0] ? line->amount : "0") > 0)
        return true;
    // The rounding rest goes in first, under the rounding's payment index.
    ReceiptPayment cash = *line;
    ReceiptPayment& round = *line;
    memset(&round, 0, sizeof round);
    round.kind = PAY_KIND_OTHER;
    round.fnIndex = s.rounding.index;
    PUT(round.amount, rest);
    PUT(round.topay, r->remainder);
    if (Dec_IsZero(cash.topay)) {
        name = s.rounding.name;
        return true;
    }
    r->payCount = (uint16_t)(count + 1);
    int t = RegisterTender(s.ui, r, &round, s.rounding.name, s.payments, count + 1, true);
    if (t != 0) {
        r->payCount = (uint16_t)count;
        memset(&round, 0, sizeof round);
        return false;
    }
    count++;
    line = &r->payments[count];
    *line = cash;
    PUT(line->topay, r->remainder);
    return true;
}

// The line's amount by the payment kind, and the card or QR payment made
// outside: false when the line is not ready (the operator chooses again).
bool TakeAmount(SaleStage& s, const PayType* type, ReceiptPayment*& line, unsigned& count, const char*& name) {
    switch (type->type) {
    case PAY_KIND_CASH: return TakeCash(s, type, line, count, name);
    case PAY_KIND_CARD:
        if (count > 14)
            PUT(line->amount, line->topay);
        else if (Receipt_CardSumDialog(s.ui, line) != 0)
            return false;
        return Receipt_CardPayment(s.ui, line, CARD_OPER_PAY, 0, s.q.order) == 0;
    case PAY_KIND_OTHER: return Receipt_SumDialog(s.ui, "РАСЧЁТ", line, 0) == 0;
    case PAY_KIND_ONLINE:
        PUT(line->comment, type->param);
        if (Receipt_SumDialog(s.ui, type->name, line, 0) != 0 || Receipt_OnlinePayment(s.ui, line, 0, 0) != 0) {
            CLEAR(line->amount);
            return false;
        }
        return true;
    default: return true;
    }
}

enum LineEnd { LINE_NEXT, LINE_FAILED, LINE_PAID };

// A ready line into the record and tmp.cheque, its card slip, and its tender. A
// payment error gives back only this payment; a fiscal error ends the receipt.
LineEnd TenderLine(SaleStage& s, ReceiptPayment* line, unsigned count, const char* name) {
    gxUI* ui = s.ui;
    ReceiptState* r = s.r;
    CountLines(r, count + 1);
    if (!DumpState() && line->kind == PAY_KIND_ONLINE) {
        // The provider's pending file stays the payment's only trace: it is given
        // back now rather than tendered into a receipt no record holds.
        Kfn_MessageBox(ui, "ОШИБКА", kNoStateText, kAlarm);
        if (CancelOnlineLine(ui, line, 0, "СБОЙ ОТМЕНЫ ОНЛАЙН ОПЛАТЫ\n\nПОВТОРИТЬ ПОПЫТКУ?"))
            Receipt_Tender().OnlineRecorded(FieldText(line->comment, sizeof line->comment));
        CountLines(r, count);
        CLEAR(line->amount);
        return LINE_NEXT;
    }
    // The record holds the QR payment: the provider's pending file may go. The
    // order matters: a restart in between finds both, and the record wins.
    if (line->kind == PAY_KIND_ONLINE) Receipt_Tender().OnlineRecorded(FieldText(line->comment, sizeof line->comment));
    if (line->kind == PAY_KIND_CARD)
        Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankcopies,
                                   Dec_Compare(line->amount, line->topay) == 0 ? 1 : 0, 0);
    int t = RegisterTender(ui, r, line, name, s.payments, count + 1, true);
    bool external = line->kind == PAY_KIND_CARD || line->kind == PAY_KIND_ONLINE;
    if (t == 2) {
        if (external) Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ФН.\n\nЧЕК БУДЕТ АННУЛИРОВАН", kAlarm);
        return LINE_FAILED;
    }
    if (t == 1) {
        if (external) Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПРОВЕДЕНИЯ ПЛАТЕЖА.\n\nПЛАТЕЖ БУДЕТ ОТМЕНЕН!", kAlarm);
        if (line->kind == PAY_KIND_CARD)
            CancelCardLine(ui, line, CARD_OPER_PAY, "СБОЙ ОТМЕНЫ ОПЛАТЫ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?");
        else if (line->kind == PAY_KIND_ONLINE)
            CancelOnlineLine(ui, line, 0, "СБОЙ ОТМЕНЫ ОНЛАЙН ОПЛАТЫ\n\nПОВТОРИТЬ ПОПЫТКУ?");
        r->payCount = (uint16_t)count;
        DumpState();
        return LINE_NEXT;
    }
    return Dec_IsZero(r->remainder) ? LINE_PAID : LINE_NEXT;
}

// The operator's payments until the receipt is paid (true) or given up.
bool PaymentLoop(SaleStage& s) {
    gxUI* ui = s.ui;
    ReceiptState* r = s.r;
    for (;;) {
        if (Dec_IsZero(r->topay)) return TenderNothingDue(s);
        unsigned count = r->payCount;
        if (count > 15) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПРЕВЫШЕНО КОЛИЧЕСТВО ДОПУСТИМЫХ ОПЛАТ\n\nЧЕК БУДЕТ АННУЛИРОВАН!", kAlarm);
            return false;
        }
        if (count == 15)
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПОСЛЕДНЯЯ ДОПУСТИМАЯ ОПЛАТА\n\nПРИМИТЕ ОПЛАТУ НА ВЕСЬ ОСТАТОК СУММЫ!", MB_OK);
        Ui_SetText(s.form, "remind", r->remainder);
        int chosen = ChooseType(ui, s.form);
        if (chosen == -1) {
            if (count == 0) return false;
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОПЛАТА ЧЕКА НЕ ЗАВЕРШЕНА\n\nЗАВЕРШИТЕ ОПЛАТУ ИЛИ АННУЛИРУЙТЕ ЧЕК!", MB_OK);
            continue;
        }
        const PayType* type = chosen >= 0 ? PayTypes_Get(chosen) : nullptr;
        if (!type) continue;
        if (type->type == PAY_KIND_CANCEL) {
            if (count == 0 || Ask(ui, "ОПЛАТА ЧЕКА НЕ ЗАВЕРШЕНА\n\nВЫЙТИ ИЗ РЕЖИМА ОПЛАТЫ?")) return false;
            continue;
        }
        if (s.limit && (int32_t)(OsGetTickCount() - s.deadline) >= 0) {
            Kfn_MessageBox(ui, "ОШИБКА", "ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ\nНА ФОРМИРОВАНИЕ ЧЕКА\n\nАННУЛИРУЙТЕ ЧЕК!", kAlarm);
            continue;
        }
        ReceiptPayment* line = &r->payments[count];
        memset(line, 0, sizeof *line);
        line->fnIndex = type->index;
        line->kind = type->type;
        PUT(line->topay, r->remainder);
        const char* name = type->name;
        if (!TakeAmount(s, type, line, count, name)) {
            CLEAR(line->amount);
            continue;
        }
        if (line->kind == PAY_KIND_CASH && !line->amount[0]) continue;
        LineEnd end = TenderLine(s, line, count, name);
        if (end == LINE_FAILED) return false;
        if (end == LINE_PAID) return true;
    }
}

} // namespace

// ---------------------------------------------------------------- sale

ReceiptEnd Receipt_SalePayments(gxUI* ui, ReceiptState* r, const ReceiptRequest& q, mxml_node_t* cheque) {
    if (!r || !cheque) return ReceiptEnd::NotClosed;
    SaleStage s(ui, r, q);
    s.payments = OpenPayments(ui, r, cheque, &s.position);
    if (!TotalChecked(ui, r, q.order)) return ReceiptEnd::NotClosed;
    s.limit = Settings_GetShiftSettings()->chequetimelimit;
    s.deadline = OsGetTickCount() + s.limit * 1000u;
    if (!TenderPrepayments(s)) return ReceiptEnd::NotClosed;
    s.rounding = ReadRounding();
    PUT(r->remainder, r->topay);
    r->payCount = 0;
    RemoveState();

    s.form = ui ? Receipt_PayKindForm(ui, r) : nullptr;
    if (!s.form) return ReceiptEnd::NotClosed;
    ui->Add(s.form);
    bool left = false;
    if (PaymentLoop(s)) {
        ReceiptEnd closed = CloseReceipt(ui, r, q, cheque, true);
        if (closed == ReceiptEnd::Closed) {
            ui->Del(s.form);
            return closed;
        }
        left = closed == ReceiptEnd::CloseUnknown;
    }
    // A close whose fate is unknown keeps its payments and tmp.cheque for the
    // start-up recovery.
    if (!left) {
        UndoSalePayments(ui, r);
        RemoveState();
    }
    ui->Del(s.form);
    return left ? ReceiptEnd::CloseUnknown : ReceiptEnd::NotClosed;
}

// ---------------------------------------------------------------- return

ReceiptEnd Receipt_ReturnPayments(gxUI* ui, ReceiptState* r, const ReceiptRequest& q, mxml_node_t* cheque) {
    if (!r || !cheque) return ReceiptEnd::NotClosed;
    int position = 1;
    mxml_node_t* payments = OpenPayments(ui, r, cheque, &position);
    {
        int result = FnReceipt_Total(ui, "", nullptr);
        if (result == FN_NOT_BUILT) {
            Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ИТОГ ПО ЧЕКУ'", kAlarm);
            return ReceiptEnd::NotClosed;
        }
        if (result != 0) return ReceiptEnd::NotClosed;
    }
    r->payCount = 0;
    PUT(r->remainder, r->topay);
    char cash[40] = "0.00", card[40] = "0.00", other[40] = "0.00";
    mxml_node_t* sold = Xml_FirstChild(q.source, "payments");
    for (mxml_node_t* it = Xml_FirstChild(sold, "item"); it; it = Xml_NextSibling(it, "item")) {
        PaymentLine pay(it);
        const char* summa = pay.Summa();
        if (!pay.IsTender() || !summa) continue;
        const char* mode = pay.Mode();
        int m = mode ? atoi(mode) : 0;
        char* sum = m == PAY_KIND_CASH ? cash : m == PAY_KIND_CARD ? card : other;
        char next[40];
        if (Dec_Add(sum, summa, next, sizeof next) >= 0) Str_Copy(sum, next, 40);
    }
    if (!Dec_IsZero(cash)) {
        char drawer[24] = "";
        bool read = Fn_CashInDrawer(nullptr, drawer, 21) == 0;
        if (!read || Dec_Compare(cash, drawer) > 0) {
            Kfn_MessageBox(ui, "ОШИБКА", "Не хватает наличности!", kAlarm);
            return ReceiptEnd::NotClosed;
        }
    }
    if (!ui) return ReceiptEnd::NotClosed;
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_reverse.xml");
    if (!f) return ReceiptEnd::NotClosed;
    ui->Add(f);
    HeaderWithDigits(f, "ВОЗВРАТ %s", r->orderFile);
    Ui_SetText(f, "total", r->topay);
    Ui_SetText(f, "totalcard", card);
    Ui_SetText(f, "totalcash", cash);
    Ui_SetText(f, "totalother", other);
    int state = Ui_RunModal(ui, f);
    ui->Del(f);
    if (state != UI_STATE_OK) return ReceiptEnd::NotClosed;
    // From here on money may go back: the record lets the next start finish the
    // return or reverse its card refunds. Without it nothing is refunded.
    if (!DumpState()) {
        Kfn_MessageBox(ui, "ОШИБКА", kNoStateText, kAlarm);
        return ReceiptEnd::NotClosed;
    }

    bool ok = true;
    bool keptUsed[RECEIPT_PAYMENTS] = {};
    if (Dec_IsZero(r->topay)) {
        ReceiptPayment& line = r->payments[0];
        memset(&line, 0, sizeof line);
        PUT(line.amount, "0.00");
        PUT(line.topay, "0.00");
        CountLines(r, 1);
        DumpState();
        ok = RegisterTender(ui, r, &line, "", payments, 1, true) == 0;
    } else {
        for (mxml_node_t* it = Xml_FirstChild(sold, "item"); it && ok; it = Xml_NextSibling(it, "item")) {
            PaymentLine pay(it);
            const char* type = pay.Type();
            const char* summa = pay.Summa();
            if (!pay.IsTender() || !summa || !pay.Amount()) continue;
            if (r->payCount >= RECEIPT_PAYMENTS) {
                ok = false;
                break;
            }
            const char* modeText = pay.Mode();
            int mode = modeText ? atoi(modeText) : 0;
            char comment[256] = "";
            if (const char* v = pay.Comment())
                if (Xml_Utf8ToCp1251(v, comment, sizeof comment) < 0) comment[0] = 0;
            comment[254] = 0;
            int index = -1;
            const char* name = "";
            for (int i = 0; mode > 0 && i < PayTypes_Count(); i++) {
                const PayType* p = PayTypes_Get(i);
                if (!p || p->type != mode) continue;
                if (mode == PAY_KIND_ONLINE && comment[0] && strncmp(p->param, comment, 32) != 0) continue;
                index = p->index;
                name = p->name;
                break;
            }
            ReceiptPayment* line = &r->payments[r->payCount];
            memset(line, 0, sizeof *line);
            PUT(line->amount, summa);
            PUT(line->topay, summa);
            line->fnIndex = index >= 0 ? (uint8_t)index : Settings_PayFnIndex(type);
            line->kind = (uint8_t)mode;
            if (const char* round = pay.Round()) line->round = (uint8_t)atoi(round);
            PUT(line->comment, comment);
            PUT(line->rrn, pay.Rrn());
            PUT(line->carddata, pay.CardData());
            PUT(line->cardauth, pay.CardAuth());
            char itemName[128] = "";
            if (const char* v = pay.Name())
                if (Xml_Utf8ToCp1251(v, itemName, sizeof itemName) < 0) itemName[0] = 0;
            if (itemName[0]) name = itemName;
            bool given = true;
            ReceiptPayment kept;
            bool made = false;
            const bool found =
                mode == PAY_KIND_ONLINE &&
                Receipt_FindKeptRefund(r->orderFile, line->comment, line->carddata, summa, keptUsed, &kept, &made);
            if (found && !made) {
                // Kept with its answer never read: asked for again under its own
                // id, which the service is asked about first (made once).
                PUT(line->trx, FieldText(kept.trx, sizeof kept.trx).c_str());
            }
            if (found && made) {
                // Refunded already by a return that never reached the fiscal
                // storage: this return registers that refund, it makes none.
                Sys_LogLine("Receipt return: the kept QR refund %s of order %s is registered", line->carddata,
                            r->orderFile);
                PUT(line->comment, kept.comment);
                PutRefs(line, {FieldText(kept.carddata, sizeof kept.carddata),
                               FieldText(kept.cardauth, sizeof kept.cardauth), FieldText(kept.rrn, sizeof kept.rrn),
                               ""});
            } else if (mode == PAY_KIND_CARD) {
                while ((given = Receipt_CardPayment(ui, line, CARD_OPER_REFUND, 0, nullptr) == 0) == false)
                    if (!Ask(ui, "СБОЙ ВОЗВРАТА ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?")) break;
                if (given)
                    Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies,
                                               Dec_Compare(card, line->amount) == 0 ? 1 : 0, 0);
            } else if (mode == PAY_KIND_ONLINE) {
                // The refund in flight is on record first: a start-up that finds
                // it keeps it for the return's document (online refunds are not
                // reversed). Without the record no money goes back.
                r->bankLine = (uint8_t)(r->payCount + 1);
                r->bankState = RECEIPT_BANK_SENT;
                r->bankRequest = 0;
                // The refund's own id goes on record with it (a repeat carries
                // the same one); a kept refund has its own already.
                if (!found) NewRefundId(r, line);
                if (!DumpState()) {
                    r->bankLine = r->bankState = 0;
                    Kfn_MessageBox(ui, "ОШИБКА", kNoStateText, kAlarm);
                    given = false;
                } else {
                    while ((given = Receipt_OnlinePayment(ui, line, CARD_OPER_REFUND, 0) == 0) == false)
                        if (!Ask(ui, "СБОЙ ВОЗВРАТА ОНЛАЙН\n\nПОВТОРИТЬ ПОПЫТКУ?")) break;
                    if (!given) {
                        r->bankLine = r->bankState = 0;
                        DumpState();
                    }
                }
            }
            if (!given) {
                CLEAR(line->amount);
                ok = false;
                break;
            }
            CountLines(r, r->payCount + 1u);
            DumpState();
            if (RegisterTender(ui, r, line, name, payments, r->payCount, true) != 0) ok = false;
        }
    }
    ReceiptEnd closed = ok ? CloseReceipt(ui, r, q, cheque, false) : ReceiptEnd::NotClosed;
    if (closed == ReceiptEnd::Closed) {
        Receipt_ConsumeKeptRefunds(r->orderFile, r);
        return closed;
    }
    // Its message given; the refunds and the record stay for the start-up recovery.
    if (closed == ReceiptEnd::CloseUnknown) return closed;
    if (ok) {
        // CloseReceipt gave its own message.
    } else {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ЗАКРЫТИЯ ЧЕКА ВОЗВРАТА.\n\nЧЕК БУДЕТ АННУЛИРОВАН!", kAlarm);
    }
    unsigned last = 0;
    // A return the fiscal storage may hold is never undone here.
    if (ok && AskLastDocument(r, &last) != NOT_CLOSED) return ReceiptEnd::CloseUnknown;
    unsigned n = r->payCount > RECEIPT_PAYMENTS ? RECEIPT_PAYMENTS : r->payCount;
    for (unsigned i = 0; i < n; i++) {
        ReceiptPayment* line = &r->payments[i];
        if (line->kind != PAY_KIND_CARD) continue;
        Kfn_MessageBox(ui, "ОШИБКА", "ОПЕРАЦИЯ ОТМЕНЫ\nВОЗВРАТА ПО КАРТЕ!", kAlarm);
        CancelCardLine(ui, line, CARD_OPER_REFUND, "СБОЙ ОТМЕНЫ ВОЗВРАТА ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?");
        line->kind = PAY_KIND_CANCEL; // reversed: nothing of it left to undo
    }
    // QR refunds are not reversed: those made stand, kept for the order until a
    // return registers them (the operator is told now and at every start).
    bool standing = false;
    for (unsigned i = 0; i < n; i++) standing = standing || r->payments[i].kind == PAY_KIND_ONLINE;
    if (standing && Receipt_KeepRefunds(r) != 0) {
        // Not kept: the record stays for the start-up, which keeps them.
        DumpState();
        Kfn_MessageBox(ui, "ОШИБКА", "НЕТ МЕСТА ДЛЯ ДАННЫХ ВОЗВРАТА!\n\nОСВОБОДИТЕ МЕСТО И ПЕРЕЗАГРУЗИТЕ", kAlarm);
        return ReceiptEnd::NotClosed;
    }
    RemoveState();
    if (standing) Receipt_TellKeptRefunds(ui);
    return ReceiptEnd::NotClosed;
}

// ---------------------------------------------------------------- dialogs and providers

int Receipt_CardSumDialog(gxUI* ui, ReceiptPayment* line) {
    if (!line) return -1;
    return AmountDialog(ui, "РАСЧЁТ КАРТОЙ", line, true, false);
}

int Receipt_SumDialog(gxUI* ui, const char* title, ReceiptPayment* line, int more) {
    if (!line) return -1;
    return AmountDialog(ui, title ? title : "", line, false, more != 0);
}

int Receipt_CardPayment(gxUI* ui, ReceiptPayment* line, int operation, int cancel, mxml_node_t* order) {
    if (!line) return -1;
    if (operation == CARD_OPER_PAY && !cancel && order) {
        const char* corp = OrderDoc(order).CorpCard();
        if (corp && !strcmp(corp, "0"))
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "Проверьте, карта НЕ должна быть Корпоративной!", MB_OK);
        else if (corp && !strcmp(corp, "1"))
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "Настаивайте на Корпоративной карте.\nЛичная карта - в исключительных случаях!", MB_OK);
    }
    TenderRequest q = RequestOf(line, operation, cancel);
    // A payment or refund of the open receipt's record is written there, with the
    // request id it will carry, before the bank runs: a start-up can then always
    // reverse it. When that cannot be written the money does not move.
    ReceiptState* r = Receipt_Current();
    bool recorded = !cancel && line >= r->payments && line < r->payments + RECEIPT_PAYMENTS && r->fd != 0;
    if (recorded) {
        r->bankLine = (uint8_t)(line - r->payments + 1);
        r->bankState = RECEIPT_BANK_SENT;
        r->bankRequest = Receipt_Tender().ReserveRequestId();
        if (!DumpState()) {
            r->bankLine = r->bankState = 0;
            r->bankRequest = 0;
            if (operation == CARD_OPER_PAY) CLEAR(line->amount);
            Kfn_MessageBox(ui, "ОШИБКА", kNoStateText, kAlarm);
            return -1;
        }
    }
    TenderResult paid = Receipt_Tender().PayCard(ui, q);
    if (paid.code != 0) {
        if (recorded) {
            r->bankLine = r->bankState = 0;
            r->bankRequest = 0;
            DumpState();
        }
        if (operation == CARD_OPER_PAY && !cancel) CLEAR(line->amount);
        if (Settings_GetShiftSettings()->bankrefuseprint) Receipt_Tender().PrintSlip(ui, -1, 0, 0);
        return -1;
    }
    PutRefs(line, paid.refs);
    PUT(line->trx, paid.refs.trxId.c_str());
    if (recorded) {
        r->bankState = RECEIPT_BANK_APPROVED;
        DumpState();
    }
    if (!cancel && Receipt_Tender().CardState() == CARD_STATE_SBER) {
        char kind[CARD_KIND_SIZE];
        PUT(kind, paid.cardKind.c_str());
        unsigned char request[2] = {line->fnIndex, PAY_KIND_CARD};
        if (PayTypes_FindCard(request, kind) == 0) line->fnIndex = request[0];
    }
    return 0;
}

int Receipt_OnlinePayment(gxUI* ui, ReceiptPayment* line, int operation, int cancel) {
    if (!line) return -1;
    TenderRequest q = RequestOf(line, operation, cancel);
    q.provider = FieldText(line->comment, sizeof line->comment);
    // A refund goes under its own id (empty for one kept before refunds had ids).
    q.orderId = operation == CARD_OPER_REFUND && !cancel ? FieldText(line->trx, sizeof line->trx)
                                                        : std::string(Receipt_OnlinePayId());
    const ReceiptState* r = Receipt_Current();
    char orderFile[sizeof r->orderFile];
    PUT(orderFile, r->orderFile);
    q.description = orderFile;
    TenderResult paid = Receipt_Tender().PayOnline(ui, q);
    PUT(line->comment, paid.provider.c_str());
    if (paid.code == 0) PutRefs(line, paid.refs);
    return paid.code;
}

const char* Receipt_OnlinePayId() {
    static char id[64];
    const ReceiptState* r = Receipt_Current();
    const char* serial = Kfn_GetSerialNo();
    Str_Format(id, sizeof id, "%s_%d_%d", serial ? serial : "", (int)r->shift, (int)r->doc);
    return id;
}

void Receipt_ShowChange(gxUI* ui, const char* topay, const char* due, const char* amount, const char* change) {
    if (!ui) return;
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_view_total.xml");
    if (!f) return;
    ui->Add(f);
    Ui_SetText(f, "total", topay);
    Ui_SetText(f, "remaind", due);
    Ui_SetText(f, "cash", amount);
    Ui_SetText(f, "charge", change);
    Ui_RunModal(ui, f);
    ui->Del(f);
}
