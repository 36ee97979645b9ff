// Client side of the qm message-queue protocol.
#include "qminterface.h"

#include "osal.h"
#include "qmlog.h"
#include "qmserver.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/random.h>
#include <unistd.h>

int QMInterface::msgQueue = -1;
QMPrintResult QMInterface::prnResponse;

namespace {

pthread_mutex_t clientLock = PTHREAD_MUTEX_INITIALIZER;
pthread_t serverThread;
bool serverThreadStarted = false; // under the client lock

// Callers hold the client lock. Ends the server thread this process started (one
// running, or one that halted at its start) and waits for it.
void StopServerThread() {
    if (!serverThreadStarted) return;
    QMServer_RequestStop(1);
    pthread_join(serverThread, nullptr);
    QMServer_RequestStop(0);
    serverThreadStarted = false;
}
char versionText[32];
pthread_once_t versionOnce = PTHREAD_ONCE_INIT;

const unsigned char kDleWake[2] = {QM_DLE, '9'};
const unsigned char kDleReady[2] = {QM_DLE, '0'};
const unsigned char kDlePrinted[2] = {QM_DLE, '7'};

const char kHeaderPath[] = "/data/tmp/fiscal_header";
// How long, beyond the start's pause, a server still starting is waited for
// (real time: it bounds a busy machine, not the controller).
constexpr int kServerStartMs = 30000;

struct ClientLock {
    ClientLock() { pthread_mutex_lock(&clientLock); }
    ~ClientLock() { pthread_mutex_unlock(&clientLock); }
    ClientLock(const ClientLock&) = delete;
    ClientLock& operator=(const ClientLock&) = delete;
};

uint32_t Elapsed(uint32_t t0) { return OsGetTickCount() - t0; }

// Callers hold the client lock.
int Send(long type, const void* payload, size_t n) {
    QMQueueMessage m;
    m.mtype = type;
    if (n) memcpy(m.data, payload, n);
    return msgsnd(QMInterface::msgQueue, &m, n, IPC_NOWAIT) == 0 ? 0 : QM_ERR_SEND;
}

// One non-blocking receive; the payload length, or -1 when nothing came.
int TryRecv(long type, QMQueueMessage* m, size_t max) {
    ssize_t n = msgrcv(QMInterface::msgQueue, m, max, type, IPC_NOWAIT);
    return n < 0 ? -1 : (int)n;
}

// Result of a Poll callback that keeps the wait going.
constexpr int kGoOn = 1 << 30;

// The wait for a reply: one non-blocking receive of the type, a 20 ms pause when
// nothing came, and after every attempt the time-out check (so timeout 0 is one
// try). take(n) is called with each message received and gives the call's result,
// or kGoOn to drop the message and go on. Callers hold the client lock.
template <class Take>
int Poll(long type, QMQueueMessage* m, size_t max, unsigned int timeout, Take take) {
    uint32_t t0 = OsGetTickCount();
    for (;;) {
        int n = TryRecv(type, m, max);
        if (n >= 0) {
            int r = take(n);
            if (r != kGoOn) return r;
        } else {
            OsSleep(QM_POLL_MS);
        }
        if (Elapsed(t0) >= timeout) return QM_ERR_NO_REPLY;
    }
}

// Polls for a type-2 reply of the given sub; other subs are taken and dropped.
// Returns the payload length or QM_ERR_NO_REPLY.
int WaitReply(unsigned char sub, QMQueueMessage* m, unsigned int timeout) {
    return Poll(QM_MSG_REPLY, m, QM_PAYLOAD, timeout, [&](int n) { return n >= 1 && m->data[0] == sub ? n : kGoOn; });
}

// Copies a print-result reply into prnResponse.
void TakePrintResult(const QMQueueMessage& m, int n) {
    memset(&QMInterface::prnResponse, 0, sizeof QMInterface::prnResponse);
    size_t c = (size_t)(n - 1) < sizeof(QMPrintResult) ? (size_t)(n - 1) : sizeof(QMPrintResult);
    memcpy(&QMInterface::prnResponse, m.data + 1, c);
}

// Waits for the sub-3 reply of a print request; failCode when its main error is set.
int WaitPrint(unsigned int timeout, int failCode) {
    QMQueueMessage m;
    int n = WaitReply(QM_SUB_PRN, &m, timeout);
    if (n < 0) return n;
    TakePrintResult(m, n);
    return QMInterface::prnResponse.mainError != 0 ? failCode : QM_OK;
}

// The int result of a type 7..11 request, polled like every other reply but with
// no time limit: the server answers every request of these types that it can
// read, and a log copy to a slow stick takes as long as it takes. Bypass bytes
// (also type 4) are dropped.
int WaitResult() {
    QMQueueMessage m;
    for (;;) {
        int n = TryRecv(QM_MSG_RAW, &m, QM_PAYLOAD);
        if (n == 4) {
            int32_t r;
            memcpy(&r, m.data, 4);
            return r;
        }
        if (n < 0) OsSleep(QM_POLL_MS);
    }
}

// A request of type 7 or 11 (n bytes, content not read) and its int result;
// failCode when there is no queue or the send fails.
int ResultRequest(long type, size_t n, int failCode) {
    if (QMInterface::msgQueue == -1) return failCode;
    ClientLock lock;
    unsigned char payload[16] = {0};
    if (Send(type, payload, n) != 0) return failCode;
    return WaitResult();
}

// One print request message and, with a timeout, its result.
int PrintRequest(const unsigned char* payload, size_t n, unsigned int timeout, int failCode) {
    if (QMInterface::msgQueue == -1) return QM_ERR_NO_SERVICE;
    QMInterface::Flush();
    ClientLock lock;
    int r = Send(QM_MSG_PRINT, payload, n);
    if (r != 0 || timeout == 0) return r;
    return WaitPrint(timeout, failCode);
}

// A print request naming a file: the head bytes, then the path and its NUL, all
// in one message of at most 4095 bytes (the server refuses longer ones).
int PrintFile(const unsigned char* head, size_t headLen, const char* path, unsigned int timeout) {
    if (!path) return QM_ERR_PARAM;
    size_t n = strnlen(path, QM_PAYLOAD);
    if (headLen + n + 1 > QM_PAYLOAD - 1) return QM_ERR_PARAM;
    unsigned char payload[QM_PAYLOAD];
    memcpy(payload, head, headLen);
    memcpy(payload + headLen, path, n + 1);
    return PrintRequest(payload, headLen + n + 1, timeout, QM_ERR_PRINT);
}

// ---- read slots: the caller's buffer is named by slot and nonce, never by address
struct ReadSlot {
    unsigned char* buf;
    uint32_t size;
    uint32_t nonce;
    bool used;
};
ReadSlot readSlots[QM_USB_SLOTS];
pthread_mutex_t slotLock = PTHREAD_MUTEX_INITIALIZER;
uint32_t slotCounter;

int TakeSlot(unsigned char* buf, uint32_t size, uint32_t* nonce) {
    pthread_mutex_lock(&slotLock);
    int found = -1;
    for (int k = 0; k < QM_USB_SLOTS; k++) {
        if (readSlots[k].used) continue;
        uint32_t n = 0;
        if (getrandom(&n, sizeof n, GRND_NONBLOCK) != (ssize_t)sizeof n) n = OsGetTickCount() * 2654435761u;
        n ^= ++slotCounter;
        if (n == 0) n = 1;
        readSlots[k] = ReadSlot{buf, size, n, true};
        *nonce = n;
        found = k;
        break;
    }
    pthread_mutex_unlock(&slotLock);
    return found;
}

void ReleaseSlot(int k) {
    pthread_mutex_lock(&slotLock);
    readSlots[k] = ReadSlot{nullptr, 0, 0, false};
    pthread_mutex_unlock(&slotLock);
}

// Sends one USB data request per chunk (types 8 and 9) and reads each reply.
int UsbWrite(long type, const char* name, const unsigned char* data, unsigned int len, unsigned int offset) {
    if (!data || len == 0 || !name) return QM_ERR_PARAM;
    size_t nameLen = strnlen(name, QM_USB_NAME_MAX + 1);
    if (nameLen == 0 || nameLen > QM_USB_NAME_MAX) return QM_ERR_PARAM;
    if (QMInterface::msgQueue == -1) return QM_ERR_NO_SERVICE;
    ClientLock lock;
    const uint32_t room = QM_PAYLOAD - sizeof(QMUsbRequest) - (uint32_t)nameLen;
    unsigned char payload[QM_PAYLOAD];
    int r = 0;
    for (uint32_t pos = 0; pos < len;) {
        uint32_t c = len - pos < room ? len - pos : room;
        QMUsbRequest head{};
        head.offset = type == QM_MSG_USB_REWRITE ? offset + pos : 0;
        head.length = c;
        head.nameLen = (uint16_t)nameLen;
        memcpy(payload, &head, sizeof head);
        memcpy(payload + sizeof head, name, nameLen);
        memcpy(payload + sizeof head + nameLen, data + pos, c);
        if (Send(type, payload, sizeof head + nameLen + c) != 0) return QM_ERR_SEND;
        r = WaitResult();
        if (r < 0) return r;
        pos += c;
    }
    return r;
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Queue 111 outlives its process. A live server receives every request and sends
// every reply, so it is always the last receiver or the last sender: when neither
// is alive the queue was left by a process that has ended. A queue never used
// cannot be told from a server just started, and is kept.
bool QueueLeftOver(int q, pid_t* receiver, pid_t* sender) {
    struct msqid_ds ds;
    if (msgctl(q, IPC_STAT, &ds) != 0) return false;
    if (ds.msg_lrpid == 0 && ds.msg_lspid == 0) return false;
    if (ProcessAlive(ds.msg_lrpid) || ProcessAlive(ds.msg_lspid)) return false;
    *receiver = ds.msg_lrpid;
    *sender = ds.msg_lspid;
    return true;
}

// Queue 111 carries every fiscal request and its answer: a queue made or owned by
// another user could be read and answered by that user, so only one of the
// program's own user is taken. *owner gets the owner (-1 when the queue cannot
// even be looked at).
bool QueueOwn(int q, long* owner) {
    struct msqid_ds ds;
    *owner = -1;
    if (msgctl(q, IPC_STAT, &ds) != 0) return false;
    uid_t self = geteuid();
    *owner = ds.msg_perm.uid != self ? (long)ds.msg_perm.uid : (long)ds.msg_perm.cuid;
    return ds.msg_perm.uid == self && ds.msg_perm.cuid == self;
}

void RefuseForeignQueue(long owner) {
    char who[32] = "another user";
    if (owner >= 0) snprintf(who, sizeof who, "user %ld", owner);
    fprintf(stderr,
            "libQM410: message queue %d belongs to %s, not to this program's user %ld: not used, "
            "and the fiscal server is not started (remove the queue: ipcrm -Q %d)\n",
            QM_QUEUE_KEY, who, (long)geteuid(), QM_QUEUE_KEY);
    fflush(stderr);
}

void FormatVersion() {
    snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", QM_SERVER_VERSION_1, QM_SERVER_VERSION_2,
             QM_SERVER_VERSION_3, QM_SERVER_VERSION_4);
}

// The first installed application whose identifier begins with "KKT".
int FindService(ST_APP_INFO* list) {
    int n = OsGetAppInfo(list, 32);
    if (n <= 1) return -1;
    for (int k = 0; k < n && k < 32; k++)
        if (strncmp(list[k].Id, "KKT", 3) == 0) return k;
    return -1;
}

} // namespace

unsigned char* QMUsbSlot_Lookup(uint32_t slot, uint32_t nonce, uint32_t* size) {
    unsigned char* r = nullptr;
    pthread_mutex_lock(&slotLock);
    if (slot < QM_USB_SLOTS && readSlots[slot].used && nonce != 0 && readSlots[slot].nonce == nonce) {
        r = readSlots[slot].buf;
        if (size) *size = readSlots[slot].size;
    }
    pthread_mutex_unlock(&slotLock);
    return r;
}

const char* QMInterface::GetVersion() {
    pthread_once(&versionOnce, FormatVersion);
    return versionText;
}

int QMInterface::Init() {
    ClientLock lock;
    if (msgQueue == -1) {
        int q = msgget(QM_QUEUE_KEY, 0);
        long owner = -1;
        if (q < 0 && errno == EACCES) {
            // There, and closed to this user: someone else's.
            RefuseForeignQueue(-1);
            memset(&prnResponse, 0, sizeof prnResponse);
            return QM_ERR_NO_SERVICE;
        }
        if (q >= 0 && !QueueOwn(q, &owner)) {
            // Removed when the program may (it runs with the right to); else refused.
            if (msgctl(q, IPC_RMID, nullptr) != 0) {
                RefuseForeignQueue(owner);
                memset(&prnResponse, 0, sizeof prnResponse);
                return QM_ERR_NO_SERVICE;
            }
            QMServer_ForeignQueueRemoved((int)owner);
            q = -1;
        }
        pid_t receiver = 0, sender = 0;
        if (q >= 0 && QueueLeftOver(q, &receiver, &sender) && msgctl(q, IPC_RMID, nullptr) == 0) {
            QMServer_LeftQueueRemoved((int)receiver, (int)sender);
            q = -1;
        }
        if (q < 0) {
            // A server of ours that halted at its start, or lost its queue, makes
            // way for the new one.
            StopServerThread();
            QMServer_MarkStarting();
            bool started = pthread_create(&serverThread, nullptr, startServer, nullptr) == 0;
            serverThreadStarted = started;
            OsSleep(3000);
            // A server still starting after the pause (a busy machine) is waited
            // for rather than reported missing; one that halted is not.
            for (int waited = 0; started && waited < kServerStartMs && QMServer_StartState() == QM_SERVER_STARTING;
                 waited += 10)
                usleep(10 * 1000);
            q = msgget(QM_QUEUE_KEY, 0);
            // Someone may have been quicker than the server.
            if (q >= 0 && !QueueOwn(q, &owner)) {
                RefuseForeignQueue(owner);
                q = -1;
            }
        }
        msgQueue = q < 0 ? -1 : q;
    }
    memset(&prnResponse, 0, sizeof prnResponse);
    return msgQueue != -1 ? QM_OK : QM_ERR_NO_SERVICE;
}

int QMInterface::Stop() {
    ClientLock lock;
    StopServerThread();
    msgQueue = -1;
    memset(&prnResponse, 0, sizeof prnResponse);
    return QM_OK;
}

int QMInterface::Get_msgQueue() {
    int q = msgget(QM_QUEUE_KEY, 0666);
    return q < 0 ? -1 : q;
}

int QMInterface::GetMsqQueue() { return msgQueue; }

QMPrintResult* QMInterface::GetPrnResponse() { return &prnResponse; }

int QMInterface::SendRequest(unsigned char sub, void* data, unsigned int len) {
    if (len > QM_PAYLOAD - 1) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    unsigned char payload[QM_PAYLOAD];
    payload[0] = sub;
    size_t n = 1;
    if (data && len) {
        memcpy(payload + 1, data, len);
        n += len;
    }
    ClientLock lock;
    return Send(QM_MSG_REQUEST, payload, n);
}

int QMInterface::SendCmdRequest(void* packet, unsigned int len) {
    if (!packet || len == 0) return QM_ERR_PARAM;
    return SendRequest(QM_SUB_PACKET, packet, len);
}

int QMInterface::SendInfoRequest() { return SendRequest(QM_SUB_INFO, nullptr, 0); }
int QMInterface::SendPrnRequest() { return SendRequest(QM_SUB_PRN, nullptr, 0); }
int QMInterface::SendVerRequest() { return SendRequest(QM_SUB_VERSION, nullptr, 0); }

int QMInterface::SendBypassRequest(void* data, unsigned int len) {
    if (len > QM_PAYLOAD || (!data && len > 0)) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    ClientLock lock;
    return Send(QM_MSG_BYPASS, data, len);
}

int QMInterface::RecvResponse(unsigned char* sub, void* data, unsigned int size, unsigned int timeout) {
    if (!sub || !data || size == 0) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    size_t max = size + 1u > QM_PAYLOAD || size + 1u == 0 ? QM_PAYLOAD : size + 1u;
    QMQueueMessage m;
    ClientLock lock;
    return Poll(QM_MSG_REPLY, &m, max, timeout, [&](int n) {
        if (n == 0) {
            *sub = 0;
            return 0;
        }
        *sub = m.data[0];
        unsigned int c = (unsigned int)(n - 1) < size ? (unsigned int)(n - 1) : size;
        memcpy(data, m.data + 1, c);
        return n - 1;
    });
}

int QMInterface::RecvBypassResponse(void* data, unsigned int size, unsigned int timeout) {
    if (!data || size == 0) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    size_t max = size > QM_PAYLOAD ? QM_PAYLOAD : size;
    QMQueueMessage m;
    ClientLock lock;
    return Poll(QM_MSG_RAW, &m, max, timeout, [&](int n) {
        if (n == 0) return kGoOn;
        memcpy(data, m.data, (size_t)n);
        return n;
    });
}

int QMInterface::IO(QMCommand& cmd, unsigned int timeout) {
    if (cmd.GetCmdBufLen() == 0 || !cmd.GetCmdBuf()) return QM_ERR_PARAM;
    int code = cmd.GetCmdCode();
    Flush();
    int r = SendCmdRequest(cmd.GetCmdBuf(), cmd.GetCmdBufLen());
    if (r != 0) return r;

    QMQueueMessage m;
    ClientLock lock;
    return Poll(QM_MSG_REPLY, &m, QM_PAYLOAD, timeout, [&](int n) {
        if (n < 1 || m.data[0] != QM_SUB_PACKET) return kGoOn;
        if (cmd.SetPacket(m.data + 1, (uint32_t)(n - 1)) < 1) return (int)QM_ERR_BAD_REPLY;
        // A reply to another request stays held until the next one replaces it.
        return cmd.GetCmdCode() == code && cmd.IsCmdId() == 1 ? (int)QM_OK : kGoOn;
    });
}

int QMInterface::Activate(unsigned int tries, unsigned int timeout) {
    int result = 0;
    unsigned int passes = 0;
    unsigned char sub;
    unsigned char b[256];
    do {
        Flush();
        int retried = 0;
        uint32_t t0 = OsGetTickCount();
        int r = SendCmdRequest((void*)kDleWake, 2);
        if (r != 0) return r;

        // Wake-up answer: update or service mode get one more chance.
        do {
            int n = RecvResponse(&sub, b, sizeof b, 500);
            if (n == 1 && sub == QM_SUB_PACKET) {
                unsigned char s = b[0];
                bool update = s == 0x43;
                bool service = !update && s != 0x12 && (s & 0x04);
                if (!update && !service) break;
                if (retried) return update ? QM_ERR_UPDATE_MODE : QM_ERR_SERVICE_MODE;
                retried = 1;
                OsSleep(2000);
                t0 = OsGetTickCount();
                SendCmdRequest((void*)kDleWake, 2);
            }
        } while (Elapsed(t0) < timeout);

        // Readiness: at least one try, also when the wake-up used up the time.
        r = SendCmdRequest((void*)kDleReady, 2);
        if (r != 0) return r;
        bool answered = false;
        do {
            int n = RecvResponse(&sub, b, sizeof b, 500);
            if (n == 1 && sub == QM_SUB_PACKET) {
                answered = true;
                if ((b[0] & 0x02) && (b[0] & 0x20)) result = 1;
                break;
            }
        } while (Elapsed(t0) < timeout);

        // Not ready by its own word: ask the controller to finish its document and
        // wait until printed. A controller that said nothing (off, or waking late)
        // gets no such request: one that comes up meanwhile would print its last
        // document again, a page for nothing; the next pass wakes it first.
        if (result == 0 && answered) {
            r = SendCmdRequest((void*)kDlePrinted, 2);
            if (r != 0) return r;
            do {
                OsSleep(500);
                Flush();
                r = SendPrnRequest();
                if (r != 0) return r;
                memset(b, 0, sizeof b);
                int n = RecvResponse(&sub, b, sizeof b, 500);
                if (n >= 1 && sub == QM_SUB_PRN) result = b[13];
            } while (result == 0 && Elapsed(t0) < timeout);
        }
        passes++;
    } while (result == 0 && passes < tries);
    return (unsigned char)result;
}

int QMInterface::GetPrnStatus(unsigned int timeout) {
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    if (timeout == 0) timeout = 1000;
    Flush();
    ClientLock lock;
    unsigned char sub = QM_SUB_PRN;
    int r = Send(QM_MSG_REQUEST, &sub, 1);
    if (r != 0) return r;
    QMQueueMessage m;
    int n = WaitReply(QM_SUB_PRN, &m, timeout);
    if (n < 0) return n;
    TakePrintResult(m, n);
    return QM_OK;
}

// The header image must be a 1-bit uncompressed BMP with a 62-byte header.
int QMInterface::SetPrnHeader(const char* path) {
    if (!path) return QM_ERR_PARAM;
    int fd = OsOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return QM_ERR_PARAM;
    unsigned char h[62];
    ssize_t got = read(fd, h, sizeof h);
    close(fd);
    if (got != (ssize_t)sizeof h) return QM_ERR_PARAM;
    auto u16 = [&](int o) { return (unsigned)(h[o] | (h[o + 1] << 8)); };
    auto u32 = [&](int o) { return (uint32_t)u16(o) | ((uint32_t)u16(o + 2) << 16); };
    if (u16(10) != 62 || u16(28) != 1 || u16(18) == 0 || u32(22) == 0 || u16(14) == 0 || u32(30) != 0)
        return QM_ERR_PARAM;

    if (OsRename(path, kHeaderPath) != 0) {
        // Another file system: copy, then remove the original.
        int in = OsOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return QM_ERR_PARAM;
        char tmp[] = "/data/tmp/fiscal_header.new";
        int out = OsOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0) {
            close(in);
            return QM_ERR_PARAM;
        }
        char blk[4096];
        ssize_t n;
        bool ok = true;
        while ((n = read(in, blk, sizeof blk)) > 0)
            if (write(out, blk, (size_t)n) != n) ok = false;
        if (n < 0) ok = false;
        close(in);
        if (close(out) != 0) ok = false;
        if (!ok || OsRename(tmp, kHeaderPath) != 0) {
            OsUnlink(tmp);
            return QM_ERR_PARAM;
        }
        OsUnlink(path);
    }
    // Only this library reads the header picture: nobody else may replace it.
    OsChmod(kHeaderPath, 0644);
    return QM_OK;
}

int QMInterface::Print(const char* data, unsigned int len, unsigned int timeout) {
    if (!data || len == 0) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    Flush();
    ClientLock lock;
    unsigned char payload[QM_PAYLOAD];
    for (unsigned int pos = 0; pos < len;) {
        unsigned int c = len - pos < QM_PAYLOAD - 1 ? len - pos : QM_PAYLOAD - 1;
        payload[0] = QM_PRN_DATA;
        memcpy(payload + 1, data + pos, c);
        int r = Send(QM_MSG_PRINT, payload, c + 1);
        if (r != 0) return r;
        if (timeout) {
            r = WaitPrint(timeout, QM_ERR_PRINT);
            if (r != 0) return r;
        }
        pos += c;
    }
    return QM_OK;
}

// Path limits: 4092 characters for a bitmap, 4090 at an offset, 4093 for a text file.
int QMInterface::PrintBitmap(const char* path, unsigned char mode, unsigned int timeout) {
    const unsigned char head[2] = {QM_PRN_BITMAP, mode};
    return PrintFile(head, sizeof head, path, timeout);
}

int QMInterface::PrintBitmapEx(const char* path, unsigned short left, unsigned char mode, unsigned int timeout) {
    const unsigned char head[4] = {QM_PRN_BITMAP_EX, mode, (unsigned char)(left & 0xFF), (unsigned char)(left >> 8)};
    return PrintFile(head, sizeof head, path, timeout);
}

int QMInterface::PrintText(const char* path, unsigned int timeout) {
    const unsigned char head[1] = {QM_PRN_TEXTFILE};
    return PrintFile(head, sizeof head, path, timeout);
}

int QMInterface::PrintParam(QM_PRN_PARAM* param, unsigned int timeout) {
    if (!param) return QM_ERR_PARAM;
    unsigned char payload[6];
    payload[0] = QM_PRN_PARAMS;
    memcpy(payload + 1, param, 5);
    return PrintRequest(payload, sizeof payload, timeout, QM_ERR_NOT_SUPPORTED);
}

int QMInterface::PrintChequeMode(unsigned char mode, unsigned int timeout) {
    unsigned char payload[6] = {QM_PRN_CHEQUE_MODE, mode, 0, 0, 0, 0};
    return PrintRequest(payload, sizeof payload, timeout, QM_ERR_NOT_SUPPORTED);
}

int QMInterface::CopyLog() { return ResultRequest(QM_MSG_COPYLOG, 7, QMLOG_ERR_OPEN); }

int QMInterface::USBFileAddData(const char* name, const unsigned char* data, unsigned int len) {
    return UsbWrite(QM_MSG_USB_ADD, name, data, len, 0);
}

int QMInterface::USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len,
                                    unsigned int offset) {
    return UsbWrite(QM_MSG_USB_REWRITE, name, data, len, offset);
}

int QMInterface::USBFileReadData(const char* name, const unsigned char* buffer, unsigned int size,
                                 unsigned int offset) {
    if (!name || !buffer) return QM_ERR_PARAM;
    size_t nameLen = strnlen(name, QM_USB_NAME_MAX + 1);
    if (nameLen == 0 || nameLen > QM_USB_NAME_MAX) return QM_ERR_PARAM;
    if (msgQueue == -1) return QMLOG_ERR_NO_STICK;
    uint32_t nonce = 0;
    int slot = TakeSlot(const_cast<unsigned char*>(buffer), size, &nonce);
    if (slot < 0) return QM_ERR_PARAM;
    int r;
    {
        ClientLock lock;
        unsigned char payload[QM_PAYLOAD];
        QMUsbRequest head{};
        head.offset = offset;
        head.length = size;
        head.slot = (uint32_t)slot;
        head.nonce = nonce;
        head.nameLen = (uint16_t)nameLen;
        memcpy(payload, &head, sizeof head);
        memcpy(payload + sizeof head, name, nameLen);
        if (Send(QM_MSG_USB_READ, payload, sizeof head + nameLen) != 0)
            r = QMLOG_ERR_NO_STICK;
        else
            r = WaitResult();
    }
    ReleaseSlot(slot);
    return r;
}

int QMInterface::USBExist() { return ResultRequest(QM_MSG_USB_EXIST, 11, QMLOG_ERR_OPEN); }

int QMInterface::Log(const char* data, unsigned int len, unsigned char kind) {
    if (!data || len == 0) return QM_ERR_PARAM;
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    ClientLock lock;
    unsigned char payload[QM_PAYLOAD];
    for (unsigned int pos = 0; pos < len;) {
        if (pos) OsSleep(QM_POLL_MS);
        unsigned int c = len - pos < QM_PAYLOAD - 1 ? len - pos : QM_PAYLOAD - 1;
        payload[0] = kind;
        memcpy(payload + 1, data + pos, c);
        if (Send(QM_MSG_LOG, payload, c + 1) != 0) return QM_ERR_SEND;
        pos += c;
    }
    return QM_OK;
}

int QMInterface::LogFile(const char* path) {
    if (!path) return QM_ERR_PARAM;
    return Log(path, (unsigned int)strlen(path), QMLOG_FILE);
}

// Only the server's replies are drained: requests that other threads queued (log
// records, print chunks) must reach the server.
int QMInterface::Flush() {
    if (msgQueue == -1) return QM_ERR_NO_SERVICE;
    ClientLock lock;
    QMQueueMessage m;
    while (TryRecv(QM_MSG_REPLY, &m, QM_PAYLOAD) >= 0) {
    }
    while (TryRecv(QM_MSG_RAW, &m, QM_PAYLOAD) >= 0) {
    }
    return QM_OK;
}

int QMInterface::CallService(int arg) {
    ST_APP_INFO list[32];
    int k = FindService(list);
    if (k < 0) return QM_ERR_NO_SERVICE;
    char num[16];
    snprintf(num, sizeof num, "%u", (unsigned)arg);
    char* argv[2] = {num, nullptr};
    OsRunApp(list[k].Id, argv, nullptr, nullptr, nullptr);
    return QM_OK;
}

int QMInterface::GetServiceVersion(unsigned int* major, unsigned int* minor, unsigned int* build) {
    ST_APP_INFO list[32];
    int k = FindService(list);
    if (k < 0) return QM_ERR_NO_SERVICE;
    char text[sizeof list[k].Version + 1];
    size_t n = strnlen(list[k].Version, sizeof list[k].Version);
    memcpy(text, list[k].Version, n);
    text[n] = 0;
    const char* word = strrchr(text, ' ');
    word = word ? word + 1 : text;
    unsigned int a = 0, b = 0, c = 0;
    sscanf(word, "%u.%u.%u", &a, &b, &c);
    if (major) *major = a;
    if (minor) *minor = b;
    if (build) *build = c;
    return QM_OK;
}

const char* QMInterface::GetErrorText(int code) {
    switch (code) {
    case 0: return "УСПЕШНО";
    case -1: return "НЕПРАВИЛЬНЫЕ ПАРАМЕТРЫ";
    case -2: return "СЕРВИС НЕ ДОСТУПЕН";
    case -3: return "СБОЙ ОТПРАВКИ КОМАНДЫ";
    case -4: return "ОТВЕТ НЕ ПОЛУЧЕН";
    case -5: return "ОТВЕТ НЕКОРРЕКТНЫЙ";
    case -6: return "СБОЙ ПРИ ПЕЧАТИ";
    case -7: return "ЗАПРОС НЕ ПОДДЕРЖИВАЕТСЯ";
    case -8: return "КОНТРОЛЛЕР ФН В СЕРВИСНОМ РЕЖИМЕ";
    case -9: return "КОНТРОЛЛЕР ФН В РЕЖИМЕ ОБНОВЛЕНИЯ";
    default: return "НЕИЗВЕСТНАЯ ОШИБКА";
    }
}

// ---------------------------------------------------------------- flat wrappers

extern "C" {
int QMInterface_Init(void) { return QMInterface::Init(); }
int QMInterface_Stop(void) { return QMInterface::Stop(); }
const char* QMInterface_GetVersion(void) { return QMInterface::GetVersion(); }
QMPrintResult* QMInterface_GetPrnResponse(void) { return QMInterface::GetPrnResponse(); }
int QMInterface_GetMsqQueue(void) { return QMInterface::GetMsqQueue(); }
int QMInterface_SendRequest(unsigned char sub, void* data, unsigned int len) {
    return QMInterface::SendRequest(sub, data, len);
}
int QMInterface_SendBypassRequest(void* data, unsigned int len) { return QMInterface::SendBypassRequest(data, len); }
int QMInterface_SendCmdRequest(void* packet, unsigned int len) { return QMInterface::SendCmdRequest(packet, len); }
int QMInterface_SendInfoRequest(void) { return QMInterface::SendInfoRequest(); }
int QMInterface_SendPrnRequest(void) { return QMInterface::SendPrnRequest(); }
int QMInterface_SendVerRequest(void) { return QMInterface::SendVerRequest(); }
int QMInterface_RecvResponse(unsigned char* sub, void* data, unsigned int size, unsigned int timeout) {
    return QMInterface::RecvResponse(sub, data, size, timeout);
}
int QMInterface_RecvBypassResponse(void* data, unsigned int size, unsigned int timeout) {
    return QMInterface::RecvBypassResponse(data, size, timeout);
}
int QMInterface_Activate(unsigned int tries, unsigned int timeout) { return QMInterface::Activate(tries, timeout); }
int QMInterface_GetPrnStatus(unsigned int timeout) { return QMInterface::GetPrnStatus(timeout); }
int QMInterface_SetPrnHeader(const char* path) { return QMInterface::SetPrnHeader(path); }
int QMInterface_Print(const char* data, unsigned int len, unsigned int timeout) {
    return QMInterface::Print(data, len, timeout);
}
int QMInterface_PrintBitmap(const char* path, unsigned char mode, unsigned int timeout) {
    return QMInterface::PrintBitmap(path, mode, timeout);
}
int QMInterface_PrintBitmapEx(const char* path, unsigned short left, unsigned char mode, unsigned int timeout) {
    return QMInterface::PrintBitmapEx(path, left, mode, timeout);
}
int QMInterface_PrintText(const char* path, unsigned int timeout) { return QMInterface::PrintText(path, timeout); }
int QMInterface_PrintParam(QM_PRN_PARAM* param, unsigned int timeout) { return QMInterface::PrintParam(param, timeout); }
int QMInterface_PrintChequeMode(unsigned char mode, unsigned int timeout) {
    return QMInterface::PrintChequeMode(mode, timeout);
}
int QMInterface_Log(const char* data, unsigned int len, unsigned char kind) { return QMInterface::Log(data, len, kind); }
int QMInterface_LogFile(const char* path) { return QMInterface::LogFile(path); }
int QMInterface_USBFileReadData(const char* name, const unsigned char* buffer, unsigned int size,
                                unsigned int offset) {
    return QMInterface::USBFileReadData(name, buffer, size, offset);
}
int QMInterface_USBFileAddData(const char* name, const unsigned char* data, unsigned int len) {
    return QMInterface::USBFileAddData(name, data, len);
}
int QMInterface_USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len,
                                   unsigned int offset) {
    return QMInterface::USBFileReWriteData(name, data, len, offset);
}
int QMInterface_Flush(void) { return QMInterface::Flush(); }
int QMInterface_CallService(int arg) { return QMInterface::CallService(arg); }
}
