// The order's items menu with its filters and scanner lookup, the view and edit
// screens of one line, the cancel reasons, the bulk withdrawal of the lines a scan
// found, and the check that keeps a receipt from a line the back office cancelled.
// Every change is written into the order element and saved at once.
#include "order_view.h"

#include "orders.h"
#include "order_file.h"
#include "barscan.h"
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"

#include "decimal.h"
#include "mark_codes.h"
#include "measure_units.h"
#include "order_views.h"
#include "qmcommand.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "static.h"
#include "ui_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Shared by the menu loop and the key handler of the empty-list message, which steps it for the
// loop to read on its next pass. OrderView_ItemsMenu puts it back to ITEMS_FILTER_ALL on entry.
std::atomic<int> g_filter{ITEMS_FILTER_ALL};


gxViewObject* Named(gxForm* form, const char* name) { return form ? form->GetByName(name) : nullptr; }

// The attribute converted to CP1251 (empty for a missing one).
std::string Cp1251(const char* utf8) { return Xml_ToCp1251(utf8); }
std::string Cp1251(mxml_node_t* node, const char* name) { return Cp1251(Xml_Attr(node, name)); }

// Null when the template has no such widget or has one of another type, so a caller must test the
// result before using it.
gxInput* InputOf(gxForm* form, const char* name) {
    gxViewObject* o = Named(form, name);
    return o && o->GetType() == GX_TYPE_INPUT ? static_cast<gxInput*>(o) : nullptr;
}

gxMenuBox* MenuBoxOf(gxForm* form, const char* name) {
    gxViewObject* o = Named(form, name);
    return o && o->GetType() == GX_TYPE_MENUBOX ? static_cast<gxMenuBox*>(o) : nullptr;
}

gxImage* LoadImage(const char* path) { return path && path[0] ? gxImage::CreateFromFile(path) : nullptr; }

// The quantity the agent keeps, the ordered one and the unit name of a line.
const char* Kept(mxml_node_t* line) {
    // A line without a quantity counts as one piece. The same default in Ordered means that
    // withdrawing such a line for a deficit writes a deficquantity of "1".
    const char* q = OrderLine(line).KeptQuantity();
    return q ? q : "1";
}
const char* Ordered(mxml_node_t* line) {
    const char* q = OrderLine(line).Quantity();
    return q ? q : "1";
}
const char* UnitName(mxml_node_t* line) { return OrderView_UnitName(line); }

void RemoveAttrs(mxml_node_t* line, std::initializer_list<const char*> names) {
    for (const char* n : names) mxmlElementDeleteAttr(line, n);
}

bool ScannerWanted() {
    const char* v = Settings_GetValue("shift/settings", "usebarscan");
    return v && atoi(v) != 0;
}

unsigned short RowFont() {
    const char* f = Settings_GetValue("shift/orderparams/itemmenu", "font");
    return f ? (unsigned short)atoi(f) : 1;
}

// The header of a line's screens: " ТОВАР" or " СЕРВИС" with the line's icon.
void LineHeader(gxForm* form, mxml_node_t* line, int service) {
    form->SetHeaderText(service ? " СЕРВИС" : " ТОВАР");
    form->SetHeaderImage(OrderView_ItemIcon(line, service ? ITEM_KIND_SERVICES : ITEM_KIND_GOODS));
}

// The widgets the view, the edit menu and the edit dialog share.
void LineWidgets(gxForm* form, mxml_node_t* line) {
    OrderLine view(line);
    std::string name = Cp1251(view.Name());
    Ui_SetText(form, "name", name.c_str());
    // One CP1251 byte is one character, so a name of 30 characters keeps the template's font and
    // one of 31 switches to font 0. The type test guards the cast, as SetFont belongs to widgets.
    if (name.size() > 30) {
        gxViewObject* o = Named(form, "name");
        if (o && o->GetType() >= GX_TYPE_WIDGET) static_cast<gxWidget*>(o)->SetFont(0);
    }
    Ui_SetText(form, "code", Cp1251(view.Article()).c_str());
    Ui_SetText(form, "price", view.Price());
    Ui_SetText(form, "qty", Kept(line));
    Ui_SetText(form, "unit", UnitName(line));
    Ui_SetText(form, "totalunit", UnitName(line));
    Ui_SetText(form, "totalqty", Ordered(line));
}

// The mark text of a line (markcode, else markcodex decoded), "" when none.
std::string MarkText(mxml_node_t* line, size_t maxHexDigits) {
    OrderLine view(line);
    // The plain mark is preferred. The hexadecimal one is used only when that is absent, and one
    // longer than the limit gives an empty text instead of a cut mark.
    if (view.MarkCode()) return Cp1251(view.MarkCode());
    const char* hex = view.MarkCodeHex();
    if (!hex || strlen(hex) > maxHexDigits) return "";
    // An odd last digit is dropped: 7 digits give 3 bytes. The extra zero byte ends the text, and
    // a zero byte inside the decoded mark ends it earlier, because the string is built from a
    // character pointer.
    size_t bytes = strlen(hex) / 2;
    std::vector<unsigned char> out(bytes + 1, 0);
    if (bytes) QMCommand::HexToByte(hex, (uint32_t)(bytes * 2), out.data());
    return std::string((const char*)out.data());
}

bool Save(gxUI* ui, mxml_node_t* order, const char* name) { return Order_SaveState(ui, order, name, ORDER_SAVE) == 0; }

// The kind of the line by its parent group, with the services flag of the screens.
void OpenLine(gxUI* ui, mxml_node_t* order, mxml_node_t* line, const char* name, int editable) {
    // The parent group decides the screen. Payments have no editing, so the editable flag is not
    // handed on, and a line of an unknown kind opens nothing.
    switch (OrderView_LineKind(line)) {
    case ITEM_KIND_GOODS: OrderView_ViewGoodDialog(ui, order, line, name, editable, 0); break;
    case ITEM_KIND_SERVICES: OrderView_ViewGoodDialog(ui, order, line, name, editable, 1); break;
    case ITEM_KIND_PAYMENTS: OrderView_ViewPaymentDialog(ui, order, line, name); break;
    default: break;
    }
}

// The line a menu row stands for.
mxml_node_t* RowLine(gxMenuItem* row) {
    // The tag holds the address of the line element, so the order document must stay loaded, and
    // its lines must not be deleted, for as long as a menu shows them.
    MENU_ITEM_EXT* ext = row ? row->GetExtData() : nullptr;
    return ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
}

// Numbers the rows from 1 and skips child objects that are not menu items. A row without a line is
// still counted, so that the numbers match the positions in the menu, and f must be ready for a
// null line.
template <class F> void ForEachRow(gxMenu* menu, F f) {
    if (!menu) return;
    int n = 0;
    for (gxViewObject* o = menu->GetFirst(); o; o = menu->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MENUITEM) continue;
        n++;
        f(n, RowLine(static_cast<gxMenuItem*>(o)));
    }
}

// The run of items the menu shows: each returns its row count; the menu's
// visible lines are the largest.
void FinishItemsMenu(gxMenu* menu, int maxRows, unsigned short select) {
    menu->SetMaxLines((unsigned short)(maxRows > 0 ? maxRows : 1));
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    menu->SelectOnReset(select);
}

// The caller owns the returned menu and has to delete it or hand it to the interface. A template
// whose root is not a menu is deleted here and gives null, like one that fails to load.
gxMenu* LoadMenu(gxUI* ui, const char* templ) {
    gxForm* form = Ui_LoadDialog(ui, templ);
    if (!form) return nullptr;
    if (form->GetType() != GX_TYPE_MENU) {
        delete form;
        return nullptr;
    }
    return static_cast<gxMenu*>(form);
}

} // namespace

void OrderView_SetText(gxForm* form, const char* name, const char* text) { Ui_SetText(form, name, text); }
void OrderView_SetVisible(gxForm* form, const char* name, bool on) { Ui_SetVisible(form, name, on); }
std::string OrderView_Cp1251(mxml_node_t* node, const char* name) { return Cp1251(node, name); }

const char* OrderView_UnitName(mxml_node_t* item) {
    const char* u = OrderLine(item).Unit();
    return u ? Unit_NameFromCode(Cp1251(u).c_str()) : "";
}

void OrderView_FillChoices(gxMenuBox* box, const OrderViewChoice* choices, size_t count) {
    for (size_t i = 0; i < count; i++) {
        MENU_ITEM_EXT ext{};
        ext.text = choices[i].text;
        ext.tag = choices[i].tag;
        box->AddItemExt(&ext, nullptr, 1);
    }
    box->SetItemsBorder(1);
    box->SetItemsTransparency(1);
}

// ------------------------------------------------------------------ reasons

int OrderView_EditMode(mxml_node_t* item) {
    const char* edit = OrderLine(item).Edit();
    if (!edit) return ITEM_EDIT_NONE;
    if (!strcmp(edit, "total")) return ITEM_EDIT_TOTAL;
    if (!strcmp(edit, "allow")) return ITEM_EDIT_ALLOW;
    if (!strcmp(edit, "any")) return ITEM_EDIT_ANY;
    return ITEM_EDIT_OTHER;
}

// Types are compared as text, so "1" and "01" are different reasons, and the first match wins. The
// name comes back unconverted, and the caller turns it into CP1251. A reason listed without a name
// gives null as an unknown type does.
const char* OrderView_ReasonName(const char* type) {
    if (!type) return nullptr;
    mxml_node_t* section = Settings_GetNode("shift/orderparams/cancelreasons");
    for (mxml_node_t* r = Xml_FirstChild(section, "reason"); r; r = Xml_NextSibling(r, "reason")) {
        const char* t = Xml_Attr(r, "type");
        if (t && !strcmp(t, type)) return Xml_Attr(r, "name");
    }
    return nullptr;
}

// With no deficit setting the type "0" is the deficit one. A null type, which is what a withdrawal
// without a reason has, never counts as a deficit.
int OrderView_IsDeficitReason(const char* type) {
    if (!type) return 0;
    const char* deficit = Settings_GetValue("shift/orderparams/cancelreasons", "deficit");
    return !strcmp(type, deficit ? deficit : "0") ? 1 : 0;
}

// The outcome tells apart three cases: 1 for a chosen reason, -1 when the menu was left without
// one, and 0 when no menu could be offered. On a choice the type is written into item at once, but
// saving the order is left to the caller. With a null item the type is only returned, which lets
// one choice serve many lines.
const char* OrderView_ReasonMenu(gxUI* ui, mxml_node_t* item, int* outcome) {
    int dummy;
    if (!outcome) outcome = &dummy;
    *outcome = 0;
    mxml_node_t* section = Settings_GetNode("shift/orderparams/cancelreasons");
    if (!section || !ui) return nullptr;
    gxMenu* menu = LoadMenu(ui, "parvela_menu_cancel_reason.xml");
    if (!menu) return nullptr;
    UiOwnedForm owned(ui, menu);
    const char* title = Xml_Attr(section, "menuname");
    menu->SetHeaderText(title ? Xml_ToCp1251(title).c_str() : "ПРИЧИНА ОТКАЗА");
    int rows = 0;
    for (mxml_node_t* r = Xml_FirstChild(section, "reason"); r; r = Xml_NextSibling(r, "reason")) {
        // A reason lacking its type or its name cannot be stored or shown, so it gets no row. This
        // also guarantees that a chosen row has a type to write.
        if (!Xml_Attr(r, "type") || !Xml_Attr(r, "name")) continue;
        std::string text = Cp1251(r, "name");
        MENU_ITEM_EXT ext{};
        ext.text = text.c_str();
        ext.tag = (intptr_t)r;
        menu->AddItemExt(&ext, nullptr, 1);
        rows++;
    }
    // Leaves the outcome at 0 and not -1: with no usable reasons configured, callers go on without
    // a reason instead of treating the withdrawal as abandoned.
    if (rows == 0) return nullptr;
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    *outcome = -1;
    ui->Add(menu);
    const char* type = nullptr;
    if (Ui_RunModal(owned) == UI_STATE_OK) {
        MENU_ITEM_EXT* chosen = menu->GetSelectedExt();
        mxml_node_t* reason = chosen ? reinterpret_cast<mxml_node_t*>(chosen->tag) : nullptr;
        if (reason) {
            type = Xml_Attr(reason, "type");
            if (item) mxmlElementSetAttr(item, "reason", type);
            *outcome = 1;
        }
    }
    return type;
}

// ------------------------------------------------------------------ line screens

void OrderView_ViewPaymentDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* line, const char* name) {
    if (!ui || !order || !line || !name) return;
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_view_payment.xml");
    if (!form) return;
    form->SetHeaderImage(OrderView_ItemIcon(line, ITEM_KIND_PAYMENTS));
    PaymentLine pay(line);
    std::string text = Cp1251(pay.Name());
    Ui_SetText(form, "name", text.c_str());
    // The same rule as for goods: more than 30 characters switches the name to font 0.
    if (text.size() > 30) {
        gxViewObject* o = Named(form, "name");
        if (o && o->GetType() >= GX_TYPE_WIDGET) static_cast<gxWidget*>(o)->SetFont(0);
    }
    // A tender shows money already received, any other payment line shows the amount available.
    Ui_SetText(form, "amounttext", pay.IsTender() ? "ПОЛУЧЕНО:" : "ДОСТУПНО:");
    Ui_SetText(form, "amount", pay.Amount());
    struct Optional {
        const char *attr, *caption, *widget;
    };
    // Each caption and value are switched on only when the line has the attribute. The template
    // has to keep them hidden, because nothing here hides them.
    for (const Optional& o : {Optional{"summa", "summatext", "summa"}, Optional{"comment", "commenttext", "comment"},
                              Optional{"cardauth", "authtext", "auth"}, Optional{"rrn", "rrntext", "rrn"}}) {
        if (!pay.Get(o.attr)) continue;
        Ui_SetText(form, o.widget, Cp1251(pay.Get(o.attr)).c_str());
        Ui_SetVisible(form, o.caption, true);
        Ui_SetVisible(form, o.widget, true);
    }
    ui->Add(form);
    Ui_RunModal(ui, form);
    ui->Del(form);
}

void OrderView_ViewGoodDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* line, const char* name, int editable,
                              int service) {
    if (!ui || !order || !line || !name) return;
    // The line is looked at again after every edit: it stays in the order while
    // the dialog runs.
    for (;;) {
        gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_view_good.xml");
        if (!form) return;
        LineHeader(form, line, service);
        LineWidgets(form, line);
        OrderLine view(line);
        // A line without a department is shown under department 1.
        Ui_SetText(form, "depnum", view.Dep() ? view.Dep() : "1");
        if (view.DepName()) Ui_SetText(form, "depname", Cp1251(view.DepName()).c_str());
        std::string mark = MarkText(line, 1023);
        if (!mark.empty()) {
            Ui_SetVisible(form, "marktext", true);
            Ui_SetVisible(form, "markcode", true);
            Ui_SetText(form, "markcode", mark.c_str());
        }
        // Editing needs both the caller's permission and an edit mode on the line itself. It is
        // worked out again on every pass, together with the rest of the form.
        bool canEdit = editable && OrderView_EditMode(line) > 0;
        if (canEdit) form->SetCloseControlCode(0, 8);
        else Ui_SetVisible(form, "edit", false);
        ui->Add(form);
        int state = Ui_RunModal(ui, form);
        // The form goes before the edit menu opens, and the next pass loads a new one, so the
        // screen shows the quantities as the edit left them.
        ui->Del(form);
        // Only the close code leads on to editing. The second test keeps a line that may not be
        // edited out of the edit menu whatever state the form ended with.
        if (state != UI_STATE_CLOSE || !canEdit) return;
        OrderView_EditGoodMenu(ui, order, line, name, service);
    }
}

// Each choice ends the menu after its action. The loop repeats only when the agent leaves the
// reason menu of a withdrawal without choosing.
void OrderView_EditGoodMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* line, const char* name, int service) {
    if (!ui || !order || !line || !name) return;
    enum { ROW_RESTORE = 1, ROW_WITHDRAW = 2, ROW_EDIT = 3 };
    int mode = OrderView_EditMode(line);
    for (;;) {
        UiOwnedForm form(ui, Ui_LoadDialog(ui, "parvela_menu_edit_good.xml"));
        if (!form) return;
        gxMenuBox* box = MenuBoxOf(form.get(), "menu");
        if (!box) return;
        LineHeader(form.get(), line, service);
        LineWidgets(form.get(), line);
        std::vector<OrderViewChoice> rows = {{"ВОССТАНОВИТЬ", ROW_RESTORE}, {"ИЗЬЯТЬ ПОЛНОСТЬЮ", ROW_WITHDRAW}};
        // Free entry of quantities is offered for two edit modes. For the others, "total" among
        // them, the line can only be restored or withdrawn as a whole.
        if (mode == ITEM_EDIT_ALLOW || mode == ITEM_EDIT_ANY) rows.push_back({"РЕДАКТИРОВАТЬ", ROW_EDIT});
        OrderView_FillChoices(box, rows.data(), rows.size());
        ui->Add(form.get());
        int state = Ui_RunModal(form);
        MENU_ITEM_EXT* chosen = state == UI_STATE_OK ? box->GetSelectedExt() : nullptr;
        // The tag is copied out before the form is closed, since the chosen row goes with the
        // form. Closing first also keeps this menu from lying under the reason menu or the edit
        // dialog.
        int tag = chosen ? (int)chosen->tag : 0;
        form.Close();
        switch (tag) {
        case ROW_RESTORE:
            // The edits leave the ordered quantity alone and record themselves in these four
            // attributes, so removing them brings the line back to what was ordered.
            RemoveAttrs(line, {"reason", "editquantity", "deficquantity", "exquantity"});
            Save(ui, order, name);
            return;
        case ROW_WITHDRAW: {
            int outcome = 0;
            const char* type = OrderView_ReasonMenu(ui, line, &outcome);
            if (outcome == -1) continue; // the menu again: the withdrawal needs its reason
            // With no reason menu to offer, the withdrawal still goes through, and a reason left
            // by an earlier edit is removed. After a choice the reason menu has already written
            // the new one.
            if (outcome == 0) mxmlElementDeleteAttr(line, "reason");
            // The old deficit is dropped before the reason is judged, so it survives only if this
            // withdrawal is itself a deficit. With 5 ordered, a deficit reason gives editquantity
            // 0 and deficquantity 5; another reason gives editquantity 0 alone.
            mxmlElementDeleteAttr(line, "deficquantity");
            mxmlElementSetAttr(line, "editquantity", "0");
            if (OrderView_IsDeficitReason(type)) mxmlElementSetAttr(line, "deficquantity", Ordered(line));
            Save(ui, order, name);
            return;
        }
        case ROW_EDIT: OrderView_EditGoodDialog(ui, order, line, name, service); return;
        default: return;
        }
    }
}

// The quantities are edited in local buffers and reach the line only after every check has passed.
// The reason is the exception: its menu writes it into the line while the dialog is still open.
void OrderView_EditGoodDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* line, const char* name, int service) {
    if (!ui || !order || !line || !name) return;
    int mode = OrderView_EditMode(line);
    OrderLine view(line);
    char ordered[16], surplus[16], deficit[16], kept[16];
    Str_Copy(ordered, Ordered(line), sizeof ordered);
    Str_Copy(surplus, view.ExQuantity() ? view.ExQuantity() : "0", sizeof surplus);
    Str_Copy(deficit, view.DeficQuantity() ? view.DeficQuantity() : "0", sizeof deficit);
    // An earlier edit gives the starting quantity. Without one it is the ordered quantity less the
    // deficit, so 5 ordered with a deficit of 2 starts at 3. If the subtraction fails, the full
    // ordered quantity is used.
    if (const char* e = view.EditQuantity()) Str_Copy(kept, e, sizeof kept);
    else if (Dec_Sub(ordered, deficit, kept) < 0) Str_Copy(kept, ordered, sizeof kept);
    // The way the ordered quantity is written decides the input: "2.000" or "1.5" allows three
    // decimals, "2" allows whole numbers only.
    int decimals = strchr(ordered, '.') ? 3 : 0;

    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_edit_good.xml");
    if (!form) return;
    LineHeader(form, line, service);
    LineWidgets(form, line);
    gxInput* inQty = InputOf(form, "qty");
    gxInput* inDeficit = InputOf(form, "deficit");
    gxInput* inEx = InputOf(form, "ex");
    for (gxInput* in : {inQty, inDeficit, inEx}) {
        if (!in) continue;
        in->SetMaxLen(decimals ? 6 : 7);
        in->SetRadix((unsigned short)decimals);
    }
    // A service has no deficit or surplus to enter. The hidden inputs are not read back below
    // either, so the values taken from the line stay as they were.
    if (service)
        for (const char* n : {"deficit", "ex", "captdeficit", "captex"}) Ui_SetVisible(form, n, false);
    ui->Add(form);
    bool save = false;
    for (;;) {
        // A reset empties the inputs: the values go in after it.
        form->Reset();
        Ui_SetAmount(inQty, kept);
        Ui_SetAmount(inEx, surplus);
        Ui_SetAmount(inDeficit, deficit);
        // Read again on each pass, because the reason menu may have changed it before the dialog
        // came round again.
        const char* reason = view.Reason();
        const char* reasonName = OrderView_ReasonName(reason);
        Ui_SetText(form, "reasonname", reason && reasonName ? Xml_ToCp1251(reasonName).c_str() : "(не определена)");
        Ui_SetText(form, "reason", reason ? reason : "");
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        // The entries are taken over before they are checked, so a refused set of values is put
        // back into the inputs and the agent corrects it instead of typing it all again.
        if (inQty) Str_Copy(kept, Ui_GetAmount(inQty), sizeof kept);
        if (inEx && !service) Str_Copy(surplus, Ui_GetAmount(inEx), sizeof surplus);
        if (inDeficit && !service) Str_Copy(deficit, Ui_GetAmount(inDeficit), sizeof deficit);
        char sum[40];
        if (Dec_Add(kept, deficit, sum) < 0) continue;
        // A surplus and a deficit exclude each other. The surplus takes no part in the sum that is
        // compared with the ordered quantity.
        if (!Dec_IsZero(surplus) && !Dec_IsZero(deficit)) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕ МОЖЕТ ОДНОВРЕМЕННО БЫТЬ ИЗЛИШЕК И НЕДОСТАЧА!\nСКОРРЕКТИРУЙТЕ ЗНАЧЕНИЯ", MB_OK | MB_ALARM);
            continue;
        }
        // The kept quantity and the deficit together must account for the order. With 10 ordered,
        // 7 kept and a deficit of 3 balance; 7 and 0 fall short and need a reason; 11 and 0 are
        // refused unless the mode is ITEM_EDIT_ANY.
        int cmp = Dec_Compare(sum, ordered);
        if (cmp > 0 && mode != ITEM_EDIT_ANY) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ТЕКУЩЕЕ КОЛ-ВО БОЛЬШЕ ЧЕМ ДОСТУПНО ДЛЯ ПРОДАЖИ!\nСКОРРЕКТИРУЙТЕ ЗНАЧЕНИЯ", MB_OK | MB_ALARM);
            continue;
        }
        if (cmp < 0) {
            int outcome = 0;
            const char* type = OrderView_ReasonMenu(ui, line, &outcome);
            if (outcome == -1) continue;
            // A deficit reason turns the whole shortfall into the deficit, replacing what was
            // typed: with 10 ordered, 6 kept and 1 entered, it becomes 4. If the subtraction
            // fails, the dialog is shown again.
            if (OrderView_IsDeficitReason(type) && Dec_Sub(ordered, kept, deficit) < 0) continue;
        } else {
            // Nothing is left unexplained when the sum reaches the ordered quantity, so an earlier
            // reason is removed.
            mxmlElementDeleteAttr(line, "reason");
        }
        save = true;
        break;
    }
    ui->Del(form);
    // Leaving the dialog without OK writes none of the quantities and saves nothing.
    if (!save) return;
    mxmlElementDeleteAttr(line, "editquantity");
    // A kept quantity equal to the ordered one leaves no attribute, so the line looks unedited.
    // ITEM_EDIT_ANY writes it in every case, since there it may also exceed the order.
    if (Dec_Compare(kept, ordered) < 0 || mode == ITEM_EDIT_ANY) mxmlElementSetAttr(line, "editquantity", kept);
    // For these modes both attributes are rebuilt from the inputs, and a zero is stored as no
    // attribute at all. For the other modes they stay as they were on the line.
    if (mode <= ITEM_EDIT_ALLOW) {
        RemoveAttrs(line, {"deficquantity", "exquantity"});
        if (!Dec_IsZero(deficit)) mxmlElementSetAttr(line, "deficquantity", deficit);
        if (!Dec_IsZero(surplus)) mxmlElementSetAttr(line, "exquantity", surplus);
    }
    Save(ui, order, name);
}

// ------------------------------------------------------------------ scans and bulk changes

int OrderView_WithdrawListed(gxUI* ui, gxMenu* menu, int restore) {
    if (!ui || !menu) return 0;
    std::vector<mxml_node_t*> lines;
    // Lines whose own edit mode forbids changes are left out quietly, even though the menu shows
    // them.
    ForEachRow(menu, [&](int, mxml_node_t* line) {
        if (line && OrderView_EditMode(line) > 0) lines.push_back(line);
    });
    if (lines.empty()) return 0;
    if (Ui_MessageBox(ui, "ВНИМАНИЕ",
                      restore ? "ВОССТАНОВИТЬ ВСЕ ВЫБРАННЫЕ ПОЗИЦИИ В ЗНД?" : "ИЗЪЯТЬ ВСЕ ВЫБРАННЫЕ ПОЗИЦИИ ИЗ ЗНД?",
                      MB_OK | MB_CANCEL | MB_YES_NO) != MB_RESULT_OK)
        return 0;
    const char* type = nullptr;
    int outcome = 0;
    if (!restore) {
        // The reason is asked once, with no line given, and the loop below writes it into each of
        // them. Leaving the menu cancels the batch before the first line is altered.
        type = OrderView_ReasonMenu(ui, nullptr, &outcome);
        if (outcome == -1) return 0;
    }
    for (mxml_node_t* line : lines) {
        if (restore) {
            RemoveAttrs(line, {"reason", "editquantity", "deficquantity"});
            continue;
        }
        mxmlElementSetAttr(line, "editquantity", "0");
        mxmlElementDeleteAttr(line, "deficquantity");
        if (outcome == 1 && type) mxmlElementSetAttr(line, "reason", type);
        else mxmlElementDeleteAttr(line, "reason");
        // Each line gets its own ordered quantity as the deficit: lines of 2 and 5 pieces end with
        // deficquantity 2 and 5, and editquantity 0 on both.
        if (OrderView_IsDeficitReason(type)) mxmlElementSetAttr(line, "deficquantity", Ordered(line));
    }
    return (int)lines.size();
}

// The plain mark, the hexadecimal mark and the barcode are tried in turn, and one match is enough.
// A mark that does not match does not end the search, so a line carrying a mark can still be found
// by its barcode.
int OrderView_ItemMatchesCode(const char* code, mxml_node_t* item) {
    if (!code || !item) return 0;
    OrderLine line(item);
    if (const char* mark = line.MarkCode()) {
        // The buffer is as long as the escaped mark, which is enough as long as unescaping never
        // lengthens the text.
        std::vector<char> plain(strlen(mark) + 1);
        Mark_Unescape(mark, plain.data());
        if (BarScan_CodesMatch(code, plain.data())) return 1;
    }
    if (const char* hex = line.MarkCodeHex()) {
        size_t digits = strlen(hex);
        // The limit keeps the decoded mark inside its buffer: at most 1023 digits, made even as
        // 1022, give 511 bytes, and the zeroed rest ends the text. A longer mark is passed over
        // and the barcode is still tried.
        if (digits < 1024) {
            unsigned char decoded[513] = {0};
            QMCommand::HexToByte(hex, (uint32_t)(digits & ~(size_t)1), decoded);
            if (BarScan_CodesMatch(code, (const char*)decoded)) return 1;
        }
    }
    if (const char* barcode = line.Barcode())
        if (BarScan_CodesMatch(code, barcode)) return 1;
    return 0;
}

// Only goods can match, but the row number counts every row, so it fits the menu: with a service
// in row 1 and the matching item in row 2, the answer is 2. When several match, row and line
// describe the first; when none does, they are 0 and null.
int OrderView_CountCodeMatches(gxMenu* menu, const char* code, int* row, mxml_node_t** line) {
    int count = 0;
    if (row) *row = 0;
    if (line) *line = nullptr;
    ForEachRow(menu, [&](int n, mxml_node_t* l) {
        if (!l || OrderView_LineKind(l) != ITEM_KIND_GOODS || !OrderView_ItemMatchesCode(code, l)) return;
        if (count++ == 0) {
            if (row) *row = n;
            if (line) *line = l;
        }
    });
    return count;
}

// Lists the parent menu's goods that match the code. A further scan narrows this list through a
// nested call, which takes this menu as its parent, and each escape goes back one level. The
// parent menu must stay alive throughout, as its rows are read again on every pass.
void OrderView_CodeMatchesMenu(gxUI* ui, gxMenu* parent, mxml_node_t* order, mxml_node_t* branch,
                               const char* name, const char* code, int editable, unsigned short font) {
    if (!ui || !parent || !order || !branch || !name || !code) return;
    char ownCode[4096];
    // The code is needed on every pass, while the scanner is cleared and read again in between, so
    // the function keeps its own copy.
    Str_Copy(ownCode, code, sizeof ownCode);
    unsigned short select = 0;
    for (;;) {
        gxMenu* menu = LoadMenu(ui, "parvela_menu_order_items.xml");
        if (!menu) return;
        menu->SetHeaderImage(LoadImage(Order_StateIcon(Order_StateFlags(order))));
        menu->SetHeaderText(ownCode);
        menu->SetCloseControlCode(0, 8);
        int maxRows = 0;
        ForEachRow(parent, [&](int, mxml_node_t* line) {
            if (!line || OrderView_LineKind(line) != ITEM_KIND_GOODS || !OrderView_ItemMatchesCode(ownCode, line))
                return;
            int rows = OrderView_AddItemRow(menu, line, ITEM_KIND_GOODS, ITEMS_FILTER_ALL, font);
            if (rows > maxRows) maxRows = rows;
        });
        // The menu has not been added to the interface yet, so it is deleted directly; further
        // down it has to be taken out through ui->Del.
        if (menu->GetCount() == 0) {
            delete menu;
            return;
        }
        FinishItemsMenu(menu, maxRows, select);
        ui->Add(menu);
        // What was scanned before this menu is cleared first, so that it is not taken for a scan
        // made here. Reading is switched off again as soon as the menu ends, before any line
        // screen opens.
        BarScan_Clear();
        if (ScannerWanted()) BarScan_ReadEnable();
        int state = Ui_RunModal(ui, menu, BarScan_TimerCallback);
        BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE) {
            ui->Del(menu);
            return;
        }
        if (state == UI_STATE_CLOSE) {
            // The close code withdraws everything listed. The order is saved only if at least one
            // line really changed.
            if (editable && OrderView_WithdrawListed(ui, menu, 0) > 0) Save(ui, order, name);
        } else if (state == UI_STATE_SCANNED) {
            char scanned[4096];
            Str_Copy(scanned, BarScan_GetCode(), sizeof scanned);
            // Scanning the code of this list again would match the same rows, so it is ignored and
            // the menu simply returns. Another code is looked up among these rows only: a single
            // match opens its line, several open a nested list.
            if (!BarScan_CodesMatch(scanned, ownCode)) {
                int row = 0;
                mxml_node_t* line = nullptr;
                int matches = OrderView_CountCodeMatches(menu, scanned, &row, &line);
                if (matches == 1) {
                    select = (unsigned short)(row - 1);
                    OrderView_ViewGoodDialog(ui, order, line, name, editable, 0);
                } else if (matches > 1) {
                    OrderView_CodeMatchesMenu(ui, menu, order, branch, name, scanned, editable, font);
                }
            }
        } else {
            unsigned short chosen = menu->GetSelected();
            mxml_node_t* line = RowLine(menu->GetSelectedObject());
            // GetSelected counts from 1 and gives 0 when nothing is selected, in which case the
            // former position is kept.
            if (chosen) select = (unsigned short)(chosen - 1);
            if (line) OrderView_ViewGoodDialog(ui, order, line, name, editable, 0);
        }
        // The menu is removed only after the choice has been handled, because the nested list
        // reads its rows. The next pass builds it anew with the edited lines.
        ui->Del(menu);
    }
}

// ------------------------------------------------------------------ items menu

void OrderView_NextFilter() {
    int f = g_filter.load(std::memory_order_acquire);
    // The step relies on the three filters having the values 0, 1 and 2: after 2 it returns to 0.
    g_filter.store((f + 1) % 3, std::memory_order_release);
}

int OrderView_Filter() { return g_filter.load(std::memory_order_acquire); }

int OrderView_FilterKey(gxEvent* event, intptr_t) {
    // The same code that closes the items menu for a filter change, so the key does the same thing
    // on the empty-list message as in the menu.
    if (event && event->key == 102) {
        OrderView_NextFilter();
        return 1;
    }
    return 0;
}

// The groups listed are those of branch, while edits are saved through order; the two may be the
// same element. Every pass rebuilds the menu from the filter, the detail switch and the lines as
// they are now.
void OrderView_ItemsMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* branch, const char* name, int editable) {
    if (!ui || !order || !branch || !name) return;
    g_filter.store(ITEMS_FILTER_ALL, std::memory_order_release);
    bool full = false;
    unsigned short select = 0;
    const char* nv = Settings_GetValue("barscan", "notvieworder");
    // The scanner works here only when it is enabled in general and not barred for viewing orders.
    // A missing "notvieworder" setting does not bar it.
    bool scanner = ScannerWanted() && !(nv && atoi(nv) != 0);
    unsigned short font = RowFont();
    char number[64];
    OrderView_OrderNumber(name, number, sizeof number);
    for (;;) {
        // Read once per pass, so that the header, the rows and the message about an empty list all
        // speak of the same filter.
        int filter = OrderView_Filter();
        gxMenu* menu = LoadMenu(ui, "parvela_menu_order_items.xml");
        if (!menu) return;
        // The owner removes the menu at the end of each pass, whether the pass ends in a return, a
        // continue or a new round.
        UiOwnedForm owned(ui, menu);
        char header[128];
        if (filter == ITEMS_FILTER_MARKED) Str_Copy(header, "ТОЛЬКО ТОВАР С КМ", sizeof header);
        else if (filter == ITEMS_FILTER_AGE) Str_Copy(header, "ТОЛЬКО ТОВАР 18+", sizeof header);
        else Str_Format(header, sizeof header, "%s %s", number, Cp1251(OrderDoc(order).Client()).c_str());
        menu->SetHeaderText(header);
        menu->SetHeaderImage(LoadImage(Order_StateIcon(Order_StateFlags(order))));
        menu->SetCloseControlCode(0, 102);
        int maxRows = 0;
        for (mxml_node_t* group = Xml_FirstChild(branch, nullptr); group;
             group = Xml_NextSibling(group, nullptr)) {
            const char* g = mxmlGetElement(group);
            // The full-information switch is added to the kind of goods only; services and
            // payments look the same either way. Groups with another name are left out.
            int kind = !strcmp(g, "goods")      ? ITEM_KIND_GOODS | (full ? ITEM_KIND_FULL : 0)
                       : !strcmp(g, "services") ? ITEM_KIND_SERVICES
                       : !strcmp(g, "payments") ? ITEM_KIND_PAYMENTS
                                                : -1;
            if (kind < 0) continue;
            for (mxml_node_t* it = Xml_FirstChild(group, "item"); it; it = Xml_NextSibling(it, "item")) {
                int rows = OrderView_AddItemRow(menu, it, kind, filter, font);
                if (rows > maxRows) maxRows = rows;
            }
        }
        // With no filter an empty menu means an empty order, and the function returns. With a
        // filter only the selection is empty, so the agent gets a message that listens for the
        // filter key, and the next pass uses the filter it left.
        if (menu->GetCount() == 0) {
            owned.Close();
            char text[256];
            if (filter == ITEMS_FILTER_ALL) {
                Str_Format(text, sizeof text, "ЗНД %s ПУСТОЙ!", name);
                Ui_MessageBox(ui, header, text, MB_OK);
                return;
            }
            Str_Format(text, sizeof text,
                       filter == ITEMS_FILTER_MARKED ? "ЗНД %s НЕ СОДЕРЖИТ ТОВАРА С МАРКИРОВОЧНЫМ КОДОМ!"
                                                     : "ЗНД %s НЕ СОДЕРЖИТ ТОВАРА С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ!",
                       name);
            Ui_MessageBoxEx(ui, header, text, MB_NO_BUTTONS, 0, OrderView_FilterKey);
            continue;
        }
        FinishItemsMenu(menu, maxRows, select);
        ui->Add(menu);
        BarScan_Clear();
        if (scanner) BarScan_ReadEnable();
        int state = Ui_RunModal(owned, OrderView_ItemsMenuKey);
        BarScan_ReadDisable();
        switch (state) {
        case UI_STATE_ESCAPE: return;
        case UI_STATE_CLOSE: OrderView_NextFilter(); break;
        case UI_STATE_KEY: full = !full; break;
        case UI_STATE_KEY_2: Ui_MessageBox(ui, "ПОМОЩЬ", "ALPHA+4 полная инф.\nALPHA+3 фильтр\n", MB_OK); break;
        case UI_STATE_SCANNED: {
            char code[4096];
            Str_Copy(code, BarScan_GetCode(), sizeof code);
            int row = 0;
            mxml_node_t* line = nullptr;
            int matches = OrderView_CountCodeMatches(menu, code, &row, &line);
            // A single match becomes the selected row and opens at once, several go to a list of
            // their own, and none brings the menu back without a message.
            if (matches == 1) {
                select = (unsigned short)(row - 1);
                OpenLine(ui, order, line, name, editable);
            } else if (matches > 1) {
                OrderView_CodeMatchesMenu(ui, menu, order, branch, name, code, editable, font);
            }
            break;
        }
        default: {
            unsigned short chosen = menu->GetSelected();
            mxml_node_t* line = RowLine(menu->GetSelectedObject());
            if (chosen) select = (unsigned short)(chosen - 1);
            if (line) OpenLine(ui, order, line, name, editable);
            break;
        }
        }
    }
}

// ------------------------------------------------------------------ receipt gate

mxml_node_t* OrderView_CheckCancelItems(gxUI* ui, mxml_node_t* order) {
    if (!order) return nullptr;
    int position = 0;
    for (mxml_node_t* group = Xml_FirstChild(order, nullptr); group;
         group = Xml_NextSibling(group, nullptr)) {
        const char* g = mxmlGetElement(group);
        if (strcmp(g, "goods") != 0 && strcmp(g, "services") != 0) continue;
        for (mxml_node_t* it = Xml_FirstChild(group, "item"); it; it = Xml_NextSibling(it, "item")) {
            // Positions run on through goods and services in document order, and withdrawn lines
            // count too: after 3 goods, the second service is position 5. Payments are not
            // numbered.
            position++;
            OrderLine line(it);
            const char* cancel = line.Cancel();
            // A cancelled line blocks the receipt only while some quantity of it is kept. Once it
            // is withdrawn to zero it passes, and an empty cancel text counts as no cancellation.
            if (Dec_IsZero(Kept(it)) || !cancel || !cancel[0]) continue;
            if (ui) {
                std::string text = "ПОЗ " + std::to_string(position) + " К ОТМЕНЕ:\n";
                if (line.Name()) text += Cp1251(line.Name()) + "\n";
                if (line.Article()) text += Cp1251(line.Article()) + "\n";
                text += "ПРИЧИНА:\n" + Cp1251(cancel);
                if (text.size() > 1023) text.resize(1023);
                Ui_MessageBox(ui, "ВНИМАНИЕ", text.c_str(), MB_OK | MB_ALARM);
            }
            return it;
        }
    }
    return nullptr;
}
