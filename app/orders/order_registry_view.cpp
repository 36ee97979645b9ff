// Read-only browsing of the loaded route sheet: the registry information box, the
// list of its orders (all, or those still to be worked on) and the dialog of one
// order from which its lines as sent and its cheques are viewed.
#include "order_menus.h"

#include "form_options.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "order_view.h"
#include "orders.h"

#include "dialogs.h"
#include "message_box.h"
#include "order_views.h"
#include "receipt_cheque.h"
#include "order_cheque_view.h"
#include "receipt_copy.h"
#include "receipt_record.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "static.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {


// The format must take exactly one string argument, which is arg. The text is built in a 512-byte
// local buffer and shown in an alarm box.
void Error(gxUI* ui, const char* format, const char* arg) {
    char text[512];
    Str_Format(text, sizeof text, format, arg);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

} // namespace

// Works on its own copy of the order, loaded from the file and freed on every way out. The items
// menu is opened with editable 0, so nothing reached from it changes a line.
void OrderView_OrderDialog(gxUI* ui, const char* fileName) {
    if (!ui || !fileName) return;
    char display[256];
    // The load below takes fileName as given, while messages and menus show the base name cut at
    // its last dot: "zn_12.xml" is shown as "zn_12".
    Str_Copy(display, OrderStore_BaseName(fileName), sizeof display);
    if (char* dot = strrchr(display, '.')) *dot = 0;
    mxml_node_t* doc = Order_LoadFile(ui, fileName);
    if (!doc) {
        Error(ui, "ОШИБКА ПРОСМОТРА ЗНД %s", display);
        return;
    }
    // The order element lies inside doc, so doc must stay alive until the dialog and the menus
    // opened from it are gone.
    mxml_node_t* order = Xml_FindPath(doc, "order");
    if (!order) {
        Error(ui, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n%s", display);
        mxmlDelete(doc);
        return;
    }
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_order.xml");
    if (!form) {
        mxmlDelete(doc);
        return;
    }
    std::string header = Str_TrailingDigits(display);
    OrderDoc view(order);
    header += " " + Xml_ToCp1251(view.Client());
    // CP1251 holds one byte per character, so cutting at 255 bytes cannot split a letter.
    if (header.size() > 255) header.resize(255);
    form->SetHeaderText(header.c_str());
    int flags = Order_StateFlags(order);
    const char* icon = Order_StateIcon(flags);
    if (icon[0]) form->SetHeaderImage(gxImage::CreateFromFile(icon));
    Ui_SetText(form, "address", Xml_ToCp1251(view.Address()).c_str());
    Ui_SetText(form, "comment", Xml_ToCp1251(view.Comment()).c_str());
    Ui_SetText(form, "phone", view.Phone() ? view.Phone() : "");
    // The totals go to local texts: the receipt record belongs to the work modes.
    char goods[RECEIPT_SUM_SIZE] = "", total[RECEIPT_SUM_SIZE] = "", topay[RECEIPT_SUM_SIZE] = "";
    Receipt_BuildCheque(ui, order, nullptr, goods, total, topay);
    // The widget names do not follow the variables: "full" takes the total and "total" takes the
    // amount to pay. A sum that was not filled in shows as blank, because the buffers start empty.
    Ui_SetText(form, "full", total);
    Ui_SetText(form, "total", topay);
    bool done = (flags & ORDER_DONE) != 0;
    // The non-fiscal flag is tested first and hides the other two: ORDER_NOFISCAL with
    // ORDER_REVERSE still gives "ИТОГО:". Otherwise ORDER_REVERSE picks the return wording and
    // ORDER_DONE the finished form of it.
    const char* label = (flags & ORDER_NOFISCAL)   ? "ИТОГО:"
                        : (flags & ORDER_REVERSE) ? (done ? "ВОЗВРАЩЕНО" : "К ВОЗВРАТУ")
                                                  : (done ? "ОПЛАЧЕНО:" : "К ОПЛАТЕ:");
    Ui_SetText(form, "totaltext", label);
    gxViewObject* o = form->GetByName("menu");
    // A template without a menu box still gives a usable dialog: box stays null, the loop below
    // finds no chosen row, and the form runs until it is escaped.
    gxMenuBox* box = o && o->GetType() == GX_TYPE_MENUBOX ? static_cast<gxMenuBox*>(o) : nullptr;
    if (box) {
        MENU_ITEM_EXT ext{};
        ext.text = "ПРОСМОТР ОРИГ.";
        // The tags are what the loop below branches on: 1 opens the order's lines, 2 its cheques.
        // The second row is added only when the order has a cheque element.
        ext.tag = 1;
        box->AddItemExt(&ext, nullptr, 1);
        if (Xml_FirstChild(order, "cheque")) {
            ext.text = "ПРОСМОТР ЧЕКА";
            ext.tag = 2;
            box->AddItemExt(&ext, nullptr, 1);
        }
        box->SetItemsBorder(1);
        box->SetItemsTransparency(1);
    }
    ui->Add(form);
    form->Reset();
    for (;;) {
        // The form was added and reset once before the loop, so it runs with flags 0 and stays on
        // the screen behind the menus opened from it.
        if (Ui_RunModal(ui, form, nullptr, 0) == UI_STATE_ESCAPE) break;
        MENU_ITEM_EXT* chosen = box ? box->GetSelectedExt() : nullptr;
        if (!chosen) continue;
        if (chosen->tag == 1) OrderView_ItemsMenu(ui, order, order, display, 0);
        else if (chosen->tag == 2) Receipt_ChequeMenu(ui, order, display);
    }
    ui->Del(form);
    mxmlDelete(doc);
}

// The registry argument must be the element whose direct children are the 'file' entries, and it
// has to outlive the call because the menu rows point at those entries. The menu is built anew on
// every pass, so a change of filter shows at once.
void OrderView_OrdersViewList(gxUI* ui, mxml_node_t* registry, const char* number) {
    if (!ui || !registry) return;
    const char* fontText = Settings_GetValue("shift/orderparams/ordermenu", "font");
    unsigned short font = fontText && *fontText ? (unsigned short)atoi(fontText) : 1;
    int working = 0, remembered = 0;
    for (;;) {
        gxForm* loaded = Ui_LoadDialog(ui, "parvela_menu_orders.xml");
        // The cast below is valid only for a menu, so a template of another type is deleted and
        // treated like a failed load.
        if (loaded && loaded->GetType() != GX_TYPE_MENU) {
            delete loaded;
            loaded = nullptr;
        }
        gxMenu* menu = static_cast<gxMenu*>(loaded);
        if (!menu) return;
        char header[300];
        Str_Format(header, sizeof header, working ? "%s РАБОЧИЕ" : "%s ВСЕ", number ? number : "");
        menu->SetHeaderText(header);
        menu->SetCloseControlCode(0, 102);
        int rows = 0, lines = 1;
        for (mxml_node_t* f = Xml_FirstChild(registry, "file"); f; f = Xml_NextSibling(f, "file")) {
            // A result above zero is the number of text lines the row takes, and other entries are
            // not counted. The tallest row sets the line height of the menu: rows of 2, 3 and 1
            // lines give 3.
            int n = OrderView_AddOrderRow(menu, f, working, font);
            if (n > 0) {
                rows++;
                if (n > lines) lines = n;
            }
        }
        menu->SetMaxLines((unsigned short)lines);
        menu->SetItemsBorder(1);
        menu->SetItemsTransparency(1);
        ui->Add(menu);
        bool leave = false;
        if (rows > 0) {
            // The remembered row counts from 1, while SelectOnReset takes an index from 0.
            // Switching the filter can shorten the list, so row 7 of a list now holding 4 becomes
            // row 4, index 3.
            if (remembered > rows) remembered = rows;
            if (remembered > 0) menu->SelectOnReset((unsigned short)(remembered - 1));
            int state = Ui_RunModal(ui, menu);
            if (state == UI_STATE_ESCAPE) {
                leave = true;
            } else if (state == UI_STATE_CLOSE) {
                working = !working;
            } else {
                remembered = menu->GetSelected();
                MENU_ITEM_EXT* ext = menu->GetSelectedExt();
                mxml_node_t* entry = ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
                if (entry && Xml_Attr(entry, "name")) OrderView_OrderDialog(ui, Xml_Attr(entry, "name"));
            }
        } else {
            // An empty filter must not trap the agent: the message closes on the same code 102 as
            // the menu and switches the filter too, while escape leaves the list. Any other
            // outcome shows the message again.
            gxForm* box = Ui_CreateMessageForm(ui, header, "Список ЗНД по текущему фильтру пуст", MB_NO_BUTTONS);
            if (!box) {
                leave = true;
            } else {
                box->SetOption(UI_CLOSE_BY_ESCAPE);
                box->ClearOption(GX_FORM_ENTER);
                box->SetCloseControlCode(0, 102);
                int state = Ui_RunModal(ui, box, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_DELETE);
                if (state == UI_STATE_ESCAPE) leave = true;
                else if (state == UI_STATE_CLOSE) working = !working;
            }
        }
        ui->Del(menu);
        if (leave) return;
    }
}

void Order_ListInfo(gxUI* ui) {
    if (!ui) return;
    mxml_node_t* registry = Order_LoadRegistry(ui);
    if (!registry) return;
    // The loaded registry belongs to this function. It is freed only after the order list has
    // closed, since the list's rows refer to its nodes.
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЗНД!", MB_OK | MB_ALARM);
        mxmlDelete(registry);
        return;
    }
    unsigned count = 0;
    for (mxml_node_t* n = mxmlGetFirstChild(files); n; n = mxmlGetNextSibling(n)) {
        const char* e = mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : nullptr;
        // Both entry kinds are counted, but the list opened below shows 'file' entries alone: 5
        // 'file' and 2 'userfile' entries give a count of 7 and at most 5 rows.
        if (e && (!strcmp(e, "file") || !strcmp(e, "userfile"))) count++;
    }
    std::string listId = Xml_ToCp1251(Xml_Attr(files, "list_id"));
    char text[256];
    Str_Format(text, sizeof text, "НОМЕР: %s\nКОЛ-ВО ЗНД: %u\n", listId.c_str(), count);
    const char* state = Xml_Attr(files, "state");
    // Any state value brings the opening time, but only "close" adds the closing time. A registry
    // with no state shows neither.
    if (state) {
        Str_AppendFormat(text, sizeof text, "ОТКР:%s\n", Xml_ToCp1251(Xml_Attr(files, "open_dt")).c_str());
        if (!strcmp(state, "close")) Str_AppendFormat(text, sizeof text, "ЗАКР:%s\n", Xml_ToCp1251(Xml_Attr(files, "close_dt")).c_str());
    }
    Str_Append(text, "\nПОКАЗАТЬ РЕЕСТР?", sizeof text);
    if (Ui_MessageBox(ui, "РЕЕСТР ЗНД", text, MB_OK | MB_CANCEL) == MB_RESULT_OK)
        OrderView_OrdersViewList(ui, files, listId.c_str());
    mxmlDelete(registry);
}
