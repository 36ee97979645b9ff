// The receipt-printer engine: a 384-dot monochrome raster that text, barcodes, 2D codes
// and 1-bit BMP images are drawn into, sent to the terminal's thermal printer through
// the OS printer service. Only the fiscal server thread calls it (the power-management
// thread may call Print_ReInit after a wake-up).
//
// Every entry point records its outcome in the main and extended errors and returns
// the main error (a QMPrintError code); setters return their argument.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Main error codes; the extended error carries the OS or encoder code behind them.
typedef enum QMPrintError {
    QMPRN_OK = 0,
    QMPRN_ERR_NOT_OPEN = -1,     // printer not open (ext: the code from opening it)
    QMPRN_ERR_NO_MEMORY = -2,    // no raster or memory, or a request too long for the server
    QMPRN_ERR_FILE = -3,         // file missing, empty or not readable
    QMPRN_ERR_STATUS = -4,       // status query failed (ext: OS code), or a file read error
    QMPRN_ERR_SEND = -5,         // sending the raster failed (ext: OS code)
    QMPRN_ERR_NOT_READY = -6,    // not ready before printing (ext: 1 busy, 2 paper out, 3 overheated)
    QMPRN_ERR_AFTER_PRINT = -7,  // a problem reported after printing (ext: the state)
    QMPRN_ERR_TOO_WIDE = -10,    // barcode wider than 384 dots (ext: its width)
    QMPRN_ERR_ENCODE = -11       // encoding failed, bad BMP header, unknown request (ext: encoder code)
} QMPrintError;

// Printer states answered by Print_GetStatus.
enum {
    QMPRN_STATE_READY = 0,
    QMPRN_STATE_BUSY = 1,
    QMPRN_STATE_PAPER_OUT = 2,
    QMPRN_STATE_OVERHEAT = 3
};

// Raster geometry.
enum {
    PRINT_DOTS = 384,            // dots a line
    PRINT_ROW_BYTES = 48,        // bytes a raster row
    PRINT_RASTER_ROWS = 5000,    // rows the raster holds
    PRINT_RASTER_HEADER = 2,     // header bytes before row 0 (byte 0: gray scale)
    PRINT_RASTER_SIZE = PRINT_RASTER_HEADER + PRINT_RASTER_ROWS * PRINT_ROW_BYTES,
    PRINT_MAX_IMAGE_ROWS = 255   // rows in one image handed to the OS printer
};

// The built-in print font: byte 0 glyph width (8), byte 1 height (22), bytes 2-3 unused,
// then 256 CP866 glyphs of 22 rows, one byte a row, top row first, MSB leftmost.
enum { PRINT_DEF_FONT_SIZE = 4 + 256 * 22 };
extern const unsigned char Print_defFont[PRINT_DEF_FONT_SIZE];

// Life cycle and state.
int Print_Init(void);
void Print_Done(void);
int Print_ReInit(void);
int Print_Reset(void);
int Print_GetMainError(void);
int Print_GetExtError(void);
int Print_GetStatus(void);
int Print_GetResult(void);
int Print_Start(void);

// Setters (each returns its argument).
int Print_BlockFiscal(int on);
int Print_SetCopyMode(int unused);
int Print_SetCutMark(int unused);
int Print_UseCutMark(int on);
unsigned int Print_SetLineWidth(unsigned int chars);
int Print_SetLineFeed(int rows);
int Print_SetDefaultLineFeed(int rows);
int Print_SetGrayScale(int g);

// Print streams (CP866 text with ESC/FS/GS sequences, page mode, <QR> and <2D> blocks).
int Print_OutData(const char* data, unsigned int len);
int Print_OutStr(const char* text);
int Print_OutTextFile(const char* path);

// 1-bit BMP images. mode: 0x01 bottom-up, 0x02 top-down, 0x10 invert, 0x20 keep bits.
int Print_OutBitmap(const char* path, unsigned int left, unsigned int mode);
// Prints "/data/tmp/fiscal_header" centred; never fails a document.
int Print_headerImage(void);

#ifdef __cplusplus
}
#endif
