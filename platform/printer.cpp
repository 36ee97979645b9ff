// The thermal printer: the raster collected between OsPrnReset and OsPrnStart
// becomes one numbered page file in the terminal root.
#include "image_file.h"
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 384;
// 384 dots at one bit each make 48 bytes.
constexpr int kRowBytes = kWidth / 8;
// Far beyond any document; keeps a runaway caller from eating the host's memory.
constexpr size_t kMaxRows = 200000;

// Guards prnOpen and raster. The OsPrn calls hold it from start to end, file work included; the
// helpers below expect it held and do not lock.
std::mutex prnLock;
bool prnOpen = false;
// Grows by whole rows and is otherwise only cleared, so size() / kRowBytes is exactly the number
// of rows.
std::vector<uint8_t> raster; // kRowBytes per row

// Gives an empty string when the path does not fit. Opening that fails, so readStatus then reports
// Ready.
std::string printerFile(const char* name) {
    char path[4096];
    std::string file = std::string("printer/") + name;
    if (!OsHostFile(file.c_str(), path, sizeof path)) return std::string();
    return path;
}


// The states a status file can ask for. PaperOutAfter still prints, but only for a limited number
// of rows.
enum class Switch { Ready, Busy, PaperOut, Overheat, Failure, OpenFails, PaperOutAfter };

struct Status {
    Switch sw = Switch::Ready;
    long rowsLeft = 0; // for PaperOutAfter
};

// Reads the switch afresh for each caller, so a change to the file takes effect at the next
// printer call. A missing or empty file means Ready.
Status readStatus() {
    Status st;
    FILE* f = fopen(printerFile("status").c_str(), "r");
    if (!f) return st;
    char word[64] = "";
    long n = 0;
    int got = fscanf(f, "%63s %ld", word, &n);
    fclose(f);
    if (got < 1 || strcmp(word, "ready") == 0) return st;
    if (strcmp(word, "busy") == 0) st.sw = Switch::Busy;
    else if (strcmp(word, "paperout") == 0) st.sw = Switch::PaperOut;
    else if (strcmp(word, "overheat") == 0) st.sw = Switch::Overheat;
    else if (strcmp(word, "failure") == 0) st.sw = Switch::Failure;
    else if (strcmp(word, "open-fails") == 0) st.sw = Switch::OpenFails;
    else if (strcmp(word, "paperout-after") == 0 && got == 2 && n >= 0) {
        // "paperout-after 5" leaves five rows, and "paperout-after 0" is plain PaperOut. Without a
        // number, or with a negative one, the word falls through to Failure.
        st.sw = n == 0 ? Switch::PaperOut : Switch::PaperOutAfter;
        st.rowsLeft = n;
    } else
        st.sw = Switch::Failure; // an unknown word is a printer nobody can use
    return st;
}

void writeStatus(const char* text) {
    FILE* f = fopen(printerFile("status").c_str(), "w");
    if (!f) return;
    fprintf(f, "%s\n", text);
    fclose(f);
}

// Turns a state into the result of a check or a start. PaperOutAfter passes because paper is still
// left; OsPrnStart applies the row limit itself.
int checkCode(const Status& st) {
    switch (st.sw) {
    case Switch::Ready:
    case Switch::OpenFails: // opened before the switch was set: prints on
    case Switch::PaperOutAfter: return 0;
    case Switch::Busy: return ERR_PRN_BUSY;
    case Switch::PaperOut: return ERR_PRN_PAPEROUT;
    case Switch::Overheat: return ERR_PRN_OVERHEAT;
    case Switch::Failure: return ERR_PRN_FAULT;
    }
    return ERR_PRN_FAULT;
}

// Writes rows as the next numbered page; returns its base name or "" on failure.
std::string writePage(const uint8_t* rows, int count) {
    // The empty name yields the folder path with its trailing slash, so a page name can be
    // appended directly.
    std::string dir = printerFile("");
    mkdir(dir.c_str(), 0755);
    char name[32];
    struct stat st;
    // Takes the lowest number without a .pbm: if pages 1 and 3 exist, the next is page-0002. A
    // .png left alone does not hold its number and is replaced.
    for (int n = 1;; n++) {
        snprintf(name, sizeof name, "page-%04d", n);
        if (stat((dir + name + ".pbm").c_str(), &st) != 0) break;
    }
    // A page is on paper once its .pbm is there, and both files appear whole:
    // a program killed while printing leaves no half-written page behind.
    std::string base = dir + name;
    if (count > 0) {
        // The picture is a convenience: the page stands without it.
        const std::string png = base + ".png";
        // Written under a temporary name first, so the final name never shows a partial picture.
        if (osal::WritePng((png + ".tmp").c_str(), kWidth, count, osal::PngKind::Mono, rows, kRowBytes) != 0 ||
            rename((png + ".tmp").c_str(), png.c_str()) != 0)
            unlink((png + ".tmp").c_str());
    }
    const std::string pbm = base + ".pbm";
    // This rename comes last because it is what claims the page number. If it fails, the next page
    // tries the same number again.
    if (osal::WritePbm((pbm + ".tmp").c_str(), kWidth, count, rows) != 0 || rename((pbm + ".tmp").c_str(), pbm.c_str()) != 0) {
        unlink((pbm + ".tmp").c_str());
        return std::string();
    }
    return name;
}

} // namespace

// Opening an open printer succeeds and keeps the rows collected so far. A refused open leaves the
// earlier open or closed state unchanged.
extern "C" int OsPrnOpen(unsigned int printerType, const char* targetName) {
    std::lock_guard<std::mutex> lock(prnLock);
    Status st = readStatus();
    if (st.sw == Switch::OpenFails) {
        OsHostLogLine("printer/calls.log", "open %u -> %d", printerType, ERR_PRN_CLOSED);
        return ERR_PRN_CLOSED;
    }
    (void)targetName;
    prnOpen = true;
    OsHostLogLine("printer/calls.log", "open %u -> 0", printerType);
    return 0;
}

extern "C" void OsPrnClose(void) {
    std::lock_guard<std::mutex> lock(prnLock);
    prnOpen = false;
    raster.clear();
    OsHostLogLine("printer/calls.log", "close");
}

// Drops the collected rows without printing them, so the next image starts a new page. The printer
// must be open.
extern "C" int OsPrnReset(void) {
    std::lock_guard<std::mutex> lock(prnLock);
    if (!prnOpen) {
        OsHostLogLine("printer/calls.log", "reset -> %d", ERR_PRN_CLOSED);
        return ERR_PRN_CLOSED;
    }
    raster.clear();
    OsHostLogLine("printer/calls.log", "reset -> 0");
    return 0;
}

extern "C" int OsPrnCheck(void) {
    std::lock_guard<std::mutex> lock(prnLock);
    // A closed printer reports ERR_PRN_CLOSED whatever the status file says.
    int rc = prnOpen ? checkCode(readStatus()) : ERR_PRN_CLOSED;
    OsHostLogLine("printer/calls.log", "check -> %d", rc);
    return rc;
}

// Appends an image to the raster. The first byte is the number of lines; each line is a two-byte
// length, high byte first, and then its data. The bytes 1, 0, 2, 255, 15 make one row: 255, 15 and
// 46 zero bytes.
extern "C" int OsPrnPutImage(const unsigned char* image) {
    std::lock_guard<std::mutex> lock(prnLock);
    if (!prnOpen) {
        OsHostLogLine("printer/calls.log", "putimage -> %d", ERR_PRN_CLOSED);
        return ERR_PRN_CLOSED;
    }
    if (!image || image[0] == 0) {
        OsHostLogLine("printer/calls.log", "putimage -> %d", ERR_PRN_BADIMAGE);
        return ERR_PRN_BADIMAGE;
    }
    int lines = image[0];
    // Validate the whole image before taking any of it.
    const unsigned char* p = image + 1;
    // No buffer size is passed in, so the caller must supply every line that the first byte
    // promises.
    for (int i = 0; i < lines; i++) {
        unsigned len = ((unsigned)p[0] << 8) | p[1];
        if (len > kRowBytes) {
            OsHostLogLine("printer/calls.log", "putimage lines=%d -> %d (line %d is %u bytes)", lines, ERR_PRN_BADIMAGE, i, len);
            return ERR_PRN_BADIMAGE;
        }
        p += 2 + len;
    }
    // With 199900 rows held, an image of 255 lines would make 200155, so it is refused and the
    // raster stays as it was.
    if (raster.size() / kRowBytes + (size_t)lines > kMaxRows) {
        OsHostLogLine("printer/calls.log", "putimage lines=%d -> %d (buffer full)", lines, ERR_PRN_BADIMAGE);
        return ERR_PRN_BADIMAGE;
    }
    p = image + 1;
    for (int i = 0; i < lines; i++) {
        unsigned len = ((unsigned)p[0] << 8) | p[1];
        // An offset, not a pointer, because resize may move the buffer.
        size_t at = raster.size();
        raster.resize(at + kRowBytes, 0); // a short line is blank to the right
        memcpy(&raster[at], p + 2, len);
        p += 2 + len;
    }
    OsHostLogLine("printer/calls.log", "putimage lines=%d -> 0", lines);
    return 0;
}

// Prints the collected rows as one page. When the status refuses, the raster is kept, so the same
// rows can be started again once the switch is cleared.
extern "C" int OsPrnStart(void) {
    std::lock_guard<std::mutex> lock(prnLock);
    if (!prnOpen) {
        OsHostLogLine("printer/calls.log", "start -> %d", ERR_PRN_CLOSED);
        return ERR_PRN_CLOSED;
    }
    Status st = readStatus();
    int rc = checkCode(st);
    int rows = (int)(raster.size() / kRowBytes);
    if (rc != 0) {
        OsHostLogLine("printer/calls.log", "start rows=%d -> %d", rows, rc);
        return rc;
    }
    int printed = rows;
    if (st.sw == Switch::PaperOutAfter) {
        // With 100 rows of paper left, 150 rows print 100 and return ERR_PRN_PAPEROUT. Exactly 100
        // print in full and return 0, and the next check finds the paper out. 60 rows leave
        // "paperout-after 40" in the file.
        if (rows >= st.rowsLeft) {
            printed = (int)st.rowsLeft;
            writeStatus("paperout");
            if (rows > st.rowsLeft) rc = ERR_PRN_PAPEROUT;
        } else {
            char text[64];
            snprintf(text, sizeof text, "paperout-after %ld", st.rowsLeft - rows);
            writeStatus(text);
        }
    }
    std::string page;
    // An empty raster makes no page and is no error.
    if (printed > 0) {
        page = writePage(raster.data(), printed);
        // A paper-out result already set is kept rather than replaced by the write fault.
        if (page.empty() && rc == 0) rc = ERR_PRN_FAULT;
    }
    // Past the status check the rows are used up, even when the page was cut short or could not be
    // written.
    raster.clear();
    OsHostLogLine("printer/calls.log", "start rows=%d printed=%d -> %d %s", rows, printed, rc, page.c_str());
    return rc;
}
