// The OFD exchange thread: FN -> header + message -> OFD -> answer -> FN.
//
// The fiscal lock is taken for one controller command at a time and never while
// the network is in use, so a receipt in the application thread waits at most one
// command. In manual mode the dialog (UI thread) moves the state 0 -> 1 and 4 -> 0,
// the thread 1 -> 4 only; the state word is atomic so each hand-over also
// publishes the message buffer and the texts written before it.
#include "ofd.h"

#include "connections.h"
#include "dialogs.h"
#include "fn_link.h"
#include "fn_state.h"
#include "hosts.h"
#include "kfn.h"
#include "shared_services.h"
#include "status_line.h"
#include "shift_settings.h"
#include "sockets.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <string.h>


#include <atomic>
#include <mutex>

#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"

namespace {

// Holds one exchange as it moves through the state machine in ThreadMain: idle, connect, send,
// receive, answer. The header and message buffers carry the outgoing document first and are then
// overwritten by the server's answer, so a failed exchange has to read the document from the FN
// again. In automatic mode the thread runs all the steps itself. In manual mode Ofd_ManualStart
// fills the buffers before setting OFD_CONNECT, and Ofd_ManualFinish takes the answer before
// setting OFD_IDLE.
struct OfdExchange {
    FnLinkParams params;
    FnLinkThread link;
    std::atomic<int> state;
    // -1 means no socket; zero would be a valid descriptor, so the zero fill of the other fields
    // will not do here.
    int sock = -1;
    OfdHeader header;
    uint8_t message[OFD_MESSAGE_SIZE];
    // Valid bytes in message; after a receive, 0 means the answer had no body or did not arrive
    // whole.
    uint32_t length;
    std::atomic<int> error;
    char errorText[256];
    // Tick of the last automatic read. 0 is reserved for "read at once".
    std::atomic<uint32_t> lastRead;
    // Text for the manual dialog, kept apart from errorText, which the thread also rewrites.
    char manualError[256];
    char serverMessage[384];
};

OfdExchange ofd = {};
// The texts are read by the UI thread while the OFD thread may write them.
std::mutex textLock;
// Gives the link functions the same lock and text buffer that the code below uses, so network
// errors and FN errors end up in one text.
const FnLink net = {&ofd.link, &textLock, ofd.errorText, sizeof ofd.errorText, 500, nullptr};

void SetErrorText(const char* text) { FnLink_SetError(&net, text); }

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
// gives 0x200, that is 512 ms.
uint32_t Since(uint32_t tick) { return OsGetTickCount() - tick; }

bool IsRunning() { return FnLink_Running(&ofd.link) != 0; }

void CloseSocket() { FnLink_Close(&ofd.sock); }

// The argument is just a flag: non-null selects automatic mode. Each pass of the loop runs one
// state, so a stop request is noticed between steps, after the current network call or FN
// operation has returned.
void* ThreadMain(void* arg) {
    const bool automatic = arg != nullptr;
    ofd.lastRead.store(0);
    ofd.error.store(0);
    SetErrorText("");
    while (IsRunning()) {
        switch (ofd.state.load()) {
        case OFD_IDLE:
            if (automatic) {
                uint32_t last = ofd.lastRead.load();
                if (last != 0 && Since(last) < ofd.params.period) {
                    // The wait is cut into short sleeps so that a stop or Ofd_ResetTimer takes
                    // effect soon, not after the whole period.
                    OsSleep(200);
                    break;
                }
                // Cleared here and not at the end of an exchange, so the last failure stays
                // readable during the whole waiting period.
                ofd.error.store(0);
                SetErrorText("");
                char text[256] = "";
                uint32_t length = 0;
                // The text goes to a local buffer first, because the shared one may be written
                // only under textLock.
                int r = Kfn_OfdReadMessage(nullptr, text, ofd.message, sizeof ofd.message, &length);
                uint32_t now = OsGetTickCount();
                // A real tick of 0 is stored as 1, since 0 would mean "read at once" and cancel
                // the waiting period. The tick is stored whatever the result, so an empty queue or
                // an error also waits out the period.
                ofd.lastRead.store(now ? now : 1);
                if (r < 0) {
                    SetErrorText(text);
                    ofd.error.store(r);
                } else if (r > 0) {
                    ofd.length = length;
                    Ofd_BuildHeader(&ofd.header, ofd.message, length);
                    ofd.state.store(OFD_CONNECT);
                }
            } else {
                CloseSocket();
                OsSleep(200);
            }
            break;
        case OFD_CONNECT:
            CloseSocket();
            ofd.sock = FnLink_Connect(&net, ofd.params.host, ofd.params.port, ofd.params.sendTimeout);
            if (ofd.sock < 0) {
                ofd.sock = -1;
                ofd.error.store(-1);
                // A failure also goes through OFD_ANSWER: there the manual dialog finds the error,
                // and the automatic thread skips the FN and returns to idle.
                ofd.state.store(OFD_ANSWER);
            } else {
                ofd.state.store(OFD_SEND);
            }
            break;
        case OFD_SEND:
            if (FnLink_Send(&net, &ofd.sock, ofd.header.b, sizeof ofd.header.b, ofd.params.sendTimeout) < 0 ||
                FnLink_Send(&net, &ofd.sock, ofd.message, ofd.length, ofd.params.sendTimeout) < 0) {
                ofd.error.store(-1);
                ofd.state.store(OFD_ANSWER);
            } else {
                ofd.state.store(OFD_RECEIVE);
            }
            break;
        case OFD_RECEIVE: {
            // The document has been sent, so its buffer now serves for the answer. Clearing the
            // length first means a failed receive cannot leave the old document looking like an
            // answer.
            memset(ofd.message, 0, sizeof ofd.message);
            ofd.length = 0;
            int ok = FnLink_Recv(&net, &ofd.sock, ofd.header.b, sizeof ofd.header.b, ofd.params.recvTimeout);
            if (ok == 1) {
                uint32_t n = ofd.header.b[24] | (uint32_t)ofd.header.b[25] << 8;
                ok = n ? FnLink_Recv(&net, &ofd.sock, ofd.message, n, ofd.params.recvTimeout) : 1;
                if (ok == 1) ofd.length = n;
            }
            // A header announcing no body counts as received: the error stays 0 and the length 0,
            // and the answer step then writes nothing to the FN.
            if (ok != 1) ofd.error.store(-1);
            ofd.state.store(OFD_ANSWER);
            break;
        }
        case OFD_ANSWER:
            // The connection is closed before the FN is touched, so it is not held open during
            // controller commands.
            CloseSocket();
            if (automatic) {
                if (ofd.error.load() == 0 && ofd.length != 0) {
                    char text[256] = "";
                    char server[sizeof ofd.serverMessage] = "";
                    int r = Kfn_OfdWriteReply(nullptr, text, server, sizeof server, ofd.message, ofd.length);
                    {
                        // The lock covers just the copying. Kfn_OfdWriteReply has already
                        // finished, so a reader of the texts does not wait for the controller.
                        std::lock_guard<std::mutex> g(textLock);
                        Str_Copy(ofd.serverMessage, server, sizeof ofd.serverMessage);
                        if (r != 0) Str_Copy(ofd.errorText, text, sizeof ofd.errorText);
                    }
                    ofd.error.store(r);
                    // An accepted answer clears the timer, so the next waiting document is read at
                    // once and a queue drains without pauses. After a failure the period runs on
                    // from the last read.
                    if (r == 0) ofd.lastRead.store(0);
                }
                ofd.state.store(OFD_IDLE);
            } else {
                // In manual mode the answer stays in the buffer until Ofd_ManualFinish collects it
                // and sets the state to idle.
                OsSleep(200);
            }
            break;
        default: ofd.state.store(OFD_IDLE); break;
        }
    }
    // A stop may arrive between connecting and answering, with the socket still open.
    CloseSocket();
    return nullptr;
}

// Reads the server parameters from the controller, then applies the node on top. The node is
// applied even when the read fails, so Ofd_StartThread checks completeness afterwards instead of
// relying on a result from here.
void LoadParams(gxUI* ui, mxml_node_t* node) {
    FnServerRead read = Fn_ReadServerParams(ui, KFN_TIMEOUT_FNCMD, FnServer::Ofd);
    if (!read.built)
        Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды OFDGetParam.", MB_OK | MB_ALARM);
    else if (read.Ok())
        FnLink_TakeParams(read.params, &ofd.params);
    FnLink_ApplyNode(node, &ofd.params);
}

// One controller command of the exchange, under the fiscal lock for its own
// duration; the status of an answered command is stored. 0, a client code, or
// the main error.
int Io(QMCommand& c) {
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    Kfn_Unlock();
    if (r != 0) return r;
    Kfn_SetStatus((unsigned char)c.GetHardStatus(), (unsigned short)c.GetDinamicStatus());
    // 0x10000 marks a command that was answered with an error, as opposed to one whose exchange
    // failed. Step and Kfn_OfdWriteReply compare against this value, so it must change in all
    // three places together.
    return c.GetMainError() ? 0x10000 : 0;
}

// Runs a built command with the texts of its failures: 0, a client code, or -1.
int Step(gxUI* ui, QMCommand& c, int built, const char* name, char* errorText) {
    if (built <= 0) {
        Str_Format(errorText, 256, "%s cбой IO: %i", name, -1);
        return -1;
    }
    int r = Io(c);
    if (r == 0) return 0;
    if (r != 0x10000) {
        Kfn_ShowIoError(ui, c.GetCmdCode(), r);
        Str_Format(errorText, 256, "%s cбой IO: %i", name, r);
        return r;
    }
    Kfn_ShowCommandError(ui, c);
    Str_Format(errorText, 256, "%s ошибка [%02X]: %i(%i)", name, c.GetCmdCode() & 0xFF, c.GetMainError(),
               c.GetSubError());
    return -1;
}

// The result is dropped, as in CancelRead: both serve as clean-up, and going through Io rather
// than Step keeps the error text of the real failure intact.
void SetConnStatus(unsigned char v) {
    QMCommand c;
    if (c.CmdFNSetConnStatus(v) > 0) Io(c);
}

void CancelRead() {
    QMCommand c;
    if (c.CmdFNReadCancel() > 0) Io(c);
}

} // namespace

// ---------------------------------------------------------------- header

int Ofd_FindFfdTag(const uint8_t* m, uint32_t length) {
    // 36 bytes are needed before the two length bytes at 34 and 35 can be read.
    if (!m || length < 36) return -1;
    uint32_t l = m[34] | (uint32_t)m[35] << 8;
    if (36 + l > length) return -1;
    // Offsets count from byte 32.
    uint32_t off = 4;
    while (off < l) {
        uint32_t at = 32 + off;
        if (at + 4 > length) break;
        // Tag and length are little-endian. The bytes B9 04 01 00 02 give 0xB9 + 0x04 * 256 = 1209
        // with length 1, and the function returns 2.
        uint32_t tag = m[at] | (uint32_t)m[at + 1] << 8;
        uint32_t len = m[at + 2] | (uint32_t)m[at + 3] << 8;
        // A record whose value would run past either limit ends the search, so the value byte is
        // read only inside the message.
        if (off + len > l || at + 4 + len > length) break;
        if (tag == 1209 && len == 1) return m[at + 4];
        // The step is at least 4, so records of zero length cannot stall the loop.
        off += 4 + len;
    }
    return -1;
}

// The format version comes from the document itself when it carries tag 1209, otherwise from the
// current setting. Bytes not assigned below stay zero.
void Ofd_BuildHeader(OfdHeader* h, const uint8_t* message, uint32_t length) {
    memset(h->b, 0, sizeof h->b);
    int ffd = Ofd_FindFfdTag(message, length);
    if (ffd < 0) ffd = Kfn_GetFfdVersion();
    static const uint8_t sig[6] = {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2};
    memcpy(h->b, sig, sizeof sig);
    h->b[6] = 0x01;
    h->b[7] = ffd == 2 ? 0x05 : ffd == 3 ? 0x10 : 0x20;
    // The FN number is padded with spaces, not zeros: a 10-character number fills bytes 8 to 17
    // and leaves spaces in 18 to 23.
    memset(h->b + 8, ' ', 16);
    const char* fn = Kfn_GetFnNumber();
    size_t n = strnlen(fn, 16);
    memcpy(h->b + 8, fn, n);
    // Low byte first: a length of 300 (0x012C) is stored as 2C 01. OFD_RECEIVE decodes the
    // answer's length from the same two bytes.
    h->b[24] = (uint8_t)(length & 0xFF);
    h->b[25] = (uint8_t)(length >> 8 & 0xFF);
    h->b[26] = 0x14;
}

// ---------------------------------------------------------------- FN side

int Kfn_OfdReadMessage(gxUI* ui, char* errorText, uint8_t* buffer, uint32_t size, uint32_t* length) {
    char local[256];
    if (!errorText) errorText = local;
    errorText[0] = 0;
    if (length) *length = 0;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПОДГОТОВКА ДАННЫХ ДЛЯ ОТПРАВКИ НА ОФД", MB_DRAW_ONLY);
    int result;
    unsigned readOpen = 0, flags = 0;
    {
        QMCommand c;
        int built = c.CmdFNGetCommStatus();
        result = Step(ui, c, built, "FNGetCommStatus", errorText);
        if (result == 0) {
            readOpen = c.GetFieldHexB(6);
            flags = c.GetFieldHexB(5);
            result = c.GetFieldHexW(7);
        }
    }
    if (result >= 0) {
        // An earlier exchange may have stopped halfway. One that fails on the network does not
        // reach Kfn_OfdWriteReply, so its connection status is still set when the next read
        // begins.
        if (readOpen) CancelRead();
        if (flags & 5) SetConnStatus(0);
    }
    if (result <= 0) return result;
    uint32_t offset = 0, total = 0;
    {
        QMCommand c;
        result = Step(ui, c, c.CmdFNSetConnStatus(1), "SetOFDConnStatus", errorText);
    }
    if (result == 0) {
        QMCommand c;
        result = Step(ui, c, c.CmdFNReadOpen(), "FNReadStart", errorText);
        if (result == 0) {
            total = c.GetFieldHexW(5);
            // A started read with no data is turned into an error, so that it goes through the
            // clean-up at the end.
            if (total == 0) {
                Str_Copy(errorText, "FNReadStart вернула 0 размер.", 256);
                result = -1;
            }
        }
    }
    while (result == 0 && offset < total) {
        // Reads go in blocks of up to 256 bytes: a total of 600 takes 256, 256 and 88.
        unsigned block = total - offset < 256 ? total - offset : 256;
        QMCommand c;
        result = Step(ui, c, c.CmdFNRead((unsigned short)offset, (unsigned short)block), "FNRead", errorText);
        if (result != 0) break;
        if (offset < size) c.GetFieldBin(5, buffer + offset, size - offset);
        offset += block;
    }
    if (result == 0) {
        QMCommand c;
        result = Step(ui, c, c.CmdFNReadClose(), "FNReadClose", errorText);
    }
    if (result == 0) {
        if (length) *length = offset < size ? offset : size;
        return (int)total;
    }
    // Step can pass on a positive client code, which the caller would take for a document size.
    if (result > 0) result = -1;
    CancelRead();
    SetConnStatus(0);
    return result;
}

// Runs as one controller command. Unless the answer is empty, every path ends by resetting the
// connection status, including a failed build. The result may be a positive client code, so
// callers test for non-zero.
int Kfn_OfdWriteReply(gxUI* ui, char* errorText, char* serverMessage, size_t serverSize, const uint8_t* answer,
                      uint32_t length) {
    char local[256];
    if (!errorText) errorText = local;
    errorText[0] = 0;
    if (length == 0) return -1;
    int result = 0;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОБРАБОТКА ПРИНЯТЫХ ИЗ ОФД ДАННЫХ", MB_DRAW_ONLY);
    QMCommand c;
    int built = c.CmdFNSaveScript(answer, length);
    if (built <= 0) {
        Str_Format(errorText, 256, "FNReadScript сбой сборки (%i)", (int)length);
        if (ui) {
            char text[128];
            Str_Format(text, sizeof text, "Ошибка сборки команды FNReadScrip (%i)", (int)length);
            Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        }
        result = -1;
    } else {
        int r = Io(c);
        if (r != 0 && r != 0x10000) {
            Kfn_ShowIoError(ui, c.GetCmdCode(), r);
            Str_Format(errorText, 256, "FNReadScript cбой IO: %i", r);
            result = r;
        } else {
            if (r == 0x10000) {
                Kfn_ShowCommandError(ui, c);
                Str_Format(errorText, 256, "FNReadScript ошибка [%02X]: %i(%i)", c.GetCmdCode() & 0xFF,
                           c.GetMainError(), c.GetSubError());
                result = -1;
            } else {
                // The command can succeed and still carry a refusal by the server: a non-zero
                // field 5 makes the whole reply a failure.
                unsigned code = c.GetFieldHexW(5);
                if (code != 0) {
                    Str_Format(errorText, 256, "Cервер ОФД вернул код ошибки %i", (int)code);
                    result = -1;
                }
            }
            // The server's text is fetched even when the command reported an error, because an
            // answer did arrive. After an exchange failure there is none to read.
            if (serverMessage && serverSize) {
                serverMessage[0] = 0;
                c.GetFieldString(6, serverMessage, (uint32_t)serverSize);
            }
        }
    }
    SetConnStatus(0);
    Kfn_GetWaitDocs();
    return result;
}

// ---------------------------------------------------------------- thread control

int Ofd_StartThread(gxUI* ui, int automatic, mxml_node_t* node) {
    if (ofd.link.running) return 0; // one thread at most
    ofd.state.store(OFD_IDLE);
    // Parameters survive a stop, so a restart with a complete set does not query the controller
    // again.
    if (!FnLink_ParamsComplete(&ofd.params)) LoadParams(ui, node);
    if (!FnLink_ParamsComplete(&ofd.params)) {
        Kfn_MessageBox(ui, "ОШИБКА", "Соединение с ОФД не настроено.\nОшибка в параметрах.", MB_OK | MB_ALARM);
        return -1;
    }
    if (FnLink_StartThread(&ofd.link, ThreadMain, automatic ? (void*)1 : nullptr) != 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "Сбой при активации соединения с ОФД.\nРекомендуется перезагрузить кассу.", MB_OK | MB_ALARM);
        return -1;
    }
    return 0;
}

void Ofd_StopThread(gxUI* ui) {
    if (!ofd.link.running) return;
    if (ui) Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПОДОЖДИТЕ ЗАВЕРШЕНИЯ ПОТОКА ОБМЕНА С ОФД", MB_DRAW_ONLY);
    FnLink_StopThread(&ofd.link);
    // Reset after FnLink_StopThread has returned; an exchange cut off by the stop is dropped, and
    // the next start begins from idle.
    ofd.state.store(OFD_IDLE);
}

void Ofd_ResetTimer() { ofd.lastRead.store(0); }

// Clears just the address, so the completeness check in Ofd_StartThread can ask for a new load.
// The period and time-outs keep their values until then.
void Ofd_ResetParams() {
    ofd.params.host[0] = 0;
    ofd.params.port = 0;
}

// Returns the length of the document handed to the thread, or -1 when an exchange is under way,
// the read failed or nothing is waiting. In the last case the error text is empty.
int Ofd_ManualStart(gxUI* ui) {
    if (ofd.state.load() != OFD_IDLE) return -1;
    // In manual mode the thread clears the error just once, at its start, so an old failure would
    // otherwise be reported again by Ofd_ManualFinish.
    ofd.error.store(0);
    char text[256] = "";
    uint32_t length = 0;
    int r = Kfn_OfdReadMessage(ui, text, ofd.message, sizeof ofd.message, &length);
    if (r <= 0) {
        std::lock_guard<std::mutex> g(textLock);
        Str_Copy(ofd.manualError, text, sizeof ofd.manualError);
        Str_Copy(ofd.errorText, ofd.manualError, sizeof ofd.errorText);
        return -1;
    }
    ofd.length = length;
    Ofd_BuildHeader(&ofd.header, ofd.message, length);
    {
        // The text of an earlier answer does not belong to this document.
        std::lock_guard<std::mutex> g(textLock);
        ofd.errorText[0] = 0;
        ofd.serverMessage[0] = 0;
    }
    // Must come last: from this store on the thread owns the header and message.
    ofd.state.store(OFD_CONNECT);
    return (int)length;
}

// Meant to be polled: 0 while the thread is still working, 1 when the exchange is finished or none
// was started, negative on failure.
int Ofd_ManualFinish(gxUI* ui) {
    int s = ofd.state.load();
    if (s == OFD_IDLE) return 1;
    if (s != OFD_ANSWER) return 0;
    int result;
    int error = ofd.error.load();
    if (error != 0) {
        {
            std::lock_guard<std::mutex> g(textLock);
            Str_Copy(ofd.manualError, ofd.errorText, sizeof ofd.manualError);
        }
        if (ui) Kfn_MessageBox(ui, "ОШИБКА", ofd.manualError, MB_OK | MB_ALARM);
        result = error < 0 ? error : -1;
    } else if (ofd.length == 0) {
        // An empty answer is never handed to the FN.
        result = 1;
    } else {
        char text[256] = "";
        char server[sizeof ofd.serverMessage] = "";
        int r = Kfn_OfdWriteReply(ui, text, server, sizeof server, ofd.message, ofd.length);
        // Taken after the FN work, so the thread is not blocked on the texts during a controller
        // command.
        std::lock_guard<std::mutex> g(textLock);
        Str_Copy(ofd.serverMessage, server, sizeof ofd.serverMessage);
        if (r != 0) {
            Str_Copy(ofd.manualError, text, sizeof ofd.manualError);
            Str_Copy(ofd.errorText, text, sizeof ofd.errorText);
        }
        // Positive client codes become -1, since 1 already means success here.
        result = r == 0 ? 1 : (r < 0 ? r : -1);
    }
    // Given back last: until the state is idle, the answer must stay in the buffer.
    ofd.state.store(OFD_IDLE);
    return result;
}

const char* Ofd_GetLastError() { return ofd.manualError; }
const char* Ofd_GetServerMessage() { return ofd.serverMessage; }
const char* Ofd_GetHost() { return ofd.params.host; }
unsigned short Ofd_GetPort() { return ofd.params.port; }
uint32_t Ofd_GetPeriod() { return ofd.params.period; }
uint32_t Ofd_GetSendTimeout() { return ofd.params.sendTimeout; }
uint32_t Ofd_GetRecvTimeout() { return ofd.params.recvTimeout; }
uintptr_t Ofd_GetThread() { return ofd.link.running ? (uintptr_t)ofd.link.thread : 0; }
int Ofd_GetState() { return ofd.state.load(); }

// Copies under the lock because the thread may rewrite this text at any moment; a bare pointer
// could show half of it.
void Ofd_CopyErrorText(char* out, size_t size) {
    std::lock_guard<std::mutex> g(textLock);
    Str_Copy(out, ofd.errorText, size);
}
