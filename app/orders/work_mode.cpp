// The orders work mode: the agent's screen over a loaded route sheet. It prepares
// the fiscal side, starts the background threads the settings ask for, lists the
// route sheet's orders, opens an order chosen or scanned, checks the buyer's age
// and hands the order to its action menu; the list is rebuilt after every action.
#include "orders.h"

#include "form_options.h"
#include "open_order.h"
#include "order_file.h"
#include "order_menus.h"
#include "order_receipt.h"
#include "barscan.h"
#include "dialogs.h"
#include "fn_documents.h"
#include "controller_params.h"
#include "kfn.h"
#include "message_box.h"
#include "receipt_record.h"
#include "settings.h"
#include "shared_services.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "order_view.h"
#include "exchange.h"

#include "connections.h"
#include "marking.h"
#include "ofd.h"
#include "pay_tables.h"
#include "receipt_cheque.h"
#include "receipt_recovery.h"
#include "service_mode.h"
#include "shift.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "menubox.h"
#include "osal.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>

namespace {


// Runs the route sheet from registry to order menu. Seller_Start loads the registry, passes the
// shift gate, starts the background work and repeats ListPass until it returns false. Each pass
// builds a menu from the registry's "file" nodes and turns the way it closed into a filter change,
// a row to open or a request to leave. A row's tag leads back to its registry node, whose name
// attribute gives the order file, and the order's state flags then choose the action menu. The
// registry tree must therefore outlive the menus built from it.
int SettingInt(const char* path, const char* name, int fallback) {
    const char* v = Settings_GetValue(path, name);
    return v ? atoi(v) : fallback;
}

// The shift gate: true when the work mode may start.
bool ShiftGate(gxUI* ui) {
    if (Common_ShiftIsOpen()) return true;
    // For a closed shift, reopenshift 0 refuses entry outright; another value lets the agent
    // decide.
    if (Order_GetWorkState() & WORK_SHIFT_CLOSED) {
        if (SettingInt("shift/settings", "reopenshift", 0) == 0) {
            Ui_MessageBox(ui, "ОШИБКА", "ОТЧЕТ ПРЕДЫДУЩЕЙ СМЕНЫ НЕ ВЫГРУЖЕН\nПОЖАЛУЙСТА ВЫГРУЗИТЕ ОТЧЕТ!", MB_OK | MB_ALARM);
            return false;
        }
        if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ОТЧЕТ ГОТОВ К ВЫГРУЗКЕ\n\nВСЕРАВНО ВОЙТИ В РЕЖИМ РАБОТЫ С ЗНД?", MB_OK | MB_CANCEL) != MB_RESULT_OK)
            return false;
    }
    if (SettingInt("shift/settings", "modeopenshift", 0) != 0) return true; // the receipt opens it
    Receipt_Reset();
    Shift_Open(ui, Order_ReceiptSide());
    // The shift state is read again instead of relying on Shift_Open's outcome, so a shift that
    // did not open keeps the work mode shut.
    return Common_ShiftIsOpen();
}

bool AskLeave(gxUI* ui) { return Ui_MessageBox(ui, "ВНИМАНИЕ", "ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЗНД?", MB_OK | MB_CANCEL) == MB_RESULT_OK; }

// The list's remembered place and filter survive the rebuilds of one run.
struct ListState {
    // True lists the working orders, false all of them; the list's filter key flips it.
    bool working = true;
    // The row number counted from 1; 0 means that no row has been chosen yet.
    unsigned short remembered = 0;
};

} // namespace

// Builds the list without showing it, and the caller owns the result. Null means that the template
// did not load or is not a menu. The title is written to the caller's buffer because ListPass uses
// it again for the empty-list message.
gxMenu* Order_RouteListMenu(gxUI* ui, mxml_node_t* files, bool working, char* title, size_t titleSize) {
    const char* listId = Xml_Attr(files, "list_id");
    Str_Format(title, titleSize, working ? "%s РАБОЧИЕ" : "%s ВСЕ", listId ? listId : "");
    gxForm* loaded = Ui_LoadDialog(ui, "parvela_menu_orders.xml");
    if (!loaded) return nullptr;
    // The type is checked before the static_cast, which would accept another kind of form
    // unnoticed.
    if (loaded->GetType() != GX_TYPE_MENU) {
        delete loaded;
        return nullptr;
    }
    gxMenu* menu = static_cast<gxMenu*>(loaded);
    menu->SetHeaderText(title);
    unsigned short font = (unsigned short)SettingInt("shift/orderparams/ordermenu", "font", 1);
    // The menu gets one row height for all items, that of the tallest: rows of 1, 3 and 2 lines
    // give 3. Starting from 1 keeps an empty list valid.
    int maxRows = 1;
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        int rows = OrderView_AddOrderRow(menu, f, working ? 1 : 0, font);
        if (rows > maxRows) maxRows = rows;
    }
    menu->SetMaxLines((unsigned short)maxRows);
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    return menu;
}

namespace {

// One pass of the list: false when the agent leaves the work mode.
bool ListPass(gxUI* ui, mxml_node_t* files, ListState& st) {
    char title[96];
    UiOwnedForm owned(ui, Order_RouteListMenu(ui, files, st.working, title, sizeof title));
    if (!owned) return false;
    gxMenu* menu = static_cast<gxMenu*>(owned.get());
    ui->Add(menu);

    // An empty filter result gets a message form in place of the menu. It uses the same key
    // callback, so the agent can still switch the filter and is not stuck on an empty list.
    if (menu->GetCount() == 0) {
        UiOwnedForm form(ui, Ui_CreateMessageForm(ui, title, "Список ЗНД по текущему фильтру пуст", MB_NO_BUTTONS));
        if (!form) return false;
        form->SetOption(UI_CLOSE_BY_ESCAPE);
        form->ClearOption(GX_FORM_ENTER);
        BarScan_Clear();
        int state = Ui_RunModal(form, OrderView_OrdersListKey, UI_RUN_ADD | UI_RUN_RESET);
        form.Close();
        // The answer is inverted: a confirmed exit returns false and ends the loop in
        // Seller_Start, a refused one returns true and the list is built again.
        if (state == UI_STATE_ESCAPE) return !AskLeave(ui);
        if (state == UI_STATE_KEY) st.working = !st.working;
        return true;
    }

    unsigned dyn = Kfn_GetDynStatus();
    // Checked on every pass that has rows. The 24-hour question comes first, and while it applies
    // the open document is not asked about. OK leaves the work mode so that the shift can be
    // closed; cancel goes on to the list.
    if (dyn & KFN_DYN_SHIFT_OVER_24H) {
        if (Ui_MessageBox(ui, "ВНИМАНИЕ",
                          "ДЛИТЕЛЬНОСТЬ СМЕНЫ ПРЕВЫСИЛА 24 ЧАСА\n\nНЕОБХОДИМО ЗАКРЫТЬ СМЕНУ\n\n'ОТМЕНА' - ПРОДОЛЖИТЬ РАБОТУ",
                          MB_OK | MB_CANCEL) == MB_RESULT_OK)
            return false;
    } else if ((dyn & KFN_DYN_DOCUMENT_OPEN) && !Receipt_PendingRecord()) {
        // (A receipt waiting for its check is the start-up's, as in the free cheques.)
        if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ЕСТЬ ОТКРЫТЫЙ ЧЕК\nАННУЛИРОВАТЬ?", MB_OK | MB_CANCEL) != MB_RESULT_OK)
            return false;
        FnReceipt_Cancel(ui);
    }

    unsigned short count = menu->GetCount();
    // The list may have become shorter since the last pass. A remembered row 5 in a list of 3
    // becomes 3, and SelectOnReset, which counts from 0, gets 2. An empty list has already
    // returned above, so count is at least 1 here.
    if (st.remembered > count) st.remembered = count;
    if (st.remembered) menu->SelectOnReset((unsigned short)(st.remembered - 1));
    BarScan_Clear();
    // Scanning needs usebarscan set and notorderlist left at 0. Reading is switched off after the
    // modal run in either case, before an order opens.
    if (SettingInt("shift/settings", "usebarscan", 0) != 0 && SettingInt("barscan", "notorderlist", 0) == 0)
        BarScan_ReadEnable();
    int state = Ui_RunModal(owned, OrderView_OrdersListKey);
    BarScan_ReadDisable();
    MENU_ITEM_EXT* record = nullptr;
    bool stay = true;
    if (state == UI_STATE_KEY) {
        st.working = !st.working;
    } else if (state == UI_STATE_SCANNED) {
        int n = 0;
        // A code that matches no row leaves record null, so nothing opens, the remembered place
        // stays and the list is simply built again.
        if (MENU_ITEM_EXT* found = OrderView_FindByBarcode(menu, BarScan_GetCode(), &n)) {
            st.remembered = (unsigned short)n;
            record = found;
        }
    } else if (state == UI_STATE_ESCAPE) {
        stay = !AskLeave(ui);
    } else {
        // Any other way of closing the menu counts as choosing the selected row.
        st.remembered = menu->GetSelected();
        record = menu->GetSelectedExt();
    }
    // The record belongs to an item of this pass's menu, so it has to be used before owned goes
    // out of scope.
    if (record) OrderView_OpenRegistryRow(ui, record);
    return stay;
}

// Keeps a system property and sets it to "0" for the life of the object.
struct HeldProperty {
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name;
    char kept[OS_PROP_VALUE_MAX + 1];
    bool had;
    explicit HeldProperty(const char* n) : name(n) {
        kept[0] = 0;
        // Whether the property could be read is remembered apart from its value. The destructor
        // writes back the kept text, or an empty string when the read failed.
        had = OsRegGetValue(name, kept) >= 0;
        OsRegSetValue(name, "0");
    }
    ~HeldProperty() { OsRegSetValue(name, had ? kept : ""); }
};

} // namespace

// Key callback of both the menu and the empty-list form. The two key codes end the run with
// UI_STATE_KEY, which ListPass takes as a filter change. Everything else, a null event included,
// goes to the scanner's callback, so scanned codes are noticed in the same modal run.
int OrderView_OrdersListKey(gxEvent* event, intptr_t form) {
    if (event && (event->key == 139 || event->key == 102)) return UI_STATE_KEY;
    return BarScan_TimerCallback(event, form);
}

// Returns the first row that matches the code, or null. number receives its place counted from 1
// and is left untouched when nothing matches.
MENU_ITEM_EXT* OrderView_FindByBarcode(gxMenu* menu, const char* code, int* number) {
    if (!menu || !code) return nullptr;
    int n = 0;
    for (gxViewObject* o = menu->GetFirst(); o; o = menu->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MENUITEM) continue;
        // Rows are counted before the entry test, so a row without a registry entry still takes a
        // number and the result stays in step with the menu's own selection.
        n++;
        MENU_ITEM_EXT* ext = static_cast<gxMenuItem*>(o)->GetExtData();
        mxml_node_t* entry = ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
        if (!entry) continue;
        bool match = false;
        // A barcode attribute decides alone: when it does not match, the file name is not tried.
        if (const char* barcode = Xml_Attr(entry, "barcode")) {
            match = BarScan_CodesMatch(barcode, code) != 0;
        } else if (const char* name = Xml_Attr(entry, "name")) {
            char base[129];
            Str_Copy(base, name, sizeof base);
            // Cut at the first dot, so "order_0123.xml" gives "order_0123". Its trailing digits
            // are compared with the "znd" field that the settings extract from the scanned code; a
            // code without that field matches no row here.
            if (char* dot = strchr(base, '.')) *dot = 0;
            char field[64] = "";
            if (Settings_BarcodeField(code, "znd", field, sizeof field) >= 0 && field[0])
                match = BarScan_CodesMatch(field, Str_TrailingDigits(base)) != 0;
        }
        if (match) {
            if (number) *number = n;
            return ext;
        }
    }
    return nullptr;
}

void OrderView_OpenRegistryRow(gxUI* ui, MENU_ITEM_EXT* record) {
    if (!record || !record->tag) return;
    // The value -1 in user marks a row whose order is in a failed state. The row's own text is
    // shown and the file is not opened.
    if (record->user == (uint32_t)-1) {
        char text[1200];
        Str_Format(text, sizeof text, "ЗНД НАХОДИТСЯ В СОСТОЯНИИ СБОЯ\n\n%s", record->text ? record->text : "");
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return;
    }
    OrderView_OpenOrderFile(ui, reinterpret_cast<mxml_node_t*>(record->tag));
}

// Loads the order file named by the registry entry, runs its menu and frees the document. Returns
// -1 when the entry has no name or the file does not load, otherwise the result of
// OrderView_OpenOrder.
int OrderView_OpenOrderFile(gxUI* ui, mxml_node_t* entry) {
    const char* name = Xml_Attr(entry, "name");
    if (!name || !name[0]) return -1;
    const char* base = OrderStore_BaseName(name);
    mxml_node_t* doc = Order_LoadFile(ui, base);
    if (!doc) return -1;
    int result;
    {
        // The screen stays lit and the terminal awake while an order is open.
        HeldProperty backlight("persist.sys.backlighttime"), sleep("persist.sys.sleeptime"),
            waiting("persist.sys.sleepwaiting");
        // The inner block ends right after this call, so the three properties get their old values
        // back whichever way the opening returns.
        result = OrderView_OpenOrder(ui, doc, base);
    }
    // The tree is owned here and freed only now, because the menus work on nodes inside it.
    mxmlDelete(doc);
    return result;
}

namespace {

// The OrderStateFlags combinations the opening knows, by the menu they lead to.
enum OrderOpening : int {
    // new: to be paid or shipped
    OPEN_NEW_SALE = 0,
    OPEN_NEW_NOFISCAL = ORDER_NOFISCAL,
    OPEN_NEW_MARK_WARNING = ORDER_KMWARN,
    // to be returned: a return order, or a paid sale
    OPEN_RETURN_ORDER = ORDER_REVERSE,
    OPEN_PAID_SALE = ORDER_DONE,
    OPEN_RETURN_ORDER_NOFISCAL = ORDER_REVERSE | ORDER_NOFISCAL,
    OPEN_PAID_NOFISCAL = ORDER_DONE | ORDER_NOFISCAL,
    // finished: a returned return order, a partly returned sale
    OPEN_RETURNED = ORDER_REVERSE | ORDER_DONE,
    OPEN_RETURNED_NOFISCAL = ORDER_REVERSE | ORDER_DONE | ORDER_NOFISCAL,
    OPEN_PART_RETURNED = ORDER_DONE | ORDER_PARTREV,
    OPEN_PART_RETURNED_NOFISCAL = ORDER_DONE | ORDER_PARTREV | ORDER_NOFISCAL,
    // cancelled
    OPEN_CANCELLED = ORDER_CANCELLED,
    OPEN_CANCELLED_RETURN = ORDER_CANCELLED | ORDER_REVERSE,
    OPEN_CANCELLED_NOFISCAL = ORDER_CANCELLED | ORDER_NOFISCAL,
    OPEN_CANCELLED_RETURN_NOFISCAL = ORDER_CANCELLED | ORDER_REVERSE | ORDER_NOFISCAL,
};
// Ties the combinations to fixed numbers, so a changed flag value stops the build. With one bit
// for each flag the sums give ORDER_REVERSE 1, ORDER_DONE 2, ORDER_CANCELLED 4, ORDER_NOFISCAL 8,
// ORDER_PARTREV 16 and ORDER_KMWARN 32; a partly returned non-fiscal sale is thus 2 + 16 + 8 = 26.
static_assert(OPEN_NEW_MARK_WARNING == 32 && OPEN_RETURN_ORDER_NOFISCAL == 9 && OPEN_PAID_NOFISCAL == 10 &&
                  OPEN_RETURNED_NOFISCAL == 11 && OPEN_PART_RETURNED == 18 && OPEN_PART_RETURNED_NOFISCAL == 26 &&
                  OPEN_CANCELLED_RETURN_NOFISCAL == 13,
              "the opening's flag combinations");

} // namespace

// Prepares the shared open-order record and passes control to the menu that fits the order's
// flags, returning that menu's result. doc may be the "order" element itself or a tree that
// contains it. Errors found on the way are shown and give a negative result.
int OrderView_OpenOrder(gxUI* ui, mxml_node_t* doc, const char* fileName) {
    if (!fileName) fileName = "";
    mxml_node_t* order = doc ? (mxmlGetElement(doc) && !strcmp(mxmlGetElement(doc), "order") ? doc
                                                                                             : Xml_FindPath(doc, "order"))
                             : nullptr;
    char text[512];
    if (!order) {
        Str_Format(text, sizeof text, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n%s", fileName);
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    // An order being opened is made into a sale or a return, whatever document
    // the controller made last.
    OrderMark_CheckOrderLines(ui, order);
    // Read after the mark check, so the flags reflect whatever state that check leaves in the
    // order.
    int flags = Order_StateFlags(order);
    char name[129];
    Str_Copy(name, OrderStore_BaseName(fileName), sizeof name);
    // Cut at the last dot here, so "12.a.xml" becomes "12.a".
    if (char* dot = strrchr(name, '.')) *dot = 0;
    OpenOrder& open = Order_Opened();
    // The record is opened before the age check and the totals, which store their results in it.
    open.Open(name, (uint32_t)flags);

    // Age is asked about only for orders still to be paid or shipped, and only when they hold
    // age-restricted items.
    bool fresh = flags == OPEN_NEW_SALE || flags == OPEN_NEW_NOFISCAL || flags == OPEN_NEW_MARK_WARNING;
    // The open order keeps a confirmed age for its receipt.
    if (fresh && Order_CountAgeItems(order) > 0 && OrderView_AgeCheck(ui, order, name) == AGE_CONFIRMED)
        open.confirmedAge = 18;

    // Totals worked out from the order's lines, for orders that are new or cancelled. An empty
    // order is reported and turned into -1, so a caller gets either a positive count or an error
    // code.
    auto computed = [&]() -> int {
        char goods[RECEIPT_SUM_SIZE], total[RECEIPT_SUM_SIZE], topay[RECEIPT_SUM_SIZE];
        int count = Receipt_BuildCheque(ui, order, nullptr, goods, total, topay);
        if (count < 0) return count;
        if (count == 0) {
            Str_Format(text, sizeof text, "ЗНД ПУСТОЙ (НЕ НАЙДЕНО НИ ОДНОЙ ПОЗИЦИИ)!\n%s", fileName);
            Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            return -1;
        }
        open.SetTotals(goods, total, topay);
        return count;
    };
    // Totals taken from the sale cheque already stored in the order, so a return or a view shows
    // the recorded sums and not recalculated ones. Null means the cheque is missing and the agent
    // has been told.
    auto saleCheque = [&]() -> mxml_node_t* {
        mxml_node_t* sale = Order_FindCheque(order, RECEIPT_SALE);
        if (!sale) {
            Str_Format(text, sizeof text, "НЕ НАЙДЕН РАЗДЕЛ ЧЕКА В ФАЙЛЕ ЗНД!\n%s", fileName);
            Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            return nullptr;
        }
        OrderCheque cheque(sale);
        open.SetTotals(cheque.TotalGoods(), cheque.Total(), cheque.TotalPay());
        return sale;
    };
    // The whole flag value is compared, not single bits, so a combination missing from the enum
    // falls to default. For example, done together with cancelled is 2 + 4 and is reported as
    // 00000006.
    switch (flags) {
    case OPEN_NEW_SALE:
    case OPEN_NEW_NOFISCAL:
    case OPEN_NEW_MARK_WARNING: {
        int count = computed();
        if (count <= 0) return count < 0 ? count : -1;
        // The record keeps copies in one byte, so the setting has to stay within 0 to 255.
        open.copies = (uint8_t)SettingInt("shift/settings", "salecopies", 0);
        return OrderView_NewOrderMenu(ui, order);
    }
    case OPEN_RETURN_ORDER:
    case OPEN_PAID_SALE:
    case OPEN_RETURN_ORDER_NOFISCAL:
    case OPEN_PAID_NOFISCAL: {
        mxml_node_t* sale = saleCheque();
        if (!sale) return -1;
        open.copies = (uint8_t)SettingInt("shift/settings", "revcopies", 0);
        return OrderView_ReturnMenu(ui, order, sale);
    }
    case OPEN_RETURNED:
    case OPEN_RETURNED_NOFISCAL:
    case OPEN_PART_RETURNED:
    case OPEN_PART_RETURNED_NOFISCAL: {
        mxml_node_t* sale = saleCheque();
        if (!sale) return -1;
        return OrderView_ViewMenu(ui, order, sale);
    }
    case OPEN_CANCELLED:
    case OPEN_CANCELLED_RETURN:
    case OPEN_CANCELLED_NOFISCAL:
    case OPEN_CANCELLED_RETURN_NOFISCAL: {
        int count = computed();
        if (count <= 0) return count < 0 ? count : -1;
        return OrderView_CancelledMenu(ui, order);
    }
    default:
        Str_Format(text, sizeof text, "НЕ ПРЕДУСМОТРЕНО ДЕЙСТВИЙ ДЛЯ ЗНД ЭТОГО ТИПА (%08X)!\n%s", (unsigned)flags,
                   fileName);
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
        return -1;
    }
}

// Entry point of the work mode; it returns when the agent leaves or a precondition fails. The
// clock, the shift number, the receipt and the payment types are prepared before the registry
// loads, so this happens even when there is no registry to work on.
void Seller_Start(gxUI* ui) {
    if (!ui) return;
    Kfn_SyncTerminalTime(ui);
    Shift_ReadLastNumber(ui);
    Receipt_Reset();
    PayTypes_Init(ui);

    mxml_node_t* registry = Order_LoadRegistry(ui);
    if (!registry) return;
    // The shared pointer is set for the whole run and cleared at the end before the tree is
    // deleted, so it does not point at freed memory.
    Order_SetRegistry(registry);
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    // The registry may have "orderfiles" below its root or be that element itself.
    if (!files && mxmlGetElement(registry) && !strcmp(mxmlGetElement(registry), "orderfiles")) files = registry;
    if (!files) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЗНД!", MB_OK | MB_ALARM);
    } else {
        if (ShiftGate(ui)) {
            GoodList_Load();
            // Mode 0 starts nothing, any other value selects the link and starts the upload, and 2
            // adds the OFD thread, plus the OISM thread when there are marked goods. The value is
            // read once, so the stops below follow the same mode as the starts.
            int mode = SettingInt("shift/ofd", "mode", 0);
            if (mode != 0) {
                Ofd_SelectLink(ui);
                Upload_Start(ui);
                if (mode == 2) {
                    Ofd_StartThread(ui, 1, Settings_GetOfd());
                    if (Kfn_HasMarkedGoods()) Oism_StartThread(ui, 1, Settings_GetOism());
                }
            }
            // Lives outside the loop so that the filter and the remembered row carry over from
            // pass to pass.
            ListState st;
            while (ListPass(ui, files, st)) {
            }
            if (mode == 2) {
                Ofd_StopThread(ui);
                Oism_StopThread(ui);
            }
            // Called in every mode, including 0. The background work is stopped before the goods
            // list is freed and the connection dropped.
            Upload_Stop(ui);
            GoodList_Free();
        }
        // Also reached when the shift gate refuses entry.
        Conn_Disconnect();
    }
    Order_SetRegistry(nullptr);
    mxmlDelete(registry);
}
