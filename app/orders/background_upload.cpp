// The background upload: order events leave a time stamp in upload.tmp, and a
// thread sends the whole report package to the server of operation "uploadback"
// whenever the stamp changed.
#include "exchange.h"

#include "client_proto.h"
#include "connections.h"
#include "dialogs.h"
#include "message_box.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "pending_records.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

const char kMarker[] = APP_DATA_DIR "upload.tmp";

// What the thread needs of its entry, copied when it starts: the settings tree
// may be reloaded while it runs.
struct UploadEntry {
    std::string url, login, pass, ca, cc, pkey;
    unsigned pauseMs = 30000;
};

std::mutex g_markerLock;
pthread_t g_thread;
std::atomic<bool> g_running{false};
std::atomic<int> g_stop{0};
sem_t g_abort;
UploadEntry g_entry;

bool TakeEntry(UploadEntry* out) {
    mxml_node_t* e = Client_FindOperationQuiet("uploadback");
    const char* url = e ? mxmlElementGetAttr(e, "url") : nullptr;
    if (!url || !url[0]) return false;
    out->url = url;
    out->login = Xml_Attr(e, "login", "");
    out->pass = Xml_Attr(e, "pass", "");
    out->ca = Xml_Attr(e, "ca", "");
    out->cc = Xml_Attr(e, "cc", "");
    out->pkey = Xml_Attr(e, "pkey", "");
    const char* timeout = mxmlElementGetAttr(e, "timeout");
    long t = timeout ? strtol(timeout, nullptr, 10) : 0;
    out->pauseMs = t > 0 ? (unsigned)t * 1000u : 30000u;
    return true;
}

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The registry of the work directory in force, without a message. Unlike
// Order_LoadRegistry this reads no setting: the settings tree belongs to the
// application thread, which sets the directory when the thread starts.
mxml_node_t* LoadRegistry() {
    std::lock_guard<std::mutex> lock(OrderStore_Lock());
    char path[1280];
    int failure = 1;
    if (OrderStore_Path(path, sizeof path, "r.xml", nullptr) != 0) return nullptr;
    return OrderStore_Load(path, &failure);
}

long MarkerSize() {
    std::lock_guard<std::mutex> lock(g_markerLock);
    struct stat st;
    return OsStat(kMarker, &st) == 0 ? (long)st.st_size : -1;
}

// The stamp of the marker; one equal to the last one sent confirms it: the marker
// goes and 0 is returned.
int32_t TakeStamp(int32_t lastSent) {
    std::lock_guard<std::mutex> lock(g_markerLock);
    int fd = OsOpen(kMarker, O_RDONLY);
    if (fd < 0) return 0;
    int32_t stamp = 0;
    if (read(fd, &stamp, sizeof stamp) != (ssize_t)sizeof stamp) stamp = 0;
    close(fd);
    if (stamp == lastSent) {
        OsUnlink(kMarker);
        stamp = 0;
    }
    return stamp;
}

void* ThreadMain(void*) {
    int32_t lastSent = 0;
    while (!g_stop.load(std::memory_order_acquire)) {
        int32_t stamp = MarkerSize() > 0 ? TakeStamp(lastSent) : 0;
        // A package never reports around a record left for the start-up (a
        // receipt waiting for its check, a refund without its return, a close not
        // in r.xml): the marker stays until it is settled.
        if (stamp != 0 && Pending_Find(PENDING_STEP_UPLOAD, nullptr)) stamp = 0;
        if (stamp != 0) {
            mxml_node_t* package = Upload_BuildPackage();
            if (package) {
                if (Upload_SendPackage(package, &g_abort) == 0) {
                    lastSent = stamp;
                } else {
                    uint32_t failedAt = OsGetTickCount();
                    while (!g_stop.load(std::memory_order_acquire) && OsGetTickCount() - failedAt < g_entry.pauseMs)
                        OsSleep(200);
                }
                mxmlDelete(package);
                continue;
            }
            // No registry yet: the marker stays and is looked at again shortly.
        }
        if (!g_stop.load(std::memory_order_acquire)) OsSleep(200);
    }
    return nullptr;
}

// list_id of the first order of the package, else of its root.
const char* PackageListId(mxml_node_t* package) {
    mxml_node_t* root = Xml_FindPath(package, "order_package");
    const char* id = OrderDoc(Xml_FirstChild(root, "order")).ListId();
    if (!id) id = Xml_Attr(root, "list_id");
    return id;
}

} // namespace

int Upload_IsRunning() { return g_running.load(std::memory_order_acquire) ? 1 : 0; }

int Upload_Start(gxUI* ui) {
    if (Upload_IsRunning()) return 0;
    if (!TakeEntry(&g_entry)) return -1;
    Order_InitWorkDir(nullptr);
    g_stop.store(0, std::memory_order_release);
    sem_init(&g_abort, 0, 0);
    if (pthread_create(&g_thread, nullptr, ThreadMain, nullptr) != 0) {
        if (ui)
            Ui_MessageBox(ui, "ОШИБКА", "Сбой при активации фоновой выгрузки.\nРекомендуется перезагрузить кассу.",
                          MB_OK | MB_ALARM);
        sem_destroy(&g_abort);
        return -1;
    }
    g_running.store(true, std::memory_order_release);
    return 0;
}

void Upload_Stop(gxUI* ui) {
    if (!Upload_IsRunning()) return;
    if (ui) Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ПОДОЖДИТЕ ЗАВЕРШЕНИЯ ПОТОКА ФОНОВОЙ ВЫГРУЗКИ", MB_DRAW_ONLY);
    g_stop.store(1, std::memory_order_release);
    sem_post(&g_abort);
    pthread_join(g_thread, nullptr);
    sem_destroy(&g_abort);
    g_running.store(false, std::memory_order_release);
    g_stop.store(0, std::memory_order_release);
}

void Upload_MarkPending() {
    if (!Upload_IsRunning()) return;
    int32_t stamp = (int32_t)time(nullptr);
    std::lock_guard<std::mutex> lock(g_markerLock);
    // Replaced whole: a power loss leaves the last stamp or this one, so that the
    // package still goes after a restart.
    if (Xml_WriteFileAtomic(kMarker, &stamp, sizeof stamp, 0644) != 0)
        Sys_LogLine("upload.tmp not written (%d)", errno);
}

void Upload_ClearPending() {
    std::lock_guard<std::mutex> lock(g_markerLock);
    OsUnlink(kMarker);
}

int Upload_PollSent(gxEvent*, intptr_t) {
    if (MarkerSize() <= 0) return 1;
    OsSleep(50);
    OsSysSleepEx(0);
    Ui_WakeScreen();
    return 0;
}

void Upload_WaitSent(gxUI* ui) {
    if (!Upload_IsRunning() || MarkerSize() <= 0) return;
    Ui_MessageBoxCb(ui, "ПОДОЖДИТЕ", "ИДЕТ ОТПРАВКА ОТЧЕТА", MB_CANCEL, Upload_PollSent);
}

mxml_node_t* Upload_BuildPackage() {
    mxml_node_t* registry = LoadRegistry();
    if (!registry) return nullptr;
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files) {
        mxmlDelete(registry);
        return nullptr;
    }
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* root = mxmlNewElement(doc, "order_package");
    Xml_CopyAttrs(files, root);
    unsigned count = 0, failed = 0;
    for (mxml_node_t* f = Xml_FirstChild(files, nullptr); f; f = Xml_NextSibling(f, nullptr)) {
        const char* tag = mxmlGetElement(f);
        if (!tag || (strcmp(tag, "file") && strcmp(tag, "userfile"))) continue;
        const char* name = Xml_Attr(f, "name");
        if (!name || !name[0]) continue;
        count++;
        const char* base = OrderStore_BaseName(name);
        mxml_node_t* order = nullptr;
        mxml_node_t* file = OrderStore_NameAllowed(name) ? Order_LoadFile(nullptr, base) : nullptr;
        if (file) order = Xml_FindPath(file, "order");
        if (order) {
            mxmlRemove(order);
            mxmlElementSetAttr(order, "file", base);
            mxmlAdd(root, MXML_ADD_AFTER, nullptr, order);
        } else {
            mxml_node_t* entry = mxmlNewElement(root, "order");
            mxmlElementSetAttr(entry, "comment", "");
            mxmlElementSetAttr(entry, "file", base);
            mxmlElementSetAttr(entry, "state", "fail");
            failed++;
        }
        mxmlDelete(file);
    }
    mxmlElementSetAttrf(root, "count", "%u", count);
    mxmlElementSetAttrf(root, "count_fail", "%u", failed);
    mxmlDelete(registry);
    return doc;
}

int Upload_SendPackage(mxml_node_t* package, sem_t* abortSem) {
    char* text = Xml_SaveString(package);
    if (!text) return -1;
    const char* listId = PackageListId(package);
    UploadEntry entry;
    bool haveEntry = Upload_IsRunning() ? (entry = g_entry, true) : TakeEntry(&entry);
    if (!listId || !listId[0] || !haveEntry || entry.url.empty()) {
        free(text);
        return 0;
    }
    // The list number becomes part of a server file name.
    char id[64];
    Xml_Utf8ToCp1251(listId, id, sizeof id);
    if (!Client_IsPlainNumber(id)) {
        free(text);
        return 0;
    }
    ClientProto* client =
        Client_OpenAbortable(nullptr, entry.url.c_str(), OrNull(entry.login), OrNull(entry.pass), APP_DATA_DIR,
                             OrNull(entry.ca), OrNull(entry.cc), OrNull(entry.pkey), abortSem, Conn_GetTimeout());
    if (!client) {
        free(text);
        return -1;
    }
    char tmpName[CLIENT_PATH_SIZE], finalName[CLIENT_PATH_SIZE];
    Str_Format(tmpName, sizeof tmpName, "%s-%s.tmp", Client_TerminalSerial(), id);
    Str_Format(finalName, sizeof finalName, "%s-%s.xml", Client_TerminalSerial(), id);
    client->Delete(nullptr, tmpName);
    int r = client->PutBuffer(nullptr, tmpName, text, (int)strlen(text));
    if (r == 0) {
        // SFTP cannot rename over an existing file.
        client->Delete(nullptr, finalName);
        r = client->Rename(nullptr, tmpName, finalName);
    }
    delete client;
    free(text);
    return r;
}
