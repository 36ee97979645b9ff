// The partial return of a paid sale: the agent picks, line by line, which goods
// and services of the sale cheque come back and how many, into the return cheque
// that the return menu registers afterwards.
#include "order_view.h"

#include "order_file.h"
#include "dialogs.h"
#include "message_box.h"
#include "open_order.h"

#include "decimal.h"
#include "measure_units.h"
#include "order_views.h"
#include "receipt_copy.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menubox.h"
#include "multiline.h"
#include "static.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// File names are appended directly, so the closing slash is needed.
const char kRes[] = "/data/app/MAINAPP/res/";


// Accepts a null form; the callers still test the object's type before casting.
gxViewObject* Named(gxForm* form, const char* name) { return form ? form->GetByName(name) : nullptr; }

// The line of element's goods or services (the group the item itself stands in)
// that is the same sale as item.
mxml_node_t* FindSame(mxml_node_t* element, mxml_node_t* item) {
    // A null item leaves group null and kind 0. Any parent other than "services" is likewise
    // searched as goods.
    const char* group = item ? mxmlGetElement(mxmlGetParent(item)) : nullptr;
    int kind = group && strcmp(group, "services") == 0 ? 1 : 0;
    return Receipt_FindItem(element, item, kind);
}

// Sold quantities with a point are weighed: the return is typed with three decimals.
bool Fractional(OrderLine sold) {
    const char* q = sold.Quantity();
    const char* e = sold.EditQuantity();
    // Either quantity is enough: "0.350" in one of them makes the line weighed, while "2" in both
    // makes it counted.
    return (q && strchr(q, '.')) || (e && strchr(e, '.'));
}

// The icon name of a line of the selection and of the dialog's header.
std::string LineIcon(int kind, const char* picked, const char* available) {
    const char* what = kind == ITEM_KIND_SERVICES ? "service" : "good";
    std::string name = std::string(kRes) + "order_" + what;
    // A null picked stands for a line that is not being returned.
    if (!picked) return name + "_cancel.b16";
    // With "3" available, a picked "1" gives order_good_edit.b16 and a picked "3" gives
    // order_good.b16.
    if (Dec_Compare(picked, available) < 0) return name + "_edit.b16";
    return name + ".b16";
}

// Creates (or finds) the return item of a sold item and gives it the sold data
// with the quantity to return. A marked unit takes its marking data along: the
// returned unit's code must reach the fiscal storage as the full return's does
// (scanned again when the sale scanned it, its own code otherwise), with the
// subject of settlement the sale declared; the code also tells one sold unit
// from another of the same good. What the sale declared of the line itself
// (payment method, agent, excise and its extra tags, such as the supplier's
// number) is declared again by its return.
void PickItem(mxml_node_t* draft, mxml_node_t* sold, int kind, const char* quantity) {
    // Looking for an earlier pick first keeps one draft item per sold item. Picking again
    // overwrites its quantity: 1 and then 2 leaves 2, not 3.
    mxml_node_t* item = FindSame(draft, sold);
    if (!item) {
        const char* groupName = kind == ITEM_KIND_SERVICES ? "services" : "goods";
        mxml_node_t* group = Xml_FirstChild(draft, groupName);
        // The group is made on demand, so a draft without its goods or services node works too.
        if (!group) group = mxmlNewElement(draft, groupName);
        item = mxmlNewElement(group, "item");
    }
    for (const char* n : {"nofiscal", "name", "article", "price"})
        if (const char* v = Xml_Attr(sold, n)) mxmlElementSetAttr(item, n, v);
    // The only value taken from the argument; the other attributes are copied from the sold item,
    // and those it lacks are not set.
    mxmlElementSetAttr(item, "quantity", quantity);
    for (const char* n : {"unit", "tax", "depname", "dep", "id"})
        if (const char* v = Xml_Attr(sold, n)) mxmlElementSetAttr(item, n, v);
    for (const char* n : {"excise", "tag", "calcmethod", "agent"})
        if (const char* v = Xml_Attr(sold, n)) mxmlElementSetAttr(item, n, v);
    for (const char* n : {"calcobject", "mark", "marktype", "lotsize", "markcode", "markcodex"})
        if (const char* v = Xml_Attr(sold, n)) mxmlElementSetAttr(item, n, v);
}

} // namespace

// Computes what can still be returned: the kept quantity less what earlier returns took. With 5
// kept and 2 returned the result is 3. Picks in the current draft are not subtracted, so a picked
// line keeps its full limit.
void OrderView_PartRevAvailable(mxml_node_t* sold, char* out, size_t size) {
    char kept[40];
    OrderLine line(sold);
    const char* q = line.KeptQuantity();
    // A line with no quantity counts as one piece.
    Str_Copy(kept, q ? q : "1", sizeof kept);
    if (strchr(kept, '.')) Dec_Round(kept, 3);
    const char* returned = line.RevQuantity();
    char rest[40];
    // With nothing returned yet, or when the subtraction fails, the whole kept quantity stands.
    if (!returned || Dec_Sub(kept, returned, rest) < 0) Str_Copy(rest, kept, sizeof rest);
    // Returns above the kept quantity give 0 and never a negative limit: 2 kept and 3 returned
    // gives -1, replaced by 0.
    if (Dec_Compare(rest, "0") < 0) Str_Copy(rest, "0", sizeof rest);
    Str_Copy(out, rest, size);
}

// Ends the list's modal run with its own state on 'f', which OrderView_PartRevMenu takes as a
// request to open the selected line. Other keys yield 0.
int OrderView_PartRevKey(gxEvent* event, intptr_t) { return event && event->key == 'f' ? UI_STATE_KEY : 0; }

// Edits the pick of one sold line and leaves the result in the draft, with no return value.
// Leaving the dialog keeps an earlier pick as it was.
void OrderView_PartRevItem(gxUI* ui, mxml_node_t* order, mxml_node_t* draft, mxml_node_t* sold, int kind) {
    if (!ui || !order || !draft || !sold) return;
    UiOwnedForm owned(ui, Ui_LoadDialog(ui, "parvela_dlg_edit_part_rev.xml"));
    gxForm* form = owned.get();
    if (!form) return;
    gxMenuBox* box = nullptr;
    if (gxViewObject* o = Named(form, "menu"); o && o->GetType() == GX_TYPE_MENUBOX) box = static_cast<gxMenuBox*>(o);
    gxInput* input = nullptr;
    if (gxViewObject* o = Named(form, "iqty"); o && o->GetType() == GX_TYPE_INPUT) input = static_cast<gxInput*>(o);
    // Both objects are required up front, since the loop below uses them without testing.
    if (!box || !input) return;
    char available[40], current[40];
    OrderView_PartRevAvailable(sold, available, sizeof available);
    OrderLine picked(FindSame(draft, sold));
    // No pick yet is shown as 0, which also selects the "_cancel" icon below.
    Str_Copy(current, picked.Quantity() ? picked.Quantity() : "0", sizeof current);
    OrderLine line(sold);
    bool fractional = Fractional(line);

    form->SetHeaderText(kind == ITEM_KIND_SERVICES ? " СЕРВИС" : " ТОВАР");
    std::string icon = Dec_IsZero(current) ? LineIcon(kind, nullptr, available) : LineIcon(kind, current, available);
    form->SetHeaderImage(gxImage::CreateFromFile(icon.c_str()));
    OrderView_SetText(form, "name", Xml_ToCp1251(line.Name()).c_str());
    if (line.Article()) {
        OrderView_SetVisible(form, "scode", true);
        OrderView_SetVisible(form, "code", true);
        OrderView_SetText(form, "code", Xml_ToCp1251(line.Article()).c_str());
    }
    OrderView_SetText(form, "price", line.Price());
    OrderView_SetText(form, "qty", available);
    OrderView_SetText(form, "unit", OrderView_UnitName(sold));
    OrderView_SetText(form, "runit", OrderView_UnitName(sold));
    OrderView_SetText(form, "rqty", current);
    // Three decimals for weighed goods, whole numbers for counted ones.
    input->SetRadix(fractional ? 3 : 0);
    std::vector<OrderViewChoice> rows = {{"НЕ ВОЗВРАЩАТЬ", 0}, {"ВЕРНУТЬ ПОЛНОСТЬЮ", 1}};
    // The right to type a quantity is read from the order's matching line, not from the sale's.
    // Without "allow" or "any" the agent can only return everything or nothing.
    const char* edit = OrderLine(FindSame(order, sold)).Edit();
    if (edit && (!strcmp(edit, "allow") || !strcmp(edit, "any"))) rows.push_back({"РЕДАКТИРОВАТЬ", 2});
    OrderView_FillChoices(box, rows.data(), rows.size());
    ui->Add(form);
    for (;;) {
        if (Ui_RunModal(owned) != UI_STATE_OK) break;
        MENU_ITEM_EXT* chosen = box->GetSelectedExt();
        int tag = chosen ? (int)chosen->tag : -1;
        if (tag == 0) {
            // Not returning is expressed by the absence of an item, not by a zero quantity,
            // because the list decides by counting the draft's items.
            if (mxml_node_t* item = FindSame(draft, sold)) mxmlDelete(item);
            break;
        }
        if (tag == 1) {
            PickItem(draft, sold, kind, available);
            break;
        }
        if (tag != 2) break;
        // The same form serves as the entry screen: the choices are hidden and the input with its
        // buttons is shown in their place.
        box->SetVisible(0);
        OrderView_SetVisible(form, "rqty", false);
        for (const char* n : {"iqty", "ok", "cancel"}) OrderView_SetVisible(form, n, true);
        char start[40];
        Str_Copy(start, current, sizeof start);
        if (fractional) {
            Dec_Round(start, 3);
            // The input works on bare digits, so "1.250" is handed over as "1250" and its radix of
            // 3 shows the point again.
            Dec_RemovePoint(start);
        }
        form->Reset();
        input->SetValue(start);
        int state = Ui_RunModal(owned, nullptr, 0);
        // The choices are put back before the entry is judged, so each continue below returns to a
        // usable dialog.
        box->SetVisible(1);
        OrderView_SetVisible(form, "rqty", true);
        for (const char* n : {"iqty", "ok", "cancel"}) OrderView_SetVisible(form, n, false);
        if (state != UI_STATE_OK) continue;
        // The input holds digits; its radix puts the point back before the last three.
        char typed[40];
        Str_Copy(typed, Ui_GetAmount(input), sizeof typed);
        // An empty entry becomes 0 and so ends in the zero-quantity message. The test of the first
        // character comes first because typed + 1 is meaningful only after it.
        if (!typed[0] || strchr(typed + 1, '-')) Str_Copy(typed, "0", sizeof typed);
        if (Dec_IsZero(typed)) {
            Ui_MessageBox(ui, "ОШИБКА", "ВВЕДЕНО НУЛЕВОЕ КОЛИЧЕСТВО ДЛЯ ВОЗВРАТА", MB_OK | MB_ALARM);
            continue;
        }
        // Equality passes: with "3" available, "3" is accepted and "4" is refused.
        if (Dec_Compare(typed, available) > 0) {
            Ui_MessageBox(ui, "ОШИБКА", "ВВЕДЕНО ЗНАЧЕНИЕ КОЛИЧЕСТВО БОЛЬШЕ ДОСТУПНОГО", MB_OK | MB_ALARM);
            continue;
        }
        PickItem(draft, sold, kind, typed);
        break;
    }
}

// Fills the draft through repeated visits to OrderView_PartRevItem. It returns 0 only with at
// least one item picked, and -1 when the agent leaves or no selection is possible.
int OrderView_PartRevMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale, mxml_node_t* draft) {
    if (!ui || !order || !sale || !draft) return -1;
    int tenders = 0;
    mxml_node_t* pays = Xml_FirstChild(sale, "payments");
    for (mxml_node_t* p = Xml_FirstChild(pays, "item"); p; p = Xml_NextSibling(p, "item")) {
        if (PaymentLine(p).IsTender()) tenders++;
    }
    // Payment lines are counted, not kinds of payment, so two tender lines are enough to refuse.
    if (tenders >= 2) {
        Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "ПРИ ОПЛАТЕ ЧЕКА ИСПОЛЬЗОВАЛАСЬ СМЕШАННАЯ ОПЛАТА!\n\nЧАСТИЧНЫЙ ВОЗВРАТ НЕ ВОЗМОЖЕН ПРИ "
                      "СМЕШАННОЙ ОПЛАТЕ!",
                      MB_OK | MB_ALARM);
        return -1;
    }
    const char* orderName = Order_Opened().name;
    char header[512];
    {
        char base[160];
        Str_Copy(base, orderName, sizeof base);
        // The extension is cut first so that the digits are sought at the end of the name proper:
        // a name ending in "17.xml" gives 17.
        if (char* dot = strrchr(base, '.')) *dot = 0;
        Str_Format(header, sizeof header, "%s %s", Str_TrailingDigits(base), Xml_ToCp1251(OrderDoc(order).Client()).c_str());
    }
    // Kept outside the loop because the form is rebuilt on each pass and would otherwise lose the
    // agent's place.
    unsigned short select = 0;
    for (;;) {
        // A fresh form per pass lets the line icons follow the picks just made in the draft.
        UiOwnedForm form(ui, Ui_LoadDialog(ui, "parvela_menu_part_rev.xml"));
        if (!form) return -1;
        gxMenuBox* box = nullptr;
        if (gxViewObject* o = Named(form.get(), "menu"); o && o->GetType() == GX_TYPE_MENUBOX)
            box = static_cast<gxMenuBox*>(o);
        if (!box) return -1;
        form->SetHeaderText(header);
        const char* stateIcon = Order_StateIcon(Order_StateFlags(order));
        if (stateIcon[0]) form->SetHeaderImage(gxImage::CreateFromFile(stateIcon));
        for (mxml_node_t* group = Xml_FirstChild(sale, nullptr); group;
             group = Xml_NextSibling(group, nullptr)) {
            const char* g = mxmlGetElement(group);
            int kind = !strcmp(g, "goods") ? ITEM_KIND_GOODS : !strcmp(g, "services") ? ITEM_KIND_SERVICES : -1;
            // Other children of the sale, such as its payments, are passed over.
            if (kind < 0) continue;
            for (mxml_node_t* it = Xml_FirstChild(group, "item"); it; it = Xml_NextSibling(it, "item")) {
                char available[40];
                OrderView_PartRevAvailable(it, available, sizeof available);
                OrderLine line(it);
                // A line already returned in full has 0 available and is not offered again.
                if (!line.Name() || Dec_IsZero(available)) continue;
                OrderLine picked(FindSame(draft, it));
                const char* pickedQuantity = picked.Quantity();
                // A draft item without a quantity counts as "0" and gets the "_edit" icon; only a
                // line with no draft item gets "_cancel".
                std::string icon = LineIcon(kind, picked ? (pickedQuantity ? pickedQuantity : "0") : nullptr, available);
                std::string text = Xml_ToCp1251(line.Name());
                MENU_ITEM_EXT ext{};
                ext.text = text.c_str();
                // The tag points at the sale's own node and user holds its kind. Both are read
                // back when the line is opened, so the sale must not be changed while the list is
                // up.
                ext.tag = (intptr_t)it;
                ext.user = (uint32_t)kind;
                box->AddItemExt(&ext, gxImage::CreateFromFile(icon.c_str()), 1);
            }
        }
        box->SetItemsBorder(1);
        box->SetItemsTransparency(1);
        // Set before the Reset below, which applies it.
        box->SelectOnReset(select);
        ui->Add(form.get());
        form->Reset();
        if (box->GetCount() == 0) {
            form.Close();
            char text[256];
            Str_Format(text, sizeof text, "ЗНД %s НЕ СОДЕРЖИТ ТОВАРА ДЛЯ ВОЗВРАТА!", orderName);
            Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
            return -1;
        }
        int state = Ui_RunModal(form, OrderView_PartRevKey, 0);
        if (state == UI_STATE_ESCAPE) return -1;
        if (state == UI_STATE_OK) {
            // OK finishes the selection only when the draft holds something; otherwise the message
            // is shown and the list comes back.
            if (Order_CountItems(draft) > 0) return 0;
            Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕ ВЫБРАНЫ ПОЗИЦИИ ДЛЯ ВОЗВРАТА\n\nУКАЖИТЕ ПОЗИЦИИ ДЛЯ ВОЗРВАТА", MB_OK);
        } else {
            unsigned short chosen = box->GetSelected();
            if (chosen) select = (unsigned short)(chosen - 1);
            MENU_ITEM_EXT* ext = box->GetSelectedExt();
            if (ext && ext->tag) OrderView_PartRevItem(ui, order, draft, reinterpret_cast<mxml_node_t*>(ext->tag),
                                                      (int)ext->user);
        }
    }
}
