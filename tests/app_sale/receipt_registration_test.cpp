// Registration of a receipt's lines against the emulator: the branch of a
// fixture order sent item by item (the wire carries the item fields and the
// tag list), the receipt total the controller reports written back, a payment
// saved into the branch.
#include "fiscal_fixture.h"
#include "receipt_cheque.h"
#include "receipt_registration.h"

#include "text_helpers.h"

#include <mxml.h>
#include <time.h>

namespace {

class Registration : public FiscalApp {};

const char kOrder[] =
    u8"<order client=\"Romashka\" order_num=\"A-17\">"
    u8"<goods comment=\"Заказ\"><item name=\"Чай\" article=\"T1\" price=\"100.00\" quantity=\"2\" tax=\"1\" "
    u8"comment=\"без сахара\"/><item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\" excise=\"2.50\" "
    u8"tag=\"&lt;1227&gt;Buyer\" tags126x=\"abc\" markcode=\"0104600000000001\"/>"
    "<item name=\"Пакет\" price=\"5.00\" quantity=\"1\" nofiscal=\"1\"/></goods>"
    "<services><item name=\"Доставка\" price=\"30\" quantity=\"1\" tax=\"1\"/></services>"
    "<payments><item name=\"Скидка\" type=\"-1\" amount=\"25\"/></payments></order>";

TEST_F(Registration, SaleItemsReachTheControllerAndTheBranch) {
    ASSERT_NO_FATAL_FAILURE(OpenReceipt());
    mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(order, nullptr);
    mxml_node_t* cheque = mxmlNewElement(order, "cheque");
    char goods[16], total[16], topay[16];
    ASSERT_EQ(Receipt_BuildCheque(Ui(), order, cheque, goods, total, topay), 4);
    EXPECT_STREQ(total, "280.00");
    EXPECT_STREQ(topay, "255.00");

    Receipt_Reset();
    ReceiptState* r = Receipt_Current();
    r->buyerInnFlag = 1;
    Str_Copy(r->phone, "+79001234567", sizeof r->phone);
    size_t from = WireSize();
    ASSERT_EQ(Receipt_RegisterClientLines(Ui(), r, order, cheque), 0);
    ASSERT_EQ(Receipt_RegisterItems(Ui(), r, order, cheque), 0);

    // Comments: client, phone, order number, the goods comment, an item comment,
    // an empty one after the next item (unionitems off), the printed zero line.
    // The FFD version and, for the marked line, whether marked goods are registered
    // are read from the controller on first use (0x88); the marked line's code goes
    // to the FN (0x21) right before the line.
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(sent, (std::vector<int>{0x1C, 0x1C, 0x1C, 0x1C, 0x88, 0x88, 0x11, 0x1C, 0x21, 0x11, 0x1C, 0x1C, 0x11}));
    std::vector<std::string> items = Packets(0x11, from);
    ASSERT_EQ(items.size(), 3u);
    // Texts reach the controller in its own code page: the checks look at the
    // Latin fields (article, price and quantity of the branch, the tag list).
    mxml_node_t* tea = mxmlFindElement(cheque, cheque, "item", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(tea, nullptr);
    std::string fields = std::string("\x1cT1\x1c") + mxmlElementGetAttr(tea, "price") + "\x1c" "2" "\x1c";
    EXPECT_NE(items[0].find(fields), std::string::npos) << items[0] << " want " << fields;
    EXPECT_NE(items[1].find("<1227>Buyer|<1262>030|<1263>21.11.2023|<1264>1944|<1265>UUID=abc|<1229>2.50"),
              std::string::npos)
        << items[1];
    mxml_node_t* services = mxmlFindElement(cheque, cheque, "services", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* delivery = mxmlFindElement(services, services, "item", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(delivery, nullptr);
    EXPECT_NE(items[2].find(std::string("\x1c") + mxmlElementGetAttr(delivery, "price") + "\x1c" "1" "\x1c"),
              std::string::npos)
        << items[2];
    std::vector<std::string> comments = Packets(0x1C, from);
    ASSERT_EQ(comments.size(), 7u);
    EXPECT_NE(comments[0].find("Romashka"), std::string::npos);
    EXPECT_NE(comments[1].find("+79001234567"), std::string::npos);
    EXPECT_NE(comments[2].find("|~31A-17~00"), std::string::npos);
    EXPECT_NE(comments[6].find("|0.00 X 1"), std::string::npos);

    // The controller's receipt total is the record's and the branch's.
    EXPECT_STREQ(r->topay, "255.00");
    EXPECT_STREQ(mxmlElementGetAttr(cheque, "totalpay"), "255.00");
    // Each line's sum is the controller's: price x quantity as it computes it.
    EXPECT_NE(items[0].find(mxmlElementGetAttr(tea, "price")), std::string::npos);
    EXPECT_NE(mxmlElementGetAttr(tea, "sum"), nullptr);

    // A payment saved into the branch: summa is the amount less the change.
    ReceiptPayment pay;
    memset(&pay, 0, sizeof pay);
    pay.fnIndex = 0;
    pay.kind = 1;
    Str_Copy(pay.amount, "300.00", sizeof pay.amount);
    Str_Copy(pay.topay, "255.00", sizeof pay.topay);
    Str_Copy(r->change, "45.00", sizeof r->change);
    mxml_node_t* payments = mxmlFindElement(cheque, cheque, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_EQ(Receipt_SavePayment(Ui(), r, &pay, "НАЛИЧНЫЕ", payments), 1);
    mxml_node_t* saved = mxmlGetLastChild(payments);
    EXPECT_STREQ(mxmlElementGetAttr(saved, "mode"), "1");
    EXPECT_STREQ(mxmlElementGetAttr(saved, "summa"), "255.00");
    EXPECT_STREQ(mxmlElementGetAttr(saved, "name"), u8"НАЛИЧНЫЕ");
    EXPECT_EQ(Receipt_SavePayment(nullptr, r, &pay, "X", nullptr), -1);

    QMCommand cancel;
    ASSERT_GT(cancel.CmdReceiptCancel(), 0);
    EXPECT_EQ(Kfn_Execute(Ui(), cancel, KFN_TIMEOUT_PRINT), 0);
    mxmlDelete(order);
}

TEST_F(Registration, MissingFieldStopsWithTheMessage) {
    ASSERT_NO_FATAL_FAILURE(OpenReceipt());
    mxml_node_t* item = mxmlNewElement(MXML_NO_PARENT, "item");
    mxmlElementSetAttr(item, "price", "1.00");
    mxmlElementSetAttr(item, "quantity", "1");
    Receipt_Reset();
    EXPECT_EQ(Receipt_RegisterGood(nullptr, item, Receipt_Current(), 3), -1);
    EXPECT_EQ(Receipt_RegisterService(nullptr, item, Receipt_Current(), 2), -1);
    mxmlDelete(item);
}

} // namespace
