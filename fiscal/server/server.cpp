// The fiscal server thread: start-up, the main loop over queue 111 and the line,
// the request handler and the line reader.
#include "server_internal.h"

#include "osal.h"
#include "print_engine.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "qmlog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

// Requests, line reader and print results share this state. start_server zeroes it whole, so a
// field whose start value is not zero must be set after that memset, as line and queue are.
QMServerState qmServer;
// Set by the power-management thread on wake and taken by MainLoop, so that the printer is
// reopened on the server thread.
std::atomic<bool> qmPrinterReopen{false};
static std::atomic<int> leftQueueReceiver{0}, leftQueueSender{0};
static std::atomic<bool> leftQueueRemoved{false};
static std::atomic<int> foreignQueueOwner{0};
static std::atomic<bool> foreignQueueRemoved{false};
static std::atomic<int> serverStart{QM_SERVER_STARTING};
// start_server does not clear this: without QMServer_RequestStop(0) before a new start, MainLoop
// would end at once.
static std::atomic<bool> serverStop{false};

namespace {

const char kWake[2] = {QM_DLE, '9'};

void LogText(const char* text) { QMLog_Add2Log(text, (unsigned int)strlen(text), QMLOG_RAW); }

// IPC_NOWAIT keeps a full queue from stalling the line: the message is then dropped, and the
// callers here go on regardless. The payload must fit in m.data.
int Reply(long type, const void* payload, size_t n) {
    QMQueueMessage m;
    m.mtype = type;
    if (n) memcpy(m.data, payload, n);
    return msgsnd(qmServer.queue, &m, n, IPC_NOWAIT);
}

int ReplyInt(int32_t v) { return Reply(QM_MSG_RAW, &v, sizeof v); }

// Same form as a status byte relayed by Server_PollLine, so the client reads a locally made answer
// like one from the controller.
void ReplyStatus(unsigned char s) {
    unsigned char p[2] = {QM_SUB_PACKET, s};
    Reply(QM_MSG_REPLY, p, sizeof p);
}

// The meaning of first depends on the caller: the live printer status for a status request, an
// extended error or 0 after a print.
void ReplyPrintResult(int32_t first) {
    unsigned char p[1 + sizeof(QMPrintResult)];
    QMPrintResult r{};
    r.first = first;
    r.mainError = qmServer.prnMain;
    r.extError = qmServer.prnExt;
    r.done = qmServer.done;
    r.printed = qmServer.printed;
    p[0] = QM_SUB_PRN;
    // The struct is built aside and copied because it starts at an odd offset in the message.
    memcpy(p + 1, &r, sizeof r);
    Reply(QM_MSG_REPLY, p, sizeof p);
}

// Sleeps until the program stops the server: a server that could not start
// leaves the queue missing, so clients get "service unavailable".
void Halt() {
    serverStart = QM_SERVER_FAILED;
    while (!serverStop.load()) OsSleep(QM_IDLE_SLEEP_MS);
}

// The failure goes on paper as well as to the log, so the printer must have been initialised
// before this is called.
void StartFailed(const char* printed, const char* logged) {
    Print_OutStr(printed);
    Print_Start();
    LogText(logged);
}

// ---------------------------------------------------------------- the line

// Opens the lost line again; when it opens, the controller is woken as at start.
bool ReopenLine() {
    QMServerState& s = qmServer;
    // Stamped before the attempt, so that a failed one also starts the QM_REOPEN_MS pause in
    // MainLoop.
    s.lineTry = OsGetTickCount();
    if (ComReopen(s.line) != 0) return false;
    s.lineLost = false;
    // A frame begun on the old line cannot be continued on the new one.
    Server_ResetReader();
    LogText("### com port opened again ###");
    ComWritePacket(s.line, kWake, 2);
    return true;
}

// The controller's end of the line went away (the tty hung up, as when the
// controller restarts): the line is opened again at once, and then every
// QM_REOPEN_MS until it opens.
void LineLost() {
    // The flag limits the log to one line per loss, however many attempts follow; ReopenLine
    // clears it on success.
    if (!qmServer.lineLost) {
        LogText("!!! ERROR: com port lost !!!");
        qmServer.lineLost = true;
    }
    ReopenLine();
}

// Writes a client's packet or service command. When the line turns out to be
// gone, it is opened again and the bytes written once on the new line.
int WriteLine(const char* p, int n) {
    QMServerState& s = qmServer;
    // A client's write does not wait for the pause between attempts; it tries the line at once.
    if (s.lineLost) ReopenLine();
    int r = ComWritePacket(s.line, p, n);
    // A failed write alone does not prove the line is gone: ComCheck must fail as well before it
    // is reopened and the bytes are repeated.
    if (r < 0 && !s.lineLost && ComCheck(s.line) < 0) {
        // Logging and reopening may change errno, but HandleRequest must report the error of the
        // write itself.
        int e = errno;
        LineLost();
        if (!s.lineLost)
            r = ComWritePacket(s.line, p, n);
        else
            errno = e;
    }
    return r;
}

// ---------------------------------------------------------------- requests

int HandleService(const unsigned char* p) {
    // Remembered so that ReadLine can accept a lone byte from the controller as the answer to this
    // command.
    qmServer.lastService = p[1];
    QMLog_Add2Log(p, 2, QMLOG_SERVICE);
    int st;
    switch (p[1]) {
    case '2':
        st = Print_GetStatus();
        // The bits add up: a stored print error together with no paper gives 0x12 + 0x40 + 0x20 =
        // 0x72.
        ReplyStatus((unsigned char)(0x12 + (qmServer.prnMain != 0 ? 0x40 : 0) +
                                    (st == QMPRN_STATE_PAPER_OUT ? 0x20 : 0)));
        return 0;
    case '3':
        ReplyStatus((unsigned char)(0x12 + (Print_GetStatus() == QMPRN_STATE_OVERHEAT ? 0x40 : 0)));
        return 0;
    case '4':
        ReplyStatus((unsigned char)(0x12 + (Print_GetStatus() == QMPRN_STATE_PAPER_OUT ? 0x40 : 0)));
        return 0;
    case '8':
        ReplyStatus((unsigned char)Doc_Reprint());
        return 0;
    case 'C':
        ReplyStatus((unsigned char)Doc_CopyPrint());
        return 0;
    default:
        break;
    }
    // Reached just by the commands that go on to the controller; those answered above keep the
    // stored print result.
    Server_ClearPrintResult();
    if (p[1] == '7') {
        Print_Reset();
        Print_BlockFiscal(0);
        // Server_ClearPrintResult leaves printed alone, so '7' has to clear it here.
        qmServer.printed = 0;
    }
    int r = WriteLine((const char*)p, 2);
    if (p[1] == '6') {
        // The controller gets 200 ms to act; then the partial frame, the print data and whatever
        // arrived meanwhile are dropped, so the next request starts on an empty line.
        OsSleep(200);
        Server_ResetReader();
        Print_Reset();
        Print_BlockFiscal(0);
        ComFlush(qmServer.line);
    }
    return r;
}

// A controller packet or service command from a client (type 1 sub 1).
int HandlePacket(const unsigned char* p, int n) {
    // A new request gives up any answer still coming in; leftover bytes would otherwise be read as
    // the start of its reply.
    Server_ResetReader();
    ComFlush(qmServer.line);

    // Handled before the fields below are cleared: reqCode, reqId and lastService stay, so what
    // the controller sends next is still treated as belonging to the previous command.
    if (n == 1 && p[0] == QM_NAK) {
        QMLog_Add2Log(p, 1, QMLOG_SERVICE);
        return WriteLine((const char*)p, 1);
    }
    qmServer.lastService = 0;
    qmServer.reqCode = 0;
    qmServer.reqId = 0;

    if (n == 2 && p[0] == QM_DLE) return HandleService(p);
    // Too short for the fields read below; it is dropped without a reply, since 0 counts as
    // success in HandleRequest.
    if (n < 13) return 0;

    Server_ClearPrintResult();
    // The layout matches Server_OwnPacket: start byte, four prefix bytes, the id at 5, then the
    // command as two hex digits at 6 and 7.
    qmServer.reqCode = QMCommand::HexToByte((const char*)p + 6);
    qmServer.reqId = p[5];
    QMLog_Add2Log(p, (unsigned int)n, QMLOG_PACKET);

    // Only the check sum decides whether the printer checks run.
    char sum[4];
    QMCommand::PutBCC(p, (uint32_t)(n - 4), sum);
    // The sum covers everything before its own four characters. A packet whose sum differs is
    // still forwarded unchanged.
    if (memcmp(sum, p + n - 4, 4) == 0 && Doc_CheckBeforeForward(p, n)) {
        if (qmServer.reqId == 0x10) QMServer_ScreensaverBlock(1);
        // The controller gets this harmless exchange in place of the client's command;
        // Doc_ProcessReply then puts the client's code and id, and the printer error, into the
        // reply.
        unsigned char fixed[32];
        int fn = Doc_FixedPacket(fixed);
        return WriteLine((const char*)fixed, fn);
    }
    return WriteLine((const char*)p, n);
}

void HandleRequest(const unsigned char* p, int n) {
    switch (p[0]) {
    case QM_SUB_PM: {
        int32_t r = 0;
        // The thread is started at most once per server run; a repeated request, or one with a
        // zero parameter, is answered with 0.
        if (n >= 2 && p[1] && !qmServer.pmStarted) {
            r = Pm_Start(qmServer.line);
            LogText("### Start power_management_thread ###");
        }
        unsigned char out[6] = {QM_SUB_PM};
        memcpy(out + 1, &r, 4);
        Reply(QM_MSG_REPLY, out, sizeof out);
        break;
    }
    case QM_SUB_PACKET:
        // Success sends nothing here: the reply follows from Server_PollLine once the controller
        // answers. A failed write is reported at once, with errno at offset 2.
        if (n >= 2 && HandlePacket(p + 1, n - 1) < 0) {
            unsigned char out[6] = {QM_SUB_PACKET, 0};
            int32_t e = errno;
            memcpy(out + 2, &e, 4);
            Reply(QM_MSG_REPLY, out, sizeof out);
        }
        break;
    case QM_SUB_INFO: {
        unsigned char out[32] = {QM_SUB_INFO};
        size_t dl = strlen(QM_SERVER_DATE);
        memcpy(out + 1, QM_SERVER_DATE, dl);
        // The text goes without a terminator; its length follows from the message size.
        Reply(QM_MSG_REPLY, out, 1 + dl);
        break;
    }
    case QM_SUB_PRN:
        ReplyPrintResult(Print_GetStatus());
        break;
    case QM_SUB_VERSION: {
        const int32_t v[4] = {QM_SERVER_VERSION_1, QM_SERVER_VERSION_2, QM_SERVER_VERSION_3, QM_SERVER_VERSION_4};
        unsigned char out[17] = {QM_SUB_VERSION};
        memcpy(out + 1, v, sizeof v);
        Reply(QM_MSG_REPLY, out, sizeof out);
        break;
    }
    default:
        break;
    }
}

// Needs at least two bytes and one writable byte past n. The result fields are cleared first, the
// job runs with the fiscal block set, and the outcome is sent back in one reply.
void HandlePrint(unsigned char* p, int n) {
    qmServer.prnMain = qmServer.prnExt = 0;
    qmServer.done = 0;
    qmServer.substErr = 0;
    Print_Reset();
    Print_BlockFiscal(1);
    bool fromEngine = false;
    switch (p[0]) {
    case QM_PRN_DATA:
        // Printing starts once the engine has accepted the data; after a refusal the error is
        // picked up below.
        if (Print_OutData((const char*)p + 1, (unsigned int)(n - 1)) == 0) Print_Start();
        fromEngine = true;
        break;
    case QM_PRN_BITMAP:
    case QM_PRN_BITMAP_EX:
    case QM_PRN_TEXTFILE:
        if (n > QM_PAYLOAD - 1) {
            qmServer.prnMain = QMPRN_ERR_NO_MEMORY;
            break;
        }
        p[n] = 0; // the buffer has room for the terminator
        if (p[0] == QM_PRN_BITMAP) {
            if (Print_OutBitmap((const char*)p + 2, 0, p[1]) == 0) Print_Start();
        } else if (p[0] == QM_PRN_BITMAP_EX) {
            // Low byte first: 0x34 then 0x12 gives 0x1234. With fewer than four bytes nothing is
            // printed.
            unsigned left = n >= 4 ? (unsigned)(p[2] | (p[3] << 8)) : 0;
            if (n >= 4 && Print_OutBitmap((const char*)p + 4, left, p[1]) == 0) Print_Start();
        } else {
            if (Print_OutTextFile((const char*)p + 1) == 0) Print_Start();
        }
        fromEngine = true;
        break;
    case QM_PRN_PARAMS:
        if (n > 5) {
            // 0 selects the default of 2, other values are sent one too high: 1 sets 0 and 5 sets
            // 4.
            Print_SetDefaultLineFeed(p[1] == 0 ? 2 : p[1] - 1);
            Print_SetGrayScale(p[2]);
            Print_UseCutMark(p[5]);
        } else {
            qmServer.prnMain = QMPRN_ERR_ENCODE;
        }
        break;
    case QM_PRN_CHEQUE_MODE:
        qmServer.chequeMode = p[1];
        break;
    default:
        qmServer.prnMain = QMPRN_ERR_ENCODE;
        break;
    }
    // Branches that never called the engine keep the code they set themselves; reading the engine
    // here would overwrite it.
    if (fromEngine) {
        qmServer.prnMain = Print_GetMainError();
        qmServer.prnExt = Print_GetExtError();
    }
    qmServer.done = 1;
    Print_BlockFiscal(0);
    Print_Reset();
    if (qmServer.prnMain != 0) {
        char text[64];
        snprintf(text, sizeof text, "Print err=%d ext=%d stat=%d", (int)qmServer.prnMain, (int)qmServer.prnExt, 0);
        LogText(text);
    }
    // For these two errors the extended code is repeated in first; for others first is 0 and the
    // error is found in mainError.
    bool ext = qmServer.prnMain == QMPRN_ERR_NOT_READY || qmServer.prnMain == QMPRN_ERR_AFTER_PRINT;
    ReplyPrintResult(ext ? qmServer.prnExt : 0);
}

// Types 8, 9, 10: the head, then the name, then (8, 9) the data of this chunk.
bool ParseUsb(const unsigned char* p, int n, QMUsbRequest* head, char* name, const unsigned char** data) {
    if (n < (int)sizeof(QMUsbRequest)) return false;
    memcpy(head, p, sizeof *head);
    // Checked before the copy, so that name, which has QM_USB_NAME_MAX + 1 bytes, also holds the
    // terminator.
    if (head->nameLen == 0 || head->nameLen > QM_USB_NAME_MAX) return false;
    size_t need = sizeof *head + head->nameLen;
    // The head and the whole name must have arrived before the name is read from the message.
    if ((size_t)n < need) return false;
    memcpy(name, p + sizeof *head, head->nameLen);
    name[head->nameLen] = 0;
    if (strlen(name) != head->nameLen) return false; // no NUL inside a name
    *data = p + need;
    return true;
}

void HandleUsb(long type, const unsigned char* p, int n) {
    QMUsbRequest head;
    char name[QM_USB_NAME_MAX + 1];
    const unsigned char* data = nullptr;
    if (!ParseUsb(p, n, &head, name, &data)) {
        ReplyInt(QM_ERR_PARAM);
        return;
    }
    size_t have = (size_t)n - (size_t)(data - p);
    if (type == QM_MSG_USB_READ) {
        uint32_t size = 0;
        // The bytes read go into the buffer found by slot and nonce, not through the queue; the
        // reply carries just the result.
        unsigned char* buf = QMUsbSlot_Lookup(head.slot, head.nonce, &size);
        if (!buf) {
            ReplyInt(QM_ERR_PARAM);
            return;
        }
        // The buffer's own size is the limit: 5000 bytes asked for a buffer of 4096 reads 4096.
        uint32_t want = head.length < size ? head.length : size;
        ReplyInt(QMLog_USBFileReadData(name, buf, want, head.offset));
        return;
    }
    // The stated length must equal the bytes that follow the name, so a cut or padded chunk is
    // refused before the file is touched.
    if (head.length != have || head.length == 0) {
        ReplyInt(QM_ERR_PARAM);
        return;
    }
    if (type == QM_MSG_USB_ADD)
        ReplyInt(QMLog_USBFileAddData(name, data, head.length));
    else
        ReplyInt(QMLog_USBFileReWriteData(name, data, head.length, head.offset));
}

// ---------------------------------------------------------------- line reader

// One reader call: a frame length (1 for a service status byte), 0 when bytes were
// consumed without a complete frame, -1 when nothing was waiting.
int ReadLine(unsigned char* out) {
    QMServerState& s = qmServer;
    int waiting = ComCheck(s.line);
    if (waiting < 0 && !s.lineLost) LineLost();
    if (waiting <= 0) {
        // A frame or stream cut off by silence is dropped, so that a later reply is
        // not taken as part of it.
        if ((s.rdLen != 0 || s.rdState != QM_RD_IDLE) && OsGetTickCount() - s.lastByte > QM_PARTIAL_DROP_MS)
            Server_ResetReader();
        return -1;
    }
    unsigned char b;
    // Read byte by byte, so that whatever follows a complete frame stays on the line for the next
    // call.
    while (ComRead(s.line, &b, 1, 0) == 1) {
        s.lastByte = OsGetTickCount();
        if (s.rdLen >= QM_LINE_BUF) s.rdLen = 0; // never past the buffer
        s.rd[s.rdLen++] = b;
        switch (s.rdState) {
        case QM_RD_IDLE:
            // While idle, rdLen counts ESC bytes in a row. The third opens a print stream; another
            // byte in between sets the count back to 0.
            if (b == QM_ESC && s.rdLen <= 3) {
                if (s.rdLen == 3) {
                    s.rdLen = 0;
                    s.rdState = QM_RD_STREAM;
                    Stream_Open();
                }
                break;
            }
            if (b == QM_STX) {
                // Any ESC bytes counted before it are dropped, so the frame starts at index 0,
                // where the fixed offsets expect it.
                s.rd[0] = QM_STX;
                s.rdLen = 1;
                s.rdState = QM_RD_PACKET;
                break;
            }
            s.rdLen = 0;
            // A lone byte is an answer just once per service command, and not after '6' or '7';
            // other bytes outside a frame are discarded.
            if (s.lastService && s.lastService != '6' && s.lastService != '7') {
                s.lastService = 0;
                out[0] = b;
                return 1;
            }
            break;
        case QM_RD_PACKET:
            // A packet ends four check characters after ETX: in one of 22 bytes ETX is at index 17
            // and the sum at 18 to 21. The sum is not verified here.
            if (s.rdLen > 5 && s.rd[s.rdLen - 5] == QM_ETX) {
                int n = s.rdLen;
                // The reset touches counters and state, not the bytes, so the frame can still be
                // copied from rd.
                Server_ResetReader();
                // One byte of the payload is kept for the sub type that Server_PollLine puts in
                // front.
                if (n <= QM_PAYLOAD - 1) {
                    memcpy(out, s.rd, (size_t)n);
                    return n;
                }
                break; // too long for one reply message
            }
            if (s.rdLen >= QM_LINE_BUF) Server_ResetReader();
            break;
        case QM_RD_STREAM:
            // Returning after each stored document line lets MainLoop serve the queue in the
            // middle of a long stream.
            if (Stream_Byte()) return 0;
            break;
        }
    }
    return 0;
}

void MainLoop() {
    QMServerState& s = qmServer;
    QMQueueMessage m;
    static unsigned char frame[QM_LINE_BUF + 1];
    // Each pass takes at most one message of each type, in this order.
    static const long kTypes[] = {QM_MSG_BYPASS, QM_MSG_REQUEST, QM_MSG_PRINT, QM_MSG_USB_READ, QM_MSG_USB_ADD,
                                  QM_MSG_USB_REWRITE, QM_MSG_USB_EXIST, QM_MSG_COPYLOG, QM_MSG_LOG};
    while (!serverStop.load()) {
        bool active = false;
        for (long type : kTypes) {
            ssize_t n = msgrcv(s.queue, &m, QM_PAYLOAD, type, IPC_NOWAIT);
            // A request without a sub type is skipped, but an empty bypass message is passed on,
            // because it still switches bypass on.
            if (n < 0 || (type == QM_MSG_REQUEST && n < 1)) continue;
            Server_HandleMessage(type, m.data, (int)n);
            active = true;
        }

        if (s.lineLost && OsGetTickCount() - s.lineTry >= QM_REOPEN_MS) ReopenLine();
        // In bypass, bytes go to the client as they come, without framing or Doc_ProcessReply,
        // until a request message ends the mode.
        if (s.bypass) {
            int waiting = ComCheck(s.line);
            if (waiting < 0 && !s.lineLost) LineLost();
            if (waiting > 0) {
                int got = ComRead(s.line, frame, QM_LINE_BUF, 0);
                if (got > 0) Reply(QM_MSG_RAW, frame, (size_t)got);
                active = true;
            }
        } else if (Server_PollLine() >= 0) {
            active = true;
        }

        // The exchange takes and clears the flag in one step, so a wake that arrives during the
        // reopening is kept for the next pass.
        if (qmPrinterReopen.exchange(false) || Print_GetMainError() == QMPRN_ERR_NOT_OPEN) Print_ReInit();
        if (!active) OsSleep(QM_IDLE_SLEEP_MS);
    }
}

} // namespace

void Server_HandleMessage(long type, const unsigned char* p, int n) {
    QMServerState& s = qmServer;
    switch (type) {
    case QM_MSG_BYPASS:
        // Stays on until the next QM_MSG_REQUEST; the partial frame is dropped because the reader
        // is not used meanwhile.
        s.bypass = true;
        Server_ResetReader();
        if (n > 0) ComWritePacket(s.line, (const char*)p, n);
        break;
    case QM_MSG_REQUEST:
        s.bypass = false;
        if (n >= 1) HandleRequest(p, n);
        break;
    case QM_MSG_PRINT:
        if (n >= 2) {
            static unsigned char prn[QM_PAYLOAD + 1]; // room for the terminator HandlePrint adds
            // The message is copied because HandlePrint writes into its buffer and p is constant.
            memcpy(prn, p, (size_t)n);
            HandlePrint(prn, n);
        }
        break;
    case QM_MSG_USB_READ:
    case QM_MSG_USB_ADD:
    case QM_MSG_USB_REWRITE:
        HandleUsb(type, p, n);
        break;
    case QM_MSG_USB_EXIST:
        if (n >= 2) ReplyInt(QMLog_USBExist());
        break;
    case QM_MSG_COPYLOG:
        if (n >= 2) ReplyInt(QMLog_CopyLog());
        break;
    case QM_MSG_LOG:
        if (n >= 2) {
            static char rec[QM_PAYLOAD + 1];
            // The first byte is the record's kind, the rest its text: a message of 10 bytes gives
            // 9 of text and the terminator at rec[9].
            memcpy(rec, p + 1, (size_t)n - 1);
            rec[n - 1] = 0; // kinds 10 and 11 read a terminated text
            QMLog_Add2Log(rec, (unsigned int)(n - 1), p[0]);
        }
        break;
    default:
        break;
    }
}

int Server_PollLine() {
    static unsigned char frame[QM_LINE_BUF + 1];
    // Read one byte in, leaving room for the sub type, so the frame is sent without another copy.
    int t = ReadLine(frame + 1);
    if (t > 0) {
        // Runs before the reply is sent: it may rewrite the code, id and error in the frame, and a
        // document printed on this reply is done when the client hears of it. The minimum length
        // covers the error digits it reads at 13 and 14.
        if (t >= 16) Doc_ProcessReply(frame + 1, t);
        frame[0] = QM_SUB_PACKET;
        Reply(QM_MSG_REPLY, frame, (size_t)t + 1);
        if (t <= 9) QMLog_Add2Log(frame + 1, (unsigned int)t, QMLOG_HEX);
    }
    return t;
}

void Server_ResetReader() {
    qmServer.rdLen = 0;
    qmServer.rdState = QM_RD_IDLE;
    qmServer.lastByte = 0;
}

// Leaves printed and chequeMode as they are; they outlast a single command.
void Server_ClearPrintResult() {
    qmServer.prnMain = qmServer.prnExt = 0;
    qmServer.done = 0;
    qmServer.substErr = qmServer.substStatus = 0;
}

// The buffer needs bodyLen + 9 bytes: a body of 5 gives 1 + 4 + 5 + 4 = 14. The sum covers the
// start byte, the prefix and the body.
int Server_OwnPacket(const char* body, int bodyLen, unsigned char* out) {
    int n = 0;
    out[n++] = QM_STX;
    memcpy(out + n, QMCommand::PREFIX, 4);
    n += 4;
    memcpy(out + n, body, (size_t)bodyLen);
    n += bodyLen;
    QMCommand::PutBCC(out, (uint32_t)n, (char*)out + n);
    return n + 4;
}

extern "C" {

void start_server(void) {
    printf("Start QMserver\n");
    fflush(stdout);
    QMLog_Init();
    // Taking the flag clears it, so a later restart does not report the same removal again.
    if (leftQueueRemoved.exchange(false)) {
        char text[128];
        snprintf(text, sizeof text, "### msg queue of ended processes removed (last receiver %d, last sender %d) ###",
                 leftQueueReceiver.load(), leftQueueSender.load());
        LogText(text);
    }
    if (foreignQueueRemoved.exchange(false)) {
        char text[128];
        snprintf(text, sizeof text, "### msg queue of user %d removed ###", foreignQueueOwner.load());
        LogText(text);
    }

    QMServerState& s = qmServer;
    memset(&s, 0, sizeof s);
    s.line = -1;
    s.queue = -1;
    Pm_ResetBlock();

    OsRegSetValue("persist.sys.console.enable", "0");
    OsSleep(200);

    // The printer comes before the line and the queue because StartFailed prints the reason when
    // either cannot be had.
    Print_Init();
    Print_Reset();
    Print_BlockFiscal(0);

    s.line = ComOpen();
    if (s.line == -1) {
        StartFailed("ERROR: com port not init!\n\n\n\n\n\n", "!!! ERROR: com port not init !!!");
        Halt();
        return;
    }
    // The queue keeps the permissions an installed service application relies on.
    s.queue = msgget(QM_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0666);
    // IPC_EXCL makes an existing queue a failure too, so the server does not join one made by
    // somebody else.
    if (s.queue < 0) {
        StartFailed("ERROR: msg queue not init!\n\n\n\n\n\n", "!!! ERROR: msg queue not init !!!");
        Halt();
        // The line is kept open during the halt and closed once a stop is requested.
        ComClose(s.line);
        return;
    }
    LogText("### Start QM server (com:115200) ###");
    QMQueueMessage m;
    // Type 0 takes messages of any type: requests queued before this point are discarded, not
    // carried out late.
    while (msgrcv(s.queue, &m, QM_PAYLOAD, 0, IPC_NOWAIT) > 0) {
    }
    ComWritePacket(s.line, kWake, 2);
    // Up only now: a client of this process that waited for the start sends its
    // first request at once, and the drain above would have eaten it.
    serverStart = QM_SERVER_UP;
    MainLoop();

    // Stopped by the program: what the server started and made goes with it.
    Pm_Stop();
    // The power-management thread writes to this handle, so it has been joined before the handle
    // is closed.
    ComClose(s.line);
    // Removing the queue also wakes clients blocked on it, with an error.
    msgctl(s.queue, IPC_RMID, nullptr);
    s.queue = -1;
    LogText("### QM server stopped ###");
}

// Sets the flag and returns without waiting; the server sees it at the next pass of its loop.
void QMServer_RequestStop(int on) { serverStop = on != 0; }

// Must come before the new thread runs, or a waiting client could read the state left by an
// earlier run.
void QMServer_MarkStarting(void) { serverStart = QM_SERVER_STARTING; }

int QMServer_StartState(void) { return serverStart.load(); }

void QMServer_LeftQueueRemoved(int receiver, int sender) {
    leftQueueReceiver = receiver;
    leftQueueSender = sender;
    // Set after both numbers, so that whoever sees the flag finds them filled in.
    leftQueueRemoved = true;
}

void QMServer_ForeignQueueRemoved(int owner) {
    foreignQueueOwner = owner;
    foreignQueueRemoved = true;
}

void* startServer(void*) {
    start_server();
    return nullptr;
}

} // extern "C"
