// The views over an order's tree: each named read is the attribute of its name,
// the very text the node holds (nothing copied), null when absent or without a
// node; the few typed reads (kept quantity, payment kinds, the order's and the
// cheque's kind) by their tables.
#include "order_views.h"

#include <gtest/gtest.h>
#include <mxml.h>

#include <string>

namespace {

// Pairs an attribute with the pointer to the method that must read it, so one check serves the
// line, payment, cheque and order views.
template <class View> struct Named {
    const char* attr;
    const char* (View::*read)() const;
};

// Every named read of a view, checked over an element that has every attribute
// (each with a value of its own) and over one that has none.
template <class View, size_t N> void CheckNames(const char* element, const Named<View> (&table)[N]) {
    // Both elements are made without a parent, so nothing else frees them and they must be deleted
    // at the end.
    mxml_node_t* full = mxmlNewElement(MXML_NO_PARENT, element);
    mxml_node_t* empty = mxmlNewElement(MXML_NO_PARENT, element);
    // Each value carries its attribute's name, such as "v-price", so a method that reads the wrong
    // attribute cannot pass by chance. The string is a temporary, which is enough because mxml
    // keeps its own copy.
    for (const auto& row : table) mxmlElementSetAttr(full, row.attr, (std::string("v-") + row.attr).c_str());
    // The third view is built without a node: its reads must give null rather than touch one.
    View on(full), bare(empty), none;
    for (const auto& row : table) {
        const char* held = mxmlElementGetAttr(full, row.attr);
        // On two char pointers EXPECT_EQ compares addresses, not text, so a read that returned an
        // equal copy would fail here.
        EXPECT_EQ((on.*row.read)(), held) << element << " " << row.attr << ": not the node's own text";
        EXPECT_EQ((bare.*row.read)(), nullptr) << element << " " << row.attr;
        EXPECT_EQ((none.*row.read)(), nullptr) << element << " " << row.attr;
    }
    // A view is true when it has a node, which tells a missing element from one that merely lacks
    // an attribute.
    EXPECT_TRUE(on);
    EXPECT_FALSE(none);
    mxmlDelete(full);
    mxmlDelete(empty);
}

// A method added to the view is covered only once it has a row here. Attribute and method names
// can differ: MarkCodeHex reads "markcodex" and NoDownPrice reads "no_down_price".
TEST(OrderViews, LineReadsByName) {
    const Named<OrderLine> table[] = {
        {"name", &OrderLine::Name},           {"article", &OrderLine::Article},
        {"id", &OrderLine::Id},               {"barcode", &OrderLine::Barcode},
        {"comment", &OrderLine::Comment},     {"quantity", &OrderLine::Quantity},
        {"editquantity", &OrderLine::EditQuantity}, {"revquantity", &OrderLine::RevQuantity},
        {"deficquantity", &OrderLine::DeficQuantity}, {"exquantity", &OrderLine::ExQuantity},
        {"price", &OrderLine::Price},         {"sum", &OrderLine::Sum},
        {"cost", &OrderLine::Cost},           {"bonus", &OrderLine::Bonus},
        {"taxsum", &OrderLine::TaxSum},       {"excise", &OrderLine::Excise},
        {"tax", &OrderLine::Tax},             {"dep", &OrderLine::Dep},
        {"depname", &OrderLine::DepName},     {"unit", &OrderLine::Unit},
        {"tag", &OrderLine::Tag},             {"calcmethod", &OrderLine::CalcMethod},
        {"calcobject", &OrderLine::CalcObject}, {"agent", &OrderLine::Agent},
        {"nofiscal", &OrderLine::NoFiscal},   {"no_down_price", &OrderLine::NoDownPrice},
        {"mark", &OrderLine::Mark},           {"markcode", &OrderLine::MarkCode},
        {"markcodex", &OrderLine::MarkCodeHex}, {"markcodemul", &OrderLine::MarkCodeMul},
        {"marktype", &OrderLine::MarkType},   {"statuskm", &OrderLine::StatusKm},
        {"planstatuskm", &OrderLine::PlanStatusKm}, {"lotsize", &OrderLine::LotSize},
        {"tags126x", &OrderLine::Tags126x},   {"kmwarn", &OrderLine::KmWarn},
        {"utm", &OrderLine::Utm},             {"volume", &OrderLine::Volume},
        {"cancel", &OrderLine::Cancel},       {"reason", &OrderLine::Reason},
        {"edit", &OrderLine::Edit},           {"age", &OrderLine::Age},
        {"added", &OrderLine::Added},
    };
    CheckNames("item", table);
}

// Names such as "type" and "nofiscal" occur in more than one view, so each view has its own table
// and is checked on its own element.
TEST(OrderViews, PaymentChequeAndOrderReadsByName) {
    const Named<PaymentLine> payments[] = {
        {"name", &PaymentLine::Name},     {"id", &PaymentLine::Id},         {"type", &PaymentLine::Type},
        {"amount", &PaymentLine::Amount}, {"summa", &PaymentLine::Summa},   {"mode", &PaymentLine::Mode},
        {"comment", &PaymentLine::Comment}, {"round", &PaymentLine::Round}, {"rrn", &PaymentLine::Rrn},
        {"carddata", &PaymentLine::CardData}, {"cardauth", &PaymentLine::CardAuth},
    };
    CheckNames("item", payments);
    const Named<OrderCheque> cheques[] = {
        {"type", &OrderCheque::Type},   {"total", &OrderCheque::Total},       {"totalgoods", &OrderCheque::TotalGoods},
        {"totalpay", &OrderCheque::TotalPay}, {"nofiscal", &OrderCheque::NoFiscal}, {"fn", &OrderCheque::Fn},
        {"fd", &OrderCheque::Fd},       {"fp", &OrderCheque::Fp},             {"fdt", &OrderCheque::Fdt},
        {"date", &OrderCheque::Date},   {"time", &OrderCheque::Time},         {"shift", &OrderCheque::Shift},
        {"num", &OrderCheque::Num},
    };
    CheckNames("cheque", cheques);
    const Named<OrderDoc> orders[] = {
        {"type", &OrderDoc::Type},         {"state", &OrderDoc::State},         {"list_id", &OrderDoc::ListId},
        {"nofiscal", &OrderDoc::NoFiscal}, {"kmwarn", &OrderDoc::KmWarn},       {"printmode", &OrderDoc::PrintMode},
        {"salecopies", &OrderDoc::SaleCopies}, {"client", &OrderDoc::Client}, {"client_hide", &OrderDoc::ClientHide},
        {"address", &OrderDoc::Address},   {"comment", &OrderDoc::Comment},     {"phone", &OrderDoc::Phone},
        {"email", &OrderDoc::Email},       {"tag", &OrderDoc::Tag},             {"taxmode", &OrderDoc::TaxMode},
        {"corp_card", &OrderDoc::CorpCard}, {"order_num", &OrderDoc::OrderNum},
    };
    CheckNames("order", orders);
}

// A view holds the node only: a write through mxml shows in the next read.
TEST(OrderViews, WritesShowThroughTheView) {
    mxml_node_t* item = mxmlNewElement(MXML_NO_PARENT, "item");
    OrderLine line(item);
    // Each null check here means the attribute is absent; an attribute set to an empty text would
    // give a pointer to that text.
    EXPECT_EQ(line.Cost(), nullptr);
    mxmlElementSetAttr(item, "cost", "12.50");
    EXPECT_STREQ(line.Cost(), "12.50");
    mxmlElementDeleteAttr(item, "cost");
    EXPECT_EQ(line.Cost(), nullptr);
    // Get takes the attribute's name at run time, for attributes without a method of their own,
    // and follows the same rule: null until it is set.
    EXPECT_EQ(line.Get("anything"), nullptr);
    mxmlElementSetAttr(item, "anything", "x");
    EXPECT_STREQ(line.Get("anything"), "x");
    mxmlDelete(item);
}

// The edited quantity wins over the ordered one whenever the attribute is present, whatever it
// holds: "3" with an edit of "2" keeps "2", and an edit of "0" is kept although no quantity is
// there.
TEST(OrderViews, KeptQuantity) {
    struct {
        const char *quantity, *edit, *kept;
    } rows[] = {
        {nullptr, nullptr, nullptr}, // neither: the reader chooses its default
        {"3", nullptr, "3"},
        {"3", "2", "2"},
        {nullptr, "0", "0"},
        {"3", "", ""}, // an empty edit still stands for the kept quantity
    };
    for (const auto& r : rows) {
        mxml_node_t* item = mxmlNewElement(MXML_NO_PARENT, "item");
        // A null in the row leaves the attribute out altogether, which is a different case from
        // setting it to "".
        if (r.quantity) mxmlElementSetAttr(item, "quantity", r.quantity);
        if (r.edit) mxmlElementSetAttr(item, "editquantity", r.edit);
        // The view is a temporary, but the text belongs to the node, so the pointer stays good
        // until mxmlDelete below; the checks have to come before it.
        const char* kept = OrderLine(item).KeptQuantity();
        if (r.kept) EXPECT_STREQ(kept, r.kept) << (r.quantity ? r.quantity : "-") << "/" << (r.edit ? r.edit : "-");
        else EXPECT_EQ(kept, nullptr);
        mxmlDelete(item);
    }
    EXPECT_EQ(OrderLine().KeptQuantity(), nullptr);
}

// The sign of the type decides: negative is a bonus, anything else present is a payment. Text
// without a number, "abc" or "", falls on the payment side, so only a missing attribute makes both
// answers false.
TEST(OrderViews, PaymentKindsByType) {
    struct {
        const char* type;
        bool tender, bonus;
    } rows[] = {
        {nullptr, false, false}, // no type: neither a payment nor a bonus
        {"0", true, false},    {"3", true, false}, {"", true, false}, {"abc", true, false},
        {"-1", false, true},   {"-2", false, true},
    };
    for (const auto& r : rows) {
        mxml_node_t* item = mxmlNewElement(MXML_NO_PARENT, "item");
        if (r.type) mxmlElementSetAttr(item, "type", r.type);
        PaymentLine pay(item);
        EXPECT_EQ(pay.IsTender(), r.tender) << (r.type ? r.type : "absent");
        EXPECT_EQ(pay.IsBonus(), r.bonus) << (r.type ? r.type : "absent");
        mxmlDelete(item);
    }
    // Without a node both answers are false, as with a missing type; IsTender is therefore not
    // simply the opposite of IsBonus.
    EXPECT_FALSE(PaymentLine().IsTender());
    EXPECT_FALSE(PaymentLine().IsBonus());
}

// Checks three mappings in turn: receipt kind to cheque type, type text back to kind, and the
// order's "nofiscal" text to a number.
TEST(OrderViews, ReceiptKindsAndOrderKinds) {
    // The values are pinned because they are not consecutive: 1 lies between sale and return and
    // is no known kind.
    EXPECT_EQ(RECEIPT_SALE, 0);
    EXPECT_EQ(RECEIPT_RETURN, 2);
    struct {
        unsigned kind;
        const char* type;
    } kinds[] = {{RECEIPT_SALE, "sale"}, {1, "unknown"}, {RECEIPT_RETURN, "reverse"}, {3, "unknown"}, {255, "unknown"}};
    // A kind outside the two known ones gives the text "unknown", not null, so the result can be
    // used as a string for each value tried here.
    for (const auto& k : kinds) EXPECT_STREQ(ReceiptKind_ChequeType(k.kind), k.type) << k.kind;

    struct {
        const char* type;
        bool sale, ret;
    } cheques[] = {{nullptr, false, false}, {"sale", true, false}, {"reverse", false, true}, {"Sale", false, false},
                   {"", false, false}};
    // The type is compared exactly, case included: "Sale" is neither a sale nor a return. An
    // unrecognised or absent type matches no kind, so "not a return" does not imply a sale.
    for (const auto& c : cheques) {
        mxml_node_t* e = mxmlNewElement(MXML_NO_PARENT, "cheque");
        if (c.type) mxmlElementSetAttr(e, "type", c.type);
        EXPECT_EQ(OrderCheque(e).Is(RECEIPT_SALE), c.sale) << (c.type ? c.type : "absent");
        EXPECT_EQ(OrderCheque(e).Is(RECEIPT_RETURN), c.ret) << (c.type ? c.type : "absent");
        // The order view is laid over the same cheque element: it reads "type" by the same rule
        // and does not depend on the element's name.
        EXPECT_EQ(OrderDoc(e).IsReturn(), c.ret) << (c.type ? c.type : "absent");
        mxmlDelete(e);
    }
    EXPECT_FALSE(OrderCheque().Is(RECEIPT_SALE));
    EXPECT_FALSE(OrderDoc().IsReturn());

    struct {
        const char* nofiscal;
        int number;
    } flags[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"", 0}, {"x", 0}};
    // The number itself is kept, so "2" gives 2 and not just a yes. Absent, empty and non-numeric
    // text all give 0, the same as an explicit "0".
    for (const auto& f : flags) {
        mxml_node_t* e = mxmlNewElement(MXML_NO_PARENT, "order");
        if (f.nofiscal) mxmlElementSetAttr(e, "nofiscal", f.nofiscal);
        EXPECT_EQ(OrderDoc(e).NoFiscalNumber(), f.number) << (f.nofiscal ? f.nofiscal : "absent");
        mxmlDelete(e);
    }
    // A view without a node gives 0 too, so callers cannot tell a missing order from one with
    // "nofiscal" at 0 by this number.
    EXPECT_EQ(OrderDoc().NoFiscalNumber(), 0);
}

} // namespace
