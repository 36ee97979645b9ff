// The print buffer of non-fiscal printouts and the print requests to the
// fiscal-module server, with the controller's receipt header around them.
#include "print_buffer.h"

#include "barscan.h"
#include "form_options.h"
#include "kfn.h"
#include "message_box.h"
#include "ui_kit.h"

#include "form.h"
#include "gxui.h"
#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------- buffer

int PrintBuf_Alloc(PrintBuf* buf, uint32_t capacity) {
    // Does not free what the buffer held before, so call it on one that owns no memory. A zero
    // capacity or a failed allocation leaves null data and capacity 0, on which the append
    // functions take nothing.
    if (!buf) return -1;
    buf->data = capacity ? (char*)malloc(capacity) : nullptr;
    buf->length = 0;
    buf->capacity = buf->data ? capacity : 0;
    buf->callerMemory = 0;
    return buf->data ? 0 : -1;
}

// With null memory the capacity is forced to 0, whatever was passed, so appends take nothing.
void PrintBuf_Init(PrintBuf* buf, char* memory, uint32_t capacity) {
    if (!buf) return;
    buf->data = memory;
    buf->length = 0;
    buf->capacity = memory ? capacity : 0;
    buf->callerMemory = 1;
}

void PrintBuf_Destroy(PrintBuf* buf) {
    if (!buf) return;
    // Caller memory is left alone. Since the pointer is cleared afterwards, a second call frees
    // null, which does nothing.
    if (!buf->callerMemory) free(buf->data);
    buf->data = nullptr;
    buf->length = buf->capacity = 0;
}

void PrintBuf_Clear(PrintBuf* buf) {
    if (buf) buf->length = 0;
}

char* PrintBuf_Terminate(PrintBuf* buf) {
    if (!buf || !buf->data || buf->capacity == 0) return buf ? buf->data : nullptr;
    // With capacity 8, a length of 5 puts the NUL at index 5, while a full buffer loses its last
    // character at index 7. The length itself is not changed.
    buf->data[buf->length < buf->capacity ? buf->length : buf->capacity - 1] = 0;
    return buf->data;
}

// The conversion is in place, so use it once per text: a second call, or PrintBuf_Flush after it,
// would convert text that is already CP866.
char* PrintBuf_TerminateCp866(PrintBuf* buf) {
    char* d = PrintBuf_Terminate(buf);
    if (d && buf->capacity) QMCommand::CP1251toCP866(d, (uint32_t)strlen(d));
    return d;
}

uint32_t PrintBuf_AppendN(PrintBuf* buf, const char* bytes, uint32_t n) {
    if (!buf || !buf->data || !bytes || n == 0 || buf->length >= buf->capacity) return 0;
    uint32_t room = buf->capacity - buf->length;
    // Text that does not fit is cut, not refused: with capacity 10 and length 7, five bytes become
    // three, and the caller sees that from the result.
    uint32_t take = n < room ? n : room;
    memcpy(buf->data + buf->length, bytes, take);
    buf->length += take;
    return take;
}

uint32_t PrintBuf_Append(PrintBuf* buf, const char* text) {
    if (!buf || !buf->data || !text || buf->length >= buf->capacity) return 0;
    // No need to measure more of the text than can be taken.
    return PrintBuf_AppendN(buf, text, (uint32_t)strnlen(text, buf->capacity - buf->length));
}

uint32_t PrintBuf_AppendRepeat(PrintBuf* buf, char c, uint32_t count) {
    if (!buf || !buf->data || buf->length >= buf->capacity) return 0;
    uint32_t room = buf->capacity - buf->length;
    uint32_t take = count < room ? count : room;
    memset(buf->data + buf->length, c, take);
    buf->length += take;
    return take;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

// Each sequence is replaced by one of the same size, which is why it can work in place. A "~"
// without two digits after it inside the text stays as an ordinary character.
void PrintBuf_ApplyMarkup(PrintBuf* buf) {
    if (!buf || !buf->data) return;
    char* d = buf->data;
    for (uint32_t i = 0; i < buf->length; i++) {
        if (d[i] == '|') {
            d[i] = '\n';
        } else if (d[i] == '~' && i + 2 < buf->length && IsDigit(d[i + 1]) && IsDigit(d[i + 2])) {
            // The digits are read as hexadecimal places: "~12" gives 1 * 16 + 2 = 18, that is
            // 0x12.
            unsigned char mode = (unsigned char)((d[i + 1] - '0') * 16 + (d[i + 2] - '0'));
            d[i] = QM_ESC;
            d[i + 1] = '!';
            d[i + 2] = (char)mode;
            // Together with the loop's own step this moves past the three rewritten bytes.
            i += 2;
        }
    }
}

int PrintBuf_Flush(PrintBuf* buf, int fd) {
    if (!buf) return -1;
    int written = 0;
    if (buf->data && buf->length) {
        // Converted once, before the loop, since write may take the text in several parts and a
        // repeated conversion would spoil the rest.
        QMCommand::CP1251toCP866(buf->data, buf->length);
        for (uint32_t pos = 0; pos < buf->length;) {
            ssize_t n = write(fd, buf->data + pos, buf->length - pos);
            // An interrupted write has sent nothing, so the same part is tried again.
            if (n < 0 && errno == EINTR) continue;
            // A zero result also ends the loop, which could otherwise spin without progress. The
            // return is then -1 even if earlier parts went out.
            if (n <= 0) {
                written = -1;
                break;
            }
            pos += (uint32_t)n;
            written = (int)pos;
        }
    }
    // Emptied even after an error: the bytes are already CP866, and a retry would convert them
    // twice.
    buf->length = 0;
    return written;
}

char* PrintBuf_Data(PrintBuf* buf) { return buf ? buf->data : nullptr; }
uint32_t PrintBuf_Length(PrintBuf* buf) { return buf ? buf->length : 0; }

// ---------------------------------------------------------------- printing

namespace {
unsigned PrintTimeout(unsigned ms) { return ms ? ms : 10000; }
} // namespace

int Kfn_PrintRaw(const char* data, unsigned length, unsigned timeoutMs, QMPrintResult* result) {
    Kfn_Lock();
    int r = QMInterface::Print(data, length, PrintTimeout(timeoutMs));
    // Copied before the lock is released, so that another thread printing through these functions
    // cannot replace the response first.
    if (result) *result = *QMInterface::GetPrnResponse();
    Kfn_Unlock();
    return r;
}

int Kfn_PrintTextFile(const char* path, unsigned timeoutMs, QMPrintResult* result) {
    Kfn_Lock();
    int r = QMInterface::PrintText(path, PrintTimeout(timeoutMs));
    if (result) *result = *QMInterface::GetPrnResponse();
    Kfn_Unlock();
    return r;
}

// Copies exactly length bytes: the caller's text need not be terminated there.
int Kfn_PrintCp1251N(const char* text, unsigned length, int* out) {
    if (!text || length == 0) return -1;
    char* copy = (char*)malloc((size_t)length + 1);
    if (!copy) return -1;
    // Works on a copy because the conversion is in place and the caller's text is const.
    memcpy(copy, text, length);
    copy[length] = 0;
    QMCommand::CP1251toCP866(copy, length);
    QMPrintResult rec{};
    int r = Kfn_PrintRaw(copy, length, 15000, &rec);
    free(copy);
    // Set after a failed print too; the early returns above leave *out untouched.
    if (out) *out = rec.first;
    return r;
}

int Kfn_PrintCp1251(const char* text, int* out) {
    if (!text) return -1;
    return Kfn_PrintCp1251N(text, (unsigned)strlen(text), out);
}

int Kfn_PrintText(const char* path, int* out) {
    QMPrintResult rec{};
    int r = Kfn_PrintTextFile(path, 15000, &rec);
    if (out) *out = rec.first;
    return r;
}

int Kfn_PrintBitmap(gxUI* ui, const char* text, const char* path, int* out) {
    QMPrintResult rec{};
    int r = Kfn_PrintBitmapWait(ui, text, path, &rec);
    if (out) *out = rec.first;
    return r;
}

// Sends the bitmap, then polls for the print result while the form stays on screen. The fiscal
// lock is held for the whole wait, so other users of that lock stand still until the result comes
// or the operator closes the form.
int Kfn_PrintBitmapWait(gxUI* ui, const char* text, const char* path, QMPrintResult* result) {
    if (!ui) return -1;
    UiOwnedForm owned(ui, Ui_CreateMessageForm(ui, "ПОДОЖДИТЕ", text, MB_CANCEL));
    gxForm* form = owned.get();
    if (!form) return -1;
    form->SetOption(UI_CLOSE_BY_ESCAPE);
    form->ClearOption(GX_FORM_ENTER);
    if (ui->Add(form) < 0) return -1;
    Kfn_Lock();
    int r = QMInterface::PrintBitmap(path, 0, 0);
    form->Reset();
    ui->Show(form);
    if (r == 0) {
        unsigned char kind = 0;
        unsigned char b[QM_PAYLOAD];
        for (;;) {
            int n = QMInterface::RecvResponse(&kind, b, sizeof b, 0);
            if (n >= 0 && kind == QM_SUB_PRN) {
                QMPrintResult rec{};
                // Copies no more than the record holds; a shorter packet leaves the remaining
                // fields zero.
                memcpy(&rec, b, (size_t)n < sizeof rec ? (size_t)n : sizeof rec);
                if (result) *result = rec;
                r = rec.mainError == 0 ? 0 : QM_ERR_PRINT;
                break;
            }
            // Packets of other kinds are dropped, and the next one is fetched without sleeping.
            if (n >= 0) continue;
            // The form is checked when no packet was received, so a result that has already
            // arrived wins over a cancel. On cancel *result is not written.
            if (!gxUI::IsModal()) {
                r = -1000; // the operator stops waiting; the server goes on printing
                break;
            }
            OsSleep(100);
        }
    }
    Kfn_Unlock();
    // Reached on all outcomes, including a failed send, where the form was shown but no waiting
    // took place.
    ui->EndModal(form);
    ui->WaitEndModal();
    return r;
}

namespace {
// The receipt header by the controller, under the fiscal lock.
int PrintHeader() {
    QMCommand c;
    int built = c.CmdPrintHeader();
    if (built <= 0) return built;
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    Kfn_Unlock();
    return r;
}
} // namespace

// Before and After test the same bit in opposite senses, so one of the two prints the header for a
// given setting. The setting should not change between the calls.
int Kfn_PrintHeaderBefore() { return (Kfn_GetParam1() & KFN_PARAM1_HEADER_BEFORE) ? PrintHeader() : 0; }

int Kfn_PrintHeaderAfter() {
    // A failed header here is not reported, so it does not mask the result of the printout itself.
    if (!(Kfn_GetParam1() & KFN_PARAM1_HEADER_BEFORE)) PrintHeader();
    return 0;
}

// The three steps take the fiscal lock separately, so another command can come between them.
// Header failures do not stop the printout, and the closing header step runs even when the
// printout failed.
int Kfn_PrintRawWithHeader(const char* data, unsigned length, unsigned timeoutMs, QMPrintResult* result) {
    Kfn_PrintHeaderBefore();
    int r = Kfn_PrintRaw(data, length, timeoutMs, result);
    Kfn_PrintHeaderAfter();
    return r;
}

int Kfn_PrintTextFileWithHeader(const char* path, unsigned timeoutMs, QMPrintResult* result) {
    Kfn_PrintHeaderBefore();
    int r = Kfn_PrintTextFile(path, timeoutMs, result);
    Kfn_PrintHeaderAfter();
    return r;
}

void BarScan_PrintSetupSheet(gxUI* ui) {
    // The two configuration codes of the HID scanner model, with the receipt
    // header around them.
    static const char kSheet[] = "\nНАСТРОЙКА СКАНЕРА GlobalPOS\nСКАНИРУЙ РАЗ:\n\n<QR>%%SpecCodeEF</QR>\n\n\n"
                                 "СКАНИРУЙ ДВА:\n\n<QR>%%19</QR>\n\n\n\n\n";
    int out = 0;
    Kfn_PrintHeaderBefore();
    Kfn_PrintCp1251(kSheet, &out);
    Kfn_PrintHeaderAfter();
    // Detection is repeated after printing, so the check below uses the state of the scanner now.
    // The warning depends on that alone, not on whether the sheet was printed.
    BarScan_Detect();
    if (BarScan_GetType() <= 0) Ui_MessageBox(ui, "ОШИБКА", "СКАНЕР НЕ ПОДКЛЮЧЕН!\nПЕРЕЗАГРУЗИТЕ КАССУ", MB_OK | MB_ALARM);
}
