// Route-sheet and single-order loading from the back office into the work
// directory and its registry.
#include "exchange.h"
#include "exchange_session.h"

#include "client_proto.h"
#include "connections.h"
#include "message_box.h"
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
#include <string.h>

namespace {

const char kRegistry[] = "r.xml";
const char kTempOrder[] = "temp.xml";

// Route-sheet number of the work state as UTF-8 (the registry and orders hold it so).
void ListIdUtf8(char* out, size_t size) { Xml_Cp1251ToUtf8(Order_WorkState()->routeSheet, out, size); }

// Loads a downloaded order file, sets its route sheet, checks its marks and writes
// it to localPath (mode of the store, atomically). 0, or -1 with the last error set.
int TakeOrder(gxUI* ui, const char* path, const char* localPath, const char* name) {
    int failure = 0;
    mxml_node_t* doc = OrderStore_Load(path, &failure);
    if (!doc) {
        if (failure == 1) {
            Client_SetLastError("НЕ НАЙДЕН ФАЙЛ ЗНД!\n%s", name);
        } else {
            OsUnlink(path);
            Client_SetLastError("СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\n%s", name);
        }
        return -1;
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

bool NonEmptyFile(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 && st.st_size > 0;
}

const char* EntryName(mxml_node_t* f) {
    const char* name = OrderStore_Attr(f, "name");
    return name && name[0] ? name : nullptr;
}

} // namespace

int Client_LoadOrderList(gxUI* ui, int append) {
    Client_LastError()[0] = 0;
    int r = Client_AskRouteSheet(ui);
    if (r != 0) return r < 0 ? r : -1;
    ExchangeLink link;
    r = link.Up(ui);
    if (r != 0) return r;

    const OrderWorkState* ws = Order_WorkState();
    ExchangeOp op;
    unsigned total = 0, loaded = 0;
    ClientAnswer answer = {};
    char warning[CLIENT_LAST_ERROR_SIZE] = "";
    char registryName[CLIENT_PATH_SIZE], tmpPath[CLIENT_PATH_SIZE], regPath[CLIENT_PATH_SIZE];
    Str_Format(registryName, sizeof registryName, "%s-%s-%s", Client_TerminalSerial(), ws->routeSheet, "r.xml");
    mxml_node_t* fresh = nullptr;   // the downloaded registry
    mxml_node_t* present = nullptr; // the registry in place (append)
    int result = -1;
    do {
        if (op.Open(ui, "loadorderlist",
                    "В ФАЙЛЕ НАСТРОЕК НЕТ ОБЯЗАТЕЛЬНОГО ПАРАМЕТРА ДЛЯ ОПЕРАЦИИ 'loadorderlist' В РАЗДЕЛЕ 'client'") != 0)
            break;
        if (OrderStore_Path(tmpPath, sizeof tmpPath, kRegistry, ".tmp") != 0 ||
            OrderStore_Path(regPath, sizeof regPath, kRegistry, "") != 0) {
            Client_SetLastError("НЕ ЗАДАН РАБОЧИЙ КАТАЛОГ ЗНД");
            break;
        }
        if (op.requestMode) {
            char base[CLIENT_PATH_SIZE];
            Str_Format(base, sizeof base, "%s-%s", Client_TerminalSerial(), ws->routeSheet);
            r = Client_Exchange(ui, op.client, CLIENT_REQ_ROUTE_SHEET, base, nullptr, nullptr, op.periodMs,
                                op.timeoutMs, &answer);
            if (r != 0) {
                result = r;
                break;
            }
            total = answer.count;
        }
        // Over HTTP a size request first lets the session answer an authentication
        // challenge, which a streamed download does not retry.
        if (op.client->GetKind() == CLIENT_KIND_HTTP && !op.requestMode) op.client->GetSize(nullptr, registryName);
        r = op.client->GetFile(ui, registryName, tmpPath);
        if (r < 0) {
            result = op.Fail(r);
            break;
        }
        int failure = 0;
        fresh = OrderStore_Load(tmpPath, &failure);
        if (!fresh) {
            Client_SetLastError(failure == 1 ? "НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!\n%s" : "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n%s",
                                registryName);
            break;
        }
        mxml_node_t* files = Xml_FindPath(fresh, "orderfiles");
        if (!files) {
            Client_SetLastError("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА РЕЕСТРА ЗНД!\n'%s'\n%s", "orderfiles",
                                registryName);
            break;
        }
        bool appending = append && NonEmptyFile(regPath);
        bool failed = false;
        for (mxml_node_t* f = OrderStore_FirstChild(files, "file"); f; f = OrderStore_NextSibling(f, "file")) {
            const char* name = EntryName(f);
            if (!name) continue;
            char local[CLIENT_PATH_SIZE];
            if (!Client_LocalNameAllowed(name) || OrderStore_Path(local, sizeof local, name, "") != 0) {
                Client_SetLastError("НЕДОПУСТИМОЕ ИМЯ ФАЙЛА ЗНД!\n%s", name);
                failed = true;
                break;
            }
            if (!op.requestMode) total++;
            // An order that holds a receipt made here is never replaced.
            if (appending && Order_IsProcessed(name) > 0) continue;
            OsUnlink(local);
            r = op.client->GetFile(ui, name, local);
            if (r < 0) {
                result = op.Fail(r);
                failed = true;
                break;
            }
            loaded++;
            if (TakeOrder(ui, local, local, name) != 0) {
                failed = true;
                break;
            }
        }
        if (failed) break;

        if (!appending) {
            mxml_node_t* top = Xml_FindPath(fresh, "orderfiles");
            Order_SetDeviceInfo(top);
            char listId[64];
            ListIdUtf8(listId, sizeof listId);
            mxmlElementSetAttr(top, "list_id", listId);
            if (OrderStore_Write(fresh, regPath) != 0) {
                Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА РЕЕСТРА ЗНД!\n%s", kRegistry);
                break;
            }
        } else {
            present = OrderStore_Load(regPath, &failure);
            if (!present) {
                Client_SetLastError(failure == 1 ? "НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!\n%s"
                                                 : "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n%s",
                                    kRegistry);
                break;
            }
            OrderRegistration batch(present);
            for (mxml_node_t* f = OrderStore_FirstChild(files, "file"); f; f = OrderStore_NextSibling(f, "file")) {
                const char* name = EntryName(f);
                if (name) batch.Register(name, Client_LastError(), CLIENT_LAST_ERROR_SIZE);
            }
            if (OrderStore_Write(present, regPath) != 0) {
                Client_SetLastError("ОШИБКА ЗАПИСИ ФАЙЛА РЕЕСТРА ЗНД!\n%s", kRegistry);
                break;
            }
        }
        OsUnlink(tmpPath);

        if (op.arch) {
            Ui_MessageBox(ui, "ПОДОЖДИТЕ", "КОПИРОВАНИЕ ФАЙЛОВ В АРХИВ", MB_DRAW_ONLY);
            r = op.Archive(ui, registryName);
            for (mxml_node_t* f = OrderStore_FirstChild(files, "file"); r == 0 && f;
                 f = OrderStore_NextSibling(f, "file")) {
                const char* name = EntryName(f);
                if (name) r = op.Archive(ui, name);
            }
            if (r != 0) {
                Str_Format(warning, sizeof warning, "ПРИ КОПИРОВАНИИ В АРХИВ ПРОИЗОШЕЛ СБОЙ\n\n%s",
                           op.client->GetErrorText());
                Str_Copy(Client_LastError(), warning, CLIENT_LAST_ERROR_SIZE);
            }
        }
        result = (int)loaded;
    } while (false);
    mxmlDelete(fresh);
    mxmlDelete(present);
    delete op.client;
    op.client = nullptr;

    if (result < 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return result;
    }
    if (warning[0]) Ui_MessageBox(ui, "ВНИМАНИЕ", warning, MB_OK);
    char text[CLIENT_LAST_ERROR_SIZE];
    Str_Format(text, sizeof text, "МАРШРУТНЫЙ ЛИСТ ЗАГРУЖЕН\n\n%s\nКОЛ-ВО ЗНД: %u\nЗАГРУЖ ЗНД: %u", answer.info, total,
               loaded);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
    return result;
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
            if (op.client->GetKind() == CLIENT_KIND_HTTP) op.client->GetSize(nullptr, name);
        }
        r = op.client->GetFile(ui, name, tmpPath);
        if (r < 0) {
            result = op.Fail(r);
            break;
        }
        r = TakeOrder(ui, tmpPath, local, name);
        OsUnlink(tmpPath);
        if (r != 0) break;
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
