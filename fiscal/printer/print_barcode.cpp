// Barcodes (GS k), 2D codes (<2D> and <QR> blocks) and 1-bit BMP images drawn into
// the raster. Symbols are encoded by zint.
#include "print_internal.h"
#include "zint_modules.h"

#include "terminal_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <zint.h>

namespace printengine {

namespace {

constexpr int kCode128 = 20;
constexpr int kQr = 58, kDataMatrix = 71, kPdf417 = 55;
constexpr int kQrTarget = 160; // dots a <QR> symbol aims at

struct Symbol {
    zint_symbol* s = ZBarcode_Create();
    ~Symbol() {
        if (s) ZBarcode_Delete(s);
    }
};

// Draws symbol row sr on the current raster row from dot x, modules m dots wide;
// x ends behind the symbol.
void drawSymbolRow(const zint_symbol* s, int sr, int x, int m) {
    g.x = (uint16_t)x;
    for (int c = 0; c < s->width; c++) putBits((uint32_t)zintModuleIsSet(s, sr, c), 1, m);
}

// Copies the current raster row into the n rows below it.
void repeatRow(int n) {
    for (int k = 1; k <= n && g.row + k < PRINT_RASTER_ROWS; k++)
        memcpy(rasterRow(g.row + k), rasterRow(g.row), PRINT_ROW_BYTES);
}

// Draws every row of a 2D symbol from dot x, m dots a module, r rows a module row.
int draw2D(const zint_symbol* s, int x, int m, int r) {
    if (g.x > 0) endLine();
    if (g.mainError || reserveRows((unsigned int)(s->rows * r)) != 0) return g.mainError;
    for (int sr = 0; sr < s->rows; sr++) {
        drawSymbolRow(s, sr, x, m);
        repeatRow(r - 1);
        g.row = (uint16_t)(g.row + r);
        g.lineHeight = (uint16_t)(g.lineHeight > r ? g.lineHeight - r : 0);
    }
    return endLine();
}

// zint keeps the modules in a fixed store: a symbol claiming more rows or columns
// than it holds cannot be read back.
bool fitsZintLimits(const zint_symbol* s) {
    return s->rows > 0 && s->width > 0 && s->rows <= (int)(sizeof s->encoded_data / sizeof s->encoded_data[0]) &&
           s->width <= (int)sizeof s->encoded_data[0] * 8;
}

// Encodes data into s; 0, or the main error -11 with zint's code (-1 for a symbol
// outside zint's module store).
int encode(zint_symbol* s, const unsigned char* data, unsigned int len) {
    int r = ZBarcode_Encode(s, data, (int)len);
    if (r != 0) setError(QMPRN_ERR_ENCODE, r);
    else if (!fitsZintLimits(s)) setError(QMPRN_ERR_ENCODE, -1);
    else return 0;
    return g.mainError;
}

// QR code, error-correction level L, data taken as bytes.
void useQr(zint_symbol* s) {
    s->symbology = kQr;
    s->option_1 = 1;
    s->input_mode = DATA_MODE;
}

} // namespace

int linearBarcode(int symbology, const unsigned char* data, unsigned int len, int moduleWidth, int height) {
    if (moduleWidth == 0 || height == 0) {
        setError(QMPRN_ERR_ENCODE, 0);
        return g.mainError;
    }
    Symbol sym;
    if (!sym.s) return g.mainError;
    sym.s->symbology = symbology;

    unsigned char digits[2 * 255];
    const unsigned char* src = data;
    unsigned int n = len;
    if (symbology == kCode128 && len >= 2 && data[0] == '{' && data[1] == 'C') {
        // Code set C: every byte is one pair of digits.
        n = 0;
        for (unsigned int k = 2; k < len && n + 2 <= sizeof digits; k++) {
            if (data[k] > 99) { // would not be a digit pair: refuse rather than print a wrong code
                setError(QMPRN_ERR_ENCODE, 0);
                return g.mainError;
            }
            digits[n++] = (unsigned char)('0' + data[k] / 10);
            digits[n++] = (unsigned char)('0' + data[k] % 10);
        }
        src = digits;
    }
    // zint takes a length of 0 as "NUL-terminated" and would read past the data.
    if (n == 0) {
        setError(QMPRN_ERR_ENCODE, 0);
        return g.mainError;
    }
    if (encode(sym.s, src, n) != 0) return g.mainError;
    long width = (long)moduleWidth * sym.s->width;
    if (width > PRINT_DOTS) {
        setError(QMPRN_ERR_TOO_WIDE, (int)width);
        return g.mainError;
    }
    if (g.x > 0) endLine();
    if (g.mainError || reserveRows((unsigned int)height) != 0) return g.mainError;
    drawSymbolRow(sym.s, 0, 0, moduleWidth);
    repeatRow(height - 1);
    return endLine();
}

int block2D(const unsigned char* block, unsigned int len) {
    if (len < 7) {
        setError(QMPRN_ERR_ENCODE, 0);
        return g.mainError;
    }
    int symbology;
    switch (block[0]) {
    case 'K': symbology = kQr; break;
    case 'L': symbology = kDataMatrix; break;
    case 'J': symbology = kPdf417; break;
    default:
        setError(QMPRN_ERR_ENCODE, -1);
        return g.mainError;
    }
    Symbol sym;
    if (!sym.s) return g.mainError;
    sym.s->symbology = symbology;
    if (symbology == kQr) useQr(sym.s);
    else if (symbology == kPdf417) sym.s->option_2 = block[2];
    if (encode(sym.s, block + 6, len - 6) != 0) return g.mainError;
    int m = block[4];
    while (m > 1 && m * sym.s->width > PRINT_DOTS) m--;
    if (m < 1) m = 1;
    // Even one dot a module does not fit: a cut symbol cannot be read.
    if (m * sym.s->width > PRINT_DOTS) {
        setError(QMPRN_ERR_TOO_WIDE, sym.s->width);
        return g.mainError;
    }
    int rows = block[5] ? block[5] : 1;
    return draw2D(sym.s, (PRINT_DOTS - m * sym.s->width) / 2, m, rows);
}

int blockQR(const unsigned char* data, unsigned int len, bool pageMode) {
    if (len == 0) return g.mainError;
    Symbol sym;
    if (!sym.s) {
        static const char head[] = "========= FAIL QR PRINT ========\n";
        static const char tail[] = "\n===========================\n";
        render((const unsigned char*)head, sizeof head - 1);
        if (g.mainError == 0) render(data, len);
        if (g.mainError == 0) render((const unsigned char*)tail, sizeof tail - 1);
        return g.mainError;
    }
    useQr(sym.s);
    if (encode(sym.s, data, len) != 0) return g.mainError;
    int w = sym.s->width;
    int s = (kQrTarget + w - 1) / w;
    if (s < 1) s = 1;
    if (s * w - kQrTarget > 5 && s > 1 && kQrTarget - (s - 1) * w < s * w - kQrTarget) s--;
    int x = pageMode ? alignWidth() - s * w : (PRINT_DOTS - s * w) / 2;
    if (x < 0) x = 0;
    return draw2D(sym.s, x, s, s);
}

} // namespace printengine

using namespace printengine;

namespace {

constexpr int kBmpHeader = 62;

uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The accepted subset: pixel data at 62, a non-empty info header, 1 bit a pixel,
// no compression, non-zero width and height.
bool bmpHeaderAccepted(const unsigned char* h) {
    return le16(h + 10) == kBmpHeader && le16(h + 14) != 0 && le16(h + 18) != 0 && le32(h + 22) != 0 &&
           le16(h + 28) == 1 && le32(h + 30) == 0;
}

// ORs one image row (bits, widthDots wide) into raster row r from dot left.
void blitRow(int r, const unsigned char* bits, int widthDots, unsigned int left, bool invert) {
    uint8_t* dst = rasterRow(r);
    int bytes = (widthDots + 7) / 8;
    int sh = (int)(left & 7);
    int base = (int)(left >> 3);
    for (int k = 0; k < bytes; k++) {
        int bi = base + k;
        if (bi >= PRINT_ROW_BYTES) break;
        uint8_t v = invert ? (uint8_t)~bits[k] : bits[k];
        if (k == bytes - 1 && (widthDots & 7)) v &= (uint8_t)(0xFF << (8 - (widthDots & 7)));
        dst[bi] |= (uint8_t)(v >> sh);
        if (sh && bi + 1 < PRINT_ROW_BYTES) dst[bi + 1] |= (uint8_t)(v << (8 - sh));
    }
}

} // namespace

extern "C" {

int Print_OutBitmap(const char* path, unsigned int left, unsigned int mode) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (beginFileJob(path) != 0) return g.mainError;
    FILE* f = OsFopen(path, "rb");
    if (!f) {
        setError(QMPRN_ERR_FILE, 0);
        return g.mainError;
    }
    unsigned char h[kBmpHeader];
    if (fread(h, 1, sizeof h, f) != sizeof h) {
        fclose(f);
        setError(QMPRN_ERR_STATUS, 0);
        return g.mainError;
    }
    if (!bmpHeaderAccepted(h)) {
        fclose(f);
        setError(QMPRN_ERR_ENCODE, 0);
        return g.mainError;
    }
    int width = le16(h + 18);
    int32_t rawHeight = (int32_t)le32(h + 22);
    int64_t height = rawHeight < 0 ? -(int64_t)rawHeight : rawHeight;
    int64_t stride = (int64_t)((width + 31) / 32) * 4;
    // Every row must lie inside the file before anything is printed.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || (int64_t)st.st_size < kBmpHeader + stride * height) {
        fclose(f);
        setError(QMPRN_ERR_STATUS, 0);
        return g.mainError;
    }
    if (!(mode & 0x03)) mode |= rawHeight < 0 ? 0x02 : 0x01;
    if (!(mode & 0x30)) mode |= (h[54] == 0 && h[55] == 0 && h[56] == 0) ? 0x10 : 0x20;
    bool bottomUp = mode & 0x01;
    bool invert = mode & 0x10;

    size_t rowBytes = (size_t)(width + 7) / 8;
    unsigned char* buf = (unsigned char*)malloc(rowBytes);
    if (!buf) {
        fclose(f);
        setError(QMPRN_ERR_NO_MEMORY, 0);
        return g.mainError;
    }
    if (g.x > 0) endLine();
    for (int64_t i = 0; i < height && g.mainError == 0; i++) {
        if (reserveRows(1) != 0) break;
        int64_t fileRow = bottomUp ? height - 1 - i : i;
        if (fseeko(f, (off_t)(kBmpHeader + stride * fileRow), SEEK_SET) != 0 || fread(buf, 1, rowBytes, f) != rowBytes) {
            setError(QMPRN_ERR_STATUS, 0);
            break;
        }
        if (left < PRINT_DOTS) blitRow(g.row, buf, width, left, invert);
        g.row = (uint16_t)(g.row + 1);
    }
    free(buf);
    fclose(f);
    return g.mainError;
}

int Print_headerImage(void) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    static const char kPath[] = "/data/tmp/fiscal_header";
    FILE* f = OsFopen(kPath, "rb");
    if (!f) return g.mainError;
    unsigned char h[kBmpHeader];
    size_t got = fread(h, 1, sizeof h, f);
    fclose(f);
    if (got == sizeof h && le16(h + 18) != 0) {
        int width = le16(h + 18);
        Print_OutBitmap(kPath, width >= PRINT_DOTS ? 0 : (unsigned int)(PRINT_DOTS - width) / 2, 0);
    }
    // The header picture never fails a document.
    resetErrors();
    return g.mainError;
}

} // extern "C"
