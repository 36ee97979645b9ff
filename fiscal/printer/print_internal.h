// Engine state and the raster operations shared by the engine's parts (raster and
// output, stream interpreter, barcodes and images). Not for callers outside the
// engine; tests read the state to check the raster they build.
#pragma once

#include "print_engine.h"

#include <stdint.h>

#include <mutex>

struct PrintEngineState {
    int printerState;          // 0 open, -1 closed
    uint8_t defaultLineFeed;   // rows below each text line after a reset or ESC 2
    unsigned int lineWidth;    // characters a line, for alignment
    int mainError;
    int extError;
    uint8_t* raster;           // PRINT_RASTER_SIZE bytes: 2 header bytes, then the rows
    uint16_t row;              // first raster row of the line being built
    uint16_t x;                // next free dot of that line (0-384)
    uint16_t lineHeight;       // rows the line uses
    uint8_t lineFeed;          // rows added after the line
    const unsigned char* font; // print font (layout of Print_defFont)
    uint8_t grayScale;
    uint8_t fiscalBlock;
    uint8_t copyMode;
    uint8_t alignment;         // 0 left, 1 centre, 2 right
    uint16_t cutMarkRequest;
    uint8_t useCutMark;
};

namespace printengine {

extern PrintEngineState g;
// Guards the engine: the server thread prints while the power-management thread may
// reopen the printer after a wake-up.
extern std::recursive_mutex lock;

inline int fontWidth() { return g.font[0]; }
inline int fontHeight() { return g.font[1]; }
inline const unsigned char* glyph(unsigned char c) {
    return g.font + 4 + (size_t)c * g.font[1] * ((g.font[0] + 7) / 8);
}
// Dots of the alignment width ((font width + 1) x line width), never beyond the line.
int alignWidth();
// Row r of the raster (0 <= r < PRINT_RASTER_ROWS).
inline uint8_t* rasterRow(int r) { return g.raster + PRINT_RASTER_HEADER + (size_t)r * PRINT_ROW_BYTES; }

inline void setError(int main, int ext) {
    g.mainError = main;
    g.extError = ext;
}
inline void resetErrors() { setError(0, 0); }
// Start of a job that prints a file: errors reset, then -2 without a raster and -3
// without a path; returns the main error.
int beginFileJob(const char* path);

// Makes room for an item n rows high on the current line; returns the main error.
int reserveRows(unsigned int n);
// Ends the current line (alignment, line feed); returns the main error.
int endLine();
// Draws the low count bits of value (MSB first) at x on the current row, each bit
// width dots wide; x advances by count x width (stops at the line's end).
void putBits(uint32_t value, int count, int width);
// Sets n dots from dot x of raster row r; dots beyond the line are cut.
void setDots(int r, int x, int n);
// Prints the raster rows above the current position; returns value when there is
// nothing to print, else the main error.
int flushRaster(int value);
// Sends count rows to the OS printer in images of at most 255 rows, then starts it.
int sendRaster(const uint8_t* rows, int count);
void clearRaster();

// Stream renderer: draws text and control sequences between the splitter's cuts.
int render(const unsigned char* data, unsigned int len);

// Barcodes and 2D codes.
int linearBarcode(int symbology, const unsigned char* data, unsigned int len, int moduleWidth, int height);
int block2D(const unsigned char* block, unsigned int len);
int blockQR(const unsigned char* data, unsigned int len, bool pageMode);

} // namespace printengine
