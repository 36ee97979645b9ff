// The free cheques mode: cheques sold from the goods catalogue without a route
// sheet, each an order file registered in r.xml as a 'userfile' entry; a chosen
// cheque opens as an order of the orders work mode does.
#include "order_menus.h"

#include "goodlist.h"
#include "open_order.h"
#include "order_file.h"
#include "order_receipt.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "order_view.h"
#include "orders.h"
#include "pending_records.h"

#include "connections.h"
#include "dialogs.h"
#include "fn_documents.h"
#include "controller_params.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "ofd.h"
#include "pay_tables.h"
#include "receipt_cheque.h"
#include "receipt_make.h"
#include "receipt_record.h"
#include "receipt_recovery.h"
#include "service_mode.h"
#include "settings.h"
#include "shared_services.h"
#include "shift.h"
#include "shift_settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "barscan.h"
#include "form.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menubox.h"
#include "static.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {



gxMenu* LoadMenu(gxUI* ui, const char* name) {
    gxForm* form = Ui_LoadDialog(ui, name);
    if (form && form->GetType() != GX_TYPE_MENU) {
        delete form;
        return nullptr;
    }
    return static_cast<gxMenu*>(form);
}

int OfdMode() {
    const char* mode = Settings_GetValue("shift/ofd", "mode");
    return mode ? atoi(mode) : 0;
}

// Removes the cheque's entry from the current registry and saves the registry.
void DropEntry(mxml_node_t* entry) {
    if (!entry) return;
    mxmlDelete(entry);
    if (mxml_node_t* registry = Order_GetRegistry()) Order_SaveRegistry(registry);
}

// A cheque the agent does not keep leaves nothing: its entry, and the file an
// edit or a withdrawal of its lines may have written on the way. One whose
// receipt is still to be settled keeps both for the start-up (the gate says so).
void DropCheque(gxUI* ui, mxml_node_t* entry, const char* name) {
    if (Pending_Ask(ui, PENDING_STEP_DROP_ORDER, name) != 0) return;
    char file[170];
    Str_Format(file, sizeof file, "%s.xml", name);
    char path[1280];
    struct stat st;
    if (OrderStore_Path(path, sizeof path, file, "") == 0 && OsStat(path, &st) == 0 && Order_DeleteFile(file) != 0) {
        // The file stays: so does the entry that lists it.
        Ui_ErrorBox(ui, "СБОЙ УДАЛЕНИЯ ФАЙЛА ЧЕКА!");
        return;
    }
    DropEntry(entry);
}

// Loads r.xml, or makes and saves a new one when there is none. A file that
// exists but cannot be read is never replaced: it lists the cheques already sold.
mxml_node_t* LoadOrMakeRegistry(gxUI* ui) {
    char path[1200];
    if (OrderStore_Path(path, sizeof path, "r.xml", "") != 0) return nullptr;
    int failure = 0;
    mxml_node_t* registry = nullptr;
    {
        std::lock_guard<std::mutex> g(OrderStore_Lock());
        registry = OrderStore_Load(path, &failure);
    }
    if (registry || failure != 1) return registry;
    registry = mxmlNewXML("1.0");
    mxml_node_t* files = registry ? mxmlNewElement(registry, "orderfiles") : nullptr;
    if (files) {
        struct tm now;
        Common_LocalNow(&now);
        char id[32];
        Str_Format(id, sizeof id, "%4u%02u%02u%u", (unsigned)(now.tm_year + 1900), (unsigned)(now.tm_mon + 1),
                   (unsigned)now.tm_mday, Receipt_GetLastShiftNumber() + 1);
        mxmlElementSetAttr(files, "list_id", id);
    }
    if (!files || Order_SaveRegistry(registry) != 0) {
        mxmlDelete(registry);
        (void)ui;
        return nullptr;
    }
    return registry;
}

} // namespace

// ---------------------------------------------------------------- free cheques

int OrderView_UserChequeMenu(gxUI* ui, mxml_node_t* order) {
    if (!order || !ui) return -1;
    OpenOrder& r = Order_Opened();
    gxForm* form = OrderView_CreateOrderForm(ui, order, r.name);
    if (!form) return -1;
    gxViewObject* o = form->GetByName("menu");
    gxMenuBox* box = o && o->GetType() == GX_TYPE_MENUBOX ? static_cast<gxMenuBox*>(o) : nullptr;
    const char* lines[] = {"ОПЛАТА", "ПРОСМ./РЕДАКТИР.", "ДОБАВИТЬ ПОЗИЦИЮ"};
    for (int i = 0; box && i < 3; i++) {
        MENU_ITEM_EXT ext{};
        ext.text = lines[i];
        ext.tag = i;
        box->AddItemExt(&ext, nullptr, 1);
    }
    if (box) {
        box->SetItemsBorder(1);
        box->SetItemsTransparency(1);
    }
    ui->Add(form);
    form->Reset();
    int result = 0;
    for (;;) {
        Receipt_BuildCheque(ui, order, nullptr, r.totalgoods, r.total, r.topay);
        Ui_SetText(form, "total", r.topay);
        Ui_SetText(form, "full", r.total);
        OrderView_ShowAgeLimit(form, order); // goods 18+ may have been withdrawn
        if (Ui_RunModal(ui, form, nullptr, 0) == UI_STATE_ESCAPE) break;
        MENU_ITEM_EXT* ext = box ? box->GetSelectedExt() : nullptr;
        if (!ext) continue;
        if (ext->tag == 1) {
            OrderView_ItemsMenu(ui, order, order, r.name, 1);
        } else if (ext->tag == 2) {
            OrderView_AddGood(ui, order);
        } else if (ext->tag == 0) {
            if (Order_CountItems(order) <= 0) {
                Ui_MessageBox(ui, "ВНИМАНИЕ", "ЧЕК ПУСТОЙ\n\nДОБАВЬТЕ ПОЗИЦИИ В ЧЕК", MB_OK);
                continue;
            }
            // Goods with an age limit are sold only after the order's own age check.
            if (!OrderView_AgeCheckBeforeSale(ui, order, r.name)) continue;
            if (Receipt_Run(ui, Order_ReceiptRequest(order, order, RECEIPT_SALE)).Registered()) {
                // A free cheque does not wait for the upload.
                Receipt_AfterRegistered(ui, false);
                result = 1;
                break;
            }
        }
    }
    ui->Del(form);
    return result;
}

int Order_CreateUserCheque(gxUI* ui) {
    mxml_node_t* doc = mxmlNewXML("1.0");
    if (!doc) {
        Ui_ErrorBox(ui, "СБОЙ СОЗДАНИЯ ЧЕКА!");
        return -1;
    }
    mxml_node_t* order = mxmlNewElement(doc, "order");
    if (!order) {
        Ui_ErrorBox(ui, "СБОЙ СОЗДАНИЯ РАЗДЕЛА ЧЕКА!");
        mxmlDelete(doc);
        return -1;
    }
    struct tm now;
    Common_LocalNow(&now);
    Xml_SetAttrUtf8(order, "order_date", Sys_DateText(&now));
    Xml_SetAttrUtf8(order, "order_time", Sys_TimeText(&now));
    mxmlElementSetAttr(order, "state", "order");
    mxmlElementSetAttr(order, "added", "1");

    const ShiftSettings* ss = Settings_GetShiftSettings();
    // Named by the shift it is made in and the moment.
    char name[160];
    Str_Format(name, sizeof name, "%u-%04u%02u%02u-%02u%02u%02u", (unsigned)(uint16_t)(Receipt_GetLastShiftNumber() + 1),
               (unsigned)(now.tm_year + 1900), (unsigned)(now.tm_mon + 1), (unsigned)now.tm_mday,
               (unsigned)now.tm_hour, (unsigned)now.tm_min, (unsigned)now.tm_sec);
    OpenOrder& r = Order_Opened();
    r.Open(name, (uint32_t)Order_StateFlags(order));
    Str_Copy(name, r.name, sizeof name);
    r.copies = (uint8_t)ss->salecopies;

    if ((ss->clientaskname || ss->clientaskinn) && Receipt_BuyerInfoDialog(ui, order) <= 0) {
        mxmlDelete(doc);
        return -1;
    }
    int added = OrderView_AddGood(ui, order);
    if (added <= 0) {
        mxmlDelete(doc);
        return added;
    }

    // The cheque enters the registry before it can be paid: one that is not listed
    // would never reach the back office, so it is not offered for payment at all.
    mxml_node_t* registry = Order_GetRegistry();
    mxml_node_t* files = registry ? Xml_FindPath(registry, "orderfiles") : nullptr;
    mxml_node_t* entry = files ? mxmlNewElement(files, "userfile") : nullptr;
    char fileName[170];
    Str_Format(fileName, sizeof fileName, "%s.xml", name);
    if (entry) mxmlElementSetAttr(entry, "name", fileName);
    if (!entry || Order_SaveRegistry(registry) != 0) {
        if (entry) mxmlDelete(entry);
        Ui_ErrorBox(ui, "СБОЙ ДОБАВЛЕНИЯ ЧЕКА В РЕЕСТР!");
        mxmlDelete(doc);
        return -1;
    }

    int result = Receipt_BuildCheque(ui, order, nullptr, r.totalgoods, r.total, r.topay);
    if (result < 0) {
        DropEntry(entry);
        mxmlDelete(doc);
        return result;
    }
    result = OrderView_UserChequeMenu(ui, order);
    if (result != 1) {
        bool kept = false;
        // A cheque whose receipt waits for its check is neither saved as unpaid
        // nor dropped: the start-up puts its document into it (the gate tells
        // the operator).
        if (Pending_Ask(ui, PENDING_STEP_SAVE_ORDER, name) != 0) {
            mxmlDelete(doc);
            return result;
        }
        if (result == 0 && Order_CountItems(order) > 0 &&
            Ui_MessageBox(ui, "ВНИМАНИЕ", "СОЗДАННЫЙ ЧЕК НЕ ОПЛАЧЕН\n\nСОХРАНИТЬ ЧЕК?", MB_OK | MB_CANCEL) ==
                MB_RESULT_OK)
            kept = Order_SaveState(ui, order, name, ORDER_SAVE) == 0;
        if (!kept) DropCheque(ui, entry, name);
    }
    mxmlDelete(doc);
    return result;
}

gxMenu* Order_ChequeListMenu(gxUI* ui, mxml_node_t* files) {
    gxMenu* menu = LoadMenu(ui, "parvela_menu_orders.xml");
    if (!menu) return nullptr;
    menu->SetHeaderText("ЧЕКИ");
    std::vector<mxml_node_t*> entries;
    for (mxml_node_t* e = Xml_FirstChild(files, "userfile"); e; e = Xml_NextSibling(e, "userfile"))
        if (Xml_Attr(e, "name")) entries.push_back(e);
    // the newest cheque first
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const char* name = Xml_Attr(*it, "name");
        char base[256];
        Str_Copy(base, OrderStore_BaseName(name), sizeof base);
        if (char* dot = strrchr(base, '.')) *dot = 0;
        int flags = Order_LoadStateFlags(nullptr, name);
        MENU_ITEM_EXT ext{};
        ext.text = Str_TrailingDigits(base);
        ext.tag = (intptr_t)*it;
        ext.user = (uint32_t)flags;
        const char* icon = Order_StateIcon(flags);
        menu->AddItemExt(&ext, icon[0] ? gxImage::CreateFromFile(icon) : nullptr, 1);
    }
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    return menu;
}

void Seller_UserStart(gxUI* ui) {
    if (!ui) return;
    Kfn_SyncTerminalTime(ui);
    Shift_ReadLastNumber(ui);
    Receipt_Reset();
    PayTypes_Init(ui);
    if (Order_InitWorkDir(ui) != 0) return;
    if (GoodList_Load() != 0) {
        Ui_ErrorBox(ui, "НЕТ ПЕРЕЧЕНЯ ДОПОЛНИТЕЛЬНОГО ТОВАРА!\ngoodlist.xml\n\nЗАГРУЗИТЕ ТОВАР");
        return;
    }
    mxml_node_t* registry = LoadOrMakeRegistry(ui);
    if (!registry) {
        Ui_ErrorBox(ui, "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЧЕКОВ!\nr.xml");
        GoodList_Free();
        return;
    }
    Order_SetRegistry(registry);
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    const ShiftSettings* ss = Settings_GetShiftSettings();
    bool start = files != nullptr;
    if (!files) Ui_ErrorBox(ui, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЧЕКОВ!");
    if (start && !Common_ShiftIsOpen()) {
        bool reportPending = (Order_GetWorkState() & WORK_SHIFT_CLOSED) != 0;
        if (reportPending && !ss->reopenshift) {
            Ui_ErrorBox(ui, "ОТЧЕТ ПРЕДЫДУЩЕЙ СМЕНЫ НЕ ВЫГРУЖЕН\nПОЖАЛУЙСТА ВЫГРУЗИТЕ ОТЧЕТ!");
            start = false;
        } else if (reportPending && Ui_MessageBox(ui, "ВНИМАНИЕ",
                                                  "ОТЧЕТ ГОТОВ К ВЫГРУЗКЕ\n\nВСЕРАВНО ВОЙТИ В РЕЖИМ РАБОТЫ С ЗНД?",
                                                  MB_OK | MB_CANCEL) != MB_RESULT_OK) {
            start = false;
        } else if (!ss->modeopenshift) {
            Receipt_Reset();
            Shift_Open(ui, Order_ReceiptSide());
            if (!Common_ShiftIsOpen()) start = false;
        }
    }
    int ofd = start ? OfdMode() : 0;
    if (ofd != 0) {
        Ofd_SelectLink(ui);
        Upload_Start(ui);
        if (ofd == 2) {
            Ofd_StartThread(ui, 1, Settings_GetNode("shift/ofd"));
            if (Kfn_HasMarkedGoods()) Oism_StartThread(ui, 1, Settings_GetNode("shift/oism"));
        }
    }

    int remembered = 0;
    while (start) {
        gxMenu* menu = Order_ChequeListMenu(ui, files);
        if (!menu) break;
        const int rows = menu->GetCount();
        ui->Add(menu);

        unsigned short dyn = Kfn_GetDynStatus();
        bool leave = false;
        if (dyn & KFN_DYN_SHIFT_OVER_24H) {
            leave = Ui_MessageBox(ui, "ВНИМАНИЕ",
                                  "ДЛИТЕЛЬНОСТЬ СМЕНЫ ПРЕВЫСИЛА 24 ЧАСА\n\nНЕОБХОДИМО ЗАКРЫТЬ СМЕНУ\n\n'ОТМЕНА' - "
                                  "ПРОДОЛЖИТЬ РАБОТУ",
                                  MB_OK | MB_CANCEL) == MB_RESULT_OK;
        } else if ((dyn & KFN_DYN_DOCUMENT_OPEN) && !Receipt_PendingRecord()) {
            // (A receipt waiting for its check is the start-up's: its close may be
            // in the storage, and the status seen before the lost answer is no
            // word on it.)
            if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ЕСТЬ ОТКРЫТЫЙ ЧЕК\nАННУЛИРОВАТЬ?", MB_OK | MB_CANCEL) != MB_RESULT_OK) {
                leave = true;
            } else {
                FnReceipt_Cancel(ui);
            }
        }
        if (!leave && rows > 0) {
            if (remembered > rows) remembered = rows;
            if (remembered > 0) menu->SelectOnReset((unsigned short)(remembered - 1));
            int state = Ui_RunModal(ui, menu, OrderView_OrdersListKey);
            if (state == UI_STATE_ESCAPE) {
                leave = Ui_MessageBox(ui, "ВНИМАНИЕ", "ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЧЕКАМИ?", MB_OK | MB_CANCEL) ==
                        MB_RESULT_OK;
            } else if (state == UI_STATE_KEY) {
                Order_CreateUserCheque(ui);
                remembered = 1;
            } else {
                remembered = menu->GetSelected();
                OrderView_OpenRegistryRow(ui, menu->GetSelectedExt());
            }
        } else if (!leave) {
            if (Ui_MessageBox(ui, "ВНИМАНИЕ", "СПИСОК ЧЕКОВ ПУСТ\n\nСОЗДАТЬ НОВЫЙ ЧЕК?", MB_OK | MB_CANCEL) ==
                MB_RESULT_OK) {
                Order_CreateUserCheque(ui);
                remembered = 1;
            } else {
                leave = true;
            }
        }
        ui->Del(menu);
        if (leave) break;
    }

    if (ofd == 2) {
        Ofd_StopThread(ui);
        Oism_StopThread(ui);
    }
    Upload_Stop(ui);
    Conn_Disconnect();
    Order_SetRegistry(nullptr);
    mxmlDelete(registry);
    GoodList_Free();
}
