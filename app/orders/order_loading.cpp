// Route-sheet and single-order loading from the back office into the work
// directory and its registry.
#include "exchange.h"
#include "exchange_session.h"

#include "client_proto.h"
#include "connections.h"
#include "dialogs.h"
#include "message_box.h"
#include "net_guard.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "order_marks.h"
#include "orders.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <optional>

namespace {

const char kRegistry[] = "r.xml";
const char kTempOrder[] = "temp.xml";

// Route-sheet number of the work state as UTF-8 (the registry and orders hold it so).
void ListIdUtf8(char* out, size_t size) { Xml_Cp1251ToUtf8(Order_WorkState()->routeSheet, out, size); }

// A downloaded file read as OrderStore_Load reads it, still under the transfer's
// wait screen: the user's Cancel ends a long parse.
mxml_node_t* LoadDownloaded(gxUI* ui, const char* path, int* failure) {
    Xml_CancellableLoads cancellable(ui);
    return OrderStore_Load(path, failure);
}

// The last error of a downloaded file that did not load as a document: the
// structure text (format with the name), with the reason when it was too large;
// CLIENT_ERR_ABORTED when the user cancelled, else -1.
int DownloadedFailure(const char* structureText, const char* name) {
    if (Xml_LoadFailure() == XML_LOAD_CANCELLED) {
        Client_SetLastError("%s", Xml_LoadFailureText());
        return CLIENT_ERR_ABORTED;
    }
    Client_SetLastError(structureText, name);
    if (Xml_LoadFailure() == XML_LOAD_BOUNDS) {
        char* text = Client_LastError();
        size_t used = strlen(text);
        Str_Format(text + used, CLIENT_LAST_ERROR_SIZE - used, "\n%s", Xml_LoadFailureText());
    }
    return -1;
}

// Loads a downloaded order file, sets its route sheet, checks its marks and writes
// it to localPath (mode of the store, atomically). 0, or a negative code with the
// last error set.
int TakeOrder(gxUI* ui, const char* path, const char* localPath, const char* name) {
    int failure = 0;
    mxml_node_t* doc = LoadDownloaded(ui, path, &failure);
    if (!doc) {
        if (failure == 1) {
            Client_SetLastError("НЕ НАЙДЕН ФАЙЛ ЗНД!\n%s", name);
            return -1;
        }
        OsUnlink(path);
        return DownloadedFailure("СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\n%s", name);
    }
    mxml_node_t* order = Xml_FindPath(doc, "order");
    if (!order) {
        OsUnlink(path);
        mxmlDelete(doc);
        Client_SetLastError("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n'%s'\n%s", "order", name);
        return -1;
    }
    char listId[64];
    ListIdUtf8(listId, sizeof listId);
    mxmlElementSetAttr(order, "list_id", listId);
    OrderMark_CheckOrder(ui, order);
    int r = OrderStore_Write(doc, localPath);
    mxmlDelete(doc);
    if (r != 0) {
        Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА ЗНД!\n%s", name);
        return -1;
    }
    return 0;
}

// Over HTTP a size request first lets the session answer an authentication
// challenge, which a streamed download does not retry. Its other failures are
// the download's to tell; the user's Cancel during it ends the load (the
// download's own watch would start afresh and lose it): CLIENT_ERR_ABORTED
// with the last error set, else 0.
int ProbeSize(gxUI* ui, ClientProto* client, const char* name) {
    if (client->GetKind() != CLIENT_KIND_HTTP) return 0;
    ClientForeground watch(ui); // no note of its own, but the user's wait
    int r = client->GetSize(nullptr, name);
    if (r != CLIENT_ERR_ABORTED && !NetGuard_CancelPressed()) return 0;
    Client_SetLastError("%s", "ОБМЕН ПРЕРВАН");
    return CLIENT_ERR_ABORTED;
}

bool NonEmptyFile(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 && st.st_size > 0;
}

const char* EntryName(mxml_node_t* f) {
    const char* name = Xml_Attr(f, "name");
    return name && name[0] ? name : nullptr;
}

// One route-sheet load: the operation and its client, the registry's names and
// trees, the counts and the archive warning.
struct RouteSheetLoad {
    ExchangeOp op;
    unsigned total = 0, loaded = 0;
    ClientAnswer answer = {};
    char warning[CLIENT_LAST_ERROR_SIZE] = "";
    char registryName[CLIENT_PATH_SIZE] = "", tmpPath[CLIENT_PATH_SIZE] = "", regPath[CLIENT_PATH_SIZE] = "";
    mxml_node_t* fresh = nullptr;   // the downloaded registry
    mxml_node_t* files = nullptr;   // its orderfiles
    mxml_node_t* present = nullptr; // the registry in place (append)
    bool appending = false;

    RouteSheetLoad() = default;
    RouteSheetLoad(const RouteSheetLoad&) = delete;
    RouteSheetLoad& operator=(const RouteSheetLoad&) = delete;
    ~RouteSheetLoad() { Release(); }
    // The trees and the client go before the outcome is shown.
    void Release() {
        mxmlDelete(fresh);
        mxmlDelete(present);
        fresh = files = present = nullptr;
        delete op.client;
        op.client = nullptr;
    }
};

// The steps of the load. Each gives the result that ends it, or nothing to go on.

// The entry, its client and the registry's local paths.
std::optional<int> OpenOperation(gxUI* ui, RouteSheetLoad& l) {
    if (l.op.Open(ui, "loadorderlist",
                  "В ФАЙЛЕ НАСТРОЕК НЕТ ОБЯЗАТЕЛЬНОГО ПАРАМЕТРА ДЛЯ ОПЕРАЦИИ 'loadorderlist' В РАЗДЕЛЕ 'client'") != 0)
        return -1;
    if (OrderStore_Path(l.tmpPath, sizeof l.tmpPath, kRegistry, ".tmp") != 0 ||
        OrderStore_Path(l.regPath, sizeof l.regPath, kRegistry, "") != 0) {
        Client_SetLastError("НЕ ЗАДАН РАБОЧИЙ КАТАЛОГ ЗНД");
        return -1;
    }
    return std::nullopt;
}

// In request mode, the route sheet is asked for and the answer gives the count.
std::optional<int> RequestRouteSheet(gxUI* ui, RouteSheetLoad& l) {
    if (!l.op.requestMode) return std::nullopt;
    char base[CLIENT_PATH_SIZE];
    Str_Format(base, sizeof base, "%s-%s", Client_TerminalSerial(), Order_WorkState()->routeSheet);
    int r = Client_Exchange(ui, l.op.client, CLIENT_REQ_ROUTE_SHEET, base, nullptr, nullptr, l.op.periodMs,
                            l.op.timeoutMs, &l.answer);
    if (r != 0) return r;
    l.total = l.answer.count;
    return std::nullopt;
}

// The registry downloaded and read.
std::optional<int> DownloadRegistry(gxUI* ui, RouteSheetLoad& l) {
    if (!l.op.requestMode)
        if (int r = ProbeSize(ui, l.op.client, l.registryName)) return r;
    int r = l.op.client->GetFile(ui, l.registryName, l.tmpPath);
    if (r < 0) return l.op.Fail(r);
    int failure = 0;
    l.fresh = LoadDownloaded(ui, l.tmpPath, &failure);
    if (!l.fresh) {
        if (failure != 1) return DownloadedFailure("СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n%s", l.registryName);
        Client_SetLastError("НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!\n%s", l.registryName);
        return -1;
    }
    l.files = Xml_FindPath(l.fresh, "orderfiles");
    if (!l.files) {
        Client_SetLastError("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА РЕЕСТРА ЗНД!\n'%s'\n%s", "orderfiles",
                            l.registryName);
        return -1;
    }
    return std::nullopt;
}

// Every order the registry names, downloaded, checked and stored.
std::optional<int> DownloadOrders(gxUI* ui, RouteSheetLoad& l) {
    for (mxml_node_t* f = Xml_FirstChild(l.files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = EntryName(f);
        if (!name) continue;
        char local[CLIENT_PATH_SIZE];
        if (!Client_LocalNameAllowed(name) || OrderStore_Path(local, sizeof local, name, "") != 0) {
            Client_SetLastError("НЕДОПУСТИМОЕ ИМЯ ФАЙЛА ЗНД!\n%s", name);
            return -1;
        }
        if (!l.op.requestMode) l.total++;
        // An order that holds a receipt made here is never replaced.
        if (l.appending && Order_IsProcessed(name) > 0) continue;
        OsUnlink(local);
        int r = l.op.client->GetFile(ui, name, local);
        if (r < 0) return l.op.Fail(r);
        l.loaded++;
        if (int taken = TakeOrder(ui, local, local, name)) return taken;
    }
    return std::nullopt;
}

// The registry taken over: in place of the old one, or its entries added to
// the registry in place.
std::optional<int> TakeRegistry(RouteSheetLoad& l) {
    if (!l.appending) {
        mxml_node_t* top = Xml_FindPath(l.fresh, "orderfiles");
        Order_SetDeviceInfo(top);
        char listId[64];
        ListIdUtf8(listId, sizeof listId);
        mxmlElementSetAttr(top, "list_id", listId);
        if (OrderStore_Write(l.fresh, l.regPath) != 0) {
            Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА РЕЕСТРА ЗНД!\n%s", kRegistry);
            return -1;
        }
    } else {
        int failure = 0;
        l.present = OrderStore_Load(l.regPath, &failure);
        if (!l.present) {
            Client_SetLastError(failure == 1 ? "НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!\n%s"
                                             : "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n%s",
                                kRegistry);
            return -1;
        }
        OrderRegistration batch(l.present);
        for (mxml_node_t* f = Xml_FirstChild(l.files, "file"); f; f = Xml_NextSibling(f, "file")) {
            const char* name = EntryName(f);
            if (name) batch.Register(name, Client_LastError(), CLIENT_LAST_ERROR_SIZE);
        }
        if (OrderStore_Write(l.present, l.regPath) != 0) {
            Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА РЕЕСТРА ЗНД!\n%s", kRegistry);
            return -1;
        }
    }
    OsUnlink(l.tmpPath);
    return std::nullopt;
}

// The loaded files moved into the server's archive folder; a failure is a
// warning only.
void ArchiveFiles(gxUI* ui, RouteSheetLoad& l) {
    if (!l.op.arch) return;
    Ui_MessageBox(ui, "ПОДОЖДИТЕ", "КОПИРОВАНИЕ ФАЙЛОВ В АРХИВ", MB_DRAW_ONLY);
    int r = l.op.Archive(ui, l.registryName);
    for (mxml_node_t* f = Xml_FirstChild(l.files, "file"); r == 0 && f; f = Xml_NextSibling(f, "file")) {
        const char* name = EntryName(f);
        if (name) r = l.op.Archive(ui, name);
    }
    if (r != 0) {
        Str_Format(l.warning, sizeof l.warning, "ПРИ КОПИРОВАНИИ В АРХИВ ПРОИЗОШЕЛ СБОЙ\n\n%s",
                   l.op.client->GetErrorText());
        Str_Copy(Client_LastError(), l.warning, CLIENT_LAST_ERROR_SIZE);
    }
}

// The load from the server operation to the archive copy: the number of orders
// downloaded, or the code of the step that failed.
int LoadRouteSheet(gxUI* ui, int append, RouteSheetLoad& l) {
    if (auto stop = OpenOperation(ui, l)) return *stop;
    if (auto stop = RequestRouteSheet(ui, l)) return *stop;
    if (auto stop = DownloadRegistry(ui, l)) return *stop;
    l.appending = append && NonEmptyFile(l.regPath);
    if (auto stop = DownloadOrders(ui, l)) return *stop;
    if (auto stop = TakeRegistry(l)) return *stop;
    ArchiveFiles(ui, l);
    return (int)l.loaded;
}

// The outcome shown: the error, or the archive warning and the counts.
void ShowLoadOutcome(gxUI* ui, const RouteSheetLoad& l, int result) {
    if (result < 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return;
    }
    if (l.warning[0]) Ui_MessageBox(ui, "ВНИМАНИЕ", l.warning, MB_OK);
    char text[CLIENT_LAST_ERROR_SIZE];
    Str_Format(text, sizeof text, "МАРШРУТНЫЙ ЛИСТ ЗАГРУЖЕН\n\n%s\nКОЛ-ВО ЗНД: %u\nЗАГРУЖ ЗНД: %u", l.answer.info,
               l.total, l.loaded);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
}

} // namespace

int Client_LoadOrderList(gxUI* ui, int append) {
    // The route-sheet number and the link.
    Client_LastError()[0] = 0;
    int r = Client_AskRouteSheet(ui);
    if (r != 0) return r < 0 ? r : -1;
    ExchangeLink link;
    r = link.Up(ui);
    if (r != 0) return r;
    // The load: the entry, the registry and its orders, stored and archived.
    RouteSheetLoad l;
    Str_Format(l.registryName, sizeof l.registryName, "%s-%s-%s", Client_TerminalSerial(),
               Order_WorkState()->routeSheet, "r.xml");
    int result = LoadRouteSheet(ui, append, l);
    l.Release();
    // A failed load leaves no download of the registry: one found at the next
    // start means a load cut short.
    if (result < 0 && l.tmpPath[0]) OsUnlink(l.tmpPath);
    ShowLoadOutcome(ui, l, result);
    return result;
}

bool Order_SettleCutLoad(gxUI* ui) {
    char tmp[CLIENT_PATH_SIZE], fresh[CLIENT_PATH_SIZE], reg[CLIENT_PATH_SIZE];
    if (OrderStore_Path(tmp, sizeof tmp, kRegistry, ".tmp") != 0 ||
        OrderStore_Path(fresh, sizeof fresh, kRegistry, ".new") != 0 ||
        OrderStore_Path(reg, sizeof reg, kRegistry, "") != 0)
        return false;
    struct stat download, registry, unfinished;
    if (OsStat(tmp, &download) != 0) return false;
    // The registry written after the download and no write of it under way:
    // the load had taken it over and only the leftover stayed.
    const bool taken = OsStat(fresh, &unfinished) != 0 && OsStat(reg, &registry) == 0 &&
                       (registry.st_mtim.tv_sec > download.st_mtim.tv_sec ||
                        (registry.st_mtim.tv_sec == download.st_mtim.tv_sec &&
                         registry.st_mtim.tv_nsec >= download.st_mtim.tv_nsec));
    OsUnlink(fresh);
    OsUnlink(tmp);
    if (taken) return false;
    Sys_LogLine("route-sheet load cut short: its registry download removed, the load to be repeated");
    Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАГРУЗКА МАРШРУТНОГО ЛИСТА НЕ ЗАВЕРШЕНА\n\nПОВТОРИТЕ ЗАГРУЗКУ МЛ", MB_OK);
    return true;
}

int Client_LoadOrder(gxUI* ui) {
    Client_LastError()[0] = 0;
    int r = Client_AskOrder(ui);
    if (r != 0) return r;
    ExchangeLink link;
    r = link.Up(ui);
    if (r != 0) return r;

    const OrderWorkState* ws = Order_WorkState();
    ExchangeOp op;
    ClientAnswer answer = {};
    unsigned count = 0;
    char warning[CLIENT_LAST_ERROR_SIZE] = "";
    char name[CLIENT_PATH_SIZE], tmpPath[CLIENT_PATH_SIZE], local[CLIENT_PATH_SIZE], regPath[CLIENT_PATH_SIZE];
    Str_Format(name, sizeof name, "%s-%s-%s.xml", Client_TerminalSerial(), ws->routeSheet, ws->order);
    int result = -1;
    mxml_node_t* registry = nullptr;
    do {
        if (op.Open(ui, "loadorder",
                    "В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ ПАРАМЕТР ДЛЯ ОПЕРАЦИИ 'loadorder' В РАЗДЕЛЕ 'client'") != 0)
            break;
        if (OrderStore_Path(tmpPath, sizeof tmpPath, kTempOrder, "") != 0 ||
            OrderStore_Path(local, sizeof local, name, "") != 0 ||
            OrderStore_Path(regPath, sizeof regPath, kRegistry, "") != 0 || !Client_LocalNameAllowed(name)) {
            Client_SetLastError("НЕДОПУСТИМОЕ ИМЯ ФАЙЛА ЗНД!\n%s", name);
            break;
        }
        if (op.requestMode) {
            char base[CLIENT_PATH_SIZE];
            Str_Format(base, sizeof base, "%s-%s-%s", Client_TerminalSerial(), ws->routeSheet, ws->order);
            r = Client_Exchange(ui, op.client, CLIENT_REQ_ORDER, base, nullptr, nullptr, op.periodMs, op.timeoutMs,
                                &answer);
            if (r != 0) {
                result = r;
                break;
            }
            count = answer.count;
        } else {
            count = 1;
            if (int probe = ProbeSize(ui, op.client, name)) {
                result = probe;
                break;
            }
        }
        r = op.client->GetFile(ui, name, tmpPath);
        if (r < 0) {
            result = op.Fail(r);
            break;
        }
        r = TakeOrder(ui, tmpPath, local, name);
        OsUnlink(tmpPath);
        if (r != 0) {
            result = r;
            break;
        }
        int failure = 0;
        registry = OrderStore_Load(regPath, &failure);
        if (!registry) {
            Client_SetLastError(failure == 1 ? "НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!" : "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!");
            break;
        }
        if (Order_Register(registry, name, Client_LastError(), CLIENT_LAST_ERROR_SIZE) != 0) break;
        if (OrderStore_Write(registry, regPath) != 0) {
            Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА РЕЕСТРА ЗНД!\n%s", kRegistry);
            break;
        }
        if (op.arch) {
            Ui_MessageBox(ui, "ПОДОЖДИТЕ", "КОПИРОВАНИЕ ФАЙЛОВ В АРХИВ", MB_DRAW_ONLY);
            r = op.Archive(ui, name);
            if (r != 0) {
                Str_Format(warning, sizeof warning, "ПРИ КОПИРОВАНИИ В АРХИВ ПРОИЗОШЕЛ СБОЙ\n\n%s",
                           op.client->GetErrorText());
                Str_Copy(Client_LastError(), warning, CLIENT_LAST_ERROR_SIZE);
            }
        }
        result = 0;
    } while (false);
    mxmlDelete(registry);
    delete op.client;
    op.client = nullptr;

    if (result != 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return result;
    }
    if (warning[0]) Ui_MessageBox(ui, "ВНИМАНИЕ", warning, MB_OK);
    char text[CLIENT_LAST_ERROR_SIZE];
    Str_Format(text, sizeof text, "ЗНД ЗАГРУЖЕН\n\n%s\nКОЛ-ВО ЗНД: %u", answer.info, count);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
    return 0;
}
