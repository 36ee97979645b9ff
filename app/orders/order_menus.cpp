// The action menus of an opened order: each builds the order dialog, puts its
// action lines into the dialog's menu box and runs the chosen action until the
// order's state changes or the agent leaves.
#include "order_menus.h"

#include "goodlist.h"
#include "open_order.h"
#include "order_file.h"
#include "order_receipt.h"
#include "order_registry.h"
#include "order_view.h"
#include "orders.h"

#include "dialogs.h"
#include "message_box.h"
#include "order_views.h"
#include "ofd.h"
#include "receipt_cheque.h"
#include "order_cheque_view.h"
#include "receipt_copy.h"
#include "receipt_make.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "barscan.h"
#include "form.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "static.h"
#include "ui_kit.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// What a line of an order's action menu does: the tag it carries.
enum OrderAction : int {
    // The two negative values are answers of choose() and are never put on a line, so they cannot
    // be mistaken for a tag. Tags count up from 0, which makes ACTION_RESTORE 7.
    ACTION_LEFT = -1,      // Escape: no line chosen
    ACTION_NO_LINE = -2,   // the chosen row carries no line
    ACTION_PAY = 0,        // pay (or ship) the order
    ACTION_ITEMS,          // the order's items: view and edit, or view only
    ACTION_ADD_GOOD,       // add an item from the catalogue
    ACTION_CANCEL,         // cancel the order
    ACTION_RECEIPT,        // the order's registered receipt
    ACTION_RETURN,         // the full return
    ACTION_PART_RETURN,    // the partial return
    ACTION_RESTORE,        // restore a cancelled order
};

// The lines of the age check's template.
enum AgeCheckTag : int { AGE_TAG_CONFIRMED = 1, AGE_TAG_WITHDRAW = 2 };

// The type is tested before the cast, so a template whose "menu" is another kind of object gives
// null, as does a null form. AddLine and Dialog accept that null.
gxMenuBox* MenuBox(gxForm* form) {
    gxViewObject* o = form ? form->GetByName("menu") : nullptr;
    return o && o->GetType() == GX_TYPE_MENUBOX ? static_cast<gxMenuBox*>(o) : nullptr;
}

void AddLine(gxMenuBox* box, const char* text, OrderAction tag) {
    if (!box) return;
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.tag = tag;
    box->AddItemExt(&ext, nullptr, 1);
}

// The order's number as the messages show it: the digits ending its name.
std::string Number() { return Str_TrailingDigits(Order_Opened().name); }

// What the messages call the open document: a free cheque (made at the terminal,
// marked "added") is a ЧЕК, as in its own mode's texts; an order of the route
// sheet is a ЗНД.
const char* Noun(mxml_node_t* order) {
    // A null order, a missing attribute or a value other than 1 all fall to ЗНД.
    const char* added = order ? mxmlElementGetAttr(order, "added") : nullptr;
    return added && atoi(added) == 1 ? "ЧЕК" : "ЗНД";
}

// format: "%s %s ..." with the noun and the number.
int Ask(gxUI* ui, mxml_node_t* order, const char* format) {
    char text[256];
    // The format must hold exactly two %s, noun first. The string returned by Number() lives until
    // the end of this statement, so its c_str() is valid during the call.
    Str_Format(text, sizeof text, format, Noun(order), Number().c_str());
    return Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL);
}
void Tell(gxUI* ui, mxml_node_t* order, const char* format) {
    char text[256];
    Str_Format(text, sizeof text, format, Noun(order), Number().c_str());
    Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
}

// One shared bit is enough: rights 5 with mask 4 give 4 and pass, with mask 2 give 0 and fail. A
// mask of 0 therefore refuses every agent.
bool Allowed(uint16_t mask) { return (User_GetRights() & mask) != 0; }

// Totals of the order into the open order; the count of lines, or negative.
int ComputeTotals(gxUI* ui, mxml_node_t* order) {
    OpenOrder& open = Order_Opened();
    // The sums are written into the shared open order instead of being returned. ShowTotals reads
    // them from there, so it has to run after this call to show fresh figures.
    return Receipt_BuildCheque(ui, order, nullptr, open.totalgoods, open.total, open.topay);
}
void ShowTotals(gxForm* form) {
    Ui_SetText(form, "full", Order_Opened().total);
    Ui_SetText(form, "total", Order_Opened().topay);
}

// The dialog with its lines, added and reset; null when it cannot be built.
struct Dialog {
    gxUI* ui;
    // Owns the form; form and box below are borrowed from it. The members are initialised in the
    // order they are declared, so owned must stay before form, and form before box.
    UiOwnedForm owned;
    gxForm* form;
    gxMenuBox* box;
    Dialog(gxUI* u, mxml_node_t* order)
        : ui(u), owned(u, OrderView_CreateOrderForm(u, order, Order_Opened().name)), form(owned.get()),
          box(MenuBox(form)) {}
    // Called once, after the lines are added and after the menu has checked that form is not null,
    // since form is used here untested.
    void ready() {
        if (box) {
            box->SetItemsBorder(1);
            box->SetItemsTransparency(1);
        }
        ui->Add(form);
        form->Reset();
    }
    // The chosen line's action.
    OrderAction choose() {
        // Runs with no flags because ready() has already added and reset the form, so a menu can
        // call this again on each pass of its loop.
        if (Ui_RunModal(owned, nullptr, 0) == UI_STATE_ESCAPE) return ACTION_LEFT;
        MENU_ITEM_EXT* ext = box ? box->GetSelectedExt() : nullptr;
        // A missing box or selection gives a value that no menu has a branch for, so the loop
        // simply shows the dialog again.
        return ext ? (OrderAction)ext->tag : ACTION_NO_LINE;
    }
};

// Cancel of a new order or a return order (the shared step); 1 when cancelled.
int CancelOrder(gxUI* ui, mxml_node_t* order) {
    int chosen = OrderView_CancelReasonMenu(ui, order);
    // A negative answer means that no reason menu could be offered, and a plain question replaces
    // it. Its OK becomes 1 and anything else 0, the same values the reason menu gives.
    if (chosen < 0) chosen = Ask(ui, order, "%s %s БУДЕТ ОТМЕНЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ") == MB_RESULT_OK ? 1 : 0;
    if (chosen == 0) return 0;
    // A failed save returns before the upload mark and the success message, and the action menu
    // stays open.
    if (Order_SaveState(ui, order, Order_Opened().name, ORDER_SAVE_CANCEL) != 0) return 0;
    const ShiftSettings* ss = Settings_GetShiftSettings();
    if (ss->uploadcancelled) Upload_MarkPending();
    Tell(ui, order, "%s %s УСПЕШНО ОТМЕНЕН!");
    // Waiting needs both settings: without uploadcancelled nothing was marked for upload above.
    if (ss->uploadcancelled && ss->uploadwaitdialog) Upload_WaitSent(ui);
    return 1;
}

} // namespace

// The caller takes over the returned form; Dialog does so through its UiOwnedForm. The sums and
// flags come from the open order, not from the order node, so both must describe the same order.
gxForm* OrderView_CreateOrderForm(gxUI* ui, mxml_node_t* order, const char* name) {
    if (!ui || !order) return nullptr;
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_order.xml");
    if (!form) return nullptr;
    const OpenOrder& r = Order_Opened();
    char number[64];
    OrderView_OrderNumber(name ? name : "", number, sizeof number);
    std::string header = number;
    OrderDoc doc(order);
    std::string client = Xml_ToCp1251(doc.Client());
    if (!client.empty()) header += " " + client;
    // The text is already in a single-byte code page, so cutting it at 255 bytes cannot split a
    // character.
    if (header.size() > 255) header.resize(255);
    form->SetHeaderText(header.c_str());
    int flags = (int)r.flags;
    const char* icon = Order_StateIcon(flags);
    // An empty icon name means the state has no icon, and no header image is set.
    if (icon[0]) form->SetHeaderImage(gxImage::CreateFromFile(icon));
    Ui_SetText(form, "address", Xml_ToCp1251(doc.Address()).c_str());
    Ui_SetText(form, "comment", Xml_ToCp1251(doc.Comment()).c_str());
    OrderView_ShowAgeLimit(form, order);
    Ui_SetText(form, "phone", doc.Phone() ? doc.Phone() : "");
    Ui_SetText(form, "full", r.total);
    const char* label;
    bool done = (flags & ORDER_DONE) != 0;
    // The non-fiscal flag is tested first and wins over the reverse flag. For a fiscal return,
    // ORDER_DONE selects "ВОЗВРАЩЕНО" and its absence "К ВОЗВРАТУ".
    if (flags & ORDER_NOFISCAL) label = "ИТОГО:";
    else if (!(flags & ORDER_REVERSE)) label = done ? "ОПЛАЧЕНО:" : "К ОПЛАТЕ:";
    else label = done ? "ВОЗВРАЩЕНО" : "К ВОЗВРАТУ";
    Ui_SetText(form, "totaltext", label);
    Ui_SetText(form, "total", r.topay);
    return form;
}

void OrderView_ShowAgeLimit(gxForm* form, mxml_node_t* order) {
    // The empty text matters as much as the warning: it clears the line when the last restricted
    // item has been withdrawn while the dialog is open.
    Ui_SetText(form, "agelimit", Order_CountAgeItems(order) > 0 ? "ЕСТЬ ТОВАРЫ 18+!" : "");
}

int OrderView_AgeCheckDialog(gxUI* ui) {
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "parvela_dlg_age_check.xml"));
    // A dialog that cannot be loaded counts as left, so the age is never taken as confirmed by a
    // failure.
    if (!form) return 0;
    gxMenuBox* box = MenuBox(form.get());
    // The buyer's age is confirmed only on the question itself.
    int state = Ui_RunModal(form, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_FRESH_KEYS);
    int tag = 0;
    if (state != UI_STATE_ESCAPE && box) {
        MENU_ITEM_EXT* ext = box->GetSelectedExt();
        // Only the two known tags pass. Any other line keeps 0, the same answer as Escape.
        if (ext && (ext->tag == AGE_TAG_CONFIRMED || ext->tag == AGE_TAG_WITHDRAW)) tag = (int)ext->tag;
    }
    return tag;
}

// Turns the dialog's tag into a result, and asks a second question before goods are taken out of
// the order. Confirming the age changes nothing in the order.
AgeCheckResult OrderView_AgeCheck(gxUI* ui, mxml_node_t* order, const char* name) {
    int tag = OrderView_AgeCheckDialog(ui);
    if (tag == AGE_TAG_CONFIRMED) return AGE_CONFIRMED;
    if (tag != AGE_TAG_WITHDRAW) return AGE_LEFT;
    if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ИЗЪЯТЬ ПОЗИЦИИ С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ?", MB_OK | MB_CANCEL | MB_ALARM) !=
        MB_RESULT_OK)
        return AGE_WITHDRAW_DECLINED;
    int withdrawn = Order_WithdrawAgeItems(order);
    // Saving and reporting happen only when something was withdrawn; a count of 0 still ends as
    // AGE_WITHDRAWN below.
    if (withdrawn > 0) {
        Order_SaveState(ui, order, name, ORDER_SAVE);
        char text[64];
        Str_Format(text, sizeof text, "ИЗЪЯТО ПОЗИЦИЙ: %u", (unsigned)withdrawn);
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
    }
    return AGE_WITHDRAWN;
}

bool OrderView_AgeCheckBeforeSale(gxUI* ui, mxml_node_t* order, const char* name) {
    // Either condition alone skips the dialog: an age already confirmed for the open order, or no
    // restricted item in it.
    if (Order_Opened().confirmedAge != 0 || Order_CountAgeItems(order) <= 0) return true;
    AgeCheckResult age = OrderView_AgeCheck(ui, order, name);
    // Leaving the dialog and declining the withdrawal both block the sale.
    return age == AGE_CONFIRMED || age == AGE_WITHDRAWN;
}

int OrderView_NewOrderMenu(gxUI* ui, mxml_node_t* order) {
    if (!order) return -1;
    OpenOrder& r = Order_Opened();
    const ShiftSettings* ss = Settings_GetShiftSettings();
    Common_CheckShiftTimeLimit(ui, Order_GetRegistry());
    const char* copies = OrderDoc(order).SaleCopies();
    // An absent or empty attribute keeps the copies value the open order already has; "2" sets it
    // to 2.
    if (copies && *copies) r.copies = (uint8_t)atoi(copies);

    Dialog d(ui, order);
    if (!d.form) return 0;
    AddLine(d.box, (r.flags & ORDER_NOFISCAL) ? "ОТГРУЗКА" : "ОПЛАТА", ACTION_PAY);
    AddLine(d.box, "ПРОСМ./РЕДАКТИР.", ACTION_ITEMS);
    if (ss->usegoodlist && ss->addgoodmode) AddLine(d.box, "ДОБАВИТЬ ПОЗИЦИЮ", ACTION_ADD_GOOD);
    if (Allowed(ss->cancelauth)) AddLine(d.box, "ОТМЕНА", ACTION_CANCEL);
    d.ready();

    int result = 0;
    for (;;) {
        // Repeated on each pass, because viewing the items, adding a good, withdrawing goods or
        // removing a rounding line may have changed the sums since the last one.
        ComputeTotals(ui, order);
        ShowTotals(d.form);
        OrderView_ShowAgeLimit(d.form, order); // goods 18+ may have been withdrawn
        OrderAction action = d.choose();
        if (action == ACTION_LEFT) break;
        if (action == ACTION_PAY) {
            // A rounding line lives only as long as the receipt it was made for.
            bool rounded = Receipt_AddRounding(ui, order) == 0;
            // The sums were computed before the rounding line existed, so they are taken again
            // with it before the receipt.
            if (rounded) ComputeTotals(ui, order);
            if (OrderView_AgeCheckBeforeSale(ui, order, r.name)) {
                // The order is passed twice because a sale's receipt takes its lines from the
                // order itself; the returns pass the sale or a draft instead.
                if (Receipt_Run(ui, Order_ReceiptRequest(order, order, RECEIPT_SALE)).Registered()) {
                    Receipt_AfterRegistered(ui);
                    result = 1;
                    break;
                }
            }
            // Reached when the age check stopped the sale or the receipt was not registered.
            // Success leaves by the break above and keeps the line. The next pass computes the
            // sums without it.
            if (rounded) Receipt_RemoveRounding(order);
        } else if (action == ACTION_ITEMS) {
            // The last argument is 1 here, for viewing with editing; the other menus pass 0 to
            // view only.
            OrderView_ItemsMenu(ui, order, order, r.name, 1);
        } else if (action == ACTION_ADD_GOOD) {
            if (OrderView_AddGood(ui, order) == 1) {
                Order_SaveState(ui, order, r.name, ORDER_SAVE);
                // No break here: the agent can go on to pay, yet leaving with Escape still returns
                // 1 because the saved order differs from the one opened.
                result = 1;
            }
        } else if (action == ACTION_CANCEL) {
            if (CancelOrder(ui, order) == 1) {
                result = 1;
                break;
            }
        }
    }
    return result;
}

// Serves two kinds of order: one that is itself a return, and a sale that can be returned. Both
// share the action loop and differ only in the lines offered.
int OrderView_ReturnMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale) {
    if (!order) return -1;
    const OpenOrder& r = Order_Opened();
    const ShiftSettings* ss = Settings_GetShiftSettings();
    Common_CheckShiftTimeLimit(ui, Order_GetRegistry());

    Dialog d(ui, order);
    if (!d.form) return 0;
    // An order flagged as a return offers its return without asking for reverseauth; only its
    // cancellation depends on rights.
    if (r.flags & ORDER_REVERSE) {
        AddLine(d.box, "ВОЗВРАТ", ACTION_RETURN);
        AddLine(d.box, "ПРОСМОТР ЧЕКА", ACTION_RECEIPT);
        AddLine(d.box, "ПРОСМОТР ОРИГ.", ACTION_ITEMS);
        if (Allowed(ss->cancelauth)) AddLine(d.box, "ОТМЕНА", ACTION_CANCEL);
    } else {
        AddLine(d.box, "ПРОСМОТР ЧЕКА", ACTION_RECEIPT);
        AddLine(d.box, "ПРОСМОТР ОРИГ.", ACTION_ITEMS);
        if (Allowed(ss->reverseauth)) {
            AddLine(d.box, "ВОЗВРАТ", ACTION_RETURN);
            // The partial return needs the setting as well as the right already tested for the
            // full one.
            if (ss->usepartreverse) AddLine(d.box, "ЧАСТИЧНЫЙ ВОЗВРАТ", ACTION_PART_RETURN);
        }
    }
    d.ready();

    int result = 0;
    for (;;) {
        OrderAction action = d.choose();
        if (action == ACTION_LEFT) break;
        if (action == ACTION_RECEIPT) {
            Receipt_ChequeMenu(ui, order, r.name);
        } else if (action == ACTION_ITEMS) {
            OrderView_ItemsMenu(ui, order, order, r.name, 0);
        } else if (action == ACTION_RETURN) {
            if (Ask(ui, order, "%s %s БУДЕТ ВОЗВРАЩЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ") != MB_RESULT_OK) continue;
            // The order names the document while sale supplies the lines to be returned.
            if (Receipt_Run(ui, Order_ReceiptRequest(order, sale, RECEIPT_RETURN)).Registered()) {
                Receipt_AfterRegistered(ui);
                result = 1;
                break;
            }
        } else if (action == ACTION_CANCEL) {
            if (CancelOrder(ui, order) == 1) {
                result = 1;
                break;
            }
        } else if (action == ACTION_PART_RETURN) {
            // The draft has no parent node, so nothing else frees it. Every way out of the inner
            // loop has to reach the mxmlDelete below.
            mxml_node_t* draft = mxmlNewElement(MXML_NO_PARENT, "cheque");
            if (!draft) continue;
            mxmlNewElement(draft, "goods");
            mxmlNewElement(draft, "services");
            // Only a registered return ends the menu; a failed return receipt
            // shows the selection again with the picks kept.
            for (;;) {
                // Leaving the selection, or finding nothing to return, goes back to the action
                // menu.
                if (OrderView_PartRevMenu(ui, order, sale, draft) < 0) break;
                ReceiptEnd made = Receipt_RunReturn(ui, Order_ReceiptRequest(order, draft, RECEIPT_RETURN), sale, draft);
                // Closed ends the whole menu and Refused returns to the action lines. Any other
                // end repeats the loop with the same draft.
                if (made == ReceiptEnd::Closed) {
                    result = 1;
                    break;
                }
                if (made == ReceiptEnd::Refused) break;
            }
            // The picks go with the draft, so choosing the partial return again starts from an
            // empty selection.
            mxmlDelete(draft);
            if (result == 1) break;
        }
    }
    return result;
}

// Neither action here reports a change of state, so the result is 0 whatever was viewed.
int OrderView_ViewMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale) {
    (void)sale;
    if (!order) return -1;
    const OpenOrder& r = Order_Opened();
    Dialog d(ui, order);
    if (!d.form) return 0;
    AddLine(d.box, "ПРОСМОТР ЧЕКА", ACTION_RECEIPT);
    AddLine(d.box, "ПРОСМОТР ОРИГ.", ACTION_ITEMS);
    d.ready();
    for (;;) {
        OrderAction action = d.choose();
        if (action == ACTION_LEFT) break;
        if (action == ACTION_RECEIPT) Receipt_ChequeMenu(ui, order, r.name);
        else if (action == ACTION_ITEMS) OrderView_ItemsMenu(ui, order, order, r.name, 0);
    }
    return 0;
}

int OrderView_CancelledMenu(gxUI* ui, mxml_node_t* order) {
    if (!order) return -1;
    const OpenOrder& r = Order_Opened();
    const ShiftSettings* ss = Settings_GetShiftSettings();
    Dialog d(ui, order);
    if (!d.form) return 0;
    AddLine(d.box, "ПРОСМОТР", ACTION_ITEMS);
    if (Allowed(ss->cancelauth)) AddLine(d.box, "ВОССТАНОВЛЕНИЕ", ACTION_RESTORE);
    d.ready();
    int result = 0;
    for (;;) {
        OrderAction action = d.choose();
        if (action == ACTION_LEFT) break;
        if (action == ACTION_ITEMS) {
            OrderView_ItemsMenu(ui, order, order, r.name, 0);
        } else if (action == ACTION_RESTORE) {
            // After a failed save the order stays cancelled for the agent: the menu is shown
            // again, with no upload mark and no message.
            if (Order_SaveState(ui, order, r.name, ORDER_SAVE_RESTORE) != 0) continue;
            if (ss->uploadcancelled) Upload_MarkPending();
            Tell(ui, order, "%s %s УСПЕШНО ВОССТАНОВЛЕН!");
            if (ss->uploadcancelled && ss->uploadwaitdialog) Upload_WaitSent(ui);
            result = 1;
            break;
        }
    }
    return result;
}

// The lines are built from the settings on each call, and the choice is left on the order as an
// attribute. The caller saves it: CancelOrder does so right after a 1.
int OrderView_CancelReasonMenu(gxUI* ui, mxml_node_t* order) {
    mxml_node_t* section = Settings_GetNode("shift/orderparams/cancelorder");
    if (!section || !ui) return -1;
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "parvela_menu_cancel_reason.xml"));
    gxMenu* menu = dynamic_cast<gxMenu*>(form.get());
    // Covers both a form that was not loaded and a template whose root is not a menu.
    if (!menu) return -1;
    std::string header = Xml_ToCp1251(Xml_Attr(section, "menuname"), 511);
    menu->SetHeaderText(header.empty() ? "ПРИЧИНА ОТМЕНЫ" : header.c_str());
    int lines = 0;
    for (mxml_node_t* n = Xml_FirstChild(section, "reason"); n; n = Xml_NextSibling(n, "reason")) {
        const char* name = Xml_Attr(n, "name");
        const char* type = Xml_Attr(n, "type");
        // A reason needs both attributes, the name to show and the type to store. An incomplete
        // one is skipped.
        if (!name || !type) continue;
        std::string text = Xml_ToCp1251(name);
        MENU_ITEM_EXT ext{};
        ext.text = text.c_str();
        // The tag carries the settings node itself, so the settings tree must stay in place while
        // the menu runs.
        ext.tag = (intptr_t)n;
        menu->AddItemExt(&ext, nullptr, 1);
        lines++;
    }
    // This must be -1 and not 0: CancelOrder reads 0 as the agent backing out, and an empty list
    // would then make cancelling impossible.
    if (!lines) return -1;
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    int state = Ui_RunModal(form, nullptr, UI_RUN_ADD | UI_RUN_RESET);
    int result = 0;
    if (state == UI_STATE_OK) {
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        mxml_node_t* reason = ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
        if (reason && order) {
            // The type is stored, not the name the agent saw. It cannot be null here, as lines
            // without one were skipped.
            mxmlElementSetAttr(order, "cancelreason", Xml_Attr(reason, "type"));
            result = 1;
        }
    }
    return result;
}
