// The controller's print streams, the document file and its saved copy, reprint
// and copy print, and the printer check before a document command is forwarded.
#include "server_internal.h"

#include "print_engine.h"
#include "qmcommand.h"
#include "qmlog.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int _SYS_FILE_SIZE_NAME(const char* path);

namespace {

const char kDocument[] = "/tmp/cheque.tmp";
const char kSavedCopy[] = "/data/tmp/fiscal_cheque";
// The saved copy is made beside it and renamed over it.
const char kSavedCopyNew[] = "/data/tmp/fiscal_cheque.new";
const char kSavedCopyDir[] = "/data/tmp";

bool InRanges(unsigned char c, const unsigned char (*r)[2], size_t n) {
    for (size_t k = 0; k < n; k++)
        if (c >= r[k][0] && c <= r[k][1]) return true;
    return false;
}

// Files of the library: created 0644, never through a symlink.
int OpenForWrite(const char* path, int extra) {
    return OsOpen(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra, 0644);
}

void AppendDocument(const unsigned char* data, int n) {
    if (!data || n <= 0) return;
    int fd = OpenForWrite(kDocument, O_APPEND);
    if (fd < 0) return;
    ssize_t w = write(fd, data, (size_t)n);
    (void)w; // a failed append is ignored: the document is then short, as after a lost line
    close(fd);
}

bool DocumentPresent() {
    struct stat st;
    return OsLstat(kDocument, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// 0 (also for an empty or missing source), -1 source, -2 target, -3 read, -4 write
// (-4 also when a synced copy could not be synced).
int CopyFile(const char* from, const char* to, bool synced) {
    int size = _SYS_FILE_SIZE_NAME(from);
    if (size <= 0) return 0;
    int in = OsOpen(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return -1;
    int out = OpenForWrite(to, O_TRUNC);
    if (out < 0) {
        close(in);
        return -2;
    }
    int r = 0;
    char blk[2048];
    for (int done = 0; done < size;) {
        int want = size - done < (int)sizeof blk ? size - done : (int)sizeof blk;
        ssize_t got = read(in, blk, (size_t)want);
        if (got <= 0) {
            r = got < 0 ? -3 : 0;
            break;
        }
        if (write(out, blk, (size_t)got) != got) {
            r = -4;
            break;
        }
        done += (int)got;
    }
    if (r == 0 && synced && fsync(out) != 0) r = -4;
    close(in);
    if (close(out) != 0 && r == 0) r = -4;
    return r;
}

void SyncSavedCopyDir() {
    int dfd = OsOpen(kSavedCopyDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    fsync(dfd);
    close(dfd);
}

// The saved copy is what a reprint falls back to exactly when the RAM disk's copy
// is gone, as after a power loss: it is replaced whole and synced, never left cut
// short or empty in place of the last one.
void SaveCopy() {
    OsUnlink(kSavedCopyNew);
    if (CopyFile(kDocument, kSavedCopyNew, true) != 0) {
        OsUnlink(kSavedCopyNew);
        return;
    }
    struct stat st;
    if (OsLstat(kSavedCopyNew, &st) != 0) return; // no document: the old copy stays
    if (OsRename(kSavedCopyNew, kSavedCopy) != 0) {
        OsUnlink(kSavedCopyNew);
        return;
    }
    SyncSavedCopyDir();
}

// A removed copy must not come back after a power loss, to be reprinted as the
// last document.
void RemoveSavedCopy() {
    if (OsUnlink(kSavedCopy) == 0) SyncSavedCopyDir();
}

void LogStreamText(const unsigned char* data, int n) {
    static char text[QM_LINE_BUF + 1];
    memcpy(text, data, (size_t)n);
    text[n] = 0;
    QMLog_Add2Log(text, (unsigned int)n, QMLOG_TEXT);
}

bool EndsWithMark() {
    const QMServerState& s = qmServer;
    return s.rdLen >= 3 && s.rd[s.rdLen - 1] == QM_ESC && s.rd[s.rdLen - 2] == QM_ESC && s.rd[s.rdLen - 3] == QM_ESC;
}

// Up to two trailing ESC bytes may be the start of an end mark cut by the buffer
// border; they stay in the buffer.
int TrailingEsc() {
    const QMServerState& s = qmServer;
    int c = 0;
    while (c < 2 && c < s.rdLen && s.rd[s.rdLen - 1 - c] == QM_ESC) c++;
    return c;
}

void KeepTail(int carry) {
    QMServerState& s = qmServer;
    memmove(s.rd, s.rd + s.rdLen - carry, (size_t)carry);
    s.rdLen = carry;
}

void HexPut(unsigned char* at, unsigned char v) {
    at[0] = (unsigned char)QMCommand::ByteToHexNibble(v, 0);
    at[1] = (unsigned char)QMCommand::ByteToHexNibble(v, 1);
}

} // namespace

bool Doc_IsDocumentCommand(unsigned char c) {
    static const unsigned char r[][2] = {{0x02, 0x02}, {0x04, 0x08}, {0x10, 0x10}, {0x14, 0x14}, {0x1F, 0x1F},
                                         {0x30, 0x33}, {0x3B, 0x3C}, {0x50, 0x52}, {0x56, 0x56}, {0x70, 0x70},
                                         {0x73, 0x73}, {0x7C, 0x7F}, {0x84, 0x84}, {0x89, 0x8A}, {0x8C, 0x8E}};
    return InRanges(c, r, sizeof r / sizeof r[0]);
}

bool Doc_IsReceiptCommand(unsigned char c) {
    static const unsigned char r[][2] = {{0x10, 0x1C}, {0x50, 0x52}, {0x56, 0x56}};
    return InRanges(c, r, sizeof r / sizeof r[0]);
}

bool Doc_IsCopyKeeping(unsigned char c) {
    static const unsigned char r[][2] = {{0x02, 0x02}, {0x04, 0x04}, {0x14, 0x14}, {0x31, 0x33},
                                         {0x3B, 0x3C}, {0x73, 0x73}, {0x8D, 0x8D}};
    return InRanges(c, r, sizeof r / sizeof r[0]);
}

void Doc_DeleteCopies() {
    OsUnlink(kDocument);
    RemoveSavedCopy();
}

int Doc_PrintDocument(int copyMode) {
    QMServerState& s = qmServer;
    if (copyMode)
        Print_SetCopyMode(1);
    else if (Doc_IsCopyKeeping(s.reqCode))
        SaveCopy();
    if (Print_OutTextFile(kDocument) == 0) Print_Start();
    QMLog_Add2Log(kDocument, 0, QMLOG_FILE);
    s.prnMain = Print_GetMainError();
    s.prnExt = Print_GetExtError();
    s.done = s.printed = 1;
    int r = s.prnMain != 0 ? s.prnMain : Print_GetStatus();
    Print_Reset();
    return r;
}

int Doc_Reprint() {
    bool usedSaved = false;
    if (!DocumentPresent()) {
        CopyFile(kSavedCopy, kDocument, false); // the RAM disk's copy: nothing to keep
        usedSaved = true;
    }
    if (Doc_PrintDocument(0) != 0) return 1;
    if (usedSaved) RemoveSavedCopy();
    return 0;
}

int Doc_CopyPrint() {
    if (!DocumentPresent()) return 1;
    return Doc_PrintDocument(1) == 0 ? 0 : 1;
}

void Stream_Open() {
    unsigned char code = qmServer.reqCode;
    Print_Reset();
    if (code != 0 && code != 0x1D && (!Doc_IsReceiptCommand(code) || code == 0x10 || code == 0x50))
        Doc_DeleteCopies();
}

int Stream_Byte() {
    QMServerState& s = qmServer;
    bool direct = s.reqCode == 0 || s.reqCode == 0x1D;
    if (EndsWithMark()) {
        int n = s.rdLen - 3;
        if (direct) {
            if (n > 0) Print_OutData((const char*)s.rd, (unsigned int)n);
            Print_Start();
            LogStreamText(s.rd, n);
            s.prnMain = Print_GetMainError();
            s.prnExt = Print_GetExtError();
            s.done = s.printed = 1;
            Print_Reset();
        } else {
            AppendDocument(s.rd, n);
            if (!Doc_IsReceiptCommand(s.reqCode)) Doc_PrintDocument(0);
        }
        Server_ResetReader();
        return 0;
    }
    if (!direct && s.rd[s.rdLen - 1] == '\n') {
        AppendDocument(s.rd, s.rdLen);
        s.rdLen = 0;
        return 1;
    }
    if (s.rdLen >= QM_LINE_BUF) {
        int carry = TrailingEsc();
        int n = s.rdLen - carry;
        if (direct) {
            Print_OutData((const char*)s.rd, (unsigned int)n);
            LogStreamText(s.rd, n);
        } else {
            AppendDocument(s.rd, n);
        }
        KeepTail(carry);
    }
    return 0;
}

bool Doc_CheckBeforeForward(const unsigned char* p, int n) {
    QMServerState& s = qmServer;
    unsigned char code = s.reqCode;
    if (Doc_IsDocumentCommand(code)) {
        int st = Print_GetStatus();
        if (st == QMPRN_STATE_READY) {
            if (code == 0x10 || code == 0x50) Doc_DeleteCopies();
            return false;
        }
        if (st < 0)
            s.substErr = 0x17;
        else if (st == QMPRN_STATE_BUSY)
            s.substErr = 0x16;
        else if (st == QMPRN_STATE_PAPER_OUT)
            s.substErr = 0x19;
        else {
            s.substErr = 0x18;
            s.substStatus = (uint8_t)st;
        }
        return true;
    }
    if (code == 0x4F || code == 0x94) return true;
    if (code == 0x4C && n >= 13) Print_UseCutMark((QMCommand::HexToWord((const char*)p + 9) & 0x10) ? 1 : 0);
    return false;
}

// Id '0', command 0x70, no fields.
int Doc_FixedPacket(unsigned char* out) {
    static const char body[] = "070\x1C\x03";
    return Server_OwnPacket(body, sizeof body - 1, out);
}

void Doc_ProcessReply(unsigned char* f, int n) {
    QMServerState& s = qmServer;
    unsigned char code = QMCommand::HexToByte((const char*)f + 2);
    unsigned char err = QMCommand::HexToByte((const char*)f + 13);
    QMLog_Add2Log(f, (unsigned int)n, QMLOG_PACKET);

    switch (code) {
    case 0x14:
    case 0x52:
        if (err == 0)
            Doc_PrintDocument(0);
        else
            Doc_DeleteCopies();
        break;
    case 0x17:
        Doc_DeleteCopies();
        break;
    case 0x4D:
        if (n > 42) {
            unsigned short w = QMCommand::HexToWord((const char*)f + 39);
            Print_SetDefaultLineFeed(((w & 0xFF) & 0x7F) + 2);
        }
        break;
    case 0x70:
        // The client sees a reply to its own command carrying the printer error.
        HexPut(f + 2, s.reqCode);
        f[1] = s.reqId;
        if (s.substErr && n >= 22) {
            HexPut(f + 13, s.substErr);
            HexPut(f + 15, s.substStatus);
        }
        QMCommand::PutBCC(f, (uint32_t)(n - 4), (char*)f + n - 4);
        break;
    default:
        break;
    }

    if (code != 0x9F) {
        if (code == 0x14 || code == 0x17 || err == 0x70)
            QMServer_ScreensaverBlock(0);
        else
            QMServer_ScreensaverBlock((QMCommand::HexToByte((const char*)f + 8) & 7) != 0);
    }
}
