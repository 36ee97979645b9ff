// The card module of the "UNIPOS" bank application. The application runs beside
// cashapp in a thread of its own and takes one framed request per operation
// through the System V queue 5802, answering with one framed message. The queue
// is shared by both directions: the terminal sends with message type 1, the bank
// application with type 2, so neither side reads back its own frames.
#include "card_module.h"
#include "card_unipos.h"

#include "decimal.h"
#include "dialogs.h"
#include "form_options.h"
#include "kfn.h"
#include "message_box.h"
#include "osal.h"
#include "print_buffer.h"
#include "qmcommand.h"
#include "saproto.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "menuitem.h"
#include "static.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

const key_t kQueueKey = 5802;
const long kTypeToBank = 1;
const long kTypeFromBank = 2;
// Largest message text in either direction. SendBytes refuses anything longer, and TryReceive cuts
// a longer incoming message to this size because of MSG_NOERROR.
const size_t kFrameSize = 4096;
const unsigned kAckWaitMs = 5000;
// Limits the silence between two messages, not the whole operation. Each message received restarts
// the count in Exchange, so a long operation goes on as long as the bank application keeps
// sending.
const unsigned kIdleLimitMs = 44999;
// How long the start waits for the bank application to create its queue.
const unsigned kQueueWaitMs = 30000;

const char kSlipData[] = "/data/tmp/uni_check.dat";
// Beside slip data kept after its printing (a card paid in full): it is on paper
// already, so a start-up does not offer it as unprinted.
const char kSlipPrinted[] = "/data/tmp/uni_check.dat.printed";

// The data goes before its mark on purpose. If power fails between the two calls, a lone mark
// remains, and the next start just removes it. In the opposite order the data could remain without
// its mark, and a slip already on paper would be offered again.
void DropSlipData() {
    OsUnlink(kSlipData);
    OsUnlink(kSlipPrinted);
}

const char kSlipText[] = "/data/tmp/r.tmp";
const char kLinkError[] = "Ошибка связи с модулем обслуживания карт";
// Exchange saves these properties before talking to the bank application and puts them back
// afterwards. Its arrays and loops are written for three entries, so a change in the count must be
// made there too.
const char* const kKeptProperties[] = {"persist.sys.backlighttime", "persist.sys.sleeptime",
                                       "persist.sys.sleepwaiting"};
const uint8_t kKeepAlive[10] = {0x02, 0x05, 0x00, 0x19, 0x02, 0x00, 0x32, 0x31, 0xA5, 0xC2};

// One run of the bank application: the thread that waits for it to exit, and
// whether it still runs (cleared by the thread as its last act, so a join after
// seeing it cleared returns at once).
struct BankAppRun {
    std::thread thread;
    std::atomic<bool> running{true};
};

// Runs whose module went while the application still ran. Nothing can end the
// application from here, so such a run is not waited for: it is joined once it
// has ended. Never freed: a run still going at exit ends with the process.
std::vector<std::unique_ptr<BankAppRun>>& LeftRuns() {
    // Allocated with new so that no destructor runs at exit: destroying a std::thread that is
    // still joinable calls std::terminate. The list has no lock, so it must be used from one
    // thread at a time.
    static auto* runs = new std::vector<std::unique_ptr<BankAppRun>>;
    return *runs;
}

void JoinEndedRuns() {
    auto& runs = LeftRuns();
    for (auto it = runs.begin(); it != runs.end();) {
        // The acquire load pairs with the release store the thread makes last. Seeing false means
        // UniPos_RunBankApp has returned, so the join below does not hold up the caller.
        if ((*it)->running.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = runs.erase(it);
    }
}

// Layout required by msgsnd and msgrcv: a long type first, then the bytes. The sizes passed to
// those calls count the text alone, without the type.
struct QueueMessage {
    long type;
    uint8_t text[kFrameSize];
};

// queue: the module's queue id, looked up again when the bank application made
// its queue anew.
bool SendBytes(int& queue, const uint8_t* bytes, size_t n) {
    // The length check guards the memcpy into the fixed text buffer. With flag 0, msgsnd then
    // waits while the queue is full instead of failing at once.
    if (queue < 0 || n > kFrameSize) return false;
    QueueMessage m;
    m.type = kTypeToBank;
    memcpy(m.text, bytes, n);
    if (msgsnd(queue, &m, n, 0) == 0) return true;
    // EIDRM means the queue was removed during the call, and EINVAL is what an id that no longer
    // exists gives. Other errors are not cured by a new lookup, so they fail directly. The new id
    // goes back through the reference, so the caller's next receive uses the same queue.
    if (errno != EIDRM && errno != EINVAL) return false;
    // The bank application made its queue again: look it up and send once more.
    queue = msgget(kQueueKey, 0);
    return queue >= 0 && msgsnd(queue, &m, n, 0) == 0;
}

bool SendByte(int& queue, uint8_t b) { return SendBytes(queue, &b, 1); }

// One message from the bank application without waiting; its length, or -1.
ssize_t TryReceive(int queue, QueueMessage* m) {
    if (queue < 0) return -1;
    // IPC_NOWAIT makes an empty queue return -1 at once, so callers poll with their own sleeps and
    // time limits. A failed queue also gives -1 and looks the same as an empty one. A message
    // without text gives 0, which callers must tell from -1.
    return msgrcv(queue, m, kFrameSize, kTypeFromBank, IPC_NOWAIT | MSG_NOERROR);
}

// ACK, NAK or EOT within the time, or -1; other messages are dropped.
int WaitControl(int queue, unsigned ms) {
    uint32_t start = OsGetTickCount();
    QueueMessage m;
    for (;;) {
        ssize_t n = TryReceive(queue, &m);
        if (n >= 1 && (m.text[0] == SAPROTO_ACK || m.text[0] == SAPROTO_NAK || m.text[0] == SAPROTO_EOT))
            return m.text[0];
        if (n < 0) {
            // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
            // 0x00000064 it gives 0x164, or 356 ms. The time is checked when the queue is empty,
            // so messages already waiting are looked at first.
            if ((uint32_t)(OsGetTickCount() - start) >= ms) return -1;
            OsSleep(100);
        }
    }
}

void WriteFile(const char* path, const char* data, size_t n) {
    int fd = OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, data, n) != (ssize_t)n) { /* a short slip prints what it has */
    }
    close(fd);
}

// A missing file gives -1 and an empty one 0. Callers test for more than zero, which treats both
// as nothing to print.
long FileSize(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 ? (long)st.st_size : -1;
}

void ShowLinkError(gxUI* ui) { Ui_MessageBox(ui, "ОШИБКА", kLinkError, MB_OK | MB_ALARM); }

void ShowNoMemory(gxUI* ui) { Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ПАМЯТИ!", MB_OK | MB_ALARM); }

// Asks to repeat a failed print; true to print again. Paper out asks nothing.
bool RetryPrint(gxUI* ui, int r, int state, const char* question) {
    // Needs both the printer result and the state, since the state alone does not mean that this
    // print failed for lack of paper. This branch returns true without offering a cancel, so the
    // caller's loop tries again after the message.
    if (r == -6 && state == KFN_PRINTER_PAPER_OUT) {
        Ui_MessageBox(ui, "ОШИБКА", "ЗАКОНЧИЛАСЬ БУМАГА!\nУСТАНОВИТЕ, ЧТОБЫ ПРОДОЛЖИТЬ!", MB_OK);
        return true;
    }
    return Ui_MessageBox(ui, "ОШИБКА", question, MB_OK | MB_CANCEL) == MB_RESULT_OK;
}

} // namespace

// ---------------------------------------------------------------- helpers of the module

void UniPos_RunBankApp(std::string appId) { OsRunApp(appId.c_str(), nullptr, nullptr, nullptr, nullptr); }

// Collects "tag(length):value" lines in one buffer and passes it to the log whenever the next
// field may not fit. A hidden field still leaves its tag and length, which shows that it was
// present. A null msg logs just the heading with 0 fields.
void UniPos_LogMessage(int answer, const SAproto* msg) {
    char buf[512];
    int used = Str_Format(buf, sizeof buf, "%s %d fields\n", answer ? "RESP" : "REQ", msg ? msg->GetFieldCount() : 0);
    CardModule_Log(1, buf, used);
    used = 0;
    for (int i = 0; msg && i < msg->GetFieldCount(); i++) {
        int len = 0, tag = 0;
        const char* v = msg->GetField(i, &len, &tag);
        if (!v) break;
        // Card numbers, track data, PIN blocks and every tag above 57 stay out of the log.
        bool hidden = tag == 2 || tag == 12 || tag == 40 || tag == 44 || tag == 55 || tag > 57;
        int shown = hidden ? 0 : len;
        // The 12 spare bytes are for the tag, the length, the punctuation and the line end. With
        // used at 450 and a value of 60 bytes, 62 bytes are left and 72 are needed, so the buffer
        // is logged and started again.
        if ((int)sizeof buf - used < shown + 12) {
            CardModule_Log(0, buf, used);
            used = 0;
        }
        used += snprintf(buf + used, sizeof buf - used, "%d(%d):", tag, len);
        // One byte is held back for the line end. A 600-byte value with tag 19 takes 8 bytes for
        // "19(600):", so 512 - 8 - 1 = 503 bytes of it are logged, while the length printed before
        // it still says 600.
        int room = (int)sizeof buf - used - 1;
        if (shown > room) shown = room;
        if (shown > 0) {
            memcpy(buf + used, v, (size_t)shown);
            used += shown;
        }
        if (used < (int)sizeof buf) buf[used++] = '\n';
    }
    if (used > 0) CardModule_Log(0, buf, used);
}

void UniPos_ShowDecline(gxUI* ui, const SAproto* msg) {
    char text[512];
    Str_Format(text, sizeof text, "СТАТУС: %d", msg ? msg->GetFieldInt(39) : 0);
    char value[256];
    if (msg && msg->CopyField(15, value, sizeof value, 15) > 0) Str_AppendFormat(text, sizeof text, "\nКОД: %s", value);
    if (msg && msg->CopyField(19, value, sizeof value, 255) > 0) {
        // Only the part of tag 19 before the first '^' is shown. A value that begins with '^'
        // becomes empty and adds no line.
        value[strcspn(value, "^")] = 0;
        if (value[0]) Str_AppendFormat(text, sizeof text, "\n%s", value);
    }
    Ui_MessageBox(ui, "ОТКЛОНЕНО", text, MB_OK);
}

// Reads one record of the form header^text^data~ and returns the bytes it took, so the caller can
// step to the next one. "S223^AB^XYZ~" gives marker 'S', number 223, text "AB", data "XYZ" and the
// result 12. A missing separator or a bad number gives -1. The text and data pointers lead into
// the caller's buffer, have no terminating zero and are valid only while that buffer is.
int UniPos_ParseSlipRecord(const char* bytes, size_t size, UniPosSlipRecord* rec) {
    if (!bytes || !rec) return -1;
    memset(rec, 0, sizeof *rec);
    size_t h = 0;
    while (h < size && h < 8 && bytes[h] != '^') h++;
    // The header needs 1 to 7 characters before its '^', which leaves room for the terminating
    // zero in header[8]. Reaching the end of the input without a '^' is refused as well.
    if (h == 0 || h > 7 || h >= size) return -1;
    char header[8];
    memcpy(header, bytes, h);
    header[h] = 0;
    rec->marker = header[0];
    const char* num = header + 1;
    char* end = nullptr;
    // A number after 'x' or 'X' is read as hexadecimal, otherwise as decimal: "S223" and "SxDF"
    // both give 223. Any character left over makes the record invalid, while a header of the
    // marker alone gives number 0.
    rec->number = (num[0] == 'x' || num[0] == 'X') ? (unsigned)strtoul(num + 1, &end, 16) : (unsigned)strtoul(num, &end, 10);
    if (!end || *end) return -1;
    size_t pos = h + 1;
    const char* text = bytes + pos;
    while (pos < size && bytes[pos] != '^') pos++;
    if (pos >= size) return -1;
    rec->text = text;
    rec->textLength = (int)(bytes + pos - text);
    pos++;
    const char* data = bytes + pos;
    while (pos < size && bytes[pos] != '~') pos++;
    if (pos >= size) return -1;
    rec->data = data;
    rec->dataLength = (int)(bytes + pos - data);
    return (int)pos + 1;
}

bool UniPos_IsPrintable(const UniPosSlipRecord* rec) {
    // Only the low byte selects the kind, so the higher bits may carry anything: 479 is 0x1DF, its
    // low byte is 223, and the record is printable when it has data.
    unsigned low = rec->number & 0xFF;
    return (low == 223 || low == 218) && rec->dataLength > 0;
}

// ---------------------------------------------------------------- the module

class CardModule_UniPos : public CardModule {
public:
    CardModule_UniPos(gxUI* ui, mxml_node_t* section);
    ~CardModule_UniPos() override;
    // Null until an answer has brought tag 28; Exchange fills the buffer.
    const char* GetTerminalId() override { return terminalId_[0] ? terminalId_ : nullptr; }
    int Service(gxUI* ui) override;
    int MakeBalance(gxUI* ui) override;
    int MakeCardOper(gxUI* ui, const char* amount, int operation, int cancel, char* amountOut, char* comment,
                     char* cardData, char* authCode, char* rrn, char* trxId, char* cardKind) override;
    int CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode, const char* rrn,
                       const char* trxId) override;
    int MakeTotal(gxUI* ui) override { return RunOperation(ui, 59, 0); }
    int PrintSlip(gxUI* ui, int copies, int keep, int mode) override;
    int MakeExtraOper(gxUI* ui) override {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ КАРТОЧНЫМ МОДУЛЕМ", MB_OK | MB_ALARM);
        return -1;
    }
    // The parameters 21 and 20 are the same as those of the full and short report items in the
    // Service menu.
    int MakeReport(gxUI* ui, int full) override { return RunOperation(ui, 63, full ? 21 : 20); }
    virtual int RunOperation(gxUI* ui, int code, int parameter);
    virtual int Exchange(gxUI* ui, SAproto* msg);

private:
    int printImages(gxUI* ui, int copies, int keep, int mode, const char* family);
    bool printText(gxUI* ui, int copies, int mode); // true when a slip went on paper

    // -1 means that no queue was found, and Exchange then refuses at once. SendBytes may replace
    // the id when the queue was made anew.
    int queue_ = -1;
    char terminalId_[64] = "";    // from the answers' tag 28
    char currency_[4] = "643";    // section cardmodule: currency_id
    // Sent in tag 25 for a refund, and in tag 34 when that refund is itself cancelled.
    char refundCode_[4] = "29";
    int noPrint_ = 0;             // section cardmodule: no_print
    // The run of the bank application this module started. It may outlive the
    // module (see LeftRuns): the application ends on its own, never from here.
    std::unique_ptr<BankAppRun> run_;
};

namespace {
// The one module object (the service operations of the menu reach it).
CardModule_UniPos* g_unipos = nullptr;
} // namespace

CardModule_UniPos::~CardModule_UniPos() {
    // Clears the pointer only if it still leads to this object, so a newer module that has
    // registered itself meanwhile stays reachable.
    if (g_unipos == this) g_unipos = nullptr;
    // A std::thread must not be destroyed while joinable. A run still going is therefore moved to
    // LeftRuns, and one that has ended is joined here without a wait.
    if (run_ && run_->running.load(std::memory_order_acquire))
        LeftRuns().push_back(std::move(run_));
    else if (run_)
        run_->thread.join();
    JoinEndedRuns();
}

CardModule_UniPos::CardModule_UniPos(gxUI* ui, mxml_node_t* section) {
    // The mark says the slip is already on paper, so both files go before the size check below can
    // offer it for printing.
    if (OsAccess(kSlipPrinted, F_OK) == 0) DropSlipData();
    if (FileSize(kSlipData) > 0 &&
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?", MB_OK | MB_CANCEL) ==
            MB_RESULT_OK)
        PrintSlip(ui, -1, 0, 1);
    // Also reached when the user declines, so an old slip is offered at one start and not at the
    // next. The call inside PrintSlip may already have removed the files; removing them again does
    // no harm.
    DropSlipData();

    if (section) {
        const char* currency = mxmlElementGetAttr(section, "currency_id");
        // currency_ holds three characters and a zero. A longer attribute is ignored as a whole
        // rather than cut, and the default stays.
        if (currency && strlen(currency) <= 3) Str_Copy(currency_, currency, sizeof currency_);
        noPrint_ = Xml_ParseNumber(mxmlElementGetAttr(section, "no_print")) != 0;
    }

    if (ui) ui->Stop();
    JoinEndedRuns();
    run_.reset(new BankAppRun);
    // The thread keeps this plain pointer rather than one to the module. Moving the unique_ptr
    // into LeftRuns moves ownership but not the object, so the thread can still clear the flag
    // after the module has gone. The application name is passed as a string of the thread's own
    // for the same reason.
    BankAppRun* run = run_.get();
    run->thread = std::thread(
        [run](std::string appId) {
            UniPos_RunBankApp(std::move(appId));
            run->running.store(false, std::memory_order_release);
        },
        std::string(CardModule_GetAppName()));
    // The application makes the queue once it is up (its owner sets who may use it;
    // this side only opens it); it may also never do so.
    uint32_t start = OsGetTickCount();
    // Three ways out: the queue is found, the application ends without one, or the time runs out.
    // In the last case run_ is kept, since the application may still be running and the destructor
    // has to deal with its thread.
    for (;;) {
        queue_ = msgget(kQueueKey, 0);
        if (queue_ >= 0) break;
        if (!run->running.load(std::memory_order_acquire)) {
            // It ended without one: its thread is done.
            run->thread.join();
            run_.reset();
            break;
        }
        if ((uint32_t)(OsGetTickCount() - start) >= kQueueWaitMs) break;
        OsSleep(500);
    }
    Ui_WakeScreen();
    // The interface is started again before the message below is shown, matching the Stop made
    // before the wait.
    if (ui) ui->Start();
    if (queue_ < 0) {
        CardModule_LogFormat(1, "ERROR no queue %d from the bank application\n", (int)kQueueKey);
        Ui_MessageBox(ui, "ОШИБКА", "МОДУЛЬ ОБСЛУЖИВАНИЯ КАРТ НЕ ОТВЕЧАЕТ", MB_OK | MB_ALARM);
    }
}

// Carries one request and its answer. It sends the frames of msg one by one, each to be
// acknowledged, then polls for the answer and parses it into the same msg. 0 means that a complete
// answer arrived, not that the bank approved it: callers read tag 39 for that. -1 stands for a
// link failure, silence or EOT, and -2 for three unreadable messages. Callers find the slip of the
// answer in the slip data file.
int CardModule_UniPos::Exchange(gxUI* ui, SAproto* msg) {
    if (!msg || !ui || queue_ == -1) return -1;
    // Slip data of an earlier operation must go first, or an answer without a slip would leave the
    // old one to be printed as if it belonged to this operation.
    DropSlipData();
    ui->Stop();
    char saved[3][OS_PROP_VALUE_MAX];
    bool have[3];
    // Only properties that could be read are written back at the end, so an unread buffer is not
    // stored as a value.
    for (int i = 0; i < 3; i++) have[i] = OsRegGetValue(kKeptProperties[i], saved[i]) >= 0;
    UniPos_LogMessage(0, msg);

    QueueMessage m;
    // Only what the bank application sent: a message of ours that it has not read
    // yet (the last ACK) is its to take.
    while (TryReceive(queue_, &m) >= 0) {
    }
    msg->ResetSegments();

    int code = 0;
    bool sent = false;
    // Static, so two exchanges must not run at once. Nothing below Stop returns early: every
    // failure leaves by break, so that the properties are restored and the interface started
    // again.
    static uint8_t frame[kFrameSize];
    for (;;) {
        size_t n = 0;
        int more = msg->Build(frame, sizeof frame, &n);
        // The next frame goes out only after an ACK for this one. NAK, EOT or no reply within
        // kAckWaitMs ends the exchange; frames are not repeated. A positive result of Build means
        // more frames follow, and 0 marks the last.
        if (more < 0 || !SendBytes(queue_, frame, n) || WaitControl(queue_, kAckWaitMs) != SAPROTO_ACK) {
            code = -1;
            break;
        }
        if (more == 0) {
            sent = true;
            break;
        }
    }

    if (sent) {
        // Set to failure again, so that silence and EOT can simply break out; a completely parsed
        // answer sets it to 0.
        code = -1;
        int bad = 0;
        uint32_t idle = OsGetTickCount();
        for (;;) {
            ssize_t n = TryReceive(queue_, &m);
            if (n < 0) {
                if ((uint32_t)(OsGetTickCount() - idle) > kIdleLimitMs) break;
                OsSleep(100);
                continue;
            }
            idle = OsGetTickCount();
            // Keep-alives are matched by length and content before parsing. Otherwise they would
            // go to Parse as part of the answer. They are acknowledged, and their arrival has
            // already restarted the idle count above.
            if (n == (ssize_t)sizeof kKeepAlive && memcmp(m.text, kKeepAlive, sizeof kKeepAlive) == 0) {
                OsSleep(50);
                SendByte(queue_, SAPROTO_ACK);
                continue;
            }
            if (n == 1 && m.text[0] == SAPROTO_EOT) break;
            int r = msg->Parse(m.text, (size_t)n);
            if (r == 0) {
                int len = 0;
                const char* slip = msg->FindField(90, &len);
                // The slip is written before the final ACK is sent. Should the terminal stop
                // before printing, the file is there for the next start to offer.
                if (slip && len > 0) WriteFile(kSlipData, slip, (size_t)len);
                msg->CopyField(28, terminalId_, sizeof terminalId_, 63);
                UniPos_LogMessage(1, msg);
                OsSleep(50);
                SendByte(queue_, SAPROTO_ACK);
                code = 0;
                break;
            }
            // A positive result means that more segments are to come: this one is acknowledged and
            // msg goes on collecting.
            if (r > 0) {
                OsSleep(50);
                SendByte(queue_, SAPROTO_ACK);
                continue;
            }
            // Counts bad messages over the whole answer and is not reset by a good one. The first
            // two get a NAK, and the third ends the exchange with -2.
            if (++bad == 3) {
                code = -2;
                break;
            }
            SendByte(queue_, SAPROTO_NAK);
        }
    }
    if (code != 0) {
        // Every failure ends with EOT to the bank application, including a failure while sending.
        SendByte(queue_, SAPROTO_EOT);
        CardModule_LogFormat(1, "ERROR %i\n", code);
    }
    for (int i = 0; i < 3; i++)
        if (have[i]) OsRegSetValue(kKeptProperties[i], saved[i]);
    ui->Start();
    return code;
}

// Builds the request from the operation and cancel flags, exchanges it and copies the answer out.
// rrn, trxId, cardData and authCode serve both ways: they may carry the original operation in and
// carry the new one out. Returns 0 only when tag 39 is 1; a link failure returns the code of
// Exchange, and other refusals -1.
int CardModule_UniPos::MakeCardOper(gxUI* ui, const char* amount, int operation, int cancel, char* amountOut,
                                    char* comment, char* cardData, char* authCode, char* rrn, char* trxId,
                                    char* cardKind) {
    if (comment) comment[0] = 0;
    char minor[32];
    if (Card_AmountToMinor(amount, minor, sizeof minor) < 0) {
        Ui_MessageBox(ui, "ОТКЛОНЕНО", "НЕВЕРНАЯ СУММА ОПЕРАЦИИ ПО КАРТЕ", MB_OK);
        return -1;
    }
    if (operation != CARD_OPER_PAY && operation != CARD_OPER_REFUND) {
        char text[96];
        Str_Format(text, sizeof text, "Операция код %i не поддерживается карточным модулем", operation);
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
        return -1;
    }
    SAproto* msg = new (std::nothrow) SAproto;
    if (!msg) {
        ShowNoMemory(ui);
        return -1;
    }
    auto addIf = [msg](uint8_t tag, const char* v) {
        if (v && v[0]) msg->AddField(tag, v);
    };
    msg->AddField(0, minor);
    msg->AddField(4, currency_);
    // Tag 25 names the operation: "1" to pay and refundCode_ to refund. A cancellation sends "4"
    // there and moves the code of the operation being cancelled to tag 34, so cancelling a payment
    // sends 25="4" with 34="1". All but a plain payment repeat the amount in tag 1.
    if (operation == CARD_OPER_PAY && !cancel) {
        msg->AddField(25, "1");
    } else if (operation == CARD_OPER_PAY) {
        msg->AddField(1, minor);
        addIf(13, authCode);
        addIf(14, rrn);
        addIf(70, cardData);
        addIf(26, trxId);
        msg->AddField(34, "1");
        msg->AddField(25, "4");
    } else {
        msg->AddField(1, minor);
        addIf(13, authCode);
        addIf(14, rrn);
        if (!cancel) {
            msg->AddField(25, refundCode_);
        } else {
            msg->AddField(34, refundCode_);
            addIf(70, cardData);
            addIf(26, trxId);
            msg->AddField(25, "4");
        }
    }
    int code = Exchange(ui, msg);
    if (code != 0) {
        ShowLinkError(ui);
        delete msg;
        return code;
    }
    int result = -1;
    if (msg->GetFieldInt(39) == 1) {
        // Cleared only now, after the request has used the old values and the bank has approved. A
        // tag missing from the answer thus leaves an empty string, not the data of the original
        // operation. After a decline these buffers keep what the caller put in.
        if (rrn) rrn[0] = 0;
        if (trxId) trxId[0] = 0;
        if (cardData) cardData[0] = 0;
        if (authCode) authCode[0] = 0;
        char value[80];
        // The amount is replaced only by a value made of digits alone; otherwise amountOut keeps
        // what it had.
        if (amountOut && msg->CopyField(0, value, sizeof value, 23) > 0 && Str_IsDigits(value)) {
            Dec_InsertPoint(value, 2, sizeof value);
            Str_Copy(amountOut, value, CARD_AMOUNT_SIZE);
        }
        if (comment) msg->CopyField(10, comment, CARD_COMMENT_SIZE, 31);
        if (authCode) msg->CopyField(13, authCode, CARD_AUTH_SIZE, 15);
        if (rrn && msg->CopyField(14, value, sizeof value, 15) > 0) {
            // Reference numbers are twelve characters: shorter ones are zero-filled.
            size_t n = strlen(value);
            if (n < 12) {
                char padded[16];
                memset(padded, '0', 12 - n);
                // For "123456789", n is 9: three zeros come first, then ten bytes are copied from
                // position 3, including the terminating zero, giving "000123456789". Values of
                // twelve characters or more stay as they are, and an answer without tag 14 leaves
                // rrn empty rather than all zeros.
                memcpy(padded + 12 - n, value, n + 1);
                Str_Copy(value, padded, sizeof value);
            }
            Str_Copy(rrn, value, CARD_RRN_SIZE);
        }
        if (trxId) msg->CopyField(26, trxId, CARD_TRX_SIZE, 15);
        if (cardData) msg->CopyField(70, cardData, CARD_DATA_SIZE, 71);
        if (cardKind) cardKind[0] = 0;
        result = 0;
    } else {
        UniPos_ShowDecline(ui, msg);
    }
    delete msg;
    return result;
}

int CardModule_UniPos::CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode,
                                      const char* rrn, const char* trxId) {
    char minor[32];
    if (Card_AmountToMinor(amount, minor, sizeof minor) < 0) return -1;
    SAproto* msg = new (std::nothrow) SAproto;
    if (!msg) {
        ShowNoMemory(ui);
        return -1;
    }
    msg->AddField(0, minor);
    msg->AddField(4, currency_);
    msg->AddField(25, "53");
    // Null or empty details are left out of the request instead of being sent as empty fields.
    for (auto f : {std::make_pair(13, authCode), std::make_pair(14, rrn), std::make_pair(26, trxId)})
        if (f.second && f.second[0]) msg->AddField((uint8_t)f.first, f.second);
    if (terminalId_[0]) msg->AddField(28, terminalId_);
    if (cardData && cardData[0]) msg->AddField(70, cardData);
    int code = Exchange(ui, msg);
    delete msg;
    return code;
}

int CardModule_UniPos::MakeBalance(gxUI* ui) {
    SAproto* msg = new (std::nothrow) SAproto;
    if (!msg) {
        ShowNoMemory(ui);
        return -1;
    }
    msg->AddField(4, currency_);
    msg->AddField(25, "13");
    int code = Exchange(ui, msg);
    if (code != 0) {
        ShowLinkError(ui);
    } else {
        // Printed before any refusal is shown, since a declined answer may bring a slip too. The
        // -1 for copies prints each document there is once, without repeats.
        PrintSlip(ui, -1, 0, 1);
        if (msg->GetFieldInt(39) != 1) UniPos_ShowDecline(ui, msg);
    }
    delete msg;
    return code;
}

// Runs a service operation given by its code for tag 25. Code 63 also takes the parameter in tag
// 65, and code 4 first asks for an amount. Returns 0 when done, 1 when declined, and a negative
// value when the user leaves the amount entry or the exchange fails.
int CardModule_UniPos::RunOperation(gxUI* ui, int code, int parameter) {
    SAproto* msg = new (std::nothrow) SAproto;
    if (!msg) {
        ShowNoMemory(ui);
        return -1;
    }
    char text[16];
    Str_Format(text, sizeof text, "%d", code);
    msg->AddField(25, text);
    if (code == 63) {
        Str_Format(text, sizeof text, "%d", parameter);
        msg->AddField(65, text);
    }
    if (code == 4) {
        // The amount of the payment to void, typed in kopecks.
        UiOwnedForm form(ui, Card_AmountForm(ui, "ОТМЕНА ОПЛАТЫ КАРТОЙ", "ОТМЕНА ОПЛАТЫ КАРТОЙ"));
        if (!form) {
            delete msg;
            return -1;
        }
        char digits[16];
        for (;;) {
            if (Card_AskAmount(ui, form.get(), digits, sizeof digits) != 0) {
                delete msg;
                return -1;
            }
            // "0050" becomes "50", that is 50 kopecks. The test below takes both an empty string
            // and "0" as zero, so either result of stripping an all-zero entry leads to a new
            // input.
            Str_StripLeadingZeros(digits);
            if (digits[0] && strcmp(digits, "0") != 0) break;
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕНА НУЛЕВАЯ СУММА\n\nПОВТОРИТЕ ВВОД", MB_OK);
        }
        form.Close();
        msg->AddField(4, "643");
        msg->AddField(0, digits);
    }
    int r = Exchange(ui, msg);
    if (r != 0) {
        ShowLinkError(ui);
        delete msg;
        return r;
    }
    PrintSlip(ui, -1, 0, 1);
    int result = 0;
    // The status of code 63 is not examined, so its reports and menus count as done once an answer
    // has arrived.
    if (msg->GetFieldInt(39) != 1 && code != 63) {
        UniPos_ShowDecline(ui, msg);
        result = 1;
    }
    delete msg;
    return result;
}

int CardModule_UniPos::Service(gxUI* ui) {
    if (!ui) return -1;
    static const struct {
        const char* text;
        int code, parameter;
    } items[] = {{"МЕНЮ НАСТРОЙКИ", 63, 40}, {"КРАТКИЙ ОТЧЕТ", 63, 20}, {"ПОЛНЫЙ ОТЧЕТ", 63, 21},
                 {"СВЕРКА ИТОГОВ", 59, 0},   {"ПРОВ.СОЕДИНЕНИЯ", 26, 0}, {"ИНФОРМАЦИЯ", 63, 30},
                 {"ОТМЕНА ОПЛАТЫ", 4, 0}};
    gxMenu* menu = new gxMenu("UNIPOS", nullptr, 0);
    menu->SetOption(UI_MENU_OPTIONS);
    for (const auto& item : items) {
        MENU_ITEM_EXT ext{};
        ext.text = item.text;
        menu->AddItemExt(&ext, nullptr, 1);
    }
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    ui->Add(menu);
    for (;;) {
        if (Ui_RunModal(ui, menu) == UI_STATE_ESCAPE) break;
        unsigned short chosen = menu->GetSelected();
        // The menu counts from 1 and the table from 0. The upper bound 7 is the number of items
        // and must change along with the table. The result can be ignored because RunOperation
        // shows its own messages, and the menu then opens again until Escape.
        if (chosen >= 1 && chosen <= 7) RunOperation(ui, items[chosen - 1].code, items[chosen - 1].parameter);
    }
    ui->Del(menu);
    return 0;
}

// ---------------------------------------------------------------- documents

int CardModule_UniPos::printImages(gxUI* ui, int copies, int keep, int mode, const char* family) {
    char path[64];
    int index = 1;
    for (;;) {
        Str_Format(path, sizeof path, family, index);
        bool stop = false;
        Kfn_PrintHeaderBefore();
        for (;;) {
            int state = 0;
            int r = Kfn_PrintBitmap(ui, "ИДЕТ ПЕЧАТЬ ДОКУМЕНТА КАРТОЧНОГО МОДУЛЯ", path, &state);
            if (r == 0) break;
            char question[160];
            Str_Format(question, sizeof question,
                       "ПРИ ПЕЧАТИ ДОКУМЕНТА ПРОИЗОШЛА ОШИБКА %i[%i]\nПОВТОРИТЬ ПОПЫТКУ ПЕЧАТИ?", r, state);
            // -1000 ends the printing without a question; other failures go to RetryPrint, which
            // decides whether the same image is tried again.
            if (r == -1000 || !RetryPrint(ui, r, state, question)) {
                stop = true;
                break;
            }
        }
        Kfn_PrintHeaderAfter();
        if (stop) break;
        // copies counts the further prints after the first: 0 stops there, and a negative value
        // goes through the numbered images once. With copies 2 and images 1 and 2 the order is 1,
        // 2, 2: when no next image exists, the last one is repeated while copies remain.
        int next = 0;
        if (copies != 0) {
            char nextPath[64];
            Str_Format(nextPath, sizeof nextPath, family, index + 1);
            if (OsAccess(nextPath, F_OK) == 0)
                next = index + 1;
            else if (copies > 0)
                next = index;
        }
        if (!next) {
            // The three modes differ in messages: 0 asks between prints and also reminds at the
            // end, 1 asks between prints only, and 2 does neither.
            if (mode == 0) Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ", MB_OK);
            break;
        }
        if (mode != 2 && Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                                       MB_OK | MB_CANCEL) != MB_RESULT_OK)
            break;
        if (copies > 0) copies--;
        index = next;
    }
    if (!keep) {
        // Removes images from number 1 up to the first that cannot be removed, so it relies on the
        // numbers having no gaps.
        for (int i = 1;; i++) {
            Str_Format(path, sizeof path, family, i);
            if (OsUnlink(path) != 0) break;
        }
    }
    DropSlipData();
    return 0;
}

bool CardModule_UniPos::printText(gxUI* ui, int copies, int mode) {
    long size = FileSize(kSlipData);
    if (size <= 0) return false;
    std::vector<char> all((size_t)size);
    FILE* f = OsFopen(kSlipData, "rb");
    if (!f) return false;
    size_t got = fread(all.data(), 1, all.size(), f);
    fclose(f);
    if (got != all.size()) return false;
    bool printed = false;

    // The next printable record from pos on (pos moves past it); false when none.
    auto nextPrintable = [&](size_t& pos, UniPosSlipRecord* rec) {
        // Steps over valid records that are not printable. A malformed one moves pos to the end,
        // because without its length there is no telling where the next record starts.
        while (pos < all.size()) {
            int used = UniPos_ParseSlipRecord(all.data() + pos, all.size() - pos, rec);
            if (used <= 0) {
                pos = all.size();
                return false;
            }
            pos += (size_t)used;
            if (UniPos_IsPrintable(rec)) return true;
        }
        return false;
    };
    size_t pos = 0;
    UniPosSlipRecord rec, last;
    bool haveLast = false;
    for (;;) {
        if (nextPrintable(pos, &rec)) {
            // Copies the pointers, not the text. That works because the buffer all is neither
            // changed nor resized while the loop runs.
            last = rec;
            haveLast = true;
        } else if (copies >= 0 && haveLast) {
            rec = last; // the last slip again
        } else {
            break;
        }
        // Looks ahead with a copy of the position, so that the record found is still there for the
        // next round. The outcome only chooses between the closing reminder and the question about
        // another print.
        size_t peek = pos;
        UniPosSlipRecord ahead;
        const bool more = nextPrintable(peek, &ahead);

        // The code page is converted in a copy, since a repeated slip is taken from the same
        // source again and would otherwise be converted twice.
        std::vector<char> text(rec.data, rec.data + rec.dataLength);
        QMCommand::CP1251toCP866(text.data(), (uint32_t)text.size());
        int fd = OsOpen(kSlipText, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
            if (fd >= 0) close(fd);
            Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ПАМЯТИ ПРИ ПЕЧАТИ ЧЕКА", MB_OK | MB_CANCEL);
            break;
        }
        close(fd);

        bool stop = false;
        Kfn_PrintHeaderBefore();
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ИДЕТ ПЕЧАТЬ ЧЕКА", MB_DRAW_ONLY | MB_NO_BUTTONS);
        for (;;) {
            int state = 0;
            int r = Kfn_PrintText(kSlipText, &state);
            if (r == 0) {
                printed = true;
                break;
            }
            char question[160];
            Str_Format(question, sizeof question,
                       "ПРИ ПЕЧАТИ СЛИПА (%5u) ПРОИЗОШЛА ОШИБКА %i[%i]\nПОВТОРИТЬ ПОПЫТКУ ПЕЧАТИ?",
                       (unsigned)rec.dataLength, r, state);
            if (!RetryPrint(ui, r, state, question)) {
                stop = true;
                break;
            }
        }
        Kfn_PrintHeaderAfter();
        if (stop) break;
        if (copies <= 0 && !more) {
            if (mode == 0) Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ!", MB_OK);
        } else if (mode != 2 && Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                                              MB_OK | MB_CANCEL) != MB_RESULT_OK) {
            break;
        }
        // With copies 0 the loop ends here. A positive count is lowered after each print, so
        // copies 1 with a single slip prints it, drops to 0, prints it once more and stops. A
        // negative count stays as it is, and the loop ends when no printable record is left.
        if (copies == 0) break;
        if (copies > 0) copies--;
    }
    OsUnlink(kSlipText);
    return printed;
}

int CardModule_UniPos::PrintSlip(gxUI* ui, int copies, int keep, int mode) {
    // With printing switched off the slip data is still removed unless keep is set, so it does not
    // wait for the next start.
    if (noPrint_) {
        if (!keep) DropSlipData();
        return 0;
    }
    // Cheque images take precedence over report images, and an empty cheque_1.bmp does not count.
    // If the chosen family has no first image, the slip data file is printed as text instead.
    const char* family = FileSize("/data/public/cheque_1.bmp") > 0 ? "/data/public/cheque_%i.bmp"
                                                                     : "/data/public/report_%i.bmp";
    char first[64];
    Str_Format(first, sizeof first, family, 1);
    if (OsAccess(first, F_OK) == 0) return printImages(ui, copies, keep, mode, family);
    bool printed = printText(ui, copies, mode);
    if (!keep) {
        // Not dropped when keep is set and the print failed. The data then stays without a mark,
        // and the next start offers it as unprinted.
        DropSlipData();
    } else if (printed) {
        // The note outlives a power loss: a start-up would offer the slip again.
        Xml_WriteFileAtomic(kSlipPrinted, "", 0, 0644);
    }
    return 0;
}

CardModule* CardModule_CreateUniPos(gxUI* ui, mxml_node_t* section) {
    // Set only after the constructor has finished, so UniPos_RunOperation gives -1 while the
    // module is still waiting for the queue. The pointer here does not own the object; the
    // destructor clears it.
    g_unipos = new CardModule_UniPos(ui, section);
    return g_unipos;
}

int UniPos_RunOperation(gxUI* ui, int code, int parameter) {
    return g_unipos ? g_unipos->RunOperation(ui, code, parameter) : -1;
}
