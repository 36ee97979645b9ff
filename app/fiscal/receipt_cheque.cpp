// The cheque branch of an order. Sums are two-decimal texts computed with the
// decimal helpers; nothing here touches floating point.
#include "receipt_cheque.h"

#include "decimal.h"
#include "fn_state.h"
#include "kfn.h"
#include "message_box.h"
#include "order_views.h"
#include "pay_tables.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "qmcommand.h"

namespace {

// Turns an order's item lists into a cheque tree and works out what is left to pay.
// Receipt_BuildCheque adds goods and services lines and sums them, then lets bonus payments lower
// the line prices, and last takes prepayments from the remainder; the order matters, because a
// bonus needs finished lines to work on and a prepayment may take only what the bonuses left. The
// spreading passes share the running texts target, rest and used and edit the new cheque's lines,
// not the source. Working values are Sum texts, running totals RECEIPT_SUM_SIZE ones.
typedef char Sum[40];


bool On(const char* v) { return v && atoi(v) != 0; }

// a x b rounded to two decimals.
void MulRound(const char* a, const char* b, Sum out) {
    // A failed product becomes 0.00, so callers go on with a valid number. sizeof(Sum) is spelled
    // out because out is a pointer here and sizeof out would give the pointer's size.
    if (Dec_Mul(a, b, out, sizeof(Sum)) < 0) Str_Copy(out, "0.00", sizeof(Sum));
    Dec_Round(out, 2, sizeof(Sum));
}

// The out texts are Sum-sized unless a size is given.
void Add(const char* a, const char* b, char* out, size_t size = sizeof(Sum)) {
    // The result is built in a local text, so out may be the same buffer as a or b; calls such as
    // Add(n, "0.01", n) rely on it.
    Sum r;
    Dec_Add(a, b, r);
    Dec_Round(r, 2);
    Str_Copy(out, r, size);
}

void Sub(const char* a, const char* b, char* out, size_t size = sizeof(Sum)) {
    Sum r;
    Dec_Sub(a, b, r);
    Dec_Round(r, 2);
    Str_Copy(out, r, size);
}

// In place on an out text of RECEIPT_SUM_SIZE bytes.
void AddTo(char* total, const char* v) {
    Sum r;
    Add(total, v, r);
    Str_Copy(total, r, RECEIPT_SUM_SIZE);
}

void SubFrom(char* total, const char* v) {
    Sum r;
    Sub(total, v, r);
    Str_Copy(total, r, RECEIPT_SUM_SIZE);
}

void Error(gxUI* ui, const char* format, int position) {
    char text[256];
    Str_Format(text, sizeof text, format, position);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Copy(mxml_node_t* to, mxml_node_t* from, const char* name) {
    if (const char* v = Xml_Attr(from, name)) mxmlElementSetAttr(to, name, v);
}

const char kNoPriceGood[] = "ОШИБКА ЗАГРУЗКИ %i ПОЗИЦИИ ТОВАРОВ!\nНЕ УКАЗАНА ЦЕНА ИЛИ КОЛИЧЕСТВО";
const char kNoMemGood[] = "ОШИБКА ЗАПИСИ %i ПОЗИЦИИ ИЗ ТОВАРОВ В ЧЕК!\nОШИБКА ПАМЯТИ";
// The last letter of the first text is a Latin A, as the register always showed it.
const char kNoPriceService[] = "ОШИБКА ЗАГРУЗКИ %i ПОЗИЦИИ СЕРВИС" "A!\nНЕ УКАЗАНА ЦЕНА ИЛИ КОЛИЧЕСТВО";
const char kNoMemService[] = "ОШИБКА ЗАПИСИ %i ПОЗИЦИИ СЕРВИСА!\nОШИБКА ПАМЯТИ";
const char kBadAmount[] =
    "ОШИБКА ЗАГРУЗКИ %i ПОЗИЦИИ ПЛАТЕЖА!\nНЕ УКАЗАНО ПОЛЕ 'AMOUNT' ИЛИ ЕГО ЗНАЧЕНИЕ СЛИШКОМ БОЛЬШОЕ";
const char kNoMemBonus[] = "ОШИБКА ЗАПИСИ %i ПОЗИЦИИ ИЗ ПЛАТЕЖЕЙ В ЧЕК!\nОШИБКА ПАМЯТИ";
const char kNoMemPrepay[] = "ОШИБКА ЗАПИСИ %i ПОЗИЦИИ ФИСК. ПРЕДОПЛАТЫ!\nОШИБКА ПАМЯТИ";

// Price, quantity and sum of an order item; false when the price is missing or
// too long (the caller's message).
bool ItemSums(OrderLine item, Sum price, Sum quantity, Sum sum) {
    const char* p = item.Price();
    if (!p || !p[0] || strlen(p) > 13) return false;
    const char* q = item.KeptQuantity();
    // No quantity means one piece. It keeps its own decimals while price and sum are rounded:
    // 10.00 x 1.525 gives 15.25, where a quantity rounded to 1.53 would give 15.30.
    if (!q || !q[0]) q = "1";
    if (strlen(q) >= sizeof(Sum)) return false;
    Str_Copy(price, p, sizeof(Sum));
    Dec_Round(price, 2, sizeof(Sum));
    Str_Copy(quantity, q, sizeof(Sum));
    MulRound(price, quantity, sum);
    return true;
}

bool Takes(OrderLine item) { return !On(item.NoFiscal()) && !On(item.NoDownPrice()); }

// What goods and services lines share: a withdrawn item is skipped (1), the sums
// are taken and counted into the totals, and the line's element is made under
// the group when there is one (*line, else null). -1 after the message.
int StartLine(gxUI* ui, OrderLine item, mxml_node_t* group, char* total, char* noDiscount, int position,
              const char* noPrice, const char* noMemory, Sum price, Sum quantity, Sum sum, mxml_node_t** line) {
    *line = nullptr;
    // Only an explicit zero withdraws the item; a missing or empty edit quantity keeps it. Testing
    // this before ItemSums means a withdrawn item without a price raises no message.
    const char* eq = item.EditQuantity();
    if (eq && Dec_IsZero(eq) && eq[0]) return 1;
    if (!ItemSums(item, price, quantity, sum)) {
        Error(ui, noPrice, position);
        return -1;
    }
    // A non-fiscal line still gets its element but adds to no total. A line barred from discounts
    // goes into both sums, so total less noDiscount is the part bonuses may lower.
    if (!On(item.NoFiscal())) {
        AddTo(total, sum);
        if (On(item.NoDownPrice())) AddTo(noDiscount, sum);
    }
    if (!group) return 0;
    *line = mxmlNewElement(group, "item");
    if (!*line) {
        Error(ui, noMemory, position);
        return -1;
    }
    return 0;
}

void SetDiscount(mxml_node_t* item, const char* cost, const char* price, const char* sum) {
    Sum bonus;
    Sub(cost, price, bonus);
    mxmlElementSetAttr(item, "bonus", bonus);
    mxmlElementSetAttr(item, "price", price);
    mxmlElementSetAttr(item, "sum", sum);
}

} // namespace

int Receipt_ChequeAddGood(gxUI* ui, mxml_node_t* item, mxml_node_t* goods, char* goodsTotal, char* noDiscount,
                          int position) {
    Sum price, quantity, sum;
    mxml_node_t* e;
    int r = StartLine(ui, OrderLine(item), goods, goodsTotal, noDiscount, position, kNoPriceGood, kNoMemGood, price, quantity,
                      sum, &e);
    if (r != 0 || !e) return r < 0 ? -1 : 0;
    for (const char* n : {"excise", "nofiscal", "name", "article"}) Copy(e, item, n);
    mxmlElementSetAttr(e, "price", price);
    mxmlElementSetAttr(e, "quantity", quantity);
    mxmlElementSetAttr(e, "sum", sum);
    for (const char* n : {"tax", "depname", "dep", "id", "barcode", "tag", "comment", "calcmethod", "calcobject",
                          "agent"})
        Copy(e, item, n);
    OrderLine line(item);
    const char* km = line.MarkCode();
    if (km)
        mxmlElementSetAttr(e, "markcode", km);
    else if ((km = line.MarkCodeHex()))
        mxmlElementSetAttr(e, "markcodex", km);
    for (const char* n : {"mark", "marktype", "statuskm", "planstatuskm", "lotsize"}) Copy(e, item, n);
    const char* unit = line.Unit();
    mxmlElementSetAttr(e, "unit", unit ? unit : u8"\u0448\u0442."); // "шт." in the UTF-8 tree, whatever the source charset
    const char* t126 = line.Tags126x();
    const char* warn = line.KmWarn();
    // A missing, empty or zero warning lets the tags through; a non-zero one drops them while the
    // line itself stays.
    if (km && t126 && t126[0] && (!warn || !warn[0] || atoi(warn) == 0)) mxmlElementSetAttr(e, "tags126x", t126);
    if (line.Utm()) {
        Copy(e, item, "utm");
        Copy(e, item, "volume");
    }
    // Takes reads this flag from the new element when bonuses are spread, so it has to travel with
    // the good.
    Copy(e, item, "no_down_price");
    return 0;
}

int Receipt_ChequeAddService(gxUI* ui, mxml_node_t* item, mxml_node_t* services, char* servicesTotal,
                             char* noDiscount, int position) {
    Sum price, quantity, sum;
    mxml_node_t* e;
    int r = StartLine(ui, OrderLine(item), services, servicesTotal, noDiscount, position, kNoPriceService, kNoMemService, price,
                      quantity, sum, &e);
    if (r != 0 || !e) return r < 0 ? -1 : 0;
    for (const char* n : {"nofiscal", "name", "article"}) Copy(e, item, n);
    mxmlElementSetAttr(e, "price", price);
    mxmlElementSetAttr(e, "quantity", quantity);
    mxmlElementSetAttr(e, "sum", sum);
    for (const char* n : {"tax", "depname", "dep", "id", "barcode", "tag", "comment", "calcmethod", "calcobject",
                          "agent"})
        Copy(e, item, n);
    return 0;
}

// Lowers prices line by line so that the lines together come down to target. rest is the
// undiscounted sum of the lines still to visit and target what they should cost; both shrink as
// lines are settled and carry over from goods to services, so both calls need the same texts. used
// grows by each line's discount. A target left above zero is a shortfall that the two later passes
// make up.
void Receipt_BonusByPrice(mxml_node_t* group, char* target, char* rest, char* used) {
    if (!group) return;
    for (mxml_node_t* it = mxmlFindElement(group, group, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
         it = mxmlFindElement(it, group, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        OrderLine line(it);
        if (!Takes(line)) continue;
        const char* pa = line.Price();
        const char* qa = line.Quantity();
        if (!pa || !qa || Dec_IsZero(qa) || Dec_IsZero(pa) || Dec_IsZero(rest)) continue;
        Sum p, q, n, s, nn;
        Str_Copy(p, pa, sizeof p);
        Str_Copy(q, qa, sizeof q);
        const char* cost = line.Cost();
        if (Dec_BonusPrice(p, cost ? cost : p, "100", target, rest, n) < 0) continue;
        Dec_Round(n, 2);
        MulRound(p, q, s);
        bool down = false;
        while (Dec_Compare(p, n) >= 0) {
            MulRound(n, q, nn);
            // The line may not cost more than the whole target: with target 50.00, quantity 3 and
            // n 16.67 it comes to 50.01, so n drops to 16.66 and the line to 49.98. down records
            // the step; otherwise the test below could raise n again and the loop would swing
            // between two prices.
            if (!Dec_IsZero(target) && Dec_Compare(target, nn) < 0 && !Dec_IsZero(n)) {
                Sub(n, "0.01", n);
                down = true;
                continue;
            }
            Sum gap, limit;
            Sub(s, nn, gap);
            Add(gap, target, limit);
            // rest below gap plus target means the other lines, even at full price, could not
            // reach the target that would remain. With rest 1000.00, target 980.00 and a 300.00
            // line cut to 270.00, limit is 1010.00: 700.00 of other lines would face 710.00, so n
            // rises a hundredth. On the last line rest equals s, and n is taken as it is.
            if (!(Dec_Compare(rest, limit) < 0 && Dec_Compare(rest, s) > 0 && !down)) {
                // For rest 1000.00, target 900.00 and 3 x 100.00 lowered to 90.00, this leaves
                // rest 700.00, target 630.00 and adds 30.00 to used.
                SubFrom(rest, s);
                if (Dec_Compare(target, nn) <= 0)
                    Str_Copy(target, "0.00", RECEIPT_SUM_SIZE);
                else
                    SubFrom(target, nn);
                AddTo(used, gap);
                if (Dec_Compare(n, p) < 0) {
                    // cost is written once, before the price is replaced, and a later bonus finds
                    // it unchanged. It also marks the line as discounted: the next two passes skip
                    // lines without it.
                    if (!line.Cost()) mxmlElementSetAttr(it, "cost", p);
                    SetDiscount(it, line.Cost(), n, nn);
                }
                break;
            }
            // Once n passes p the loop ends unsettled: the line keeps its price, and target, rest
            // and used stay as they were.
            Add(n, "0.01", n);
        }
    }
}

// Gives back discount that went too far by raising the prices of lines already lowered. Each raise
// takes the same amount from target and used. Returns 1 once target is zero, and the caller then
// leaves the services alone; 0 sends it on to them.
int Receipt_BonusByCost(mxml_node_t* group, char* target, char* used) {
    if (!group) return 0;
    for (mxml_node_t* it = mxmlFindElement(group, group, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
         it = mxmlFindElement(it, group, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        OrderLine line(it);
        if (!Takes(line)) continue;
        const char* cost = line.Cost();
        const char* pa = line.Price();
        const char* qa = line.Quantity();
        if (!cost || !pa || !qa || Dec_IsZero(qa) || Dec_IsZero(cost)) continue;
        Sum p, q, c, disc, n;
        Str_Copy(p, pa, sizeof p);
        Str_Copy(q, qa, sizeof q);
        Str_Copy(c, cost, sizeof c);
        Sub(c, p, disc);
        if (Dec_IsZero(disc)) continue;
        if (Dec_BonusPriceQty(p, c, q, target, n) < 0) continue;
        Dec_Round(n, 2);
        if (Dec_Compare(n, p) <= 0) continue;
        Sum newSum, oldSum, d;
        MulRound(n, q, newSum);
        MulRound(p, q, oldSum);
        Sub(newSum, oldSum, d);
        SubFrom(target, d);
        SubFrom(used, d);
        SetDiscount(it, c, n, newSum);
        if (Dec_IsZero(target)) return 1;
    }
    return 0;
}

// Handles a remainder too small for a whole line, where one hundredth on the price is multiplied
// by the quantity. One line is split: k units at the price n, the others at p. At 3 x 33.33 with
// target 0.01, n 33.34 and k 1 give 33.34 + 66.66 = 100.00 against 99.99. At most one line is
// split per call.
int Receipt_BonusSplitItem(mxml_node_t* group, char* target, char* used) {
    if (!group) return 0;
    for (mxml_node_t* it = mxmlFindElement(group, group, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
         it = mxmlFindElement(it, group, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        OrderLine line(it);
        if (!Takes(line)) continue;
        const char* cost = line.Cost();
        const char* pa = line.Price();
        const char* qa = line.Quantity();
        if (!cost || !pa || !qa || Dec_IsZero(qa) || Dec_IsZero(cost)) continue;
        Sum p, q, c, disc, n, k;
        Str_Copy(p, pa, sizeof p);
        Str_Copy(q, qa, sizeof q);
        Str_Copy(c, cost, sizeof c);
        Sub(c, p, disc);
        if (Dec_IsZero(disc)) continue;
        if (Dec_BonusCorrection(p, c, q, target, n, sizeof n, k, sizeof k) != 1) continue;
        Sum oldSum, rest, keptSum, splitSum, both, inc;
        MulRound(p, q, oldSum);
        // Dec_Sub is called directly because Sub would round the remaining quantity to two
        // decimals.
        Dec_Sub(q, k, rest);
        MulRound(n, k, splitSum);
        MulRound(p, rest, keptSum);
        // Made without a parent and then placed right behind its source; with group as parent mxml
        // would append it at the end. Nothing has been changed yet, so a failure leaves the line
        // whole.
        mxml_node_t* copy = mxmlNewElement(MXML_NO_PARENT, "item");
        if (!copy) return 0;
        for (int i = 0, count = mxmlElementGetAttrCount(it); i < count; i++) {
            const char* name = nullptr;
            const char* value = mxmlElementGetAttrByIndex(it, i, &name);
            if (name && value) mxmlElementSetAttr(copy, name, value);
        }
        mxmlAdd(group, MXML_ADD_AFTER, it, copy);
        mxmlElementSetAttr(copy, "quantity", k);
        SetDiscount(copy, c, n, splitSum);
        mxmlElementSetAttr(it, "quantity", rest);
        mxmlElementSetAttr(it, "sum", keptSum);
        Add(splitSum, keptSum, both);
        Sub(both, oldSum, inc);
        if (Dec_Compare(target, inc) <= 0)
            Str_Copy(target, "0.00", RECEIPT_SUM_SIZE);
        else
            SubFrom(target, inc);
        SubFrom(used, inc);
        return 1;
    }
    return 0;
}

// discountable comes in as the sum a bonus may still lower and leaves reduced by what was really
// used, which rounding can make different from amount. Only a bad amount or lack of memory gives
// -1.
int Receipt_ChequeAddBonus(gxUI* ui, mxml_node_t* payment, mxml_node_t* goods, mxml_node_t* services,
                           mxml_node_t* payments, char* discountable, char* bonusUsed, int position) {
    PaymentLine pay(payment);
    const char* amount = pay.Amount();
    if (!amount || !amount[0] || strlen(amount) >= 15) {
        Error(ui, kBadAmount, position);
        return -1;
    }
    // A bonus that already has its summa is only recorded: no price is lowered and discountable
    // stays, so it is not spread twice.
    if (const char* summa = pay.Summa()) {
        if (!payments || Dec_IsZero(summa)) return 0;
        mxml_node_t* e = mxmlNewElement(payments, "item");
        if (!e) {
            Error(ui, kNoMemBonus, position);
            return -1;
        }
        for (const char* n : {"name", "type", "id", "amount", "summa"}) Copy(e, payment, n);
        return 0;
    }
    if (Dec_IsZero(discountable)) return 0;
    char a[RECEIPT_SUM_SIZE], used[RECEIPT_SUM_SIZE] = "0.00", target[RECEIPT_SUM_SIZE] = "0.00",
                              rest[RECEIPT_SUM_SIZE], d[RECEIPT_SUM_SIZE];
    Str_Copy(a, amount, sizeof a);
    Dec_Round(a, 2, sizeof a);
    Str_Copy(d, discountable, sizeof d);
    // target is what the lines should cost after the bonus: 1000.00 less 100.00 gives 900.00. A
    // bonus covering everything leaves it at 0.00.
    if (Dec_Compare(d, a) > 0) {
        Sum t;
        Sub(d, a, t);
        Str_Copy(target, t, sizeof target);
    }
    Str_Copy(rest, d, sizeof rest);
    // The rough pass must see both groups before the corrections start. Those run from coarse to
    // fine, and services get a turn only when goods did not finish the job.
    Receipt_BonusByPrice(goods, target, rest, used);
    Receipt_BonusByPrice(services, target, rest, used);
    if (!Dec_IsZero(target))
        if (!Receipt_BonusByCost(goods, target, used)) Receipt_BonusByCost(services, target, used);
    if (!Dec_IsZero(target))
        if (!Receipt_BonusSplitItem(goods, target, used)) Receipt_BonusSplitItem(services, target, used);
    if (Dec_IsZero(used)) return 0;
    if (payments) {
        mxml_node_t* e = mxmlNewElement(payments, "item");
        if (!e) {
            Error(ui, kNoMemBonus, position);
            return -1;
        }
        Copy(e, payment, "name");
        Copy(e, payment, "type");
        Copy(e, payment, "id");
        mxmlElementSetAttr(e, "amount", a);
        mxmlElementSetAttr(e, "summa", used);
        mxmlElementSetAttr(e, "topay", d);
    }
    SubFrom(discountable, used);
    AddTo(bonusUsed, used);
    return 0;
}

int Receipt_ChequeAddPrepayment(gxUI* ui, mxml_node_t* payment, mxml_node_t* payments, char* topay, char* prepaid,
                                int position) {
    PaymentLine pay(payment);
    const char* type = pay.Type();
    if (Dec_IsZero(topay) || !pay.IsTender()) return 0;
    const char* amount = pay.Amount();
    if (!amount || !amount[0] || strlen(amount) >= 15) {
        Error(ui, kBadAmount, position);
        return -1;
    }
    char a[RECEIPT_SUM_SIZE], used[RECEIPT_SUM_SIZE], p[RECEIPT_SUM_SIZE];
    Str_Copy(a, amount, sizeof a);
    Dec_Round(a, 2, sizeof a);
    Str_Copy(p, topay, sizeof p);
    // No more than is still owed is taken: topay 900.00 and amount 1000.00 give used 900.00 and
    // leave nothing for the next row.
    Str_Copy(used, Dec_Compare(p, a) <= 0 ? p : a, sizeof used);
    if (payments) {
        mxml_node_t* e = mxmlNewElement(payments, "item");
        if (!e) {
            Error(ui, kNoMemPrepay, position);
            return -1;
        }
        if (pay.Name()) {
            Copy(e, payment, "name");
        } else {
            char name[64] = "", utf8[256];
            if (Fn_PaymentTypeName(Settings_PayFnIndex(type), name, sizeof name) == 0 && name[0] &&
                Xml_Cp1251ToUtf8(name, utf8, sizeof utf8) >= 0)
                mxmlElementSetAttr(e, "name", utf8);
        }
        Copy(e, payment, "comment");
        Copy(e, payment, "id");
        mxmlElementSetAttr(e, "type", type);
        mxmlElementSetAttr(e, "amount", a);
        mxmlElementSetAttr(e, "summa", used);
        mxmlElementSetAttr(e, "topay", p);
    }
    AddTo(prepaid, used);
    SubFrom(topay, used);
    return 0;
}

// goodsTotal and total are sums before bonuses, topay what is left after bonuses and prepayments;
// each of the three may be null. On failure they still receive the figures reached so far, and the
// caller's cheque keeps the lines already added.
int Receipt_BuildCheque(gxUI* ui, mxml_node_t* source, mxml_node_t* cheque, char* goodsTotal, char* total,
                        char* topay) {
    char goods[RECEIPT_SUM_SIZE] = "0.00", services[RECEIPT_SUM_SIZE] = "0.00", noDiscount[RECEIPT_SUM_SIZE] = "0.00",
         used[RECEIPT_SUM_SIZE] = "0.00", prepaid[RECEIPT_SUM_SIZE] = "0.00", all[RECEIPT_SUM_SIZE] = "0.00",
         pay[RECEIPT_SUM_SIZE] = "0.00";
    auto out = [&] {
        if (goodsTotal) Str_Copy(goodsTotal, goods, RECEIPT_SUM_SIZE);
        if (total) Str_Copy(total, all, RECEIPT_SUM_SIZE);
        if (topay) Str_Copy(topay, pay, RECEIPT_SUM_SIZE);
    };
    if (!source) {
        out();
        return -1;
    }
    mxml_node_t* temporary = nullptr;
    // Bonuses are rounded line by line, so a totals-only call needs real lines too; it works on a
    // temporary tree that is deleted at the end.
    if (!cheque) cheque = temporary = mxmlNewElement(MXML_NO_PARENT, "cheque");
    // The groups are made up front in their order and the empty ones dropped at the end.
    mxml_node_t* g = cheque ? mxmlNewElement(cheque, "goods") : nullptr;
    mxml_node_t* s = cheque ? mxmlNewElement(cheque, "services") : nullptr;
    mxml_node_t* p = cheque ? mxmlNewElement(cheque, "payments") : nullptr;
    int count = 0, result = 0;
    const char* groupError = !g   ? "ОШИБКА СОЗДАНИЯ ГРУППЫ ТОВАРА\nОШИБКА ПАМЯТИ"
                             : !s ? "ОШИБКА СОЗДАНИЯ ГРУППЫ СЕРВИСОВ\nОШИБКА ПАМЯТИ"
                             : !p ? "ОШИБКА СОЗДАНИЯ ГРУППЫ ПЛАТЕЖЕЙ\nОШИБКА ПАМЯТИ"
                                  : nullptr;
    if (groupError) {
        Ui_MessageBox(ui, "ОШИБКА", groupError, MB_OK | MB_ALARM);
        result = -1;
    }
    mxml_node_t* src = mxmlFindElement(source, source, "goods", nullptr, nullptr, MXML_DESCEND_FIRST);
    int position = 0;
    for (mxml_node_t* it = src ? mxmlFindElement(src, src, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
         it && result == 0; it = mxmlFindElement(it, src, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        // Withdrawn items are counted too, since the step that skips them comes later.
        count++;
        if (Receipt_ChequeAddGood(ui, it, g, goods, noDiscount, ++position) < 0) result = -1;
    }
    src = mxmlFindElement(source, source, "services", nullptr, nullptr, MXML_DESCEND_FIRST);
    position = 0;
    for (mxml_node_t* it = src ? mxmlFindElement(src, src, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
         it && result == 0; it = mxmlFindElement(it, src, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        count++;
        if (Receipt_ChequeAddService(ui, it, s, services, noDiscount, ++position) < 0) result = -1;
    }
    Add(goods, services, all, sizeof all);
    Str_Copy(pay, all, sizeof pay);
    mxml_node_t* payments = mxmlFindElement(source, source, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    if (result == 0 && payments && !Dec_IsZero(all)) {
        position = 0;
        for (mxml_node_t* it = mxmlFindElement(payments, payments, "item", nullptr, nullptr, MXML_DESCEND_FIRST);
             it && result == 0 && !Dec_IsZero(pay);
             it = mxmlFindElement(it, payments, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
            position++;
            if (!PaymentLine(it).IsBonus()) continue;
            char d[RECEIPT_SUM_SIZE];
            Str_Copy(d, pay, sizeof d);
            // A bonus sees only the part it may lower, and noDiscount is added back after it: pay
            // 1000.00 with 200.00 barred gives d 800.00, and a used 100.00 brings pay to 900.00.
            // The next bonus starts from that and from the lowered prices.
            SubFrom(d, noDiscount);
            if (Receipt_ChequeAddBonus(ui, it, g, s, p, d, used, position) < 0) {
                result = -1;
                break;
            }
            Add(d, noDiscount, pay, sizeof pay);
        }
    }
    const char* sourceName = mxmlGetElement(source);
    // Prepayments come after the bonuses, as they cover what remains. A source element named
    // cheque gets none.
    if (result == 0 && payments && !Dec_IsZero(pay) && !(sourceName && !strcmp(sourceName, "cheque"))) {
        position = 0;
        for (mxml_node_t* it = mxmlFindElement(payments, payments, "item", nullptr, nullptr, MXML_DESCEND_FIRST);
             it && !Dec_IsZero(pay); it = mxmlFindElement(it, payments, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
            position++;
            if (Receipt_ChequeAddPrepayment(ui, it, p, pay, prepaid, position) < 0) {
                result = -1;
                break;
            }
        }
    }
    // Runs after a failure too. Empty groups go first, while their pointers are valid; deleting
    // the temporary root frees the remaining ones.
    for (mxml_node_t* grp : {g, s, p})
        if (grp && !mxmlGetFirstChild(grp)) mxmlDelete(grp);
    if (temporary) mxmlDelete(temporary);
    out();
    return result < 0 ? -1 : count;
}

// Document numbers start anew in each fiscal storage, so fd is used only when fn equals the number
// of the connected one; otherwise another cheque's document could be printed.
int Receipt_PrintFnDoc(gxUI* ui, mxml_node_t* cheque) {
    const char* fd = OrderCheque(cheque).Fd();
    const char* fn = OrderCheque(cheque).Fn();
    const char* current = Kfn_GetFnNumber();
    if (!fd || !fd[0] || !fn || !fn[0] || !current || strcmp(fn, current) != 0) return 0;
    QMCommand c;
    if (c.CmdFNGetDoc((unsigned)strtoul(fd, nullptr, 10), 2) > 0) Kfn_Execute(ui, c, KFN_TIMEOUT_FNCMD);
    return 1;
}
