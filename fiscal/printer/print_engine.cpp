// Print engine: state, raster, line ends with alignment, output to the OS printer
// in batches, printer status and the cut-mark feed.
#include "print_internal.h"

#include "osal.h"

#include <stdlib.h>
#include <string.h>

namespace printengine {

// Drawing, line ends and output all work on this one state. Until Print_Init allocates the raster,
// drawing and flushing report -2; row, x and lineHeight describe the line being built, and
// everything above row is finished.
PrintEngineState g = {
    -1, 2, 40, 0, 0, nullptr, 0, 0, 22, 2, Print_defFont, 1, 0, 0, 0, 0, 0,
};
// Recursive because locked entry points call each other: Print_Init calls Print_ReInit, and a
// flush under Print_Start calls Print_GetStatus. The raster helpers take no lock themselves and
// rely on their caller holding it.
std::recursive_mutex lock;

// With the 8-dot font, 40 characters give 9 x 40 = 360 dots; 43 would give 387 and are held to
// 384.
int alignWidth() {
    long w = (long)(fontWidth() + 1) * g.lineWidth;
    // A line width beyond the paper would shift bits off the row.
    return w > PRINT_DOTS ? PRINT_DOTS : (int)w;
}

int beginFileJob(const char* path) {
    resetErrors();
    if (!g.raster) setError(QMPRN_ERR_NO_MEMORY, 0);
    else if (!path) setError(QMPRN_ERR_FILE, 0);
    return g.mainError;
}

void clearRaster() {
    if (g.raster) memset(g.raster + PRINT_RASTER_HEADER, 0, (size_t)PRINT_RASTER_ROWS * PRINT_ROW_BYTES);
}

// Dots are only ever set, never erased, so rows must be cleared before reuse. A negative start is
// clipped: x = -3 with n = 5 sets dots 0 and 1. Dot 10 is bit 0x20 of byte 1.
void setDots(int r, int x, int n) {
    if (r < 0 || r >= PRINT_RASTER_ROWS || !g.raster) return;
    uint8_t* row = rasterRow(r);
    if (x < 0) {
        n += x;
        x = 0;
    }
    int end = x + n;
    if (end > PRINT_DOTS) end = PRINT_DOTS;
    for (int d = x; d < end; d++) row[d >> 3] |= (uint8_t)(0x80 >> (d & 7));
}

// Zero bits draw nothing but still advance x. Value 5, count 3, width 2 from x = 0 sets dots 0-1
// and 4-5 and leaves x at 6. The shift limits count to 32.
void putBits(uint32_t value, int count, int width) {
    for (int i = count - 1; i >= 0; i--) {
        if (value & (1u << i)) setDots(g.row, g.x, width);
        int nx = g.x + width;
        g.x = (uint16_t)(nx > PRINT_DOTS ? PRINT_DOTS : nx);
    }
}

// Shifts one raster row right by n dots; what passes the line's end is lost.
static void shiftRowRight(uint8_t* row, int n) {
    if (n <= 0) return;
    int bytes = n >> 3, bits = n & 7;
    // Runs from the last byte to the first because the shift is in place and each byte is built
    // from bytes to its left. For n = 11, byte 5 takes byte 4 >> 3 and byte 3 << 5.
    for (int i = PRINT_ROW_BYTES - 1; i >= 0; i--) {
        int src = i - bytes;
        uint8_t hi = src >= 0 ? row[src] : 0;
        uint8_t lo = src - 1 >= 0 ? row[src - 1] : 0;
        row[i] = bits ? (uint8_t)((hi >> bits) | (lo << (8 - bits))) : hi;
    }
}

int reserveRows(unsigned int n) {
    if (!g.raster) {
        setError(QMPRN_ERR_NO_MEMORY, 0);
        return g.mainError;
    }
    // An item taller than the whole raster can never be placed.
    if (n > PRINT_RASTER_ROWS - 1) {
        setError(QMPRN_ERR_NO_MEMORY, (int)n);
        return g.mainError;
    }
    // At row 4980 an item of 22 rows would reach 5002, past 4999, so the finished rows are printed
    // first and the unfinished line moves to the top.
    if (g.row + n > PRINT_RASTER_ROWS - 1) {
        uint16_t savedX = g.x;
        // With x at 0 the flush sends only the rows above the current line; otherwise it would
        // print the half-built line too.
        g.x = 0;
        flushRaster(0);
        if (savedX > 0) {
            size_t rows = g.lineHeight;
            if (g.row + rows > PRINT_RASTER_ROWS) rows = PRINT_RASTER_ROWS - g.row;
            memmove(rasterRow(0), rasterRow(g.row), rows * PRINT_ROW_BYTES);
            memset(rasterRow((int)rows), 0, (PRINT_RASTER_ROWS - rows) * PRINT_ROW_BYTES);
            g.x = savedX;
        } else {
            clearRaster();
        }
        g.row = 0;
    }
    // The line grows to its tallest item and never shrinks until endLine sets it back to the font
    // height.
    if (n > g.lineHeight) g.lineHeight = (uint16_t)n;
    return g.mainError;
}

int endLine() {
    int width = alignWidth();
    if ((g.alignment == 1 || g.alignment == 2) && g.x > 0 && g.x < width && g.raster) {
        // A line ending at x = 90 in a width of 360 moves 135 dots when centred and 270 when
        // right-aligned. Empty lines and lines that already fill the width stay put.
        int shift = g.alignment == 1 ? (width - g.x) / 2 : width - g.x;
        for (int r = g.row; r < g.row + g.lineHeight && r < PRINT_RASTER_ROWS; r++) shiftRowRight(rasterRow(r), shift);
    }
    if (g.row + g.lineHeight + g.lineFeed > PRINT_RASTER_ROWS - 1) {
        // x is still set here, so the flush counts the line just ended among the rows to print; it
        // must be zeroed only afterwards.
        flushRaster(0);
        clearRaster();
        g.row = 0;
    } else {
        g.row = (uint16_t)(g.row + g.lineHeight + g.lineFeed);
    }
    g.lineHeight = (uint16_t)fontHeight();
    g.x = 0;
    return g.mainError;
}

int sendRaster(const uint8_t* rows, int count) {
    // One count byte, then for each row a zero, the byte count 48 and its 48 bytes. The buffer is
    // static and shared, so callers must hold the lock.
    static unsigned char image[1 + PRINT_MAX_IMAGE_ROWS * (2 + PRINT_ROW_BYTES)];
    if (count <= 0) return 0;
    OsPrnReset();
    for (int done = 0; done < count;) {
        // The count has to fit its single byte, so 600 rows go out as 255, 255 and 90.
        int n = count - done > PRINT_MAX_IMAGE_ROWS ? PRINT_MAX_IMAGE_ROWS : count - done;
        unsigned char* p = image;
        *p++ = (unsigned char)n;
        for (int i = 0; i < n; i++) {
            *p++ = 0x00;
            *p++ = PRINT_ROW_BYTES;
            memcpy(p, rows + (size_t)(done + i) * PRINT_ROW_BYTES, PRINT_ROW_BYTES);
            p += PRINT_ROW_BYTES;
        }
        // A refused image would print a receipt with a hole: report it.
        int r = OsPrnPutImage(image);
        if (r < 0) return r;
        done += n;
    }
    return OsPrnStart();
}

// Sends rows 0 to row - 1 and leaves them in the raster; reserveRows and endLine clear or move the
// rows and set row to 0 themselves.
int flushRaster(int value) {
    if (!g.raster) {
        setError(QMPRN_ERR_NO_MEMORY, 0);
        return g.mainError;
    }
    if (g.printerState != 0) {
        // The extended error is passed back in, so the code from the failed opening stays
        // readable.
        setError(QMPRN_ERR_NOT_OPEN, g.extError);
        return g.mainError;
    }
    if (g.row == 0 && g.x == 0) return value;
    if (g.x > 0) {
        int r = g.row + g.lineHeight;
        g.row = (uint16_t)(r > PRINT_RASTER_ROWS ? PRINT_RASTER_ROWS : r);
        g.x = 0;
    }
    g.raster[0] = g.grayScale;

    uint32_t start = OsGetTickCount();
    int state = Print_GetStatus();
    // Busy and overheated may pass, so they are polled for up to 1000 ticks; paper out fails at
    // once. The unsigned subtraction stays right when the tick counter wraps.
    while ((state == QMPRN_STATE_BUSY || state == QMPRN_STATE_OVERHEAT) && OsGetTickCount() - start < 1000) {
        OsSleep(200);
        state = Print_GetStatus();
    }
    if (state != 0) {
        // This replaces an error Print_GetStatus may have set: a failed query ends as main error
        // -6 with -4 as the extended one.
        setError(QMPRN_ERR_NOT_READY, state);
        return g.mainError;
    }
    int r = sendRaster(rasterRow(0), g.row);
    if (r < 0) {
        setError(QMPRN_ERR_SEND, r);
        return g.mainError;
    }
    state = Print_GetResult();
    // Only positive states are recorded here; for a negative one Print_GetStatus has already
    // stored its own error.
    if (state > 0) setError(QMPRN_ERR_AFTER_PRINT, state);
    return g.mainError;
}

} // namespace printengine

using namespace printengine;
using Guard = std::lock_guard<std::recursive_mutex>;

extern "C" {

int Print_Init(void) {
    Guard guard(lock);
    if (g.printerState == 0) OsPrnClose();
    // The buffer outlives the state reset, so a repeated call reuses and clears it instead of
    // leaking it.
    uint8_t* raster = g.raster;
    g = PrintEngineState{-1, 2, 40, 0, 0, raster, 0, 0, 0, 2, Print_defFont, 1, 0, 0, 0, 0, 0};
    g.lineHeight = (uint16_t)fontHeight();
    if (!g.raster) g.raster = (uint8_t*)calloc(1, PRINT_RASTER_SIZE);
    else memset(g.raster, 0, PRINT_RASTER_SIZE);
    Print_ReInit();
    // Has to follow Print_ReInit, which resets the errors when the printer opens.
    if (!g.raster) setError(QMPRN_ERR_NO_MEMORY, 0);
    return g.mainError;
}

void Print_Done(void) {
    Guard guard(lock);
    if (g.printerState == 0) OsPrnClose();
    g.printerState = -1;
    free(g.raster);
    g.raster = nullptr;
}

// Reopens the printer without touching the raster or the position, so a receipt being built
// survives.
int Print_ReInit(void) {
    Guard guard(lock);
    if (g.printerState == 0) OsPrnClose();
    int r = OsPrnOpen(0, 0);
    if (r != 0) {
        g.printerState = -1;
        setError(QMPRN_ERR_NOT_OPEN, r);
    } else {
        g.printerState = 0;
        resetErrors();
    }
    return g.mainError;
}

// Line width, gray scale, fiscal block and cut-mark use are kept. Unlike most entry points it
// returns the OS reset code, not the main error.
int Print_Reset(void) {
    Guard guard(lock);
    resetErrors();
    g.lineFeed = g.defaultLineFeed;
    g.row = 0;
    g.x = 0;
    g.cutMarkRequest = 0;
    g.lineHeight = (uint16_t)fontHeight();
    g.copyMode = 0;
    g.alignment = 0;
    clearRaster();
    if (g.printerState != 0) Print_ReInit();
    return OsPrnReset();
}

int Print_GetMainError(void) {
    Guard guard(lock);
    return g.mainError;
}

int Print_GetExtError(void) {
    Guard guard(lock);
    return g.extError;
}

// Positive results are printer states, negative ones errors. A good answer does not clear an
// earlier error.
int Print_GetStatus(void) {
    Guard guard(lock);
    if (g.printerState != 0) {
        setError(QMPRN_ERR_NOT_OPEN, g.extError);
        return QMPRN_ERR_NOT_OPEN;
    }
    int r = OsPrnCheck();
    switch (r) {
    case 0: return QMPRN_STATE_READY;
    case ERR_PRN_BUSY: return QMPRN_STATE_BUSY;
    case ERR_PRN_PAPEROUT: return QMPRN_STATE_PAPER_OUT;
    case ERR_PRN_OVERHEAT: return QMPRN_STATE_OVERHEAT;
    default:
        setError(QMPRN_ERR_STATUS, r);
        return QMPRN_ERR_STATUS;
    }
}

int Print_GetResult(void) { return Print_GetStatus(); }

int Print_Start(void) {
    Guard guard(lock);
    resetErrors();
    flushRaster(0);
    // A failed job keeps its error: the feed's reset would report it as printed.
    if (g.mainError == 0 && g.cutMarkRequest && g.useCutMark) {
        Print_Reset();
        // An empty raster with row at 100 makes the flush send 100 blank rows, which is the feed.
        g.row = 100;
        g.x = 0;
        g.lineHeight = (uint16_t)fontHeight();
        clearRaster();
        flushRaster(0);
        g.row = 0;
        g.cutMarkRequest = 0;
    }
    return g.mainError;
}

int Print_BlockFiscal(int on) {
    Guard guard(lock);
    g.fiscalBlock = (uint8_t)(on != 0);
    return on;
}

// The argument has no effect: 0 also switches copy mode on, and Print_Reset or Print_Init switches
// it off.
int Print_SetCopyMode(int v) {
    Guard guard(lock);
    g.copyMode = 1;
    return v;
}

int Print_SetCutMark(int v) {
    Guard guard(lock);
    g.cutMarkRequest = 1;
    return v;
}

int Print_UseCutMark(int on) {
    Guard guard(lock);
    g.useCutMark = (uint8_t)(on != 0);
    return on;
}

// Affects alignment only; text wraps at the 384-dot edge. A width of 0 leaves lines unaligned.
unsigned int Print_SetLineWidth(unsigned int chars) {
    Guard guard(lock);
    g.lineWidth = chars;
    return chars;
}

int Print_SetLineFeed(int rows) {
    Guard guard(lock);
    g.lineFeed = (uint8_t)rows;
    return rows;
}

// Takes effect at the next Print_Reset or ESC 2, not on the current spacing.
int Print_SetDefaultLineFeed(int rows) {
    Guard guard(lock);
    g.defaultLineFeed = (uint8_t)rows;
    return rows;
}

// The low byte is kept and 0 becomes 1, so 256 also gives 1.
int Print_SetGrayScale(int v) {
    Guard guard(lock);
    g.grayScale = (uint8_t)(v & 0xFF) ? (uint8_t)v : 1;
    return v;
}

} // extern "C"
