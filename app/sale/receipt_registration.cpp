// Registration of an open receipt's lines. Every command is built on the stack
// and run by the command runner; what the controller answers (the receipt total,
// the line total, the tax sum) is written back into the record and the branch.
#include "receipt_registration.h"

#include "decimal.h"
#include "event_log.h"
#include "fn_documents.h"
#include "kfn.h"
#include "mark_codes.h"
#include "measure_units.h"
#include "message_box.h"
#include "order_marks.h"
#include "order_views.h"
#include "pay_tables.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qmcommand.h"

namespace {

// An attribute that is missing and one that is empty count the same here, so the atoi calls
// guarded by it never get a null.
bool Has(const char* v) { return v && v[0]; }

// Folds the builder's refusal into -1, so callers need only test for nonzero; other codes pass
// through as they came.
int Comment(gxUI* ui, const char* text) {
    int r = FnReceipt_Comment(ui, text);
    return r == FN_NOT_BUILT ? -1 : r;
}

// An attribute's text (UTF-8) in CP1251; empty when absent.
void Cp1251(const char* utf8, char* out, size_t size) {
    out[0] = 0;
    // A text that fails to convert is dropped whole, so no half-converted text reaches the
    // receipt.
    if (!utf8 || Xml_Utf8ToCp1251(utf8, out, size) < 0) out[0] = 0;
}

// A text attribute copied when it fits `max` characters.
void Fits(const char* v, char* out, size_t size, size_t max) {
    // A text that is too long is not cut, because a shortened number would be a different number:
    // with max 7, "12345.678" leaves out as it was.
    if (v && strlen(v) <= max) Str_Copy(out, v, size);
}

// Adds one tag to the list in place; the "|" goes in only between tags, so a list that was empty
// does not begin with a separator.
void AppendTag(char* list, size_t size, const char* text) {
    size_t len = strlen(list);
    Str_Format(list + len, size - len, "%s%s", len ? "|" : "", text);
}

// The printed zero line of an item that is not registered.
int PrintZeroLine(gxUI* ui, const ReceiptItemLine& line) {
    // The quantity part is padded to 36 columns and followed by the four characters of "0.00",
    // which makes a 40-column line unless the quantity part is longer.
    char tail[64], text[256];
    Str_Format(tail, sizeof tail, "0.00 X %s ", line.qty);
    Str_Format(text, sizeof text, "|%s|%-36s0.00", line.name, tail);
    return Comment(ui, text);
}

// Whether the tax sum is computed here instead of asked from the controller: mode 2 forces it, and
// so do firmware builds 300 to 336 and 343 to 403, bounds included. Build 340 in mode 1 asks the
// controller.
bool LocalTaxSum(int mode) {
    unsigned build = Kfn_GetFwBuild();
    return mode == 2 || (build >= 300 && build <= 336) || (build >= 343 && build <= 403);
}

// Works from line.total, so it must run once the total is final, after Commission. When the
// command fails or gives no sum, taxsum stays empty and WriteBack leaves the attribute alone.
void TaxSum(ReceiptItemLine& line) {
    const ShiftSettings* s = Settings_GetShiftSettings();
    if (!s->taxsumenable) return;
    if (LocalTaxSum(s->taxsumenable)) {
        Dec_TaxSum(line.tax, line.total, line.taxsum, sizeof line.taxsum);
        return;
    }
    FnSum sum;
    if (FnReceipt_Tax(nullptr, line.tax, &sum) == 0 && sum.given) Str_Copy(line.taxsum, sum.text, sizeof line.taxsum);
}

// Sends the item's bonus as a command of its own after the line is registered, then corrects the
// amounts from the answer: a total of 100.00 with a line amount of -10.00 becomes 90.00. A failed
// command changes nothing and is not reported to the caller.
void Commission(ReceiptItemLine& line, ReceiptState* receipt) {
    if (!line.bonus[0]) return;
    FnCommissionAnswer a;
    if (FnReceipt_Commission(nullptr, line.bonus, &a) == 0) {
        char add[20], total[40];
        Str_Copy(add, a.lineAmount.text, sizeof add);
        if (add[0] && Dec_Add(line.total, add, total) >= 0) {
            Dec_Round(total, 2);
            Str_Copy(line.total, total, sizeof line.total);
        }
        if (a.receiptTotal.text[0]) Str_Copy(receipt->topay, a.receiptTotal.text, sizeof receipt->topay);
    }
}

// Steps common to goods and services: the line filled from the cheque item.
void FillLine(OrderLine item, ReceiptItemLine& line, bool goods) {
    const ShiftSettings* s = Settings_GetShiftSettings();
    // Fields the item does not supply must read as empty or zero, since later steps test the first
    // character of total, taxsum and bonus to see whether they were given.
    memset(&line, 0, sizeof line);
    line.depnum = 1;
    // The shift's defaults come first; the item's own calculation method and object, when not
    // empty, replace them further down.
    line.calcmethod = goods ? s->goodcalcmethod : s->servcalcmethod;
    line.calcobject = goods ? s->goodcalcobject : s->servcalcobject;
    Cp1251(item.Article(), line.code, sizeof line.code);
    Cp1251(item.Name(), line.name, sizeof line.name);
    Fits(item.Quantity(), line.qty, sizeof line.qty, 7);
    // The edited quantity overrides the original one. If it is absent or longer than 7 characters,
    // the original stays.
    Fits(item.EditQuantity(), line.qty, sizeof line.qty, 7);
    Fits(item.Price(), line.price, sizeof line.price, 10);
    const char* bonus = item.Bonus();
    const char* cost = item.Cost();
    // With discounts printed, the line goes out at its cost and the bonus is kept apart for
    // Commission. A zero bonus is left empty so that no commission command is sent.
    if (s->printdiscount && bonus && cost) {
        Fits(cost, line.price, sizeof line.price, 10);
        if (!Dec_IsZero(bonus)) Fits(bonus, line.bonus, sizeof line.bonus, 10);
    }
    Cp1251(item.Unit(), line.ed, sizeof line.ed);
    const char* tax = item.Tax();
    // With a tax table in the settings the item's tax is a key to look up; without one it is
    // already the number. An item with no tax keeps 0.
    if (tax) line.tax = Settings_HasTaxesFn() ? Settings_TaxFnIndex(tax) : (uint8_t)atoi(tax);
    if (const char* dep = item.Dep()) line.depnum = (uint8_t)atoi(dep);
    Cp1251(item.DepName(), line.depname, sizeof line.depname);
    Cp1251(item.Tag(), line.desc, sizeof line.desc);
    if (Has(item.CalcMethod())) line.calcmethod = (uint8_t)atoi(item.CalcMethod());
    if (Has(item.CalcObject())) line.calcobject = (uint8_t)atoi(item.CalcObject());
    if (Has(item.Agent())) line.agent = (uint8_t)atoi(item.Agent());
}

// An edited quantity decides alone: edited to 0, the item is skipped even if 2 were ordered. When
// both quantities are missing, or the original is empty, the item is not skipped, so the
// required-field check can report it.
bool Skipped(OrderLine item) {
    const char* eq = item.EditQuantity();
    if (eq) return Dec_IsZero(eq);
    const char* q = item.Quantity();
    return q && Dec_IsZero(q) && q[0];
}

// The quantity is passed apart from the line because a marked good may send a fraction. Totals are
// overwritten only when the answer carries them, so topay otherwise keeps its previous value.
int ItemCommand(gxUI* ui, ReceiptItemLine& line, const char* qty, ReceiptState* receipt, int timeout) {
    FnItemAnswer a;
    int r = FnReceipt_Item(ui, line, qty, timeout, &a);
    // The builder's refusal is -1 to the callers, as it always was.
    if (r == FN_NOT_BUILT) return -1;
    if (r != 0) return r;
    if (a.receiptTotal.given) Str_Copy(receipt->topay, a.receiptTotal.text, sizeof receipt->topay);
    if (a.lineSum.given) Str_Copy(line.total, a.lineSum.text, sizeof line.total);
    return 0;
}

// With always set, an empty total is written too and replaces a sum left on the item from before;
// otherwise an empty total leaves the old attribute.
void WriteBack(mxml_node_t* item, const ReceiptItemLine& line, bool always) {
    if (always || line.total[0]) mxmlElementSetAttr(item, "sum", line.total);
    if (line.taxsum[0]) mxmlElementSetAttr(item, "taxsum", line.taxsum);
}

} // namespace

// Prints the buyer's lines in a fixed order and stops at the first that fails, returning its code.
// Absent data prints nothing and is no error.
int Receipt_RegisterClientLines(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t*) {
    char text[512], value[300];
    OrderDoc doc(order);
    const char* client = doc.Client();
    // A hidden client is replaced by the name from the settings; if there is none, the line is not
    // printed.
    if (client && doc.ClientHide() && atoi(doc.ClientHide()) == 1)
        client = Settings_GetValue("shift/orderparams", "client");
    if (client) {
        if (Xml_Utf8ToCp1251(client, value, sizeof value) < 0) value[0] = 0;
        // The limit of 81 bytes takes in the label and the ending zero, so a long name is cut and
        // not refused.
        Str_Format(text, 81, "Клиент: %s", value);
        if (int r = Comment(ui, text)) return r;
    }
    if (receipt->phone[0]) {
        Str_Format(text, sizeof text, "Тел.покупателя: %s", receipt->phone);
        if (int r = Comment(ui, text)) return r;
    }
    if (receipt->email[0]) {
        Str_Format(text, sizeof text, "Эл.адр.покупателя: %s", receipt->email);
        if (int r = Comment(ui, text)) return r;
    }
    if (receipt->address[0] && Settings_GetShiftSettings()->printaddr) {
        Str_Format(text, 257, "Адрес: %s", receipt->address);
        if (int r = Comment(ui, text)) return r;
    }
    if (const char* num = doc.OrderNum()) {
        if (Xml_Utf8ToCp1251(num, value, sizeof value) < 0) value[0] = 0;
        Str_Format(text, sizeof text, "|~31%s~00", value);
        if (int r = Comment(ui, text)) return r;
    }
    return 0;
}

// Builds the tag list, checks the required fields, hands over the mark and only then registers the
// line. A skipped item returns 0 like a registered one, so the caller simply goes on.
int Receipt_RegisterGood(gxUI* ui, mxml_node_t* item, ReceiptState* receipt, int position) {
    OrderLine view(item);
    if (Skipped(view)) return 0;
    ReceiptItemLine line;
    FillLine(view, line, true);
    const size_t size = sizeof line.desc;
    const char* t126 = view.Tags126x();
    if (Has(t126)) {
        char text[600];
        Str_Format(text, sizeof text, "<1262>030|<1263>21.11.2023|<1264>1944|<1265>UUID=%s", t126);
        AppendTag(line.desc, size, text);
    }
    const char* excise = view.Excise();
    const char* tag = view.Tag();
    // The excise must consist of digits and dots only ("12,50" is ignored), and a 1229 tag already
    // present in the item's own tags wins over the computed one.
    if (receipt->buyerInnFlag && Has(excise) && strspn(excise, "0123456789.") == strlen(excise) &&
        !(tag && strstr(tag, "<1229>"))) {
        char sum[40], text[64];
        // The excise is per unit: 12.5 with a quantity of 3 gives 37.5. An empty quantity counts
        // as one unit.
        if (Dec_Mul(excise, line.qty[0] ? line.qty : "1", sum) >= 0) {
            Dec_Round(sum, 2);
            Str_Format(text, sizeof text, "<1229>%s", sum);
            AppendTag(line.desc, size, text);
        }
    }
    if (Kfn_GetFfdVersion() <= 3 && !strstr(line.desc, "<1162>")) {
        char code[1024] = "";
        if (const char* km = view.MarkCode()) {
            Str_Copy(code, km, sizeof code);
        } else if (const char* hex = view.MarkCodeHex()) {
            size_t n = strlen(hex);
            // The cap keeps the decoded code inside its buffer: 1023 digits make 511 bytes, and
            // the ending zero still fits. An odd last digit is dropped.
            if (n > 1023) n = 1023;
            QMCommand::HexToByte(hex, (uint32_t)(n / 2), reinterpret_cast<unsigned char*>(code));
            code[n / 2] = 0;
        }
        if (code[0]) {
            const char* value = Mark_BuildTag1162(code);
            size_t len = strlen(line.desc);
            // The 7 is the separator plus "<1162>". A tag that would take the list past 1024 is
            // left out whole, since a cut one would carry a wrong code.
            if (Has(value) && len + strlen(value) + 7 <= 1024) {
                char text[1040];
                Str_Format(text, sizeof text, "<1162>%s", value);
                AppendTag(line.desc, size, text);
            }
        }
    }
    // Checked before any command of this item is sent, so a refusal leaves no trace of it on the
    // receipt. The box shows which field is missing by putting a "fail" text in its place.
    if (!view.Name() || !view.Price() || !view.KeptQuantity()) {
        char text[512];
        Str_Format(text, sizeof text, "ОШИБКА ДОБАВЛЕНИЯ %i ТОВАРА В ЧЕК!\nНЕ УКАЗАНО ОБЯЗАТЕЛЬНОЕ ПОЛЕ\n%s\n%s\n%s",
                   position, view.Name() ? line.name : "name fail", view.Price() ? line.price : "price fail",
                   view.KeptQuantity() ? line.qty : "qty fail");
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    const char* nofiscal = view.NoFiscal();
    // Such an item is only printed: no mark is handed over, no sum is written back and nothing
    // goes to the event log.
    if (nofiscal && atoi(nofiscal) == 1) return PrintZeroLine(ui, line);
    char qty[16];
    // The fraction goes into a copy; line.qty stays a plain number for the event log.
    Str_Copy(qty, line.qty, sizeof qty);
    if (OrderMark_ItemHasMark(item)) {
        if (OrderMark_TransferKm(ui, item) < 0) return -1;
        const char* lot = view.LotSize();
        // A part of a package is sent as a fraction of its lot: quantity 1 with a lot size of 20
        // becomes "1/20". This applies only when the unit's code is 0.
        if (Unit_CodeFromText(line.ed) == 0 && lot && atoi(lot) > 0) {
            char text[32];
            Str_Format(text, sizeof text, "%s/%u", line.qty, (unsigned)atoi(lot));
            Str_Copy(qty, text, 8);
        }
    }
    if (int r = ItemCommand(ui, line, qty, receipt, KFN_TIMEOUT_PRINT)) return r;
    char comment[512] = "";
    Cp1251(view.Comment(), comment, sizeof comment);
    int result = 0;
    // With unionitems off, the comment command is sent even with an empty text. The line is
    // already registered by now, so a failure here does not stop the steps below; its code is
    // returned at the end.
    if (comment[0] || !Settings_GetShiftSettings()->unionitems) result = Comment(ui, comment);
    // The order matters: the commission changes the total, the tax is taken from that total, and
    // the log and the item then receive the final figures.
    Commission(line, receipt);
    TaxSum(line);
    EventLog_Good((unsigned)position, receipt, &line);
    WriteBack(item, line, false);
    return result;
}

// Differs from a good in that the mark transfer is called for every service that is to be
// registered, the quantity is never a fraction, a failed comment is ignored and the sum is written
// back even when empty.
int Receipt_RegisterService(gxUI* ui, mxml_node_t* item, ReceiptState* receipt, int position) {
    OrderLine view(item);
    if (Skipped(view)) return 0;
    ReceiptItemLine line;
    FillLine(view, line, false);
    if (!view.Name() || !view.Price() || !view.KeptQuantity()) {
        char text[128];
        Str_Format(text, sizeof text, "ОШИБКА ДОБАВЛЕНИЯ %i СЕРВИСА В ЧЕК!\nНЕ УКАЗАНО ОБЯЗАТЕЛЬНОЕ ПОЛЕ", position);
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    const char* nofiscal = view.NoFiscal();
    if (nofiscal && atoi(nofiscal) == 1) return PrintZeroLine(ui, line);
    if (OrderMark_TransferKm(ui, item) < 0) return -1;
    if (int r = ItemCommand(ui, line, line.qty, receipt, KFN_TIMEOUT_FNCMD)) return r;
    Commission(line, receipt);
    TaxSum(line);
    char comment[512] = "";
    Cp1251(view.Comment(), comment, sizeof comment);
    if (comment[0]) Comment(ui, comment);
    EventLog_Service((unsigned)position, receipt, &line);
    WriteBack(item, line, true);
    return 0;
}

// Goods go before services, and the first nonzero result ends both loops. Lines registered up to
// then stay in the open receipt; undoing them is left to the caller.
int Receipt_RegisterItems(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque) {
    Ui_MessageBox(ui, "ПОДОЖДИТЕ", "СБОРКА ЧЕКА", MB_DRAW_ONLY);
    int result = 0;
    const char* groups[] = {"goods", "services"};
    for (int g = 0; g < 2 && result == 0; g++) {
        mxml_node_t* group = mxmlFindElement(cheque, cheque, groups[g], nullptr, nullptr, MXML_DESCEND_FIRST);
        if (!group) continue;
        // The group's comment is read from the order, while the items come from the cheque.
        mxml_node_t* src = mxmlFindElement(order, order, groups[g], nullptr, nullptr, MXML_DESCEND_FIRST);
        int position = 0;
        for (mxml_node_t* it = mxmlFindElement(group, group, "item", nullptr, nullptr, MXML_DESCEND_FIRST);
             it && result == 0; it = mxmlFindElement(it, group, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
            // Printed once, ahead of the first item, even if that item turns out to be skipped.
            if (position == 0 && src) {
                char comment[256] = "";
                Cp1251(Xml_Attr(src, "comment"), comment, sizeof comment);
                if (comment[0]) Comment(ui, comment);
            }
            // Skipped items are counted too, so the number in messages and in the event log is the
            // place in the cheque's group.
            position++;
            result = g == 0 ? Receipt_RegisterGood(ui, it, receipt, position)
                            : Receipt_RegisterService(ui, it, receipt, position);
        }
    }
    // By now topay holds the last receipt total the controller gave. It is stored only when every
    // item went through.
    if (result == 0) mxmlElementSetAttr(cheque, "totalpay", receipt->topay);
    return result;
}

// Purely informative: a failed print is ignored and the result is always 0.
int Receipt_PrintBonusComment(gxUI* ui, mxml_node_t* payment, int position) {
    (void)position;
    PaymentLine pay(payment);
    const char* summa = pay.Summa();
    if (!pay.IsBonus() || !summa) return 0;
    char name[129] = "";
    Cp1251(pay.Name(), name, sizeof name);
    if (!pay.Name()) Str_Copy(name, "<БОНУС БЕЗ НАЗВАНИЯ>", sizeof name);
    const char* used = " использовано ";
    // Pads the middle text so that the sum ends at column 40: "150.00" takes 6, leaving 34. A very
    // long sum widens the line instead of cutting the words.
    int width = 40 - (int)strlen(summa);
    if (width < (int)strlen(used)) width = (int)strlen(used);
    char text[256];
    Str_Format(text, sizeof text, "|%s|%-*s%s", name, width, used, summa);
    Comment(ui, text);
    return 0;
}

// Returns 1 when the payment was tendered, 0 when there was nothing to do (not a tender, or
// nothing left to pay) and -1 on failure.
int Receipt_TenderPrepayment(gxUI* ui, ReceiptState* receipt, mxml_node_t* payment, int position) {
    PaymentLine pay(payment);
    const char* type = pay.Type();
    if (!pay.IsTender() || Dec_IsZero(receipt->topay)) return 0;
    ReceiptPayment line;
    memset(&line, 0, sizeof line);
    line.fnIndex = Settings_PayFnIndex(type);
    char amount[40];
    Str_Copy(amount, pay.Amount() ? pay.Amount() : "0", sizeof amount);
    Dec_Round(amount, 2);
    // Capped at what is still due, so a prepayment never produces change: 500 against 300 due is
    // tendered as 300.
    if (Dec_Compare(amount, receipt->topay) > 0) Str_Copy(amount, receipt->topay, sizeof amount);
    Str_Copy(line.amount, amount, sizeof line.amount);
    Cp1251(pay.Comment(), line.comment, sizeof line.comment);
    FnTenderAnswer a;
    int r = FnReceipt_Tender(ui, line.fnIndex, false, line.amount, line.comment, &a);
    if (r == FN_NOT_BUILT) {
        Ui_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ\n'ReceiptTender'", MB_OK | MB_ALARM);
        return -1;
    }
    if (r != 0) return -1;
    // The amount due before this payment has to be saved before the remainder replaces it. With
    // 1000 due and 300 paid, the payment records 1000 and the next one starts from 700.
    mxmlElementSetAttr(payment, "topay", receipt->topay);
    Str_Copy(line.topay, receipt->topay, sizeof line.topay);
    if (a.remainder.given) Str_Copy(receipt->topay, a.remainder.text, sizeof receipt->topay);
    EventLog_Payment((unsigned)position, receipt, &line);
    // The sum actually tendered, after rounding and the cap, which may be less than the payment's
    // own amount.
    mxmlElementSetAttr(payment, "summa", line.amount);
    return 1;
}

// Adds the payment as a new item of the branch and returns 1, or -1 when there is no branch, no
// line or no new node. Mode and round are written only when nonzero.
int Receipt_SavePayment(gxUI* ui, ReceiptState* receipt, const ReceiptPayment* line, const char* nameCp1251,
                        mxml_node_t* payments) {
    mxml_node_t* e = payments && line ? mxmlNewElement(payments, "item") : nullptr;
    if (!e) {
        Ui_MessageBox(ui, "ОШИБКА", "ОШИБКА СОХРАНЕНИЯ ПЛАТЕЖА В ВЕТКУ ЧЕКА", MB_OK | MB_ALARM);
        return -1;
    }
    char text[1024];
    mxmlElementSetAttr(e, "type", Settings_PayFnId(line->fnIndex));
    if (line->kind) {
        Str_Format(text, sizeof text, "%i", line->kind);
        mxmlElementSetAttr(e, "mode", text);
    }
    if (line->round) {
        Str_Format(text, sizeof text, "%u", line->round);
        mxmlElementSetAttr(e, "round", text);
    }
    if (Xml_Cp1251ToUtf8(nameCp1251 ? nameCp1251 : "", text, sizeof text) < 0) text[0] = 0;
    mxmlElementSetAttr(e, "name", text);
    mxmlElementSetAttr(e, "amount", line->amount);
    char summa[40];
    // Change is taken off the sum but not off the amount: 1000 handed over with 150 change keeps
    // amount 1000 and gets summa 850.
    if (receipt->change[0] && !Dec_IsZero(receipt->change) && Dec_Sub(line->amount, receipt->change, summa) >= 0) {
        Dec_Round(summa, 2);
        mxmlElementSetAttr(e, "summa", summa);
    } else {
        mxmlElementSetAttr(e, "summa", line->amount);
    }
    mxmlElementSetAttr(e, "topay", line->topay);
    char comment[sizeof line->comment + 1];
    Str_Copy(comment, line->comment, sizeof comment);
    if (comment[0]) {
        if (Xml_Cp1251ToUtf8(comment, text, sizeof text) < 0) text[0] = 0;
        mxmlElementSetAttr(e, "comment", text);
    }
    struct {
        const char* name;
        const char* value;
        size_t size;
    } rest[] = {{"rrn", line->rrn, sizeof line->rrn},
                {"trx", line->trx, sizeof line->trx},
                {"carddata", line->carddata, sizeof line->carddata},
                {"cardauth", line->cardauth, sizeof line->cardauth},
                {"barcode", line->barcode, sizeof line->barcode}};
    for (const auto& r : rest) {
        char v[256];
        // The length is bounded by the field's size, so a field filled to its last byte without an
        // ending zero is still read correctly; the copy then gets its own zero.
        size_t n = strnlen(r.value, r.size);
        memcpy(v, r.value, n);
        v[n] = 0;
        if (v[0]) mxmlElementSetAttr(e, r.name, v);
    }
    return 1;
}
