// The cheques of an order: the menu of its registered cheques and the screen
// of one, with its items and the copy printout.
#include "order_cheque_view.h"

#include "order_file.h"
#include "orders.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "order_views.h"
#include "receipt_cheque.h"
#include "receipt_copy.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menuitem.h"
#include "osal.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>

namespace {


// Builds the header text from the digits taken from the order's name and, when the order names a
// client, a space and the client in CP1251. Both screens below use it, so the menu and the cheque
// opened from it carry the same header.
void Title(mxml_node_t* order, const char* text, char* out, size_t size) {
    Str_Copy(out, Str_TrailingDigits(text), size);
    if (const char* client = OrderDoc(order).Client()) {
        char c[256] = "";
        // A failed conversion may leave part of the text behind, so the buffer is emptied and the
        // header ends after the digits and the space.
        if (Xml_Utf8ToCp1251(client, c, sizeof c) < 0) c[0] = 0;
        Str_Append(out, " ", size);
        Str_Append(out, c, size);
    }
}

// Order_StateIcon gives "" for flag sets that have no icon, and this turns into null here. The
// result is a new image on each call.
gxImage* StateIcon(mxml_node_t* order) {
    const char* icon = Order_StateIcon(Order_StateFlags(order));
    return icon && icon[0] ? gxImage::CreateFromFile(icon) : nullptr;
}

bool IsReverse(mxml_node_t* cheque) { return OrderCheque(cheque).Is(RECEIPT_RETURN); }

// An attribute the cheque lacks leaves the field as the dialog file defines it.
void SetText(gxForm* f, const char* name, const char* utf8) {
    if (utf8) Ui_SetText(f, name, Xml_ToCp1251(utf8, 255).c_str());
}

} // namespace

// Only a cheque with a total takes part: none gives a message, a single one opens at once, and two
// or more give a menu that returns after each viewed cheque until the operator leaves it.
void Receipt_ChequeMenu(gxUI* ui, mxml_node_t* order, const char* title) {
    if (!ui || !order || !title) return;
    char header[257];
    Title(order, title, header, sizeof header);
    int count = 0;
    mxml_node_t* only = nullptr;
    // The type test must stay first: mxmlGetElement returns null for text nodes, and strcmp would
    // then read a null pointer.
    for (mxml_node_t* c = mxmlGetFirstChild(order); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT && !strcmp(mxmlGetElement(c), "cheque") && OrderCheque(c).Total()) {
            count++;
            only = c;
        }
    if (count == 0) {
        char text[256];
        Str_Format(text, sizeof text, "НЕ НАЙДЕНЫ ЧЕКИ В ЗНД %s!", title);
        Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
        return;
    }
    if (count == 1) {
        Receipt_ViewCheque(ui, order, only, title);
        return;
    }
    // Kept outside the loop because each pass deletes its menu and builds a new one, which would
    // otherwise forget the chosen row.
    unsigned short selected = 1;
    for (;;) {
        gxMenu* menu = new gxMenu(header, StateIcon(order), 0);
        menu->SetOption(UI_MENU_OPTIONS);
        menu->SetHeaderHeight(26);
        menu->SetItemsBorder(1);
        menu->SetItemsTransparency(1);
        for (mxml_node_t* c = mxmlGetFirstChild(order); c; c = mxmlGetNextSibling(c)) {
            OrderCheque cheque(c);
            // The same filter as in the count above, so the menu lists exactly the cheques counted
            // there.
            if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "cheque") || !cheque.Total()) continue;
            char text[128];
            Str_Format(text, sizeof text, "%s %s %s", cheque.Total(), cheque.Time() ? cheque.Time() : "",
                       cheque.Date() ? cheque.Date() : "");
            MENU_ITEM_EXT ext{};
            ext.text = text;
            // The row carries the node itself, so the order's tree must outlive the menu and keep
            // its cheques while the menu runs.
            ext.tag = (intptr_t)c;
            gxImage* icon = gxImage::CreateFromFile(IsReverse(c) ? APP_RES_DIR "order_rev.b16"
                                                                 : APP_RES_DIR "order_sale.b16");
            menu->AddItemExt(&ext, icon);
        }
        menu->SelectOnReset(selected);
        int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET);
        // The row belongs to the menu, so the cheque pointer and the selected position are read
        // before the menu is deleted; the cheque belongs to the order and stays valid afterwards.
        MENU_ITEM_EXT* ext = state == UI_STATE_ESCAPE ? nullptr : menu->GetSelectedExt();
        mxml_node_t* chosen = ext ? (mxml_node_t*)ext->tag : nullptr;
        if (ext) selected = menu->GetSelected();
        ui->Del(menu);
        if (!chosen) return;
        Receipt_ViewCheque(ui, order, chosen, title);
    }
}

void Receipt_ViewCheque(gxUI* ui, mxml_node_t* order, mxml_node_t* cheque, const char* title) {
    if (!ui || !order || !title || !cheque) return;
    gxForm* f = Ui_LoadDialog(ui, "parvela_dlg_view_cheque.xml");
    if (!f) return;
    char header[257];
    Title(order, title, header, sizeof header);
    f->SetHeaderText(header);
    if (gxImage* icon = StateIcon(order)) f->SetHeaderImage(icon);
    bool reverse = IsReverse(cheque);
    Ui_SetText(f, "type", reverse ? "ЧЕК ВОЗВРАТА" : "ЧЕК ОПЛАТЫ");
    Ui_SetText(f, "totaltype", reverse ? "ВОЗВРАТ:" : "ОПЛАТА:");
    for (const char* n : {"date", "time", "shift", "num", "fn", "fd", "fp", "total", "totalpay"}) SetText(f, n, OrderCheque(cheque).Get(n));
    ui->Add(f);
    for (;;) {
        int state = Ui_RunModal(ui, f);
        // The items open over this form, and closing them comes back to it.
        if (state == UI_STATE_OK) {
            OrderView_ItemsMenu(ui, order, cheque, title, 0);
            continue;
        }
        // A state other than OK and close ends the view.
        if (state != UI_STATE_CLOSE) break;
        const char* nofiscal = OrderCheque(cheque).NoFiscal();
        // The order of the tests matters: with nofiscal "1" the copy is printed straight away and
        // Receipt_PrintFnDoc is not called; with "0" or no attribute that call comes first, and
        // the copy follows only if it returns 0.
        if ((nofiscal && atoi(nofiscal) != 0) || Receipt_PrintFnDoc(ui, cheque) == 0)
            Receipt_PrintCopy(ui, nullptr, order, cheque);
    }
    ui->Del(f);
}
