// Named reads of an order file's tree and of the cheques the receipt road writes
// into it. Each view holds only the mxml node it looks at: nothing is copied, a
// write through mxml shows in the next read, and the node stays its owner's. A
// text comes back as the file holds it (UTF-8 in a loaded order) or null when the
// attribute or the node is absent. Meanings that differ from one reader to
// another (which quantity counts, when a flag is set) stay with the reader: the
// views name the attributes and little more. The orders, the sale and the fiscal
// floors all read these trees, so the views stand on the ground.
#pragma once

#include <mxml.h>
#include <stdint.h>
#include <stdlib.h>

#include "xml_helpers.h"

// Receipt kinds: the receipt record's kind byte, the controller's receipt type
// and the cheque's type.
enum ReceiptKind : uint8_t { RECEIPT_SALE = 0, RECEIPT_RETURN = 2 };

// The cheque type of a kind byte: "sale", "reverse", "unknown" for any other byte.
const char* ReceiptKind_ChequeType(unsigned kind);

// An 'item' of the goods or services of an order or of a cheque.
struct OrderLine {
    mxml_node_t* node = nullptr;

    OrderLine() = default;
    explicit OrderLine(mxml_node_t* n) : node(n) {}
    explicit operator bool() const { return node != nullptr; }

    // Any attribute by its name, for the readers that take the name from
    // elsewhere (the settings' row templates).
    const char* Get(const char* name) const { return Xml_Attr(node, name); }

    const char* Name() const { return Get("name"); }
    const char* Article() const { return Get("article"); }
    const char* Id() const { return Get("id"); }
    const char* Barcode() const { return Get("barcode"); }
    const char* Comment() const { return Get("comment"); }

    // Quantities: ordered, kept by the agent ("0": withdrawn), returned so far
    // (sold cheques), and the edit's deficit and surplus.
    const char* Quantity() const { return Get("quantity"); }
    const char* EditQuantity() const { return Get("editquantity"); }
    // editquantity, else quantity; null when the line has neither.
    const char* KeptQuantity() const {
        const char* q = EditQuantity();
        return q ? q : Quantity();
    }
    const char* RevQuantity() const { return Get("revquantity"); }
    const char* DeficQuantity() const { return Get("deficquantity"); }
    const char* ExQuantity() const { return Get("exquantity"); }

    // Money: the unit price, the line sum, the price before a spread bonus and
    // the bonus per unit, and the tax sum the registration wrote.
    const char* Price() const { return Get("price"); }
    const char* Sum() const { return Get("sum"); }
    const char* Cost() const { return Get("cost"); }
    const char* Bonus() const { return Get("bonus"); }
    const char* TaxSum() const { return Get("taxsum"); }
    const char* Excise() const { return Get("excise"); }

    // Fiscal data of the line.
    const char* Tax() const { return Get("tax"); }
    const char* Dep() const { return Get("dep"); }
    const char* DepName() const { return Get("depname"); }
    const char* Unit() const { return Get("unit"); }
    const char* Tag() const { return Get("tag"); }
    const char* CalcMethod() const { return Get("calcmethod"); }
    const char* CalcObject() const { return Get("calcobject"); }
    const char* Agent() const { return Get("agent"); }
    const char* NoFiscal() const { return Get("nofiscal"); }
    const char* NoDownPrice() const { return Get("no_down_price"); }

    // Marks: the flag, the code as text or as hexadecimal, several marks, and
    // what the checks and the back office said of it.
    const char* Mark() const { return Get("mark"); }
    const char* MarkCode() const { return Get("markcode"); }
    const char* MarkCodeHex() const { return Get("markcodex"); }
    const char* MarkCodeMul() const { return Get("markcodemul"); }
    const char* MarkType() const { return Get("marktype"); }
    const char* StatusKm() const { return Get("statuskm"); }
    const char* PlanStatusKm() const { return Get("planstatuskm"); }
    const char* LotSize() const { return Get("lotsize"); }
    const char* Tags126x() const { return Get("tags126x"); }
    const char* KmWarn() const { return Get("kmwarn"); }
    const char* Utm() const { return Get("utm"); }
    const char* Volume() const { return Get("volume"); }

    // The agent's and the back office's word on the line.
    const char* Cancel() const { return Get("cancel"); }
    const char* Reason() const { return Get("reason"); }
    const char* Edit() const { return Get("edit"); }
    const char* Age() const { return Get("age"); }
    const char* Added() const { return Get("added"); }
};

// An 'item' of the payments of an order or of a cheque.
struct PaymentLine {
    mxml_node_t* node = nullptr;

    PaymentLine() = default;
    explicit PaymentLine(mxml_node_t* n) : node(n) {}
    explicit operator bool() const { return node != nullptr; }

    const char* Get(const char* name) const { return Xml_Attr(node, name); }

    const char* Name() const { return Get("name"); }
    const char* Id() const { return Get("id"); }
    // The payment-type number; a negative one is a bonus or a rounding, no
    // payment of the fiscal module.
    const char* Type() const { return Get("type"); }
    // A type of 0 or more: a payment the fiscal module takes.
    bool IsTender() const {
        const char* t = Type();
        return t && atoi(t) >= 0;
    }
    // A negative type: a bonus (or the rounding) taken off the sum.
    bool IsBonus() const {
        const char* t = Type();
        return t && atoi(t) < 0;
    }
    const char* Amount() const { return Get("amount"); }
    const char* Summa() const { return Get("summa"); }
    const char* Mode() const { return Get("mode"); }
    const char* Comment() const { return Get("comment"); }
    const char* Round() const { return Get("round"); }
    const char* Rrn() const { return Get("rrn"); }
    const char* CardData() const { return Get("carddata"); }
    const char* CardAuth() const { return Get("cardauth"); }
};

// A 'cheque' element: one fiscal document registered for the order.
struct OrderCheque {
    mxml_node_t* node = nullptr;

    OrderCheque() = default;
    explicit OrderCheque(mxml_node_t* n) : node(n) {}
    explicit operator bool() const { return node != nullptr; }

    const char* Get(const char* name) const { return Xml_Attr(node, name); }

    // "sale" or "reverse" (ReceiptKind_ChequeType).
    const char* Type() const { return Get("type"); }
    bool Is(ReceiptKind kind) const;
    const char* Total() const { return Get("total"); }
    const char* TotalGoods() const { return Get("totalgoods"); }
    const char* TotalPay() const { return Get("totalpay"); }
    const char* NoFiscal() const { return Get("nofiscal"); }
    // The fiscal storage's number, the document's number, sign and time.
    const char* Fn() const { return Get("fn"); }
    const char* Fd() const { return Get("fd"); }
    const char* Fp() const { return Get("fp"); }
    const char* Fdt() const { return Get("fdt"); }
    const char* Date() const { return Get("date"); }
    const char* Time() const { return Get("time"); }
    const char* Shift() const { return Get("shift"); }
    const char* Num() const { return Get("num"); }
};

// The 'order' element: the order's state and the buyer's data.
struct OrderDoc {
    mxml_node_t* node = nullptr;

    OrderDoc() = default;
    explicit OrderDoc(mxml_node_t* n) : node(n) {}
    explicit operator bool() const { return node != nullptr; }

    const char* Get(const char* name) const { return Xml_Attr(node, name); }

    // "reverse" for a return order from the back office.
    const char* Type() const { return Get("type"); }
    bool IsReturn() const;
    const char* State() const { return Get("state"); }
    const char* ListId() const { return Get("list_id"); }
    const char* NoFiscal() const { return Get("nofiscal"); }
    // The flag's leading integer (atoi), 0 when absent.
    int NoFiscalNumber() const {
        const char* v = NoFiscal();
        return v ? atoi(v) : 0;
    }
    const char* KmWarn() const { return Get("kmwarn"); }
    const char* PrintMode() const { return Get("printmode"); }
    const char* SaleCopies() const { return Get("salecopies"); }
    // The buyer and the receipt's data.
    const char* Client() const { return Get("client"); }
    const char* ClientHide() const { return Get("client_hide"); }
    const char* Address() const { return Get("address"); }
    const char* Comment() const { return Get("comment"); }
    const char* Phone() const { return Get("phone"); }
    const char* Email() const { return Get("email"); }
    const char* Tag() const { return Get("tag"); }
    const char* TaxMode() const { return Get("taxmode"); }
    const char* CorpCard() const { return Get("corp_card"); }
    const char* OrderNum() const { return Get("order_num"); }
};
