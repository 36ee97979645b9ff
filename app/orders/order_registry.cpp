/*
 * Keeps r.xml, the list of order files in the work folder, adds orders to it, deletes the orders
 * of one route sheet and packs the listed orders into package.xml for upload. The menu, the
 * deletion and the package build each load their own tree from disk and free it, while the shift
 * opening is noted in the shared tree published by Order_SetRegistry. Order_InitWorkDir must have
 * set the folder before a path is built, and r.xml is read, written and removed under the store
 * lock. The chosen route sheet passes between the functions in g_state.
 */
#include "order_registry.h"
#include "order_recovery.h"
#include "pending_records.h"

#include "card_module.h"
#include "form_options.h"
#include "gxui.h"
#include "menu.h"
#include "order_file.h"
#include "barscan.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "settings.h"
#include "shared_services.h"
#include "status_line.h"
#include "shift.h"
#include "users.h"
#include "order_store_io.h"
#include "osal.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// workDir is changed only under the store lock in this code. routeSheet is held in CP1251: the
// menu puts its choice there for the deletion, and OrderRegistration stamps it on entries after
// converting it to UTF-8.
OrderWorkState g_state;
// Only the pointer is atomic; changes inside the tree are not covered by it.
std::atomic<mxml_node_t*> g_registry{nullptr};

// This release of the program, as the device identity reports it.
const unsigned kVersion[3] = {3, 3, 0};
const char kBuildDate[] = "Dec  9 2025";

const char kRegistryFile[] = WORK_REGISTRY_FILE;
const char kPackageFile[] = "package.xml";


// The name of a registry entry, or null when it has none.
const char* EntryName(mxml_node_t* entry) {
    // An empty name counts as none, so the loops below skip such an entry instead of trying to
    // load a file for it.
    const char* name = Xml_Attr(entry, "name");
    return name && name[0] ? name : nullptr;
}

// Needs an element node, since its name goes straight to strcmp. The package and the test for an
// empty registry take both kinds, while the menu, the deletion and the registration look at file
// entries alone.
bool IsEntry(mxml_node_t* node) {
    const char* element = mxmlGetElement(node);
    return !strcmp(element, "file") || !strcmp(element, "userfile");
}

// Nonzero when no path can be made. Callers hold the store lock over this call and the file access
// after it, so the folder can't change between the two.
int RegistryPath(char* out, size_t size) { return OrderStore_Path(out, size, kRegistryFile, nullptr); }

// A null value is written as an empty attribute, so the name is present even when there is nothing
// to report.
void SetCp1251(mxml_node_t* element, const char* name, const char* value) {
    Xml_SetAttrUtf8(element, name, value ? value : "");
}

// Unlike SetCp1251, this leaves the attribute out altogether when the system property is missing
// or empty.
void SetProperty(mxml_node_t* element, const char* name, const char* key) {
    char value[OS_PROP_VALUE_MAX] = "";
    if (OsRegGetValue(key, value) > 0 && value[0]) SetCp1251(element, name, value);
}

// The list_id of an order element in CP1251, as the menus show it.
bool OrderListId(mxml_node_t* order, char* out, size_t size) {
    // Emptied first, so that an order without a list_id leaves an empty string along with the
    // false.
    out[0] = 0;
    const char* id = OrderDoc(order).ListId();
    return id && Xml_Utf8ToCp1251(id, out, size) == 0;
}

const char kNoOrderFiles[] = "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЗНД!";

} // namespace

OrderWorkState* Order_WorkState() { return &g_state; }

const char* Order_WorkDir() { return g_state.workDir; }

// The employee code is the login the last package went out under; a newly
// registered agent starts without one.
void Client_ClearLastLogin() { g_state.employee[0] = 0; }

mxml_node_t* Order_GetRegistry() { return g_registry.load(std::memory_order_acquire); }

// Release here pairs with acquire in Order_GetRegistry: a thread that gets the pointer also sees
// the tree as it was filled before this call. The previous tree is not freed; that remains with
// whoever owns it.
void Order_SetRegistry(mxml_node_t* registry) { g_registry.store(registry, std::memory_order_release); }

// The attribute's text belongs to the loaded tree, which is freed before returning, so it is
// copied into a static buffer that the next successful call overwrites. The text is not converted
// to CP1251 here, unlike in OrderListId. Null means no registry or no list_id.
const char* Order_GetListId() {
    static char listId[32];
    mxml_node_t* doc = Order_LoadRegistry(nullptr);
    const char* value = Xml_Attr(Xml_FindPath(doc, "orderfiles"), "list_id");
    const char* result = nullptr;
    if (value) {
        Str_Copy(listId, value, sizeof listId);
        result = listId;
    }
    mxmlDelete(doc);
    return result;
}

int Order_InitWorkDir(gxUI* ui) {
    char path[sizeof g_state.workDir] = "";
    bool ready = App_MakeWorkDir(path, sizeof path);
    {
        // The path is stored even when the folder is not ready: if it stayed empty, workDir
        // becomes empty and Order_ClearWorkDir refuses to run. An unchanged path is not rewritten,
        // so the text behind Order_WorkDir is left alone by repeated calls. The lock ends before
        // the message box, so nobody waits for it while the operator reads.
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        if (strcmp(g_state.workDir, path) != 0) Str_Copy(g_state.workDir, path, sizeof g_state.workDir);
    }
    if (!ready) Ui_Box(ui, "ОШИБКА", "НЕ НАСТРОЕН КАТАЛОГ ДЛЯ ХРАНЕНИЯ РЕЕСТРА ЗНД!", MB_OK | MB_ALARM);
    return ready ? 0 : -1;
}

// Removes the plain files of the work folder and leaves subfolders and pending records. -1 means
// that no folder is set; a folder that can't be opened counts as nothing to clear and gives 0. A
// file that could not be removed does not change the result.
int Order_ClearWorkDir() {
    char dir[sizeof g_state.workDir];
    {
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        Str_Copy(dir, g_state.workDir, sizeof dir);
    }
    if (!dir[0]) return -1;
    DIR* d = OsOpendir(dir);
    if (!d) return 0;
    // The names are collected before anything is removed, so the folder is not changed while
    // readdir is still walking it.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        std::string path = std::string(dir) + "/" + name;
        struct stat st;
        // lstat judges a link by itself and not by its target, so a link to a folder is removed as
        // a file.
        if (OsLstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // A record left for the start-up (a receipt waiting for its check, an
        // order's copy holding its cheque, a close not in r.xml, QR refunds kept
        // for their return's document) stays whatever clears the folder.
        if (Pending_IsRecordFile(name.c_str())) {
            Sys_LogLine("Order_ClearWorkDir: %s kept: a record for the start-up", name.c_str());
            continue;
        }
        // Taken for one file at a time, so that other users of the store can get in between.
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        OsUnlink(path.c_str());
    }
    return 0;
}

// Returns a new tree that the caller must free with mxmlDelete, or null. The shared registry is
// neither read nor replaced.
mxml_node_t* Order_LoadRegistry(gxUI* ui) {
    if (Order_InitWorkDir(ui) != 0) return nullptr;
    // Starts at 1 so that a path that can't be built is reported like a missing file; 2 is the
    // code for a file with broken structure.
    int failure = 1;
    mxml_node_t* doc = nullptr;
    {
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        char path[1280];
        if (RegistryPath(path, sizeof path) == 0) doc = OrderStore_Load(path, &failure);
    }
    if (!doc) {
        if (failure == 2) Ui_Box(ui, "ОШИБКА", "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\nr.xml", MB_OK | MB_ALARM);
        else Ui_Box(ui, "ВНИМАНИЕ", "ФАЙЛ РЕЕСТРА ЗНД НЕ НАЙДЕН!\n(МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН)", MB_OK);
    }
    return doc;
}

// The caller keeps ownership of the tree. The folder is used as it stands, without
// Order_InitWorkDir, so a load or an init must have come first. The uploaded mark is cleared
// before the write and stays cleared if the write fails.
int Order_SaveRegistry(mxml_node_t* registry) {
    if (!registry) return -1;
    // A registry of its own replaces the last upload as the terminal's state.
    Common_SetReportUploaded(false);
    std::lock_guard<std::mutex> lock(OrderStore_Lock());
    char path[1280];
    if (RegistryPath(path, sizeof path) != 0) return -1;
    return OrderStore_Write(registry, path);
}

int Order_GetWorkState() {
    // The store's folder follows the settings too.
    if (Order_InitWorkDir(nullptr) != 0) return WORK_NO_DIR;
    return Common_GetWorkState();
}

// The result of the init is not needed: without a folder the path fails below. A registry that is
// already gone also gives -1, because the unlink fails.
int Order_DeleteRegistry() {
    Order_InitWorkDir(nullptr);
    std::lock_guard<std::mutex> lock(OrderStore_Lock());
    char path[1280];
    if (RegistryPath(path, sizeof path) != 0) return -1;
    return OsUnlink(path) == 0 ? 0 : -1;
}

// Indexes the file entries by base name once, so that many orders can be registered without
// walking the registry for each. The route sheet is taken now, and a later change of it is not
// seen. The keys point into the entries' own names, so the registry must outlive this object and
// its entries must not be deleted meanwhile.
OrderRegistration::OrderRegistration(mxml_node_t* registry) : files_(Xml_FindPath(registry, "orderfiles")) {
    Xml_Cp1251ToUtf8(g_state.routeSheet, listId_, sizeof listId_);
    if (!files_) return;
    size_t count = 0;
    for (mxml_node_t* f = Xml_FirstChild(files_, nullptr); f; f = Xml_NextSibling(f, nullptr)) count++;
    // Room for half as many entries again, so that new ones seldom force the index to grow: 200
    // children reserve 300.
    byBase_.reserve(count + count / 2);
    for (mxml_node_t* f = Xml_FirstChild(files_, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* entry = Xml_Attr(f, "name");
        if (entry) byBase_.emplace(OrderStore_BaseName(entry), f);
    }
}

// Changes only the tree; the caller saves it. A base name that is already listed gets the current
// route sheet and no second entry, so registering 15.xml again under another sheet moves it there.
// A refused name and an entry that could not be created give the same message, and err may be
// null.
int OrderRegistration::Register(const char* name, char* err, size_t errSize) {
    const char* base = OrderStore_BaseName(name);
    if (!files_) {
        if (err) Str_Format(err, errSize, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ РЕЕСТРА ЗНД!\n'%s'", "orderfiles");
        return -1;
    }
    if (OrderStore_NameAllowed(name)) {
        auto known = byBase_.find(base);
        if (known != byBase_.end()) {
            mxmlElementSetAttr(known->second, "list_id", listId_);
            return 0;
        }
        mxml_node_t* entry = mxmlNewElement(files_, "file");
        if (entry) {
            mxmlElementSetAttr(entry, "name", name);
            mxmlElementSetAttr(entry, "list_id", listId_);
            // the key lives in the entry's own copy of the name
            byBase_.emplace(OrderStore_BaseName(Xml_Attr(entry, "name")), entry);
            return 0;
        }
    }
    if (err) Str_Format(err, errSize, "НЕ УДАЛОСЬ ЗАРЕГИСТРИРОВАТЬ ЗНД В РЕЕСТРЕ!\n%s", base);
    return -1;
}

// Builds the whole index for a single name; for a batch, keep one OrderRegistration and call its
// Register.
int Order_Register(mxml_node_t* registry, const char* name, char* err, size_t errSize) {
    return OrderRegistration(registry).Register(name, err, errSize);
}

void Order_SetDeviceInfo(mxml_node_t* element) {
    if (!element) return;
    const char* terminalId = CardModule_GetTerminalId();
    // Left out when there is no terminal id, while the controller's fields below are written even
    // if empty.
    if (terminalId && terminalId[0]) SetCp1251(element, "merchant_id", terminalId);
    SetCp1251(element, "fr", Kfn_GetSerialText());
    SetCp1251(element, "inn", Kfn_GetInn());
    SetCp1251(element, "fn", Kfn_GetFnNumber());
    SetCp1251(element, "kkt_reg", Kfn_GetRegNumber());
    SetCp1251(element, "ver_fr", Kfn_GetFwVersion());
    mxmlElementSetAttrf(element, "ver_app", "%u.%u.%u", kVersion[0], kVersion[1], kVersion[2]);
    SetProperty(element, "ver_os", "persist.sys.prolin");
    SetProperty(element, "pos_pn", "ro.fac.pn");
    SetProperty(element, "pos_sn", "ro.fac.sn");
    std::vector<ST_APP_INFO> apps(32);
    // One byte longer than Desc, so that a description filling its whole field still ends with a
    // zero. It stays empty when MAINAPP is not among the applications read.
    char build[sizeof apps[0].Desc + 1] = "";
    int count = OsGetAppInfo(apps.data(), (int)apps.size());
    // Bounded by the array as well, in case the reported count is larger than the 32 places; a
    // negative count skips the loop.
    for (int i = 0; i < count && i < (int)apps.size(); i++) {
        if (strncmp(apps[i].Id, "MAINAPP", sizeof apps[i].Id) == 0) {
            memcpy(build, apps[i].Desc, sizeof apps[i].Desc);
            build[sizeof build - 1] = 0;
            break;
        }
    }
    SetCp1251(element, "build_app", build);
    mxmlElementSetAttr(element, "date_app", kBuildDate);
}

// Returns -1 when there is no registry or no route sheet to show, 0 when the operator left without
// choosing, else the menu's number of the choice, with its text in g_state.routeSheet. Leaving
// without a choice keeps the earlier route sheet there.
int Order_MLMenu(gxUI* ui, const char* title) {
    if (!ui) return -1;
    mxml_node_t* registry = Order_LoadRegistry(ui);
    if (!registry) return -1;
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files) {
        Ui_MessageBox(ui, "ОШИБКА", kNoOrderFiles, MB_OK | MB_ALARM);
        mxmlDelete(registry);
        return -1;
    }
    gxMenu* menu = new gxMenu(title, nullptr, 0);
    menu->SetOption(UI_MENU_OPTIONS);
    // The route sheets are those the order files name, in order of first appearance.
    std::vector<std::string> sheets;
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = EntryName(f);
        if (!name) continue;
        mxml_node_t* doc = Order_LoadFile(ui, name);
        if (!doc) continue;
        char listId[sizeof g_state.routeSheet];
        if (OrderListId(Xml_FindPath(doc, "order"), listId, sizeof listId)) {
            bool known = false;
            // Each route sheet is listed once: orders of sheets 7, 9 and 7 give two items, 7 and
            // 9. An order that can't be loaded or has no list_id adds nothing.
            for (const std::string& s : sheets) known = known || s == listId;
            if (!known) {
                sheets.push_back(listId);
                MENU_ITEM_EXT ext{};
                ext.text = listId;
                menu->AddItemExt(&ext, nullptr, 1);
            }
        }
        mxmlDelete(doc);
    }
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    ui->Add(menu);
    menu->Reset();
    Ui_WakeScreen();

    int result = -1;
    if (sheets.empty()) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "НА ККТ НЕ ЗАГРУЖЕНО НИ ОДНОГО МЛ", MB_OK);
    } else {
        // The scanner reads only while the menu is up. Input is cleared first, so that an earlier
        // scan doesn't act on this menu, and reading is switched off afterwards whatever the
        // setting was.
        BarScan_Clear();
        const char* scan = Settings_GetValue("shift/settings", "usebarscan");
        if (scan && atoi(scan) != 0) BarScan_ReadEnable();
        int state = Ui_RunModal(ui, menu, BarScan_TimerCallback, 0);
        BarScan_ReadDisable();
        result = 0;
        if (state != UI_STATE_ESCAPE) {
            MENU_ITEM_EXT* chosen = menu->GetSelectedExt();
            if (chosen && chosen->text) {
                Str_Copy(g_state.routeSheet, chosen->text, sizeof g_state.routeSheet);
                result = menu->GetSelected();
            }
        }
    }
    ui->Del(menu);
    mxmlDelete(registry);
    return result;
}

// Works in two passes. The first looks at every named file entry and stops on the first processed
// or pending order, so nothing is deleted unless the whole route sheet may go; the second deletes.
void Order_MLDelete(gxUI* ui) {
    if (!ui || Order_MLMenu(ui, "МЛ ДЛЯ УДАЛЕНИЯ") <= 0) return;
    // A copy of its own, so that the sheet being deleted stays the same even if the shared state
    // changes on the way.
    char chosen[sizeof g_state.routeSheet];
    Str_Copy(chosen, g_state.routeSheet, sizeof chosen);
    mxml_node_t* registry = Order_LoadRegistry(ui);
    if (!registry) return;
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files) {
        Ui_MessageBox(ui, "ОШИБКА", kNoOrderFiles, MB_OK | MB_ALARM);
        mxmlDelete(registry);
        return;
    }
    // 1 the order belongs to the route sheet, 2 it also holds fiscal data that the
    // back office has not had yet, 0 neither or unreadable.
    auto classify = [&](const char* name) {
        // Loaded without a window. An unreadable order gives 0, so it neither blocks the deletion
        // nor loses its entry.
        mxml_node_t* doc = Order_LoadFile(nullptr, name);
        if (!doc) return 0;
        mxml_node_t* order = Xml_FindPath(doc, "order");
        char listId[sizeof g_state.routeSheet];
        int kind = 0;
        if (OrderListId(order, listId, sizeof listId) && !strcmp(listId, chosen)) {
            int flags = Order_StateFlags(order);
            // A fully returned sale is a new order again by its state but holds the
            // sale's and the return's receipts: it blocks the deletion as well.
            kind = (flags & (ORDER_DONE | ORDER_PARTREV)) || OrderStore_HoldsOwnCheque(order, flags) ? 2 : 1;
        }
        mxmlDelete(doc);
        return kind;
    };
    int count = 0;
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = EntryName(f);
        if (!name) continue;
        int kind = classify(name);
        if (kind == 2) {
            Ui_BoxFormat(ui, "ВНИМАНИЕ", MB_OK, "В МЛ: %s\nНАЙДЕН ОБРАБОТАННЫЙ ЗНД\n\nМЛ УДАЛИТЬ НЕЛЬЗЯ ИЗ ККТ!", chosen);
            mxmlDelete(registry);
            return;
        }
        if (kind == 1) {
            // An order whose receipt waits for its check (or whose refund waits
            // for its return) is not removed with its route sheet.
            char base[200];
            Str_Copy(base, OrderStore_BaseName(name), sizeof base);
            // The pending check takes the name without its extension. Only the last dot is cut, so
            // 15.1.xml becomes 15.1.
            if (char* dot = strrchr(base, '.')) *dot = 0;
            if (Pending_Ask(ui, PENDING_STEP_DROP_ORDER, base) != 0) {
                mxmlDelete(registry);
                return;
            }
            count++;
        }
    }
    if (count == 0) {
        Ui_BoxFormat(ui, "ВНИМАНИЕ", MB_OK, "НА ККТ НЕ НАЙДЕНО ЗНД ВХОДЯЩИХ В МЛ %s", chosen);
        mxmlDelete(registry);
        return;
    }
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f;) {
        // The next entry is taken before this one is freed, since a deleted node can no longer
        // lead to it.
        mxml_node_t* next = Xml_NextSibling(f, "file");
        const char* name = EntryName(f);
        if (name && classify(name) == 1) {
            Order_DeleteFile(name);
            mxmlDelete(f);
        }
        f = next;
    }
    Order_SaveRegistry(registry);
    bool empty = true;
    // Stops at the first entry of either kind, so a userfile left in the list keeps the registry
    // although no order file remains. Only a registry without entries is removed, and the shift
    // state is then shown anew.
    for (mxml_node_t* e = Xml_FirstChild(files, nullptr); e && empty; e = Xml_NextSibling(e, nullptr)) empty = !IsEntry(e);
    if (empty) {
        Order_DeleteRegistry();
        Status_ShowShiftState(ui);
    }
    mxmlDelete(registry);
    Ui_BoxFormat(ui, "УСПЕШНО", MB_OK, "МЛ %s\nУСПЕШНО УДАЛЕН ИЗ ККТ!", chosen);
}

// Packs the registry's attributes and every named order into package.xml. 0 means that the package
// is written; an order that can't be read does not stop the build but goes in as a failed one.
int Order_BuildPackage(gxUI* ui) {
    mxml_node_t* registry = Order_LoadRegistry(ui);
    if (!registry) return -1;
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files) {
        Ui_BoxFormat(ui, "ОШИБКА", MB_OK | MB_ALARM, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА РЕЕСТРА ЗНД!\n'%s'", "orderfiles");
        mxmlDelete(registry);
        return -1;
    }
    // Emptied first, so that a missing list_id is caught by the test below and not hidden by the
    // sheet chosen earlier. The route sheet and the login stay in g_state even if the build fails
    // later.
    g_state.routeSheet[0] = 0;
    Xml_GetAttrCp1251(files, "list_id", g_state.routeSheet, sizeof g_state.routeSheet);
    Str_Copy(g_state.employee, User_GetLogin(), sizeof g_state.employee);
    if (!g_state.routeSheet[0]) {
        Ui_Box(ui, "ОШИБКА", "НЕ НАЙДЕН НОМЕР МАРШРУТНОГО ЛИСТА!", MB_OK | MB_ALARM);
        mxmlDelete(registry);
        return -1;
    }
    mxml_node_t* package = mxmlNewXML("1.0");
    mxml_node_t* root = package ? mxmlNewElement(package, "order_package") : nullptr;
    if (!root) {
        Ui_Box(ui, "ОШИБКА", "ОШИБКА КОМПОНОВКИ ПАКЕТА ДЛЯ ВЫГРУЗКИ!", MB_OK | MB_ALARM);
        mxmlDelete(package);
        mxmlDelete(registry);
        return -1;
    }
    Xml_CopyAttrs(files, root);
    const char* dt = Settings_GetDt();
    if (dt && dt[0]) mxmlElementSetAttr(root, "setting_dt", dt);
    const char* info = Settings_GetInfo();
    if (info && info[0]) mxmlElementSetAttr(root, "setting_info", info);

    static const char kNoOrder[] = "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!";
    unsigned count = 0, failed = 0;
    for (mxml_node_t* e = Xml_FirstChild(files, nullptr); e; e = Xml_NextSibling(e, nullptr)) {
        const char* name = IsEntry(e) ? EntryName(e) : nullptr;
        if (!name) continue;
        count++;
        const char* base = OrderStore_BaseName(name);
        mxml_node_t* doc = Order_LoadFile(ui, name);
        // order is null in two cases: the file did not load, or it has no order element. Only the
        // second gets a message here and a comment in the package.
        mxml_node_t* order = Xml_FindPath(doc, "order");
        if (order) {
            // The order is moved, not copied. Taken out of its document first, it belongs to the
            // package and survives the mxmlDelete(doc) below; it is added last, so the package
            // keeps the registry's sequence.
            mxmlRemove(order);
            mxmlAdd(root, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, order);
            mxmlElementSetAttr(order, "file", base);
        } else {
            char comment[128] = "";
            if (doc) {
                Ui_BoxFormat(ui, "ОШИБКА", MB_OK | MB_ALARM, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n%s", base);
                Xml_Cp1251ToUtf8(kNoOrder, comment, sizeof comment);
            }
            mxml_node_t* fail = mxmlNewElement(root, "order");
            mxmlElementSetAttr(fail, "comment", comment);
            mxmlElementSetAttr(fail, "file", base);
            mxmlElementSetAttr(fail, "state", "fail");
            failed++;
        }
        mxmlDelete(doc);
    }
    // count includes the failed orders: 10 named entries with 2 unreadable give count 10 and
    // count_fail 2.
    mxmlElementSetAttrf(root, "count", "%u", count);
    mxmlElementSetAttrf(root, "count_fail", "%u", failed);
    mxmlDelete(registry);

    // Only the report upload reads the package: it is written without the lock. The
    // old one goes first, so a failed build never leaves a stale package behind.
    char path[1280];
    // Stays -1 when the path can't be built, so that case ends in the same message as a failed
    // write.
    int rc = -1;
    if (OrderStore_Path(path, sizeof path, kPackageFile, nullptr) == 0) {
        OsUnlink(path);
        rc = OrderStore_Write(package, path);
    }
    mxmlDelete(package);
    if (rc != 0) {
        Ui_Box(ui, "ОШИБКА", "СБОЙ СОХРАНЕНИЯ ПАКЕТА ДЛЯ ВЫГРУЗКИ!", MB_OK | MB_ALARM);
        return -1;
    }
    return 0;
}

// The registry notes the shift the controller has just opened.
void Order_NoteShiftOpened(gxUI* ui, const struct tm& local) {
    // The shared tree is used here, not a fresh one from disk; without it the opening is not
    // noted.
    mxml_node_t* registry = Order_GetRegistry();
    mxml_node_t* files = nullptr;
    if (registry) {
        const char* name = mxmlGetElement(registry);
        // The shared tree may be the orderfiles element itself or a document that contains it.
        files = name && strcmp(name, "orderfiles") == 0
                    ? registry
                    : mxmlFindElement(registry, registry, "orderfiles", nullptr, nullptr, MXML_DESCEND_FIRST);
    }
    if (!files) return;
    // Read before the attributes are written, since open_date would exist afterwards. The first
    // opening fills open_date, open_time and open_dt; later ones go to the _last names, so the
    // first stays and a third opening replaces the second.
    bool again = mxmlElementGetAttr(files, "open_date") != nullptr;
    mxmlElementSetAttr(files, "state", "open");
    mxmlElementSetAttr(files, again ? "open_date_last" : "open_date", Sys_DateText(&local));
    mxmlElementSetAttr(files, again ? "open_time_last" : "open_time", Sys_TimeText(&local));
    mxmlElementSetAttr(files, again ? "open_dt_last" : "open_dt", Common_DateTimeText(&local));
    // One more than the last number read: after 41 the registry says 42.
    mxmlElementSetAttrf(files, "shift", "%u", (unsigned)Shift_ReadLastNumber(ui) + 1);
    Order_SaveRegistry(Order_GetRegistry());
}

// A Z report's registry left pending (no room for r.xml) is written first; the
// shift opens only on a later try, through the gates that read the registry as
// it now is (a closed shift's report waits for its upload).
bool Order_MayOpenShift(gxUI* ui) {
    // Without a work folder there is no tmp.close to look for, so the opening is not held back
    // here.
    if (Order_InitWorkDir(nullptr) != 0) return true;
    int r = Order_FinishShiftClose(ui);
    if (r == 0) return true;
    // A close written now still answers false, but its tmp.close is removed, so the next try finds
    // nothing pending and passes. When the write failed, Order_FinishShiftClose has already told
    // the operator and no second message is shown.
    if (r > 0)
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ЗАКРЫТИЕ ПРЕДЫДУЩЕЙ СМЕНЫ ЗАПИСАНО В РЕЕСТР ЗНД.\n\nСМЕНА НЕ ОТКРЫТА", MB_OK);
    return false;
}
