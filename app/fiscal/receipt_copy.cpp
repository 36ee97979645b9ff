// The copy printout of a cheque (the whole receipt of a non-fiscal order, or the
// copy of a fiscal one), the cheque menu and screen of an order, and the lookup
// of the item of a cheque that matches another.
#include "receipt_copy.h"

#include "decimal.h"
#include "dialogs.h"
#include "form_options.h"
#include "kfn.h"
#include "message_box.h"
#include "order_views.h"
#include "receipt_cheque.h"
#include "settings.h"
#include "shared_services.h"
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

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menuitem.h"
#include "qmcommand.h"
#include "static.h"
#include "ui_kit.h"

namespace {

// Prints a cheque's copy by writing the text to a file and handing that file to the printer, and
// finds a cheque item that matches another. Receipt_PrintCopy drives the printout: Write puts out
// header, item lines, sum, bonuses, amount to pay and tenders in that order, and only a successful
// pass is printed and stamped into the cheque. The blocks share one PrintBuf, which is cleared,
// filled and flushed to the file before the next block begins. The tree holds UTF-8 while the
// printed text is CP1251, so values are converted on the way in and out.
const int kWidth = 40;
const unsigned short kAlarm = MB_OK | MB_ALARM;


// The next sibling is looked up only after f returns, so f must not delete the item it is given.
template <class F> void EachItem(mxml_node_t* group, F f) {
    for (mxml_node_t* it = Xml_FirstChild(group, "item"); it; it = Xml_NextSibling(it, "item"))
        if (!f(it)) return;
}

// An attribute's text (UTF-8) as CP1251, cut to max characters; empty when absent.
void Cp1251(const char* utf8, char* out, size_t size, size_t max) {
    Str_Copy(out, Xml_ToCp1251(utf8, max).c_str(), size);
}

// label, then spaces so that label and value end in the last column.
void AppendAligned(PrintBuf* b, const char* label, const char* value) {
    // strlen gives columns only for single-byte text such as CP1251. "100.00 X 2 " takes 11 and
    // "200.00" takes 6, so 23 spaces go between. When the two do not fit in 40 columns they are
    // joined without padding.
    PrintBuf_Append(b, label);
    int pad = kWidth - (int)strlen(label) - (int)strlen(value);
    if (pad > 0) PrintBuf_AppendRepeat(b, ' ', (uint32_t)pad);
    PrintBuf_Append(b, value);
}

int Flush(PrintBuf* b, int fd) { return PrintBuf_Flush(b, fd) < 0 ? -1 : 0; }

void BigLine(PrintBuf* b, const char* label, const char* value, const char* mode) {
    // ESC ! takes one mode byte, and mode 0 switches back to normal. AppendN with a length is
    // needed because that zero byte would end an ordinary string.
    PrintBuf_AppendN(b, "\x1b!", 2);
    PrintBuf_AppendN(b, mode, 1);
    AppendAligned(b, label, value);
    PrintBuf_AppendN(b, "\x1b!\0", 3);
    PrintBuf_Append(b, "\n");
}

// A group comment with its markup, as one block.
void Comment(PrintBuf* b, mxml_node_t* group, int fd) {
    char text[512];
    Cp1251(Xml_Attr(group, "comment"), text, sizeof text, sizeof text - 1);
    if (!Xml_Attr(group, "comment")) return;
    // The buffer is emptied first because PrintBuf_ApplyMarkup is given the buffer as a whole, so
    // only the comment may be in it.
    PrintBuf_Clear(b);
    PrintBuf_Append(b, text);
    PrintBuf_ApplyMarkup(b);
    PrintBuf_Append(b, "\n");
    Flush(b, fd);
}

int ItemLine(gxUI* ui, PrintBuf* b, OrderLine item, int fd, int position, bool goods) {
    const char* quantity = item.Quantity();
    const char* price = item.Price();
    // The price before bonuses is printed when there is one, so a line with cost 100.00, price
    // 90.00 and quantity 3 shows 300.00. The discount appears later in the bonus rows, between the
    // sum and the amount to pay.
    if (const char* cost = item.Cost()) price = cost;
    if (!price || strlen(price) > 13 || !quantity) {
        char text[160];
        Str_Format(text, sizeof text,
                   goods ? "ОШИБКА ПЕЧАТИ %i ПОЗИЦИИ ТОВАРА!\nНЕ УКАЗАНА ЦЕНА ИЛИ КОЛИЧЕСТВО"
                         : "ОШИБКА ПЕЧАТИ %i ПОЗИЦИИ СЕРВИСА!\nНЕ УКАЗАНА ЦЕНА ИЛИ КОЛИЧЕСТВО",
                   position);
        Kfn_MessageBox(ui, "ОШИБКА", text, kAlarm);
        return -1;
    }
    char amount[40];
    if (Dec_Mul(price, quantity, amount) < 0) Str_Copy(amount, "0", sizeof amount);
    Dec_Round(amount, 2);
    char name[260];
    Cp1251(item.Name(), name, sizeof name, 128);
    if (!item.Name()) Str_Copy(name, goods ? "<ТОВАР БЕЗ НАЗВАНИЯ>" : "<СЕРВИС БЕЗ НАЗВАНИЯ>", sizeof name);
    PrintBuf_Clear(b);
    PrintBuf_Append(b, "\n");
    PrintBuf_Append(b, name);
    PrintBuf_Append(b, "\n");
    char label[64];
    Str_Format(label, sizeof label, "%s X %s ", price, quantity);
    AppendAligned(b, label, amount);
    PrintBuf_Append(b, "\n");
    return Flush(b, fd);
}

int PayLine(PrintBuf* b, PaymentLine payment, int fd, bool bonus) {
    // Rows of the other kind return 0, not an error: Write goes over the same list twice, once for
    // bonuses and once for tenders.
    if (bonus ? !payment.IsBonus() : !payment.IsTender()) return 0;
    char name[260];
    Cp1251(payment.Name(), name, sizeof name, 128);
    if (!payment.Name()) Str_Copy(name, bonus ? "<БОНУС БЕЗ НАЗВАНИЯ>" : "<ПЛАТЕЖ БЕЗ НАЗВАНИЯ>", sizeof name);
    const char* summa = payment.Summa();
    PrintBuf_Clear(b);
    PrintBuf_Append(b, "\n");
    PrintBuf_Append(b, name);
    PrintBuf_Append(b, "\n");
    // An item without a sum prints an empty amount.
    char value[40];
    Str_Copy(value, summa ? summa : "", sizeof value);
    AppendAligned(b, " сумма ", value);
    PrintBuf_Append(b, "\n");
    Flush(b, fd);
    return 0;
}

void Header(PrintBuf* b, OrderDoc order, OrderCheque cheque) {
    const char *fn = cheque.Fn(), *fd = cheque.Fd(), *fdt = cheque.Fdt(), *fp = cheque.Fp();
    PrintBuf_Clear(b);
    if (fn && fd && fdt && fp) {
        PrintBuf_Append(b, "ФИСКАЛЬНЫЙ ДОКУМЕНТ\n");
        PrintBuf_AppendRepeat(b, '-', kWidth);
        PrintBuf_Append(b, "\n");
        char t[11] = "";
        Str_Copy(t, fdt, sizeof t);
        // Short texts are filled up with spaces, since a zero byte passed to %c would end the line
        // early. Ten characters ABCDEFGHIJ come out as AB.CD.20EF GH:IJ.
        for (size_t i = strlen(t); i < 10; i++) t[i] = ' ';
        char line[160];
        Str_Format(line, sizeof line, "%c%c.%c%c.20%c%c %c%c:%c%c\nФД%s ФП%s\nФН%s\n\n", t[0], t[1], t[2], t[3], t[4],
                   t[5], t[6], t[7], t[8], t[9], fd, fp, fn);
        PrintBuf_Append(b, line);
    } else {
        PrintBuf_Append(b, "НЕФИСКАЛЬНЫЙ ДОКУМЕНТ\n");
        PrintBuf_AppendRepeat(b, '-', kWidth);
        PrintBuf_Append(b, "\n");
    }
    const char* client = order.Client();
    const char* hide = order.ClientHide();
    // A hidden client is replaced by the client text from the settings, not left out; if that is
    // absent or empty, no client line is printed.
    if (hide && !strcmp(hide, "1")) client = Settings_GetValue("shift/orderparams", "client");
    if (client && client[0]) {
        char text[256] = "";
        if (Xml_Utf8ToCp1251(client, text, sizeof text) < 0) text[0] = 0;
        if (strlen(text) > 80) text[80] = 0;
        PrintBuf_Append(b, "Клиент: ");
        PrintBuf_Append(b, text);
        PrintBuf_Append(b, "\n");
    }
    if (order.OrderNum()) {
        char num[128];
        Cp1251(order.OrderNum(), num, sizeof num, sizeof num - 1);
        PrintBuf_AppendN(b, "\x1b!0", 3);
        PrintBuf_Append(b, num);
        PrintBuf_AppendN(b, "\x1b!\0", 3);
        PrintBuf_Append(b, "\n");
    }
}

void SetUtf8(mxml_node_t* e, const char* name, const char* cp1251) {
    char utf8[512];
    // Null is stored as an empty text, and a text that cannot be converted leaves the attribute as
    // it was.
    if (Xml_Cp1251ToUtf8(cp1251 ? cp1251 : "", utf8, sizeof utf8) >= 0) mxmlElementSetAttr(e, name, utf8);
}

void Stamp(mxml_node_t* cheque, const ReceiptState* r) {
    mxmlElementSetAttr(cheque, "type", ReceiptKind_ChequeType(r->kind));
    char text[32];
    Str_Format(text, sizeof text, "%u", (unsigned)r->shift);
    mxmlElementSetAttr(cheque, "shift", text);
    // The clock is read once, so date, time and dt agree even at midnight.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    mxmlElementSetAttr(cheque, "date", Sys_DateText(&t));
    mxmlElementSetAttr(cheque, "time", Sys_TimeText(&t));
    mxmlElementSetAttr(cheque, "dt", Common_DateTimeText(&t));
    SetUtf8(cheque, "operator", User_GetLogin());
    const char* name = User_GetName();
    if (name && name[0]) SetUtf8(cheque, "operator_name", name);
    const char* inn = User_GetInn();
    if (inn && inn[0]) SetUtf8(cheque, "operator_inn", inn);
    mxmlElementSetAttr(cheque, "nofiscal", "1");
    char sum[sizeof r->total + 1];
    Str_Copy(sum, r->total, sizeof sum);
    mxmlElementSetAttr(cheque, "total", sum);
    Str_Copy(sum, r->totalgoods, sizeof sum);
    mxmlElementSetAttr(cheque, "totalgoods", sum);
    Str_Copy(sum, r->topay, sizeof sum);
    mxmlElementSetAttr(cheque, "totalpay", sum);
}

int Write(gxUI* ui, PrintBuf* b, const ReceiptState* r, mxml_node_t* order, mxml_node_t* cheque, int fd) {
    if (order) {
        Header(b, OrderDoc(order), OrderCheque(cheque));
        Flush(b, fd);
    }
    // printmode 1 leaves out the item lines and their group comments; the sums and payments are
    // still printed. Without a receipt state the lines are printed too.
    if (!r || r->printmode != 1) {
        struct Group {
            const char* name;
            bool goods;
        } groups[] = {{"goods", true}, {"services", false}};
        for (const Group& g : groups) {
            int position = 0, failed = 0;
            // The group comment is taken from the order, because Receipt_BuildCheque makes the
            // cheque's groups without one, and it is printed once before the first line. An empty
            // group prints none.
            mxml_node_t* own = Xml_FirstChild(order, g.name);
            EachItem(Xml_FirstChild(cheque, g.name), [&](mxml_node_t* it) {
                if (position == 0) Comment(b, own, fd);
                position++;
                failed = ItemLine(ui, b, OrderLine(it), fd, position, g.goods);
                return failed == 0;
            });
            if (failed) return -1;
        }
    }
    char total[40];
    const char* chequeTotal = OrderCheque(cheque).Total();
    Str_Copy(total, r ? r->total : (chequeTotal ? chequeTotal : ""), sizeof total);
    PrintBuf_Clear(b);
    if (r || chequeTotal) BigLine(b, "СУММА:", total, "\x10");
    Flush(b, fd);
    mxml_node_t* payments = Xml_FirstChild(cheque, "payments");
    EachItem(payments, [&](mxml_node_t* it) { return Receipt_CopyBonusLine(ui, b, it, fd) == 0; });
    char topay[40];
    const char* chequeTopay = OrderCheque(cheque).TotalPay();
    Str_Copy(topay, r ? r->topay : (chequeTopay ? chequeTopay : ""), sizeof topay);
    if (r || chequeTopay) {
        PrintBuf_Clear(b);
        BigLine(b, "ИТОГО:", topay, "\x10");
        Flush(b, fd);
    }
    Comment(b, Xml_FirstChild(order, "payments"), fd);
    EachItem(payments, [&](mxml_node_t* it) { return Receipt_CopyPaymentLine(ui, b, it, fd) == 0; });
    return 0;
}

} // namespace

int Receipt_CopyGoodsLine(gxUI* ui, PrintBuf* buf, mxml_node_t* item, int fd, int position) {
    return ItemLine(ui, buf, OrderLine(item), fd, position, true);
}

int Receipt_CopyServiceLine(gxUI* ui, PrintBuf* buf, mxml_node_t* item, int fd, int position) {
    return ItemLine(ui, buf, OrderLine(item), fd, position, false);
}

int Receipt_CopyBonusLine(gxUI*, PrintBuf* buf, mxml_node_t* payment, int fd) {
    return PayLine(buf, PaymentLine(payment), fd, true);
}

int Receipt_CopyPaymentLine(gxUI*, PrintBuf* buf, mxml_node_t* payment, int fd) {
    return PayLine(buf, PaymentLine(payment), fd, false);
}

int Receipt_PrintCopy(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque) {
    if (!cheque) return -1;
    int fd = OsOpen(RECEIPT_COPY_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "СБОЙ СОЗДАНИЯ ФАЙЛА ДЛЯ ПЕЧАТИ ЧЕКА", kAlarm);
        return -1;
    }
    char memory[512];
    PrintBuf b;
    PrintBuf_Init(&b, memory, sizeof memory);
    int result = Write(ui, &b, receipt, order, cheque, fd);
    close(fd);
    // printmode 2 builds the text and still stamps the cheque, but prints nothing. The header
    // command follows only a successful printout, and only when the KFN_PARAM1_HEADER_BEFORE bit
    // is clear.
    if (result == 0 && (!receipt || receipt->printmode != 2)) {
        if (Kfn_PrintTextFile(RECEIPT_COPY_FILE, 10000, nullptr) == 0 && !(Kfn_GetParam1() & KFN_PARAM1_HEADER_BEFORE)) {
            QMCommand c;
            if (c.CmdPrintHeader() > 0) Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD);
        }
    }
    // Stamped only after a full pass, so a cheque with a bad line keeps its attributes; a copy
    // made without a receipt state changes nothing in it.
    if (result == 0 && receipt) Stamp(cheque, receipt);
    OsUnlink(RECEIPT_COPY_FILE);
    return result;
}

// Returns the first line that agrees on every test, or null. A kind other than 0 means services.
// Name and price must be present in the wanted item, or nothing is searched.
mxml_node_t* Receipt_FindItem(mxml_node_t* element, mxml_node_t* item, int kind) {
    if (!element || !item) return nullptr;
    mxml_node_t* group = Xml_FirstChild(element, kind == 0 ? "goods" : "services");
    OrderLine wanted(item);
    const char* name = wanted.Name();
    const char* price = wanted.Price();
    if (!group || !name || !price) return nullptr;
    const char* mark = wanted.MarkCode();
    const char* id = wanted.Id();
    const char* article = wanted.Article();
    const char* cost = wanted.Cost();
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && !strcmp(a, b)); };
    mxml_node_t* found = nullptr;
    EachItem(group, [&](mxml_node_t* it) {
        OrderLine line(it);
        const char* m = line.MarkCode();
        // Mark codes rule a line out only when the line has one as well and it differs; a line
        // without a code can still match by the other fields.
        if (mark && mark[0] && m && strcmp(m, mark) != 0) return true;
        // An id or article missing on one side only is a mismatch; missing on both sides is a
        // match.
        if (!same(id, line.Id()) || !same(article, line.Article())) return true;
        const char* n = line.Name();
        if (!n || strcmp(n, name) != 0) return true;
        const char* p = line.Price();
        if (!p) return true;
        // Prices are compared as decimals, and the wanted item's cost is accepted in place of its
        // price: price 90.00 with cost 100.00 also finds a line still at 100.00.
        if (Dec_Compare(p, price) != 0 && !(cost && Dec_Compare(cost, p) == 0)) return true;
        found = it;
        return false;
    });
    return found;
}
