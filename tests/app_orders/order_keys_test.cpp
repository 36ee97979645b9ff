// The keypad reaches every action of the order screen and of the payment dialog
// in the shipped look at both panel sizes: Up and Down walk the action lines,
// Enter and the digits choose, and the selection shows from the start.
#include "ui_fixture.h"

#include "dialogs.h"
#include "menubox.h"
#include "menuitem.h"
#include "order_menus.h"
#include "open_order.h"
#include "receipt_record.h"
#include "text_helpers.h"
#include "ui_kit.h"

#include <mxml.h>

#include <string>
#include <vector>

namespace {

// The string has no XML declaration; the test puts one in front before parsing. Its single good
// comes to 91.00 (45.50 x 2), which is unrelated to the 367.00 the test hands to SetTotals.
const char kOrder[] =
    u8R"(<order client="Иванов И.И." address="ул. Садовая, д. 5, кв. 12, подъезд 3, этаж 4, домофон 12К" )"
    u8R"(comment="Позвонить за час" phone="+79001234567"><goods>)"
    u8R"(<item id="1" name="Вода" price="45.50" quantity="2" tax="1"/></goods></order>)";

struct Walk {
    std::vector<int> keys;
    int tag; // the chosen line's tag
};

class OrderKeys : public UiTest, public testing::WithParamInterface<int> {
protected:
    int W() const { return GetParam(); }
    // The height follows from the width: 240 gives 240x320, and every other value gets 800, so 480
    // gives 480x800. A further panel width needs its own case here.
    int H() const { return GetParam() == 240 ? 320 : 800; }
    std::string Size() const { return std::to_string(W()) + "x" + std::to_string(H()); }
    static gxMenuBox* Box(gxForm* form) { return Ui_Find<gxMenuBox>(form, "menu"); }
    static void Line(gxMenuBox* box, const char* text, int tag, unsigned short font) {
        MENU_ITEM_EXT ext{};
        ext.text = text;
        ext.tag = tag;
        box->AddItemExt(&ext, nullptr, font);
    }
    static int SelectedTag(gxForm* form) {
        MENU_ITEM_EXT* ext = Box(form) ? Box(form)->GetSelectedExt() : nullptr;
        // -100 stands for a form without the box or a box with nothing selected. The tests use
        // tags from 0 to 3, so a lost selection can't pass for the first line.
        return ext ? (int)ext->tag : -100;
    }
    // Each walk typed ahead, then the run: it ends with 1 on the walk's line.
    void Walks(gxUI* ui, gxForm* form, const std::vector<Walk>& walks) {
        for (const Walk& w : walks) {
            // The whole walk is queued before the modal run starts reading, so each walk has to
            // end with a key that chooses, Enter or a digit.
            for (int k : w.keys) keys->key((uint16_t)k);
            EXPECT_EQ(UI_STATE_OK, Ui_RunModal(ui, form, nullptr, UI_RUN_RESET)) << Size();
            EXPECT_EQ(w.tag, SelectedTag(form)) << Size() << " after " << w.keys.size() << " keys";
        }
    }
};

TEST_P(OrderKeys, OrderScreenActionsAreWalkedByKeys) {
    gxUI* ui = StartFromRes(W(), H());
    ASSERT_NE(nullptr, ui);
    mxml_node_t* doc = mxmlLoadString(nullptr, (std::string("<?xml version=\"1.0\"?>") + kOrder).c_str(),
                                      MXML_OPAQUE_CALLBACK);
    ASSERT_NE(nullptr, doc);
    // This node lies inside doc, so doc has to outlive the form built from it.
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    Order_Opened().Open("123-101-5001", 0);
    Order_Opened().SetTotals("", "367.00", "367.00");
    gxForm* form = OrderView_CreateOrderForm(ui, order, "123-101-5001");
    ASSERT_NE(nullptr, form);
    gxMenuBox* box = Box(form);
    ASSERT_NE(nullptr, box);
    Line(box, "ОПЛАТА", 0, 1);
    Line(box, "ПРОСМ./РЕДАКТИР.", 1, 1);
    Line(box, "ДОБАВИТЬ ПОЗИЦИЮ", 2, 1);
    box->SetItemsBorder(1);
    box->SetItemsTransparency(1);
    ui->Add(form);
    form->Reset();
    // The lines have the focus and the first is selected before any key.
    EXPECT_EQ(box, form->GetFocused());
    EXPECT_EQ(0, SelectedTag(form));
    // Every walk counts from the first line, wherever the previous one ended: Down, Down, Up goes
    // 0, 1, 2, 1. Digits count from one and tags from zero, so key 3 chooses tag 2.
    Walks(ui, form,
          {{{kEnter}, 0},
           {{kDown, kEnter}, 1},
           {{kDown, kDown, kEnter}, 2},
           {{kDown, kDown, kUp, kEnter}, 1},
           {{kKey3}, 2}});
    // The screen as the operator sees it after Down.
    keys->key(kDown);
    keys->key(kEnter);
    Ui_RunModal(ui, form, nullptr, UI_RUN_RESET);
    ui->View(form);
    Capture("order_screen_keys_" + Size());
    // The form leaves the UI before the tree it was built from is freed.
    ui->Del(form);
    mxmlDelete(doc);
}

TEST_P(OrderKeys, PaymentKindsShowTheirNumbersAndSelection) {
    gxUI* ui = StartFromRes(W(), H());
    ASSERT_NE(nullptr, ui);
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_make_sale.xml");
    ASSERT_NE(nullptr, form);
    gxMenuBox* box = Box(form);
    ASSERT_NE(nullptr, box);
    const char* kinds[] = {"НАЛИЧНЫЕ", "КАРТА", "QR-КОД", "АННУЛИРОВАТЬ ЧЕК"};
    for (int i = 0; i < 4; i++) Line(box, kinds[i], i, 0);
    Ui_SetText(form, "cheque", "ЧЕК ПРОДАЖИ");
    Ui_SetText(form, "total", "367.00");
    Ui_SetText(form, "remind", "367.00");
    form->SetOption(GX_FORM_ENTER | GX_FORM_NO_CLOSEBOX);
    ui->Add(form);
    form->Reset();
    const unsigned short marks = GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS | GX_MENU_AUTOSELECT;
    // Masking with marks requires all three bits together and ignores whatever other options the
    // dialog sets.
    EXPECT_EQ(marks, box->GetOptions() & marks);
    EXPECT_EQ(0, SelectedTag(form));
    // Three Downs reach tag 3, the last line, and Up steps back to 2.
    Walks(ui, form, {{{kEnter}, 0}, {{kDown, kDown, kEnter}, 2}, {{kDown, kDown, kDown, kUp, kEnter}, 2}, {{kKey2}, 1}});
    // The last walk ended on tag 1; the form is reset before it is drawn for the capture.
    form->Reset();
    ui->View(form);
    Capture("payment_kinds_keys_" + Size());
    ui->Del(form);
}

// Both tests run once per width, and Size() in the capture names keeps the two sets of pictures
// apart.
INSTANTIATE_TEST_SUITE_P(Sizes, OrderKeys, testing::Values(240, 480));

} // namespace
