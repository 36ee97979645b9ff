// The OISM exchange thread: FN notification -> header + message -> OISM server ->
// header + receipt -> FN.
//
// The FN builds the notifications and checks the server's receipts itself; this
// thread only carries them. The fiscal lock is taken by Kfn_Execute for one
// controller command at a time and never while the network is in use. In manual
// mode the caller (dialog or check) moves the state 0 -> 1 and 4 -> 0 and the
// thread 1 -> 4 only; the state word is atomic so each hand-over also publishes
// the buffers and the texts written before it.
#include "oism.h"

#include "fn_link.h"
#include "fn_marking.h"
#include "hosts.h"
#include "kfn.h"
#include "message_box.h"
#include "shift_settings.h"
#include "sockets.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "fr_errors.h"
#include "osal.h"
#include "qminterface.h"

namespace {

// The socket and `sent` belong to the thread alone. errorText is shared under textLock, while
// dialogError is filled from the dialog's side. The header, message, reply and their lengths pass
// between the two with `state`: whoever has the turn by that state may touch them.
struct OismExchange {
    FnLinkParams params;
    FnLinkThread link;
    std::atomic<int> state;
    std::atomic<int> mode; // 0 until the first stop or dialog exchange
    std::atomic<int> result;
    std::atomic<uint32_t> cycleStart;
    std::atomic<unsigned> cycles;
    std::atomic<uint16_t> pending;
    std::atomic<uint32_t> addr;
    int sock = -1;
    bool sent;
    OismHeader header;
    uint8_t message[OISM_MESSAGE_SIZE];
    uint32_t length;
    uint8_t reply[OISM_MESSAGE_SIZE];
    uint32_t replyLength;
    char errorText[256];
    char dialogError[256];
    char serverText[384];
};

OismExchange oism = {};
// The thread writes its error text while the dialog (UI thread) may read it.
std::mutex textLock;

// The connect waits in short steps so a stop is seen quickly.
const FnLink net = {&oism.link, &textLock, oism.errorText, sizeof oism.errorText, 100, &oism.addr};

void SetErrorText(const char* text) { FnLink_SetError(&net, text); }

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
// 32 ms.
uint32_t Since(uint32_t tick) { return OsGetTickCount() - tick; }
uint32_t Now() {
    uint32_t t = OsGetTickCount();
    return t ? t : 1; // 0 means "no cycle"
}

void CloseSocket() { FnLink_Close(&oism.sock); }

// How one FN command of the preparation or processing (run without a ui) ended:
// 0, the client code, or -1 for a controller error, with the texts of the failure.
int Step(gxUI* ui, const FnAnswer& c, const char* name, char* errorText) {
    // errorText must have room for 256 bytes. A negative client code comes back unchanged; a
    // positive result is a controller error and becomes -1, with the main and sub codes in the
    // text.
    int r = c.result;
    if (r == 0) return 0;
    unsigned code = c.command & 0xFF;
    if (r < 0) {
        Str_Format(errorText, 256, "%s cбой IO: %i", name, r);
        if (ui) {
            char text[512];
            Str_Format(text, sizeof text, "Ошибка %i выполнения команды %02X\n\n%s", r, code,
                       QMInterface::GetErrorText(r));
            Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        }
        return r;
    }
    Str_Format(errorText, 256, "%s ошибка [%02X]: %i(%i)", name, code, c.mainError, c.subError);
    return -1;
}

void ShowCommandError(gxUI* ui, const FnAnswer& c) {
    if (!ui) return;
    char reason[256];
    FR_ErrorFmtText(reason, "%02X:%02X %s", c.mainError, c.subError);
    char text[512];
    Str_Format(text, sizeof text, "Ошибка при выполнении команды %02X:\n%s\n\nСТАТУСЫ: %02X %04X",
               c.command & 0xFF, reason, Kfn_GetHardStatus(), Kfn_GetDynStatus());
    Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

// A preparation step: 0 or its negative result (controller errors shown).
int PrepStep(gxUI* ui, const FnAnswer& c, const char* name, char* errorText) {
    if (!c.built) {
        Str_Format(errorText, 256, "%s cбой IO: %i", name, -1);
        return -1;
    }
    int r = Step(ui, c, name, errorText);
    // -1 can be a client code or Step's mark for a controller error; a non-zero mainError tells
    // them apart. For a client code Step has already shown its own box.
    if (r == -1 && c.mainError) ShowCommandError(ui, c);
    return r;
}

void StartCycle() {
    oism.length = 0;
    oism.replyLength = 0;
    oism.sent = false;
    oism.result.store(0);
    SetErrorText("");
    oism.cycleStart.store(Now());
    oism.cycles.fetch_add(1);
}

// A non-null arg means automatic: the thread reads notifications and processes receipts itself. In
// manual mode it carries one prepared message from OISM_CONNECT to an end state, then sleeps there
// until the caller moves the state. Each pass runs one state and then checks the period.
void* ThreadMain(void* arg) {
    const bool automatic = arg != nullptr;
    while (Oism_StopRequested()) {
        switch (oism.state.load()) {
        case OISM_IDLE:
            if (automatic) {
                uint32_t begun = oism.cycleStart.load();
                // With cycleStart 0 a cycle starts at once. After an empty FN, or a failure to
                // prepare, connect or send, the start is still set and the thread waits out the
                // rest of the period.
                if (begun != 0 && Since(begun) <= oism.params.period) {
                    OsSleep(200);
                    break;
                }
                StartCycle();
                if (oism.mode.load() != 1) break;
                char text[256] = "";
                uint32_t length = 0;
                int r = Oism_PrepareData(nullptr, text, oism.message, sizeof oism.message, &length);
                if (r > 0) {
                    oism.length = length;
                    Oism_BuildSendHeader();
                    oism.state.store(OISM_CONNECT);
                } else if (r < 0) {
                    SetErrorText(text);
                    oism.result.store(r);
                }
            } else {
                CloseSocket();
                OsSleep(200);
            }
            break;
        case OISM_CONNECT:
            CloseSocket();
            // A manual exchange arrives with 0, so its period is counted from the connect; an
            // automatic one keeps the start set by StartCycle.
            if (oism.cycleStart.load() == 0) oism.cycleStart.store(Now());
            oism.sock = Oism_Connect(oism.params.host, oism.params.port, oism.params.sendTimeout);
            if (oism.sock < 0) {
                oism.sock = -1;
                oism.result.store(-1);
                oism.state.store(OISM_CONNECT_ERROR);
            } else {
                oism.state.store(OISM_SEND);
            }
            break;
        case OISM_SEND:
            if (Oism_Send(&oism.sock, oism.header.b, sizeof oism.header.b, oism.params.sendTimeout) < 0 ||
                Oism_Send(&oism.sock, oism.message, oism.length, oism.params.sendTimeout) < 0) {
                oism.result.store(-1);
                oism.state.store(OISM_DONE);
            } else {
                oism.sent = true;
                oism.state.store(OISM_RECEIVE);
            }
            break;
        case OISM_RECEIVE: {
            // One header buffer serves for sending and receiving, so the sent header is gone from
            // here on and Oism_BuildSendHeader has to run before each exchange.
            memset(oism.header.b, 0, sizeof oism.header.b);
            memset(oism.reply, 0, sizeof oism.reply);
            oism.replyLength = 0;
            int ok = Oism_Recv(&oism.sock, oism.header.b, sizeof oism.header.b, oism.params.recvTimeout);
            if (ok > 0) {
                // The received header gives the size of the body. Size 0 leaves nothing to read:
                // ok becomes -1 and the exchange counts as failed, with the text set by
                // Oism_ReplyBodySize.
                unsigned n = Oism_ReplyBodySize();
                ok = n ? Oism_Recv(&oism.sock, oism.reply, n, oism.params.recvTimeout) : -1;
                if (ok > 0) oism.replyLength = n;
            }
            if (oism.mode.load() == 0) oism.pending.store(0);
            if (ok <= 0) oism.result.store(-1);
            // Switches the period check off before OISM_DONE is set. Otherwise the check at the
            // end of the loop could turn a finished exchange into OISM_TIMEOUT while the dialog
            // has yet to collect the receipt.
            oism.cycleStart.store(0);
            oism.state.store(OISM_DONE);
            break;
        }
        case OISM_DONE:
        case OISM_TIMEOUT:
        case OISM_CONNECT_ERROR:
            CloseSocket();
            if (automatic) {
                // Only a message that was sent without a failure has a receipt to process. A
                // timeout straight after the send also gets here, with replyLength 0, which
                // Oism_ProcessReply answers with -1.
                if (oism.result.load() == 0 && oism.sent && oism.mode.load() == 1) {
                    char text[256] = "";
                    int r = Oism_ProcessReply(nullptr, text, oism.replyLength);
                    if (r < 0) {
                        SetErrorText(text);
                        oism.result.store(r);
                    }
                }
                // After a success the next notification follows without a pause; after a connect
                // or send error the start stays set and the idle state waits.
                if (oism.result.load() == 0) oism.cycleStart.store(0);
                oism.sent = false;
                oism.state.store(OISM_IDLE);
            } else {
                OsSleep(200);
            }
            break;
        default: oism.state.store(OISM_IDLE); break;
        }
        uint32_t begun = oism.cycleStart.load();
        // Checked between steps, so a blocking step first runs to its own timeout. In automatic
        // mode it also ends the idle wait: the state passes once through OISM_TIMEOUT and returns
        // to idle with cycleStart 0, which starts the next cycle.
        if (begun != 0 && Since(begun) > oism.params.period) {
            oism.cycleStart.store(0);
            oism.state.store(OISM_TIMEOUT);
        }
    }
    CloseSocket();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- parameters

int Oism_LoadParams(mxml_node_t* node) {
    // Complete parameters are kept without asking the FN, which is why new values need
    // Oism_ResetParams first. Otherwise the FN's values are taken and the node is applied after
    // them.
    if (FnLink_ParamsComplete(&oism.params)) return 0;
    FnServerRead read = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_FNCMD, FnServer::Oism);
    if (read.Ok()) FnLink_TakeParams(read.params, &oism.params);
    FnLink_ApplyNode(node, &oism.params);
    return FnLink_ParamsComplete(&oism.params) ? 0 : -1;
}

void Oism_ResetParams() {
    oism.params.host[0] = 0;
    oism.params.port = 0;
}

const char* Oism_GetHost() { return oism.params.host; }
unsigned short Oism_GetPort() { return oism.params.port; }
uint32_t Oism_GetPeriod() { return oism.params.period; }
uint32_t Oism_GetSendTimeout() { return oism.params.sendTimeout; }
uint32_t Oism_GetRecvTimeout() { return oism.params.recvTimeout; }
uintptr_t Oism_GetThread() { return oism.link.running ? (uintptr_t)oism.link.thread : 0; }
int Oism_GetState() { return oism.state.load(); }
unsigned Oism_GetCycles() { return oism.cycles.load(); }
int Oism_GetMode() { return oism.mode.load(); }
// Reduced to 0 or 1 because the thread compares the mode with exactly 1.
void Oism_SetMode(int mode) { oism.mode.store(mode ? 1 : 0); }
uint16_t Oism_GetPending() { return oism.pending.load(); }
void Oism_SetPending(uint16_t count) { oism.pending.store(count); }
uint32_t Oism_GetServerAddr() { return oism.addr.load(); }
const char* Oism_GetErrorText() { return oism.dialogError; }
const char* Oism_GetServerText() { return oism.serverText; }
const OismHeader* Oism_GetHeader() { return &oism.header; }
const uint8_t* Oism_GetMessage(uint32_t* length) {
    if (length) *length = oism.length;
    return oism.message;
}

void Oism_CopyThreadError(char* out, size_t size) {
    std::lock_guard<std::mutex> g(textLock);
    Str_Copy(out, oism.errorText, size);
}

// ---------------------------------------------------------------- thread

int Oism_StartThread(gxUI* ui, int automatic, mxml_node_t* node) {
    if (Oism_LoadParams(node) != 0) {
        if (ui) Kfn_MessageBox(ui, "ОШИБКА", "Соединение с ОИСМ не настроено.\nОшибка в параметрах.", MB_OK | MB_ALARM);
        return -1;
    }
    if (oism.link.running) return 0; // one thread at a time: callers stop it first
    oism.state.store(OISM_IDLE);
    oism.cycleStart.store(0);
    oism.result.store(0);
    SetErrorText("");
    if (FnLink_StartThread(&oism.link, ThreadMain, automatic ? (void*)1 : nullptr) != 0) {
        if (ui)
            Kfn_MessageBox(ui, "ОШИБКА", "Сбой при активации соединения с ОИСМ.\nРекомендуется перезагрузить кассу.",
                           MB_OK | MB_ALARM);
        return -1;
    }
    return 0;
}

void Oism_StopThread(gxUI* ui) {
    if (oism.link.running) {
        if (ui) Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПОДОЖДИТЕ ЗАВЕРШЕНИЯ ОБМЕНА С ОИСМ", MB_DRAW_ONLY);
        FnLink_StopThread(&oism.link);
    }
    // Set even when no thread was running. Oism_StartThread leaves the mode alone, so unless it is
    // changed in between, the next thread's receipts go to the FN.
    oism.mode.store(1);
}

// In an idle automatic thread this starts the next cycle at once instead of after the period.
// During an exchange it turns the period check off until a new start is set.
void Oism_ResetTimer() { oism.cycleStart.store(0); }

// Non-zero means go on: the value is that of FnLink_Running, and ThreadMain loops while it holds.
int Oism_StopRequested() { return FnLink_Running(&oism.link); }

// ---------------------------------------------------------------- header

void Oism_MakeHeader(OismHeader* h, unsigned code, const char* fn, unsigned length, unsigned flags, unsigned last) {
    static const uint8_t signature[4] = {0xDD, 0x80, 0xCA, 0xA1};
    memset(h->b, 0, sizeof h->b);
    memcpy(h->b, signature, 4);
    // The code goes high byte first, while the length, flags and last fields below go low byte
    // first: length 300 (0x012C) becomes 2C 01. Each field keeps the low 16 bits of its value.
    h->b[4] = (uint8_t)(code >> 8);
    h->b[5] = (uint8_t)code;
    h->b[6] = 0x00;
    h->b[7] = 0x01;
    // The FN number as it stands: 16 characters.
    size_t n = fn ? strnlen(fn, 16) : 0;
    if (n) memcpy(h->b + 8, fn, n);
    h->b[24] = (uint8_t)length;
    h->b[25] = (uint8_t)(length >> 8);
    h->b[26] = (uint8_t)flags;
    h->b[27] = (uint8_t)(flags >> 8);
    h->b[28] = (uint8_t)last;
    h->b[29] = (uint8_t)(last >> 8);
}

void Oism_BuildSendHeader() {
    // The length comes from the first two bytes of the message itself, low byte first: 2C 01 gives
    // 300. The message must therefore be in place before the header is built.
    unsigned length = oism.message[0] | (unsigned)oism.message[1] << 8;
    Oism_MakeHeader(&oism.header, OISM_CODE_NOTIFICATION, Kfn_GetFnNumber(), length, 20, 0);
}

unsigned Oism_ReplyBodySize() {
    unsigned n = oism.header.b[24] | (unsigned)oism.header.b[25] << 8;
    if (n == 0) FnLink_ErrorFormat(&net, "НЕПРАВИЛЬНЫЙ ОТВЕТ СЕРВЕРА (РАЗМЕР БЛОКА): %i", 0);
    return n;
}

// ---------------------------------------------------------------- TCP

int Oism_Connect(const char* host, unsigned short port, uint32_t timeoutMs) {
    return FnLink_Connect(&net, host, port, timeoutMs);
}

int Oism_Send(int* sock, const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    return FnLink_Send(&net, sock, data, length, timeoutMs);
}

int Oism_Recv(int* sock, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    return FnLink_Recv(&net, sock, buffer, length, timeoutMs);
}

// ---------------------------------------------------------------- FN side

void Oism_CancelRead() { FnMark_NotifReadCancel(nullptr, KFN_TIMEOUT_STATUS); }

// Returns the message size, 0 when nothing waits, or a negative result with the reason in
// errorText, which needs 256 bytes. The FN is taken through status, start, pieces and end in that
// order; callers use *length after a positive return.
int Oism_PrepareData(gxUI* ui, char* errorText, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    *length = 0;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПОДГОТОВКА ДАННЫХ ДЛЯ ОТПРАВКИ В ОИСМ", MB_DRAW_ONLY);
    int result;
    {
        FnNotifStatus c = FnMark_NotifStatus(nullptr, KFN_TIMEOUT_FNCMD);
        result = PrepStep(ui, c, "Cmd_GetStatusSendNotif", errorText);
        if (result == 0) result = c.waiting;
    }
    if (result <= 0) return result;
    uint32_t size = 0;
    {
        FnNotifSize c = FnMark_NotifReadStart(nullptr, KFN_TIMEOUT_FNCMD);
        result = PrepStep(ui, c, "Cmd_StartReadNotif", errorText);
        if (result == 0) {
            size = c.size;
            if (size == 0) {
                Str_Copy(errorText, "Cmd_StartReadNotif вернула 0 размер.", 256);
                result = -1;
            } else if (size > capacity) {
                Str_Format(errorText, 256, "Cmd_StartReadNotif недостаточно буфера (%i > %i).", (int)size,
                           (int)capacity);
                result = -1;
            }
        }
    }
    // 600 bytes are read as 256, 256 and 88, at offsets 0, 256 and 512.
    for (uint32_t offset = 0; result == 0 && offset < size;) {
        uint32_t piece = size - offset < 256 ? size - offset : 256;
        // A shorter piece than asked leaves the rest of the message zero.
        FnAnswer c = FnMark_NotifReadData(nullptr, KFN_TIMEOUT_FNCMD, (unsigned short)offset,
                                          (unsigned short)piece, buffer + offset);
        result = PrepStep(ui, c, "ReadNotifData", errorText);
        if (result != 0) break;
        offset += piece;
        *length += piece;
    }
    if (result == 0)
        result = PrepStep(ui, FnMark_NotifReadEnd(nullptr, KFN_TIMEOUT_FNCMD), "Cmd_EndReadNotif", errorText);
    // A failure at the start, in a piece or at the end cancels the read, so the FN is not left in
    // the middle of one.
    if (result < 0) {
        Oism_CancelRead();
        return result;
    }
    return (int)size;
}

int Oism_ProcessReply(gxUI* ui, char* errorText, uint32_t received) {
    if (received == 0) return -1;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОБРАБОТКА ПРИНЯТЫХ ИЗ ОИСМ ДАННЫХ", MB_DRAW_ONLY);
    oism.serverText[0] = 0;
    int result;
    // The receipt's length counts its own two bytes, so a value under 2 is malformed. With 120
    // bytes received, a receipt of 100 goes to the FN as 100 bytes, and one claiming 130 is
    // refused.
    unsigned n = oism.reply[0] | (unsigned)oism.reply[1] << 8;
    if (n < 2 || n > received) {
        // The receipt's own length must lie within what came: bytes beyond it are
        // left-overs of an earlier reply and never go to the FN.
        Str_Format(errorText, 256, "НЕПРАВИЛЬНЫЙ ОТВЕТ СЕРВЕРА (РАЗМЕР КВИТАНЦИИ): %i", (int)n);
        result = -1;
    } else {
        FnAnswer c = FnMark_NotifSendReceipt(nullptr, KFN_TIMEOUT_FNCMD, oism.reply, (int)n);
        if (!c.built) {
            Str_Format(errorText, 256, "Cmd_SendReceiptNotif сбой сборки (%i)", (int)received);
            if (ui) {
                char text[256];
                Str_Format(text, sizeof text, "Ошибка сборки команды Cmd_SendReceiptNotif (%i)", (int)received);
                Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            }
            result = -1;
        } else {
            result = Step(ui, c, "Cmd_SendReceiptNotif", errorText);
            if (result == 0) {
                result = (int)n;
            } else if (result == -1) {
                // Main error 0x90 is reported as a fault in processing the receipt: its sub code
                // goes into the text and no box opens.
                if (c.mainError == 0x90)
                    Str_Format(errorText, 256, "Ошибка при обработке квитанции %i", c.subError);
                else
                    ShowCommandError(ui, c);
            }
        }
    }
    Kfn_GetNotifCount();
    return result;
}

// ---------------------------------------------------------------- dialog exchange

int Oism_BeginExchange(gxUI* ui, int mode) {
    // To be called once Oism_PollResult no longer returns 0; in the middle of an exchange this
    // store would pull the state from under the thread.
    oism.state.store(OISM_IDLE);
    {
        std::lock_guard<std::mutex> g(textLock);
        oism.errorText[0] = 0;
        oism.dialogError[0] = 0;
    }
    oism.result.store(0);
    oism.mode.store(mode ? 1 : 0);
    if (!oism.link.running) return (int)oism.length;
    oism.cycleStart.store(0); // a new exchange gets its own period
    oism.replyLength = 0;
    // Mode 0 reads nothing from the FN and sends the message and length already in the buffers.
    if (mode) {
        uint32_t length = 0;
        int r = Oism_PrepareData(ui, oism.dialogError, oism.message, sizeof oism.message, &length);
        if (r <= 0) return r;
        oism.length = length;
    }
    Oism_BuildSendHeader();
    // Must stay last: as soon as the thread sees OISM_CONNECT it goes on to use the header,
    // message and length.
    oism.state.store(OISM_CONNECT);
    return (int)oism.length;
}

int Oism_PollResult(gxUI* ui) {
    switch (oism.state.load()) {
    case OISM_IDLE: return 1;
    case OISM_DONE: {
        int result = oism.result.load();
        if (result < 0) {
            Oism_CopyThreadError(oism.dialogError, sizeof oism.dialogError);
            if (ui) Kfn_MessageBox(ui, "ОШИБКА", oism.dialogError, MB_OK | MB_ALARM);
        } else {
            result = 1;
            if (oism.mode.load() == 1) {
                // The receipt goes to the FN from the caller's thread while the manual thread
                // rests in OISM_DONE, so the reply does not change meanwhile. A 100-byte receipt
                // returns 100 here and becomes 1.
                int p = Oism_ProcessReply(ui, oism.dialogError, oism.replyLength);
                result = p > 0 ? 1 : p;
            }
        }
        SetErrorText("");
        oism.result.store(0);
        oism.state.store(OISM_IDLE);
        return result;
    }
    case OISM_TIMEOUT:
    case OISM_CONNECT_ERROR:
        // The dialog's line names the reason, so the thread's text goes with it.
        Oism_CopyThreadError(oism.dialogError, sizeof oism.dialogError);
        // These two states are not reset here: in manual mode a further poll reports the failure
        // again until Oism_BeginExchange moves on. The period may also run out after a connect
        // error, and then the answer changes from -2 to -1.
        return oism.state.load() == OISM_TIMEOUT ? -1 : -2;
    default: return 0;
    }
}
