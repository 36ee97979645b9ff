#include "order_marks.h"

#include "decimal.h"
#include "kfn.h"
#include "mark_codes.h"
#include "measure_units.h"
#include "message_box.h"
#include "receipt_record.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qmcommand.h"

namespace {


bool Empty(const char* text) { return !text || !*text; }

// A decimal text that holds a number other than zero.
bool NonZero(const char* text) { return !Empty(text) && !Dec_IsZero(text); }

// The quantity a line is sold with: editquantity when it is set, else quantity.
const char* EffectiveQuantity(mxml_node_t* item) {
    const char* edit = Xml_Attr(item, "editquantity");
    return Empty(edit) ? Xml_Attr(item, "quantity") : edit;
}

// The stored code as the parsers want it: escapes turned back into bytes.
std::string Plain(const char* stored) {
    std::vector<char> buf(strlen(stored) + 1);
    Mark_Unescape(stored, buf.data());
    return buf.data();
}

// The 'order' element itself, or the first one below a document node.
mxml_node_t* OrderElement(mxml_node_t* node) {
    if (!node) return nullptr;
    const char* name = mxmlGetElement(node);
    if (name && !strcmp(name, "order")) return node;
    return mxmlFindElement(node, node, "order", nullptr, nullptr, MXML_DESCEND);
}

void NormaliseCalcObject(mxml_node_t* item) {
    const char* value = Xml_Attr(item, "calcobject");
    int object = value ? atoi(value) : 0;
    if (object >= 30) return;
    const char* tag = Xml_Attr(item, "tag");
    bool excisable = !Empty(Xml_Attr(item, "excise")) || (tag && strstr(tag, "<1229>"));
    mxmlElementSetAttr(item, "calcobject", object == 2 || excisable ? "31" : "33");
}

} // namespace

int OrderMark_Supported() { return Kfn_HasMarkedGoods(); }

void OrderMark_StoreCode(mxml_node_t* item, const char* code, int dropHex) {
    if (!item || !code) return;
    if (dropHex) mxmlElementDeleteAttr(item, "markcodex");
    size_t controls = 0, len = strlen(code);
    for (size_t i = 0; i < len; i++)
        if ((unsigned char)code[i] < 0x20) controls++;
    if (!controls) {
        mxmlElementSetAttr(item, "markcode", code);
        return;
    }
    std::vector<char> out(len + 5 * controls + 1);
    size_t w = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)code[i];
        if (c < 0x20) {
            Str_Format(&out[w], out.size() - w, "\\u00%02x", c);
            w += 6;
        } else {
            out[w++] = (char)c;
        }
    }
    out[w] = 0;
    mxmlElementSetAttr(item, "markcode", out.data());
}

void OrderMark_ReplaceCode(mxml_node_t* item, const char* code) { OrderMark_StoreCode(item, code, 1); }

int OrderMark_CheckItem(mxml_node_t* item) {
    if (!item) return ORDERMARK_OK;
    // The quantity to check; a withdrawn line is not checked.
    const char* quantity;
    const char* edit = Xml_Attr(item, "editquantity");
    if (!Empty(edit)) {
        quantity = edit;
    } else {
        quantity = Xml_Attr(item, "quantity");
        if (Empty(quantity) || Dec_IsZero(quantity)) quantity = "1";
    }
    if (Empty(quantity) || Dec_IsZero(quantity)) return ORDERMARK_OK;

    // The code: markcode, else the back office's hexadecimal form decoded into it.
    const char* stored = Xml_Attr(item, "markcode");
    if (Empty(stored)) {
        const char* hex = Xml_Attr(item, "markcodex");
        size_t digits = hex ? strlen(hex) : 0;
        if (!digits || digits > 1023) return ORDERMARK_OK;
        unsigned char bytes[512] = {0};
        QMCommand::HexToByte(hex, (uint32_t)(digits & ~(size_t)1), bytes);
        OrderMark_StoreCode(item, reinterpret_cast<const char*>(bytes), 0);
        stored = Xml_Attr(item, "markcode");
        if (Empty(stored)) return ORDERMARK_OK;
    }
    std::string code = stored; // the attribute may move when others are set

    // Subject of settlement of a marked line.
    NormaliseCalcObject(item);
    // A maximum retail price keeps the price from being lowered.
    char price[32];
    if (Mark_GetMaxRetailPrice(code.c_str(), price, sizeof price) == 0 && NonZero(price))
        mxmlElementSetAttr(item, "no_down_price", "1");
    // A measured line passes whatever its quantity.
    if (const char* unit = Xml_Attr(item, "unit")) {
        char cp1251[64];
        Xml_Utf8ToCp1251(unit, cp1251, sizeof cp1251);
        if (Unit_CodeFromText(cp1251) != 0) return ORDERMARK_OK;
    }
    // Fractions of a pack.
    const char* lot = Xml_Attr(item, "lotsize");
    if (NonZero(lot)) return Dec_Compare(quantity, lot) >= 0 ? ORDERMARK_BAD_FRACTION : ORDERMARK_OK;
    // Plain barcodes are not unit marks.
    std::string plain = Plain(code.c_str());
    MarkCodeType type = Mark_DetectType(plain.c_str());
    if (type == MARK_EAN8 || type == MARK_EAN13 || type == MARK_ITF14) return ORDERMARK_OK;
    // Marks still to scan make a line to split; otherwise a piece line holds one unit.
    int pending = NonZero(Xml_Attr(item, "mark")) ? ORDERMARK_SPLIT : ORDERMARK_BAD_QUANTITY;
    // The same code on another line that is sold.
    if (type != MARK_NONE) {
        mxml_node_t* parent = mxmlGetParent(item);
        for (mxml_node_t* other = Xml_FirstChild(parent, "item"); other;
             other = Xml_NextSibling(other, "item")) {
            if (other == item) continue;
            const char* otherCode = Xml_Attr(other, "markcode");
            if (!otherCode || code != otherCode) continue;
            if (NonZero(EffectiveQuantity(other)))
                return pending == ORDERMARK_SPLIT ? ORDERMARK_SPLIT_USED : ORDERMARK_DUPLICATE;
        }
    }
    // A piece line holding one unit passes; any other quantity gets the verdict above.
    return Dec_Compare(quantity, "1") == 0 ? ORDERMARK_OK : pending;
}

int OrderMark_CheckItemMessage(gxUI* ui, mxml_node_t* item, unsigned position) {
    int result = OrderMark_CheckItem(item);
    if (result >= 0 || !ui) return result;
    char text[512], number[128] = "", name[256] = "";
    mxml_node_t* order = item;
    while (order && !(mxmlGetElement(order) && !strcmp(mxmlGetElement(order), "order"))) order = mxmlGetParent(order);
    if (const char* num = Xml_Attr(order, "order_num")) Xml_Utf8ToCp1251(num, number, sizeof number);
    if (const char* n = Xml_Attr(item, "name")) Xml_Utf8ToCp1251(n, name, sizeof name);
    const char* reason = result == ORDERMARK_BAD_QUANTITY  ? "\n\nКОЛИЧЕСТВО НЕ РАВНО 1"
                         : result == ORDERMARK_DUPLICATE ? "\n\nДУБЛИРУЮЩАЯСЯ МАРКА"
                                                         : "\n\nНЕПРАВИЛЬНАЯ ДРОБЬ";
    Str_Format(text, sizeof text, "ОШИБКА МАРКИРОВКИ В ЗНД %s%s", number, reason);
    if (position)
        Str_AppendFormat(text, sizeof text, " В ПОЗИЦИИ %u:", position);
    else
        Str_Append(text, " В ПОЗИЦИИ:", sizeof text);
    Str_Append(text, name, sizeof text);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
    return result;
}

int OrderMark_CheckOrder(gxUI* ui, mxml_node_t* node) {
    // The kind of the document the controller made last (a sale or a return, or
    // cash in and out).
    const ReceiptState* receipt = Receipt_Current();
    if (!receipt || (receipt->kind != RECEIPT_SALE && receipt->kind != RECEIPT_RETURN)) return 0;
    return OrderMark_CheckOrderLines(ui, node);
}

int OrderMark_CheckOrderLines(gxUI* ui, mxml_node_t* node) {
    mxml_node_t* order = OrderElement(node);
    if (!order) return 0;
    if (!OrderMark_Supported()) return 0;
    const char* state = Xml_Attr(order, "state");
    if (state && !strcmp(state, "cancel")) return 0;
    if (NonZero(Xml_Attr(order, "nofiscal"))) return 0;

    bool ignoreMarkAttr = Settings_GetShiftSettings()->markattrignore != 0;
    int result = 0;
    unsigned position = 0;
    for (mxml_node_t* goods = Xml_FirstChild(order, "goods"); goods;
         goods = Xml_NextSibling(goods, "goods")) {
        for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item;
             item = Xml_NextSibling(item, "item")) {
            position++;
            if (ignoreMarkAttr) {
                // The code sent by the back office wins over the request to scan.
                const char* code = Xml_Attr(item, "markcode");
                if (code && !*code) mxmlElementDeleteAttr(item, "markcode");
                if (Empty(Xml_Attr(item, "markcode"))) {
                    const char* hex = Xml_Attr(item, "markcodex");
                    if (hex && !*hex) mxmlElementDeleteAttr(item, "markcodex");
                }
                if (!Empty(Xml_Attr(item, "markcode")) || !Empty(Xml_Attr(item, "markcodex")))
                    mxmlElementDeleteAttr(item, "mark");
            } else if (NonZero(Xml_Attr(item, "mark"))) {
                // The line's marks are scanned at the receipt.
                mxmlElementDeleteAttr(item, "markcode");
                mxmlElementDeleteAttr(item, "markcodex");
            }
            result = OrderMark_CheckItemMessage(ui, item, position);
            if (result < 0) return -1;
        }
    }
    return result;
}

int OrderMark_ItemHasMark(mxml_node_t* item) {
    if (!item || !OrderMark_Supported()) return 0;
    return !Empty(Xml_Attr(item, "markcode")) || !Empty(Xml_Attr(item, "markcodex")) ? 1 : 0;
}

int OrderMark_OrderHasMarks(mxml_node_t* element) {
    if (!element || !OrderMark_Supported()) return 0;
    mxml_node_t* goods = Xml_FirstChild(element, "goods");
    for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item; item = Xml_NextSibling(item, "item"))
        if (OrderMark_ItemHasMark(item)) return 1;
    return 0;
}
