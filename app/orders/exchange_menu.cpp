// The exchange menu and the automatic update: the agent's door to the back office.
// The menu offers only the rows that fit the work directory, the shift and the
// settings; the automatic update walks the configured update operations in a
// fixed order, logs each step, installs what is newer and reboots when needed.
#include "exchange_menu.h"

#include "client_proto.h"
#include "connections.h"
#include "dialogs.h"
#include "exchange.h"
#include "gxui.h"
#include "kfn.h"
#include "menu.h"
#include "message_box.h"
#include "order_registry.h"
#include "orders.h"
#include "pending_records.h"
#include "osal.h"
#include "service_screens.h"
#include "settings.h"
#include "shared_services.h"
#include "battery.h"
#include "status_line.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "updates.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Client_MenuRows filters this table by the state and option words, and a tapped row gives back
// its code. A row fits when each word, cut by its mask, equals its value. State 2 (registry there,
// shift not open, none closed) passes 0x7/0x2 and 0xF/0x2, so both additions and the repeated load
// appear; with the shift open the state is 10 and the repeated load drops out. Mask 0xA leaves bit
// 1 untested, so an unusable work directory does not hide the updates. Codes name actions, not
// rows: 1 stands twice, for the first load and the repeat.
const ClientMenuRow kRows[] = {
    {"ЗАГРУЗКА МЛ", "loadorderlist", 1, 0x3, 0x0, 0, 0},
    {"ЗАГРУЗКА ТОВАРА", "loadgoodlist", 10, 0x5, 0x0, 0x4000, 0x4000},
    {"АВТОМАТ.ОБНОВЛЕНИЕ", nullptr, 17, 0xA, 0x0, 0x1, 0x1},
    {"ЗАГР. ПАРАМЕТРОВ", "updateconfig", 5, 0xA, 0x0, 0x1, 0x0},
    {"ЗАГР.ПОЛЬЗОВАТЕЛЕЙ", "updateauth", 4, 0xA, 0x0, 0x8001, 0x8000},
    {"ЗАГР.ONLINE PAY", "updateonlinepay", 13, 0xA, 0x0, 0x101, 0x100},
    {"ЗАГР. УТМ", "updateutm", 14, 0xA, 0x0, 0x10001, 0x10000},
    {"ОБНОВЛ.СЕРТИФИКАТОВ", "updatecert", 7, 0xA, 0x0, 0x1, 0x0},
    {"ОБНОВЛ. ПРИЛОЖЕНИЯ", "updateapp", 6, 0xA, 0x0, 0x201, 0x0},
    {"ОБНОВЛЕНИЕ ККТ", "updatekkt", 12, 0xA, 0x0, 0x401, 0x0},
    {"ОБНОВЛ.ОП.СИСТЕМЫ", "updateos", 9, 0xA, 0x0, 0x800, 0x0},
    {"ПАКЕТ ОБНОВЛЕНИЯ", "updatepacket", 16, 0xA, 0x0, 0, 0},
    {"ВЫГРУЗКА ОТЧЕТА", "uploadorderpacket", 0, 0x7, 0x6, 0, 0},
    {"ВЫГР.ОТЧЕТА UDISK", "uploadorderpacket", 11, 0x7, 0x6, 0x20000, 0x20000},
    {"ДОГРУЗКА ЗНД", "loadorder", 3, 0x7, 0x2, 0, 0},
    {"ДОГРУЗКА МЛ", "loadorderlist", 2, 0x7, 0x2, 0, 0},
    {"ПОВТ.ЗАГР. МЛ", "loadorderlist", 1, 0xF, 0x2, 0, 0},
    {"ВЫГРУЗКА ЛОГА", "uploadqmlog", 18, 0, 0, 0, 0},
    // The radio firmware step works with the entry updatefw, so that is the
    // entry that offers it.
    {"ОБНОВЛЕНИЕ FWP", "updatefw", 19, 0xA, 0x0, 0x1, 0x0},
};

const char kAsk[] = "ВНИМАНИЕ";

// A missing value, a text that does not start with a number, and "0" all read as off; a number
// other than 0 reads as on.
bool Switch(const char* name) {
    const char* v = Settings_GetValue("client", name);
    return v && strtol(v, nullptr, 10) != 0;
}

// Only OK counts as yes; whatever else the box returns ends the retry loops built on it.
bool Ask(gxUI* ui, const char* text) { return Ui_MessageBox(ui, kAsk, text, MB_OK | MB_CANCEL) == MB_RESULT_OK; }

} // namespace

// The rows are static, so the pointer stays good for the whole run; count may be null.
const ClientMenuRow* Client_MenuTable(int* count) {
    if (count) *count = (int)(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

// The low three bits of the work state are taken over as CLIENT_STATE_NO_DIR, _REGISTRY and
// _CLOSED, so those constants must keep matching Order_GetWorkState. The open shift is added here
// as bit 8, and only while the directory is usable.
uint32_t Client_MenuStateWord() {
    uint32_t state = (uint32_t)Order_GetWorkState() & 0x7;
    if (!(state & CLIENT_STATE_NO_DIR) && Common_ShiftIsOpen()) state |= CLIENT_STATE_SHIFT_OPEN;
    // A close not yet in r.xml (or of unknown outcome) is a closed shift to the
    // menu: its registry's report is what is due, never a new route sheet over it.
    if (state & CLIENT_STATE_REGISTRY) {
        PendingRecord records[32];
        int n = Pending_List(records, 32);
        // One pending close is enough: state 2 becomes 6, which brings up the report upload rows
        // (0x7/0x6) and hides the additions and the repeated load (value 0x2).
        for (int i = 0; i < n; i++)
            if (records[i].kind == PENDING_SHIFT_CLOSE) state |= CLIENT_STATE_CLOSED;
    }
    return state;
}

// Bits 1, 2 and 4 come from automode, the higher ones from separate switches. Bit 1 offers the
// automatic update in place of most single updates, bit 2 runs it after a report upload, bit 4
// before a first route-sheet load.
uint32_t Client_MenuOptionWord() {
    const char* automode = Settings_GetValue("client", "automode");
    // The mask keeps a large automode from posing as a switch: 256 would otherwise set 0x100, the
    // bit of updateonlinepay_enable.
    uint32_t options = automode ? (uint32_t)strtoul(automode, nullptr, 10) & 0x7 : 0;
    // These bits are the ones that kRows and Client_Menu test, so a changed value must be changed
    // in all three places. The "_disable" switches hide something when set, which is why their
    // rows ask for a 0 bit.
    static const struct {
        const char* name;
        uint32_t bit;
    } kSwitches[] = {{"updateonlinepay_enable", 0x100}, {"updateapp_disable", 0x200}, {"updatekkt_disable", 0x400},
                     {"updateos_disable", 0x800},       {"reboot_disable", 0x2000},   {"updateauth_enable", 0x8000},
                     {"updateutm_enable", 0x10000},     {"upload_to_udisk", 0x20000}};
    for (const auto& s : kSwitches)
        if (Switch(s.name)) options |= s.bit;
    const char* goods = Settings_GetValue("shift/settings", "usegoodlist");
    if (goods && strtol(goods, nullptr, 10) != 0) options |= 0x4000;
    return options;
}

// The out array receives pointers into rows, not copies, so rows must outlive it. Table order is
// kept and the walk stops quietly once max rows are found.
int Client_MenuRows(const ClientMenuRow* rows, int count, uint32_t state, uint32_t options,
                    const ClientMenuRow** out, int max) {
    int n = 0;
    for (int i = 0; i < count && n < max; i++) {
        const ClientMenuRow& r = rows[i];
        if (!r.title || !r.title[0]) continue;
        // This asks only whether the section has such an element at all. An entry meant for
        // another link or terminal still brings the row up, and the operation itself then reports
        // that none applies.
        if (r.element && !Client_HasOperation(r.element)) continue;
        if ((state & r.stateMask) != r.stateValue || (options & r.optionMask) != r.optionValue) continue;
        out[n++] = &r;
    }
    return n;
}

// Updates and the log upload are run here and end in -1; only the codes for reports, route sheets,
// orders and the goods list go back to the caller. The two words are handed out as well, so that
// Client_Menu decides by the same state the rows were chosen by.
int Client_ShowMenu(gxUI* ui, const ClientMenuRow* rows, int count, uint32_t* stateOut, uint32_t* optionsOut) {
    if (Common_ConfirmLowBattery(ui) != 0) return -1;
    OrderWorkState* ws = Order_WorkState();
    // Numbers typed for an earlier operation are dropped, so the next dialogs start empty.
    ws->employee[0] = ws->routeSheet[0] = ws->order[0] = 0;
    gxMenu* menu = dynamic_cast<gxMenu*>(Ui_LoadDialog(ui, "parvela_menu_client.xml"));
    if (!menu) return -1;
    uint32_t options = Client_MenuOptionWord();
    uint32_t state = Client_MenuStateWord();
    if (stateOut) *stateOut = state;
    if (optionsOut) *optionsOut = options;
    const ClientMenuRow* offered[64];
    int n = Client_MenuRows(rows, count, state, options, offered, 64);
    for (int i = 0; i < n; i++) {
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = offered[i]->title;
        // The tag carries the row's code through the menu, so the choice does not depend on the
        // row's position among those offered.
        ext.tag = offered[i]->code;
        menu->AddItemExt(&ext, nullptr, 1);
    }
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    ui->Add(menu);
    int code = -1;
    // With no rows the menu is not run; code stays -1 and falls through the switch as "nothing to
    // do".
    if (n == 0) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "В ЭТОМ РЕЖИМЕ НЕ ОПРЕДЕЛЕНО ДЕЙСТВИЙ ПО ЗАГРУЗКЕ ИЛИ ВЫГРУЗКЕ", MB_OK);
    } else {
        MENU_ITEM_EXT* chosen = Ui_RunModal(ui, menu) == UI_STATE_OK ? menu->GetSelectedExt() : nullptr;
        if (chosen) code = (int)chosen->tag;
    }
    // The menu goes before any operation starts, since those show boxes of their own. The code was
    // copied out above, and the chosen item is not touched after this.
    ui->Del(menu);

    switch (code) {
    case 4: Upd_Auth(ui); return -1;
    case 5: Upd_Settings(ui); return -1;
    case 6: Upd_App(ui); return -1;
    case 7:
        // The body is empty because the condition does the work: try, and on failure ask; success
        // or a refusal ends it.
        while (Client_UpdateCert(ui) != 0 && Ask(ui, "СЕРТИФИКАТЫ НЕ ОБНОВЛЕНЫ\nПОВТОРИТЬ ЗАГРУЗКУ СЕРТИФИКАТОВ?")) {
        }
        return -1;
    case 9: Upd_Os(ui); return -1;
    case 12: Upd_KktApp(ui); return -1;
    case 13: Upd_OnlinePay(ui); return -1;
    case 14: Upd_UtmEgais(ui); return -1;
    case 16: Upd_Packet(ui); return -1;
    case 17: Client_AutoUpdate(ui); return -1;
    case 18: Common_sendLog(ui); return -1;
    case 19: Upd_RadioFirmware(ui); return -1;
    default: return code;
    }
}

// Runs what Client_ShowMenu leaves over. Most cases repeat on failure for as long as the operator
// agrees, and they differ in what happens to the work directory between the tries.
void Client_Menu(gxUI* ui) {
    int count = 0;
    const ClientMenuRow* rows = Client_MenuTable(&count);
    uint32_t state = 0, options = 0;
    int code = Client_ShowMenu(ui, rows, count, &state, &options);
    switch (code) {
    case 0:
    case 11:
        for (;;) {
            // Both report uploads share the loop; code 11 writes the package to a USB disk, code 0
            // sends it to the back office.
            int r = code == 0 ? Client_UploadOrderPacket(ui) : Client_UploadOrderPacketUdisk(ui);
            // The work directory is cleared only after a successful upload. A failed one leaves it
            // whole, so the repeat has the same report to send.
            if (r == 0) {
                // The upload itself deletes card.log once the back office has it
                // (a card log that could not go is kept for the next upload).
                Order_ClearWorkDir();
                Status_ShowShiftState(ui);
                // The shift is asked for again here rather than read from state, which was taken
                // before the menu was shown. A USB upload does not lead to the automatic update.
                if (code == 0 && (options & 0x2) && !Common_ShiftIsOpen()) Client_AutoUpdate(ui);
                if (!(options & 0x2000)) {
                    Ui_MessageBox(ui, kAsk, "БУДЕТ ПРОИЗВЕДЕНА ТЕХНОЛОГИЧЕСКАЯ ПЕРЕЗАГРУЗКА ККТ", MB_OK);
                    Common_Reboot(nullptr);
                }
                break;
            }
            if (!Ask(ui, "ВЫГРУЗИТЬ ОТЧЕТ НЕ УДАЛОСЬ\nПОВТОРИТЬ ВЫГРУЗКУ ОТЧЕТА?")) break;
        }
        break;
    case 1:
        // The load clears the work folder: nothing left for the start-up, and no
        // order holding fiscal data the back office has not had, may go with it.
        if (Pending_Ask(ui, PENDING_STEP_RELOAD) != 0) break;
        // Code 1 serves the first load and the repeat alike; only with a registry present is there
        // something to replace, so only then is the question put.
        if ((state & CLIENT_STATE_REGISTRY) &&
            !Ask(ui, "МАРШРУТНЫЙ ЛИСТ УЖЕ ЗАГРУЖЕН\nПРИ ПОПЫТКЕ ПОВТОРНОЙ ЗАГРУЗКИ ДАННЫЕ БУДУТ ЗАМЕНЕНЫ\nПОВТОРИТЬ "
                     "ЗАГРУЗКУ МЛ?"))
            break;
        Order_ClearWorkDir();
        // Only a first load is preceded by the automatic update. A result of -1 means that no
        // connection came up, so loading would be pointless. Steps that failed inside the update
        // still give 0, and the load goes on.
        if ((options & 0x4) && !(state & CLIENT_STATE_REGISTRY) && !Common_ShiftIsOpen() &&
            Client_AutoUpdate(ui) == -1) {
            Ui_MessageBox(ui, "ОШИБКА", "Ошибка соединения с сервером", MB_OK | MB_ALARM);
            break;
        }
        for (;;) {
            // The result is the number of order files, so 0 (an empty sheet) is treated like an
            // error code.
            if (Client_LoadOrderList(ui, 0) > 0) {
                Status_ShowShiftState(ui);
                break;
            }
            // What a failed try left behind is removed before the question, so a repeat and a
            // refusal both start from an empty directory.
            Order_ClearWorkDir();
            Status_ShowShiftState(ui);
            if (!Ask(ui, "МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН ИЛИ ПУСТОЙ\nПОВТОРИТЬ ЗАГРУЗКУ МЛ?")) break;
        }
        break;
    case 2:
        // Unlike case 1, a failure clears nothing here: the sheet already loaded must survive an
        // unsuccessful addition.
        while (Client_LoadOrderList(ui, 1) <= 0 && Ask(ui, "МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН ИЛИ ПУСТОЙ\nПОВТОРИТЬ ЗАГРУЗКУ МЛ?")) {
        }
        break;
    case 3:
        while (Client_LoadOrder(ui) != 0 && Ask(ui, "ЗНД НЕ ЗАГРУЖЕН\nПОВТОРИТЬ ЗАГРУЗКУ ЗНД?")) {
        }
        break;
    case 10: Client_LoadGoodList(ui); break;
    default: break;
    }
}

// ------------------------------------------------------------------ automatic update

namespace {

// The running log of one automatic update. Each Add appends and redraws the whole text without
// waiting for a key. The text must be terminated before the first Add, because the end is found
// with strlen.
struct AutoLog {
    gxUI* ui;
    char text[4096];
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        size_t len = strlen(text);
        va_list args;
        va_start(args, format);
        // A long addition is cut to the room left. Once the buffer is full, further lines are
        // dropped, though the box is still redrawn.
        if (len + 1 < sizeof text) vsnprintf(text + len, sizeof text - len, format, args);
        va_end(args);
        Ui_MessageBox(ui, "АВТООБНОВЛЕНИЕ", text, MB_DRAW_ONLY | MB_FONT0 | MB_JUSTIFY1);
    }
};

// A check's text on one log line.
const char* OneLine(char* text) {
    // The text is changed in place, character for character, so the length stays the same and the
    // caller's buffer must be writable.
    for (char* p = text; *p; p++)
        if (*p == '\n' || *p == '\r') *p = ' ';
    return text;
}

// One step's entry and client; the client is destroyed before anything installs.
struct Step {
    AutoLog& log;
    const char* op;
    mxml_node_t* entry = nullptr;
    ClientProto* client = nullptr;
    char error[CLIENT_ERROR_SIZE] = "";
    Step(AutoLog& l, const char* operation) : log(l), op(operation) {}
    ~Step() { Close(); }
    void Close() {
        // Resetting the pointer lets a step close early and the destructor close again, since
        // deleting null does nothing.
        delete client;
        client = nullptr;
    }
    // false when the step is skipped or ended (logged).
    bool Open(gxUI* ui) {
        const char *url = nullptr, *login = nullptr, *pass = nullptr, *ca = nullptr, *cc = nullptr, *pkey = nullptr;
        entry = Client_FindOperation(op, &url, &login, &pass, &ca, &cc, &pkey);
        // A step without an applicable entry leaves no trace in the log. Client_AutoUpdate relies
        // on this: a log still empty at the end means that nothing was configured.
        if (!entry) return false;
        log.Add("\n---------------\nОБРАБОТКА %s", op);
        if (!url || !url[0]) {
            log.Add("\nНЕ НАЙДЕН 'url' ДЛЯ %s", op);
            return false;
        }
        if (Upd_PlainTransportRefused(url)) {
            log.Add("\nОШИБКА: %s", "ОБНОВЛЕНИЕ ПО НЕЗАЩИЩЕННОМУ СОЕДИНЕНИЮ ЗАПРЕЩЕНО");
            return false;
        }
        client = Client_OpenErrBuf(ui, url, login, pass, APP_DATA_DIR, ca, cc, pkey, Conn_GetTimeout(), error,
                                   sizeof error);
        if (!client) {
            log.Add("\nОШИБКА: %s", error);
            return false;
        }
        return true;
    }
    // A negative size is taken as "not there". It needs an open client, so it may be called only
    // between a successful Open and Close. With quiet set, the caller treats a missing file as
    // normal.
    bool Look(const char* remote, bool quiet = false) {
        if (client->GetSize(nullptr, remote) >= 0) return true;
        if (!quiet) log.Add("\nНЕ НАЙДЕН %s", remote);
        return false;
    }
    bool Fetch(gxUI* ui, const char* remote, const char* local, mode_t mode = 0644) {
        // The mode has to be set before the transfer, because it applies when the local file is
        // created.
        client->SetDownloadMode(mode);
        if (client->GetFile(ui, remote, local) < 0) {
            // A broken transfer may leave part of the file; it is removed so that no later step
            // takes it for a whole one.
            OsUnlink(local);
            log.Add("\nОШИБКА: %s", client->GetErrorText());
            return false;
        }
        log.Add("\nЗАГРУЖЕН %s", remote);
        return true;
    }
};

// Works in two passes: all files are fetched under temporary names first, and the installed ones
// are replaced only if no transfer failed. A certificate and a key from different sets would not
// work together, so one failure leaves the installed set alone.
void AutoCert(gxUI* ui, AutoLog& log) {
    Step s(log, "updatecert");
    if (!s.Open(ui)) return;
    const char* names[3] = {mxmlElementGetAttr(s.entry, "ca"), mxmlElementGetAttr(s.entry, "cc"),
                            mxmlElementGetAttr(s.entry, "pkey")};
    // An empty name means that no download was begun for that slot, and the clean-up at the end
    // skips it.
    char tmp[3][512] = {"", "", ""};
    bool fetched[3] = {false, false, false}, failed = false;
    int count = 0;
    for (int i = 0; i < 3 && !failed; i++) {
        if (!names[i] || !names[i][0]) continue;
        // The names become files of the data folder: plain names only.
        if (!App_IsPlainName(names[i], 0)) {
            log.Add("\nОШИБКА: НЕДОПУСТИМОЕ ИМЯ ФАЙЛА %s", names[i]);
            failed = true;
            break;
        }
        // A file the server does not hold is passed over without counting as a failure; the others
        // can still be installed.
        if (!s.Look(names[i], true)) continue;
        Str_Format(tmp[i], sizeof tmp[i], "%s%stmp", APP_DATA_DIR, names[i]);
        // The private key is owner-only from its first byte.
        if (s.Fetch(ui, names[i], tmp[i], i == 2 ? 0600 : 0644)) {
            fetched[i] = true;
            count++;
        } else {
            failed = true;
        }
    }
    // This connection was opened with the very certificate files about to be replaced, so it is
    // closed first.
    s.Close();
    if (count > 0 && !failed) {
        for (int i = 0; i < 3; i++) {
            if (!fetched[i]) continue;
            char installed[512];
            Str_Format(installed, sizeof installed, "%s%s", APP_DATA_DIR, names[i]);
            OsUnlink(installed);
            if (OsRename(tmp[i], installed) == 0) log.Add("\nУСТАНОВЛЕН %s", names[i]);
        }
    }
    // After a successful rename the temporary name no longer exists and the removal does nothing;
    // in the other cases it clears the leftovers.
    for (int i = 0; i < 3; i++)
        if (tmp[i][0]) OsUnlink(tmp[i]);
}

// Returns true only when settings were really replaced, which makes the reboot necessary.
bool AutoConfig(gxUI* ui, AutoLog& log) {
    Step s(log, "updateconfig");
    if (!s.Open(ui)) return false;
    char remote[256];
    Upd_SettingsRemoteName(remote, sizeof remote);
    const char tmp[] = APP_DATA_DIR "settings.tmp";
    bool reboot = false;
    if (s.Look(remote) && s.Fetch(ui, remote, tmp, 0600)) {
        s.Close();
        char message[UPD_MESSAGE_SIZE];
        int r = Upd_CheckSettings(remote, tmp, message);
        if (r == 1 && Upd_InstallSettingsFile(tmp) == 0) {
            // Loaded straight away, so that the steps after this one look up their entries in the
            // settings just installed.
            Settings_Load(nullptr);
            reboot = true;
        } else if (r == 1) {
            log.Add("\nОШИБКА: ОШИБКА ЗАПИСИ ФАЙЛА\n%s", "settings.xml");
        } else {
            log.Add("\n%s", OneLine(message));
        }
    }
    OsUnlink(tmp);
    return reboot;
}

// One routine for the three side files. The server's name comes from attribute attr of section
// client, or def when that is absent or empty. The check callback judges the downloaded file, and
// a result of 0 or more is logged as installed.
bool AutoSide(gxUI* ui, AutoLog& log, const char* op, const char* attr, const char* def,
              int (*check)(const char*, char*), bool rebootWhenInstalled) {
    Step s(log, op);
    if (!s.Open(ui)) return false;
    const char* v = mxmlElementGetAttr(Settings_GetNode("client"), attr);
    char remote[256];
    Str_Copy(remote, v && v[0] ? v : def, sizeof remote);
    char tmp[256];
    // The local name is built from def, so the name configured for the server has no influence on
    // where the file lands.
    Str_Format(tmp, sizeof tmp, "%s%s.tmp", APP_DATA_DIR, def);
    bool reboot = false;
    // Side files hold passwords and keys: owner-only until checked and installed.
    if (s.Look(remote) && s.Fetch(ui, remote, tmp, 0600)) {
        s.Close();
        char message[UPD_MESSAGE_SIZE];
        // The digest is compared before the content is looked at. The entry belongs to the
        // settings, not to the client, so it may still be read after Close.
        if (Upd_CheckDigest(s.entry, tmp, message, sizeof message) != 0) {
            log.Add("\nОШИБКА: %s", OneLine(message));
        } else if (check(tmp, message) >= 0) {
            log.Add("\nУСТАНОВЛЕН %s", remote);
            reboot = rebootWhenInstalled;
        } else {
            log.Add("\n%s", OneLine(message));
        }
    }
    OsUnlink(tmp);
    return reboot;
}

// The small description is fetched first, and the package only when the description promises
// something newer. With kkt set the names are fixed; otherwise they follow the running
// application, so a main application X is fetched as X.aip.
bool AutoApp(gxUI* ui, AutoLog& log, bool kkt) {
    Step s(log, kkt ? "updatekkt" : "updateapp");
    if (!s.Open(ui)) return false;
    char expected[64], package[128];
    if (kkt) {
        Str_Copy(expected, "RADUved_O92", sizeof expected);
        Str_Copy(package, "raduved_o92.aip", sizeof package);
    } else {
        Str_Copy(expected, Upd_GetMainAppName(), sizeof expected);
        Str_Format(package, sizeof package, "%s.aip", expected);
    }
    const char* desc = kkt ? "appinfo_q92" : "appinfo";
    if (!s.Look(desc)) return false;
    char info[UPD_APPINFO_SIZE];
    // One byte is held back for the terminator, which the text functions below depend on.
    int n = s.client->GetBuffer(ui, desc, info, sizeof info - 1);
    if (n < 0) {
        log.Add("\nОШИБКА: %s", s.client->GetErrorText());
        return false;
    }
    info[n < (int)sizeof info ? n : (int)sizeof info - 1] = 0;
    log.Add("\nЗАГРУЖЕН %s", desc);
    char message[UPD_MESSAGE_SIZE];
    int r = Upd_CheckAppInfo(expected, info, (int)strlen(info), message);
    // Below 0 is an error, 0 means there is nothing to install, and 1 or more lets the download
    // begin.
    if (r < 1) {
        if (r < 0) log.Add("\nОШИБКА: %s", OneLine(message));
        else log.Add("\n%s", OneLine(message));
        return false;
    }
    if (!App_IsPlainName(package, 0)) {
        log.Add("\nОШИБКА: НЕДОПУСТИМОЕ ИМЯ ФАЙЛА %s", package);
        return false;
    }
    char path[256];
    Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, package);
    bool reboot = false;
    if (s.Fetch(ui, package, path)) {
        s.Close();
        // The package is judged again by the information inside it, because description and
        // package are separate files on the server and need not agree. Only digest, readable
        // information and a version check above 0 together lead to the installation.
        int length;
        if (Upd_CheckDigest(s.entry, path, message, sizeof message) != 0) {
            log.Add("\nОШИБКА: %s", OneLine(message));
        } else if ((length = Upd_ReadAppInfo(path, info, sizeof info, message)) < 0) {
            log.Add("\nОШИБКА: %s", OneLine(message));
        } else if ((r = Upd_CheckAppInfo(expected, info, length, message)) < 0) {
            log.Add("\nОШИБКА: %s", OneLine(message));
        } else if (r == 0) {
            log.Add("\n%s", OneLine(message));
        } else {
            int os = OsInstallFile("", path, 1);
            if (os != 0) {
                log.Add("\nОШИБКА: СБОЙ (%i) ПРИ ОБНОВЛЕНИИ %s", os, Sys_OsErrorText(os));
            } else {
                log.Add("\nПРИЛОЖЕНИЕ УСПЕШНО ОБНОВЛЕНО");
                reboot = true;
            }
        }
    }
    OsUnlink(path);
    return reboot;
}

} // namespace

// Returns -1 only when no link could be brought up, otherwise 0, even if single steps failed;
// their errors are found in the log alone.
int Client_AutoUpdate(gxUI* ui) {
    bool broughtUp = false;
    if (!Conn_IsConnected()) {
        if (Conn_ConnectByName(ui, nullptr) != 0) return -1;
        // Remembered so that only a link brought up here is taken down at the end; one that was
        // already there stays.
        broughtUp = true;
    }
    // Static storage keeps the 4 KB text off the stack. It also survives between runs, hence the
    // reset below.
    static AutoLog log;
    log.ui = ui;
    log.text[0] = 0;
    bool reboot = false;
    // Certificates come first so that the later connections already use them, and the settings
    // next because they hold the entries of the remaining steps.
    AutoCert(ui, log);
    // The |= operator runs its right side every time, where || would skip the remaining steps once
    // one of them had asked for a reboot.
    reboot |= AutoConfig(ui, log);
    reboot |= AutoSide(ui, log, "updateauth", "auth_name", "auth.xml", Upd_CheckAuth, false);
    reboot |= AutoSide(ui, log, "updateonlinepay", "onlinepay_name", "onlinepay.xml", Upd_CheckOnlinePay, true);
    reboot |= AutoSide(ui, log, "updateutm", "utm_name", "utmegais.xml", Upd_CheckUtmEgais, true);
    reboot |= AutoApp(ui, log, true);
    reboot |= AutoApp(ui, log, false);
    if (reboot) log.Add("\n---------------\nНЕОБХОДИМА ПЕРЕЗАГРУЗКА");
    if (log.text[0])
        Ui_MessageBox(ui, "АВТООБНОВЛЕНИЕ", log.text, MB_OK | MB_FONT0 | MB_JUSTIFY1);
    else
        Ui_MessageBox(ui, "АВТООБНОВЛЕНИЕ", "В ФАЙЛЕ НАСТРОЕК НЕ НАСТРОЕН РАЗДЕЛ: client", MB_OK | MB_ALARM);
    if (broughtUp) Conn_Disconnect();
    // Rebooting waits until every step is through, the operator has confirmed the log and the link
    // is down.
    if (reboot) Common_Reboot(nullptr);
    return 0;
}
