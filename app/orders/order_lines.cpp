// The lines of the orders list and of an order's items, built from the line
// templates of the settings; the icons of item lines; the chords of the items menu.
#include "order_view.h"

#include "order_file.h"
#include "barscan.h"
#include "kfn.h"
#include "settings.h"
#include "order_store_io.h"

#include "decimal.h"
#include "fn_state.h"
#include "measure_units.h"
#include "order_views.h"
#include "pay_tables.h"
#include "qmcommand.h"
#include "receipt_cheque.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include "gxui.h"
#include "image.h"
#include "menu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Builds the text and icon of menu rows for orders and their items. A row text is put together in
// a fixed-size buffer, piece by piece as a template node from the settings dictates, and then
// copied to the caller. The text functions return the row count, 0 when a filter leaves the entry
// out and, for orders, -1 when the order cannot be read; the functions that fill a menu add an
// entry only for a positive count. The group an item belongs to picks its template, its filters
// and its icon. The key handler at the end stands apart from this and keeps one latch between its
// calls.
const char kResFolder[] = "/data/app/MAINAPP/res/";

// The line text under construction: at most ORDER_LINE_TEXT_SIZE - 1 characters.
struct Line {
    // Terminated after the constructor and after each append, so it can be read as a C string at
    // any moment.
    char text[ORDER_LINE_TEXT_SIZE];
    size_t length = 0;
    Line() { text[0] = 0; }
    // Leaves out the terminator, so a piece of exactly room() characters still fits together with
    // its closing zero.
    size_t room() const { return sizeof text - 1 - length; }
    // A piece that does not fit is left out whole.
    void add(const char* piece) {
        if (!piece) return;
        size_t n = strlen(piece);
        // The check is made per piece: after one is dropped, a shorter one that follows can still
        // be added.
        if (n > room()) return;
        memcpy(text + length, piece, n + 1);
        length += n;
    }
    // A converted text is cut to the room left.
    void addConverted(const char* utf8) {
        if (!utf8 || !room()) return;
        // Converted aside first, so a failed conversion leaves the line as it was.
        char buf[ORDER_LINE_TEXT_SIZE];
        if (Xml_Utf8ToCp1251(utf8, buf, sizeof buf) < 0) return;
        size_t n = strlen(buf);
        // A cut at any byte is fine here, since cp1251 holds one character per byte.
        if (n > room()) n = room();
        memcpy(text + length, buf, n);
        length += n;
        text[length] = 0;
    }
};


// A row break before every row but the first, while the text leaves room for it.
void RowBreak(Line& line, int rows) {
    if (rows > 0 && line.length <= sizeof line.text - 2) line.add("\n");
}

// The built-in goods template, parsed once for the life of the process.
mxml_node_t* BuiltInGoodsTemplate() {
    static std::atomic<mxml_node_t*> parsed{nullptr};
    // The acquire pairs with the release of the exchange below, so a thread that sees the pointer
    // also sees the finished tree. Callers share this tree and must not delete it.
    mxml_node_t* t = parsed.load(std::memory_order_acquire);
    if (t) return t;
    mxml_node_t* doc = Xml_LoadString(
        "<goods>"
        "<string><item attr=\"count\"/><item attr=\"article\"/><item text=\" \"/><item attr=\"price\"/>"
        "<item text=\" x \"/><item attr=\"quantity\"/><item attr=\"unit\"/><item text=\" = \"/><item attr=\"sum\"/>"
        "</string>"
        "<string><item attr=\"name\"/></string>"
        "<string><item attr=\"barcode\"/></string>"
        "</goods>");
    // The parser may hand back the goods element itself or a parent above it, so the root is
    // checked before the search.
    mxml_node_t* root = doc && mxmlGetElement(doc) && !strcmp(mxmlGetElement(doc), "goods") ? doc
                        : doc                                                               ? Xml_FindPath(doc, "goods")
                                                                                            : nullptr;
    // Nothing is stored on failure, so the next call parses again.
    if (!root) {
        mxmlDelete(doc);
        return nullptr;
    }
    mxml_node_t* expected = nullptr;
    // Two threads may parse at once. The first to store wins; the other deletes its own tree and
    // returns the winner's, which the failed exchange has put into expected.
    if (!parsed.compare_exchange_strong(expected, root, std::memory_order_acq_rel)) {
        mxmlDelete(doc);
        return expected;
    }
    return root;
}

// The name of a payment in the fiscal module; "" when the command fails.
void FiscalPaymentName(int type, char* out, size_t size) {
    // Cleared first, so the caller has an empty string to show if the lookup writes nothing. The
    // size must be at least 1.
    out[0] = 0;
    char id[16];
    Str_Format(id, sizeof id, "%d", type);
    Fn_PaymentTypeName(Settings_PayFnIndex(id), out, size);
}

// The kept quantity of a goods or services line.
const char* KeptQuantity(OrderLine item) {
    const char* q = item.KeptQuantity();
    // A line without a quantity counts as one piece, so its computed sum equals its rounded price.
    return q ? q : "1";
}

// The piece of one template item of an item line.
void ItemPiece(Line& line, mxml_node_t* piece, OrderLine item, int kind, int type, int position) {
    // A fixed text takes precedence over 'attr'; a piece with neither adds nothing.
    if (const char* text = Xml_Attr(piece, "text")) {
        line.addConverted(text);
        return;
    }
    const char* attr = Xml_Attr(piece, "attr");
    if (!attr) return;
    bool payment = kind == ITEM_KIND_PAYMENTS;
    if (payment) {
        // Only a missing name has a substitute, and only when the payment has a type; any other
        // attribute comes straight from the node. The substitute is added without conversion.
        if (!strcmp(attr, "name") && !PaymentLine(item.node).Name() && type >= 0) {
            char name[64];
            FiscalPaymentName(type, name, sizeof name);
            line.add(name);
            return;
        }
        line.addConverted(PaymentLine(item.node).Get(attr));
        return;
    }
    if (!strcmp(attr, "count")) {
        char n[16];
        Str_Format(n, sizeof n, "%u.", (unsigned)position);
        line.add(n);
    } else if (!strcmp(attr, "quantity")) {
        line.add(KeptQuantity(item));
    } else if (!strcmp(attr, "sum")) {
        // A stored sum wins; the product below is used only when there is none.
        if (const char* sum = item.Sum()) {
            line.addConverted(sum);
            return;
        }
        const char* price = item.Price();
        if (!price) return;
        char p[16], total[48];
        // Dec_Round works in place, so the price is copied first. It is rounded before the
        // multiplication and the product again after it: price 12.25 with a kept quantity of 3
        // gives 36.75. If the multiplication fails, the piece is left out.
        Str_Copy(p, price, sizeof p);
        Dec_Round(p, 2);
        if (Dec_Mul(p, KeptQuantity(item), total) < 0) return;
        Dec_Round(total, 2);
        line.add(total);
    } else if (!strcmp(attr, "barcode")) {
        // The first one present is shown: barcode, then mark code, then the mark code kept as hex
        // digits.
        if (const char* code = item.Barcode()) {
            line.addConverted(code);
        } else if (const char* mark = item.MarkCode()) {
            line.addConverted(mark);
        } else if (const char* hex = item.MarkCodeHex()) {
            // Halving drops an odd last digit: 7 digits give 3 bytes. The test against room() also
            // bounds decoded, because room() is at most its size less one, which leaves a place
            // for the terminator. A longer code is left out whole.
            size_t bytes = strlen(hex) / 2;
            if (bytes && bytes <= line.room()) {
                unsigned char decoded[ORDER_LINE_TEXT_SIZE];
                QMCommand::HexToByte(hex, (uint32_t)(bytes * 2), decoded);
                decoded[bytes] = 0;
                // Control bytes (the group separator) would break the line on screen.
                for (size_t i = 0; i < bytes; i++)
                    if (decoded[i] < 0x20) decoded[i] = ' ';
                // Zero bytes have become spaces too, so the string length equals the byte count
                // and nothing is lost after an embedded zero.
                line.add((const char*)decoded);
            }
        }
    } else if (!strcmp(attr, "unit")) {
        // Room for three characters of the unit name and the terminator.
        char unit[4] = "";
        Str_Copy(unit, OrderView_UnitName(item.node), sizeof unit);
        line.add(unit);
    } else {
        line.addConverted(item.Get(attr));
    }
}

// Rows of a template; the count of 'string' rows.
template <class Piece> int FillTemplate(Line& line, mxml_node_t* templ, Piece piece) {
    // The callback is called once for each item, in document order, and appends to the same line.
    // The count covers template rows, including those whose pieces came out empty.
    int rows = 0;
    for (mxml_node_t* row = Xml_FirstChild(templ, "string"); row; row = Xml_NextSibling(row, "string")) {
        RowBreak(line, rows);
        for (mxml_node_t* p = Xml_FirstChild(row, "item"); p; p = Xml_NextSibling(p, "item")) piece(p);
        rows++;
    }
    // A template with no 'string' rows gives 0, which the menu functions treat as nothing to add.
    return rows;
}

gxImage* LoadIcon(const char* path) {
    if (!path || !path[0]) return nullptr;
    return gxImage::CreateFromFile(path);
}

} // namespace

// The directory and the extension are removed and the digits at the end kept: "0012-7-345.xml"
// gives "345". Returns out, so the call can be used inside an expression.
const char* OrderView_OrderNumber(const char* name, char* out, size_t size) {
    char base[256];
    Str_Copy(base, OrderStore_BaseName(name ? name : ""), sizeof base);
    if (char* dot = strrchr(base, '.')) *dot = 0;
    Str_Copy(out, Str_TrailingDigits(base), size);
    return out;
}

// The kind is not stored on the item but read from the element directly above it. A null item, one
// without a parent and one under any other element all give -1.
int OrderView_LineKind(mxml_node_t* item) {
    const char* group = item ? mxmlGetElement(mxmlGetParent(item)) : nullptr;
    if (!group) return -1;
    if (!strcmp(group, "goods")) return ITEM_KIND_GOODS;
    if (!strcmp(group, "services")) return ITEM_KIND_SERVICES;
    if (!strcmp(group, "payments")) return ITEM_KIND_PAYMENTS;
    return -1;
}

// The order file is loaded for each call and freed on every path out, so nothing from its tree may
// be kept. The output is emptied first and stays empty for -1 and 0.
int OrderView_OrderRowText(mxml_node_t* entry, int workingOnly, char* out, size_t size, int* flagsOut) {
    if (out && size) out[0] = 0;
    const char* name = Xml_Attr(entry, "name");
    if (!name || !name[0]) return -1;
    mxml_node_t* doc = Order_LoadFile(nullptr, name);
    mxml_node_t* order = doc ? Xml_FindPath(doc, "order") : nullptr;
    if (!order) {
        mxmlDelete(doc);
        return -1;
    }
    int flags = Order_StateFlags(order);
    // Set before the filter, so the flags are reported for a skipped order too; on -1 they are
    // left untouched.
    if (flagsOut) *flagsOut = flags;
    if (workingOnly && (flags & (ORDER_DONE | ORDER_CANCELLED))) {
        mxmlDelete(doc);
        return 0;
    }
    Line line;
    char number[64];
    OrderView_OrderNumber(name, number, sizeof number);
    int rows = 1;
    // The template belongs to the settings and is not freed here.
    mxml_node_t* templ = Settings_GetNode("shift/orderparams/ordermenu");
    if (templ) {
        // The totals of an open sale are computed once, when a piece asks for them.
        bool computed = false;
        char goods[RECEIPT_SUM_SIZE] = "", total[RECEIPT_SUM_SIZE] = "", topay[RECEIPT_SUM_SIZE] = "";
        rows = FillTemplate(line, templ, [&](mxml_node_t* p) {
            if (const char* text = Xml_Attr(p, "text")) {
                line.addConverted(text);
            } else if (Xml_Attr(p, "file")) {
                line.add(number);
            } else if (const char* a = Xml_Attr(p, "order")) {
                line.addConverted(OrderDoc(order).Get(a));
            } else if (const char* c = Xml_Attr(p, "cheque")) {
                // An order neither done nor reversed has its totals calculated; otherwise they are
                // read from a stored cheque.
                if (!(flags & (ORDER_REVERSE | ORDER_DONE))) {
                    if (!computed) {
                        // Set before the attempt, so a failed calculation is not repeated for the
                        // next piece; the three sums then stay empty.
                        computed = true;
                        if (Receipt_BuildCheque(nullptr, order, nullptr, goods, total, topay) < 0)
                            goods[0] = total[0] = topay[0] = 0;
                    }
                    if (!strcmp(c, "totalgoods")) line.add(goods);
                    else if (!strcmp(c, "total")) line.add(total);
                    else if (!strcmp(c, "totalpay")) line.add(topay);
                } else {
                    // The return cheque is used only when both flags are set. With just one of
                    // them, the figures come from the sale cheque.
                    OrderCheque cheque(Order_FindCheque(order, (flags & ORDER_REVERSE) && (flags & ORDER_DONE)
                                                                   ? RECEIPT_RETURN
                                                                   : RECEIPT_SALE));
                    line.addConverted(cheque.Get(c));
                }
            }
        });
    } else {
        line.add(number);
    }
    if (out && size) Str_Copy(out, line.text, size);
    mxmlDelete(doc);
    return rows;
}

int OrderView_AddOrderRow(gxMenu* menu, mxml_node_t* entry, int workingOnly, unsigned short font) {
    char text[ORDER_LINE_TEXT_SIZE];
    int flags = 0;
    int rows = OrderView_OrderRowText(entry, workingOnly, text, sizeof text, &flags);
    // With no menu the row count is still returned, so a caller can measure without adding.
    if (rows <= 0 || !menu) return rows;
    MENU_ITEM_EXT ext{};
    ext.text = text;
    // The tag is the registry node itself, not a copy, so its tree must outlive any use of the
    // tag.
    ext.tag = (intptr_t)entry;
    ext.user = (uint32_t)flags;
    ext.noWrap = 1;
    menu->AddItemExt(&ext, LoadIcon(Order_StateIcon(flags)), font);
    return rows;
}

int OrderView_ItemRowText(mxml_node_t* item, int kind, int filter, int position, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!item) return 0;
    // The low four bits give the group. The full flag is tested on the whole value and counts for
    // goods only.
    int base = kind & 0x0F;
    bool full = base == ITEM_KIND_GOODS && (kind & ITEM_KIND_FULL);
    int type = -1;
    mxml_node_t* templ = nullptr;
    unsigned age = 0;
    if (base == ITEM_KIND_PAYMENTS) {
        // Payments have neither mark nor age, so they appear only in the unfiltered list.
        if (filter != ITEMS_FILTER_ALL) return 0;
        if (const char* t = PaymentLine(item).Type()) type = atoi(t);
        templ = Settings_GetNode("shift/orderparams/itemmenu/payments");
    } else if (base == ITEM_KIND_GOODS || base == ITEM_KIND_SERVICES) {
        // Mark and age stay 0 for services, so both filters below drop them.
        int mark = 0;
        if (base == ITEM_KIND_GOODS) {
            mark = Order_ItemMarkKind(item);
            age = Order_ItemAge(item);
        }
        if (filter == ITEMS_FILTER_MARKED && mark <= 0) return 0;
        if (filter == ITEMS_FILTER_AGE && age == 0) return 0;
        templ = full ? BuiltInGoodsTemplate()
                     : Settings_GetNode(base == ITEM_KIND_GOODS ? "shift/orderparams/itemmenu/goods"
                                                                : "shift/orderparams/itemmenu/services");
    } else {
        return 0;
    }
    Line line;
    // An age of 18 gives "[18+]" ahead of the template text. Under the age filter each row kept
    // has an age, and the prefix is left out.
    if (age > 0 && filter != ITEMS_FILTER_AGE) {
        char prefix[16];
        Str_Format(prefix, sizeof prefix, "[%u+]", age);
        line.add(prefix);
    }
    // Without a template the line is a single row: the item's name or, for an unnamed payment with
    // a type, the name from the fiscal module. With neither, the row is still counted, though its
    // text is empty.
    int rows = 1;
    if (templ) {
        rows = FillTemplate(line, templ, [&](mxml_node_t* p) { ItemPiece(line, p, OrderLine(item), base, type, position); });
    } else if (const char* name = OrderLine(item).Name()) {
        line.addConverted(name);
    } else if (base == ITEM_KIND_PAYMENTS && type >= 0) {
        char name[64];
        FiscalPaymentName(type, name, sizeof name);
        line.add(name);
    }
    if (out && size) Str_Copy(out, line.text, size);
    return rows;
}

int OrderView_AddItemRow(gxMenu* menu, mxml_node_t* item, int kind, int filter, unsigned short font) {
    char text[ORDER_LINE_TEXT_SIZE];
    // Numbering follows the rows already in the menu, not the place in the order: with two rows
    // present the next is 3, even if a filter skipped items between them.
    int position = menu ? menu->GetCount() + 1 : 1;
    int rows = OrderView_ItemRowText(item, kind, filter, position, text, sizeof text);
    if (rows <= 0 || !menu) return rows;
    int base = kind & 0x0F;
    if (base == ITEM_KIND_GOODS && (kind & ITEM_KIND_FULL)) font = 0;
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.tag = (intptr_t)item;
    ext.noWrap = 1;
    menu->AddItemExt(&ext, OrderView_ItemIcon(item, base), font);
    return rows;
}

const char* OrderView_ItemIconName(mxml_node_t* item, int kind) {
    kind &= 0x0F;
    if (kind == ITEM_KIND_PAYMENTS) {
        return PaymentLine(item).IsTender() ? "order_payment.b16" : "order_bonus.b16";
    }
    if (kind != ITEM_KIND_GOODS && kind != ITEM_KIND_SERVICES) return "";
    OrderLine line(item);
    const char* quantity = line.Quantity();
    const char* edit = line.EditQuantity();
    // The edited quantity comes first, then the ordered one, then "1". With 5 ordered, an edit to
    // 3 counts as changed, and an edit to 0 as changed and cancelled.
    const char* kept = edit ? edit : quantity ? quantity : "1";
    bool changed = Dec_Compare(kept, quantity ? quantity : "1") != 0;
    const char* cancel = line.Cancel();
    const char* kmwarn = line.KmWarn();
    bool warned = (cancel && cancel[0]) || (!(cancel && cancel[0]) && kmwarn && kmwarn[0]);
    bool service = kind == ITEM_KIND_SERVICES;
    bool marked = !service && Order_ItemMarkKind(item) > 0;
    // The order of these tests sets the precedence: cancelled, warned, edited, plain. Zero counts
    // as cancelled only if it differs from the ordered quantity.
    if (changed && Dec_IsZero(kept))
        return service ? "order_service_cancel.b16" : marked ? "order_goodm_cancel.b16" : "order_good_cancel.b16";
    if (warned) return service ? "order_service_warn.b16" : marked ? "order_goodm_warn.b16" : "order_good_warn.b16";
    // Marked and unmarked goods share the edited icon.
    if (changed) return service ? "order_service_edit.b16" : "order_good_edit.b16";
    return service ? "order_service.b16" : marked ? "order_goodm.b16" : "order_good.b16";
}

gxImage* OrderView_ItemIcon(mxml_node_t* item, int kind) {
    const char* name = OrderView_ItemIconName(item, kind);
    // An empty name means the kind has no icon, and the row gets a null image.
    if (!name[0]) return nullptr;
    char path[128];
    Str_Format(path, sizeof path, "%s%s", kResFolder, name);
    return LoadIcon(path);
}

namespace {
// Set when a chord is reported and cleared once no key is held, so one long press is reported
// once.
std::atomic<bool> g_chordLatch{false};
const uint32_t kMaskAlpha = 0x4000, kMask4 = 0x10, kMask5 = 0x20;
const unsigned char kKeyAlpha = 'E';
} // namespace

int OrderView_ItemsMenuKey(gxEvent* event, intptr_t form) {
    // The scanner sees the event first, even a null one. When it returns a result, the chord check
    // is skipped and the latch stays as it was.
    int scanned = BarScan_TimerCallback(event, form);
    if (scanned) return scanned;
    if (!event) return 0;
    uint32_t mask = event->mask;
    if (!g_chordLatch.load(std::memory_order_acquire)) {
        // The keys may go down in either order: the digit arrives with the alpha bit set, the
        // alpha key arrives with the digit's bit set, or both bits are in the mask, as in 0x4010.
        bool four = (event->key == '4' && (mask & kMaskAlpha)) || (event->key == kKeyAlpha && (mask & kMask4)) ||
                    ((mask & kMaskAlpha) && (mask & kMask4));
        bool five = (event->key == '5' && (mask & kMaskAlpha)) || (event->key == kKeyAlpha && (mask & kMask5)) ||
                    ((mask & kMaskAlpha) && (mask & kMask5));
        if (four || five) {
            g_chordLatch.store(true, std::memory_order_release);
            // If both chords match one event, the first is reported.
            return four ? UI_STATE_KEY : UI_STATE_KEY_2;
        }
        return 0;
    }
    // Releasing just one key of the chord does not rearm it; the mask must fall to 0. The event
    // that clears the latch reports nothing itself.
    if (mask == 0) g_chordLatch.store(false, std::memory_order_release);
    return 0;
}
