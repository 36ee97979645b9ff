// Print-stream interpreter: the splitter that cuts a stream at page-mode commands and
// <QR>/<2D> blocks, and the renderer that draws CP866 text and obeys ESC/FS/GS.
#include "print_internal.h"

#include "terminal_root.h"

#include <stdio.h>
#include <string.h>

// File size by name, from the GUI toolkit's utilities.
extern "C" int _SYS_FILE_SIZE_NAME(const char* path);

namespace printengine {

namespace {

constexpr unsigned char ESC = 0x1B, FS = 0x1C, GS = 0x1D, LF = 0x0A, CR = 0x0D, FF = 0x0C;

enum : uint8_t { DOUBLE_HEIGHT = 0x01, DOUBLE_WIDTH = 0x02, REVERSE = 0x04, UNDERLINE = 0x08 };

// The copy mark: 12 spaces and "КОПИЯ ДОКУМЕНТА" in CP866.
const unsigned char kCopyMark[] = "            \x8A\x8E\x8F\x88\x9F \x84\x8E\x8A\x93\x8C\x85\x8D\x92\x80";

// Lives for one render call, so styles, code table and barcode sizes return to these defaults
// after each cut of the splitter. Alignment and line feed are in the engine state and carry over.
struct Renderer {
    uint8_t style = 0;
    uint8_t printMode = 0x40;
    uint8_t userDefined = 0;
    uint8_t codeTable = 10;
    uint8_t barcodeHeight = 48;
    uint8_t barcodeModule = 2;
};

// Bytes of an ESC & definition: 5 plus (c2 - c1) characters of 1 + y*x bytes each;
// the 5 bytes alone when y is 0 or a definition runs past the data, the rest of the
// data when fewer than 6 bytes remain.
unsigned int userCharsLength(const unsigned char* d, unsigned int avail) {
    if (avail < 6) return avail;
    unsigned int y = d[2];
    int count = (int)d[4] - (int)d[3];
    if (y == 0) return 5;
    unsigned int pos = 5;
    // The definitions must be walked one by one because each starts with its own width. With y =
    // 3, two characters and widths 10 and 12, the length is 5 + 31 + 37 = 73.
    for (int k = 0; k < count; k++) {
        if (pos >= avail) return 5;
        pos += 1 + y * d[pos];
        if (pos > avail) return 5;
    }
    return pos;
}

// Length of the sequence at d for the splitter; 0 when the data ends before it does.
unsigned int sequenceLength(const unsigned char* d, unsigned int avail) {
    if (avail < 2) return 0;
    unsigned int n = 3;
    unsigned char c = d[1];
    if (d[0] == ESC) {
        if (c == '2' || c == 'L' || c == 'S' || c == 'i') n = 2;
        else if (c == '$') n = 4;
        else if (c == '&') return userCharsLength(d, avail);
        else if (c == 'W') n = 10;
        else if (c == GS) {
            if (avail < 3) return 0;
            n = d[2] == 't' ? 4 : 3;
        }
    } else if (d[0] == FS) {
        n = c == 'p' ? 4 : 3;
    } else { // GS
        if (c == 'P' || c == '$') n = 4;
        else if (c == 'k') {
            if (avail < 3) return 0;
            // Types 0 to 6 end their data with a NUL, which counts towards the length; higher ones
            // carry a length byte. Type 'I' with 5 data bytes is 9 bytes long.
            if (d[2] <= 6) {
                const void* nul = memchr(d + 3, 0, avail - 3);
                return nul ? (unsigned int)((const unsigned char*)nul - d) + 1 : 0;
            }
            if (avail < 4) return 2;
            n = d[3] + 4u;
        }
    }
    return n <= avail ? n : 0;
}

// Maps both forms of the GS k type, number and letter, to the code linearBarcode receives; 0 means
// unknown.
int barcodeSymbology(unsigned char m) {
    switch (m) {
    case 0: case 'A': return 34;                  // UPC-A
    case 1: case 'B': return 37;                  // UPC-E
    case 2: case 3: case 'C': case 'D': return 13; // EAN
    case 4: case 'E': return 8;                   // Code 39
    case 5: case 'F': return 89;                  // ITF-14
    case 6: case 'G': return 18;                  // Codabar
    case 'H': return 25;                          // Code 93
    case 'I': return 20;                          // Code 128
    default: return 0;
    }
}

// Draws one character cell with the renderer's style.
void drawChar(const Renderer& st, unsigned char c) {
    int fw = fontWidth(), fh = fontHeight();
    bool dw = st.style & DOUBLE_WIDTH, dh = st.style & DOUBLE_HEIGHT, rev = st.style & REVERSE;
    int w = dw ? fw * 2 : fw;
    int h = dh ? fh * 2 : fh;
    int extra = (st.style & UNDERLINE) && !rev ? 1 : 0;
    // A normal cell is 9 dots, so 42 fit (378 dots) and the 43rd would reach 387 and wraps. A
    // double-width cell is 17 dots, so 22 fit.
    if (g.x + w + 1 > PRINT_DOTS) endLine();
    // Must come before g.row is used below: making room may print the raster and move the current
    // line to row 0.
    if (reserveRows((unsigned int)(h + extra)) != 0) return;

    const unsigned char* rows = glyph(c);
    int rowBytes = (fw + 7) / 8;
    int x = g.x;
    for (int r = 0; r < fh; r++) {
        const unsigned char* src = rows + r * rowBytes;
        for (int rep = 0; rep < (dh ? 2 : 1); rep++) {
            int rr = g.row + (dh ? 2 * r + rep : r);
            if (rr >= PRINT_RASTER_ROWS) continue;
            if (fw == 8 && !dw) {
                // Normal width: one byte ORed across at most two raster bytes.
                uint8_t b = rev ? (uint8_t)~src[0] : src[0];
                uint8_t* dst = rasterRow(rr);
                // At x = 13 the shift is 5: the glyph's top 3 bits go to byte 1 and the other 5 to
                // byte 2.
                int sh = x & 7, bi = x >> 3;
                dst[bi] |= (uint8_t)(b >> sh);
                if (sh && bi + 1 < PRINT_ROW_BYTES) dst[bi + 1] |= (uint8_t)(b << (8 - sh));
            } else {
                for (int d = 0; d < fw; d++) {
                    bool on = (src[d >> 3] >> (7 - (d & 7))) & 1;
                    if (on != rev) setDots(rr, x + (dw ? 2 * d : d), dw ? 2 : 1);
                }
            }
            // Reversed cells fill the gap dot too, so neighbouring ones join into an unbroken bar.
            if (rev) setDots(rr, x + w, 1);
        }
    }
    // The underline has its own row below the cell and covers the gap, so it runs on between
    // characters. A double-height cell of 44 rows therefore reserves 45.
    if (extra) setDots(g.row + h, x, w + 1);
    g.x = (uint16_t)(x + w + 1);
}

void drawCharacter(const Renderer& st, unsigned char c) {
    // Under any code table but 10 the character itself is not shown: glyph 0 stands in for it, or
    // a space when fiscal output is blocked. The cell still takes its place on the line.
    if (st.codeTable != 10) c = g.fiscalBlock ? ' ' : 0;
    drawChar(st, c);
}

} // namespace

// Errors are reset on entry and the loop stops at the first new one, so the splitter has to check
// the main error after each call.
int render(const unsigned char* d, unsigned int len) {
    resetErrors();
    if (!g.raster) {
        setError(QMPRN_ERR_NO_MEMORY, 0);
        return g.mainError;
    }
    if (!d || len == 0) return 0;
    Renderer st;
    bool signMode = false;
    unsigned int i = 0;
    while (i < len && g.mainError == 0) {
        unsigned char b = d[i];
        if (signMode) {
            // Fiscal-sign mode swallows the rest of the call; a copy prints its mark
            // in place of each " !" pair.
            if (b == '!' && i > 0 && d[i - 1] == ' ' && g.copyMode && !g.fiscalBlock) {
                // The nested call has its own Renderer and starts outside sign mode, so it
                // recurses no further. The length leaves out the closing NUL, which would
                // otherwise be drawn as a character.
                render(kCopyMark, sizeof kCopyMark - 1);
                if (g.mainError == 0) endLine();
            }
            i++;
            continue;
        }
        unsigned int avail = len - i;
        if (b == LF) {
            endLine();
            // Every style ends with the line, reverse and underline included; the print mode, the
            // code table and the barcode sizes stay.
            st.style = 0;
            i++;
        } else if (b == CR || b == FF) {
            i++;
        } else if (b == ESC) {
            if (avail < 2) break;
            unsigned char c = d[i + 1];
            unsigned int n = 3;
            if (c == '2' || c == 'L' || c == 'S' || c == 'i') n = 2;
            else if (c == '&') n = userCharsLength(d + i, avail);
            else if (c == 'W') n = 10;
            else if (c == GS) n = avail >= 3 && d[i + 2] == 't' ? 4 : 3;
            if (n > avail) break; // cut off by the end of the data: ignored
            unsigned char arg = n >= 3 ? d[i + 2] : 0;
            switch (c) {
            case '2': g.lineFeed = g.defaultLineFeed; break;
            case 'i': g.cutMarkRequest = 1; break;
            case '!':
                st.printMode = arg;
                // While the user-defined set is on, the mode is only remembered for the sign-mode
                // test below and the text style stays as it was.
                if (!st.userDefined) {
                    // Reverse is left out of the mask because GS B alone controls it. An argument
                    // of 0x30 gives double height and double width.
                    st.style &= (uint8_t)~(DOUBLE_HEIGHT | DOUBLE_WIDTH | UNDERLINE);
                    if (arg & 0x10) st.style |= DOUBLE_HEIGHT;
                    if (arg & 0x20) st.style |= DOUBLE_WIDTH;
                    if (arg & 0x80) st.style |= UNDERLINE;
                }
                break;
            case '%': st.userDefined = arg & 1; break;
            case 'J':
                if (g.x > 0) endLine();
                // The argument is scaled by two thirds and sets a minimum height for the next line
                // rather than moving down at once. With a 22-row line, 60 makes it 40 rows high,
                // while 33 or less changes nothing.
                if (g.mainError == 0) reserveRows(arg * 2u / 3u);
                break;
            case 'a':
                // Accepted only at the start of a line, because endLine shifts the whole line by
                // one alignment. Any argument other than 1, 2 or their digits means left.
                if (g.x == 0) g.alignment = (arg == 1 || arg == '1') ? 1 : (arg == 2 || arg == '2') ? 2 : 0;
                break;
            case GS:
                if (n == 4) st.codeTable = d[i + 3];
                break;
            default: break;
            }
            // Tested after every ESC sequence, so the user-defined set and mode 0x28 may be
            // selected in either order.
            signMode = st.userDefined && st.printMode == 0x28;
            i += n;
        } else if (b == FS) {
            if (avail < 4) break;
            if (d[i + 1] == 'p') {
                if (g.x > 0) endLine();
                if (g.mainError == 0) {
                    Print_headerImage();
                    // Whatever the image left behind, the following text starts on an empty line
                    // of normal height.
                    g.x = 0;
                    g.lineHeight = (uint16_t)fontHeight();
                    reserveRows((unsigned int)fontHeight());
                }
            }
            i += 4;
        } else if (b == GS) {
            if (avail < 2) break;
            unsigned char c = d[i + 1];
            if (c == 'k') {
                if (avail < 3) break;
                unsigned char m = d[i + 2];
                int sym = barcodeSymbology(m);
                // The lower types need their closing NUL and the others their full counted length;
                // if the data ends before that, the rest is dropped and no barcode is drawn.
                if (m <= 6) {
                    const void* nul = memchr(d + i + 3, 0, avail - 3);
                    if (!nul) break;
                    unsigned int n = (unsigned int)((const unsigned char*)nul - (d + i + 3));
                    linearBarcode(sym, d + i + 3, n, st.barcodeModule, st.barcodeHeight);
                    i += 3 + n + 1;
                } else if (sym) {
                    if (avail < 4 || d[i + 3] + 4u > avail) break;
                    linearBarcode(sym, d + i + 4, d[i + 3], st.barcodeModule, st.barcodeHeight);
                    i += 4 + d[i + 3];
                } else {
                    i += 3;
                }
                continue;
            }
            unsigned int n = (c == 'P' || c == '$') ? 4 : 3;
            if (n > avail) break;
            unsigned char arg = d[i + 2];
            if (c == 'B') st.style = (arg & 1) ? (st.style | REVERSE) : (st.style & (uint8_t)~REVERSE);
            else if (c == 'h') st.barcodeHeight = arg;
            else if (c == 'w') st.barcodeModule = arg;
            i += n;
        } else {
            drawCharacter(st, b);
            i++;
        }
    }
    return g.mainError;
}

} // namespace printengine

using namespace printengine;

extern "C" {

// Scans with i while p marks the start of text not yet drawn. Each cut renders p to i, then moves
// p past the command, so output keeps the order of the stream. Page mode and blocks are local and
// do not carry over to the next call.
int Print_OutData(const char* data, unsigned int len) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    resetErrors();
    if (!data) {
        setError(QMPRN_ERR_NO_MEMORY, 0);
        return g.mainError;
    }
    const unsigned char* d = (const unsigned char*)data;
    unsigned int i = 0, p = 0;
    bool pageMode = false, inBlock = false;
    uint16_t pageStart = 0, noted = 0;
    char tag = 0; // 'Q' or '2'
    while (i < len) {
        if (inBlock) {
            // The block ends at its closing tag, at a '<' among the last 5 bytes, or
            // at the end of the data.
            unsigned int j = i;
            for (; j < len; j++) {
                if (d[j] != '<') continue;
                if (len - j <= 5) break;
                if (d[j + 1] == '/' && d[j + 4] == '>' &&
                    ((tag == 'Q' && d[j + 2] == 'Q' && d[j + 3] == 'R') ||
                     (tag == '2' && d[j + 2] == '2' && d[j + 3] == 'D')))
                    break;
            }
            if (tag == 'Q') blockQR(d + p, j - p, pageMode);
            else g.mainError = block2D(d + p, j - p);
            // Skips the 5-byte closing tag: found at 40 of 60 bytes, scanning resumes at 45. A
            // block ended by the end of the data stops at len.
            i = p = j + 5 < len ? j + 5 : len;
            inBlock = false;
            if (g.mainError) return g.mainError;
            continue;
        }
        unsigned char b = d[i];
        unsigned int n = 1;
        if (b == 0x0C && pageMode) {
            if (i > p) {
                // After a GS $ the last part of the page is drawn from the row where the page
                // began, in the same rows as the earlier part. A noted row above that start means
                // the raster was printed and restarted meanwhile, so row 0 is used.
                g.row = noted < pageStart ? 0 : pageStart;
                render(d + p, i - p);
            }
            // The page ends below its taller part: if the earlier part reached row 148 and the
            // last one 124, printing goes on at 148.
            if (noted > g.row) g.row = noted;
            g.x = 0;
            pageMode = false;
            p = i + 1;
        } else if ((b == 0x1B || b == 0x1C || b == 0x1D) && i + 1 < len) {
            n = sequenceLength(d + i, len - i);
            if (b == 0x1B && d[i + 1] == 'L') {
                // Text before the page must be drawn first, because it can move the row that is
                // then stored as the page start.
                render(d + p, i - p);
                p = i + 2;
                pageMode = true;
                pageStart = g.row;
                noted = 0;
            } else if (b == 0x1D && d[i + 1] == '$' && pageMode && len - i >= 4) {
                render(d + p, i - p);
                noted = g.row;
                p = i + 4;
            }
        } else if (b == '<' && len - i >= 5 &&
                   (memcmp(d + i, "<QR>", 4) == 0 || memcmp(d + i, "<2D>", 4) == 0)) {
            render(d + p, i - p);
            tag = d[i + 1] == 'Q' ? 'Q' : '2';
            p = i + 4;
            inBlock = true;
            n = 4;
        }
        if (g.mainError) return g.mainError;
        // The sequence is cut off by the end of the data; what is pending, the broken sequence
        // included, goes to the last render below.
        if (n == 0) break;
        i += n;
    }
    if (p < len && !inBlock) render(d + p, len - p);
    return g.mainError;
}

// A null text prints nothing and returns the error of the previous operation. The text ends at its
// first NUL, so data containing zero bytes has to go through Print_OutData.
int Print_OutStr(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!text) return g.mainError;
    return Print_OutData(text, (unsigned int)strlen(text));
}

int Print_OutTextFile(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (beginFileJob(path) != 0) return g.mainError;
    int size = _SYS_FILE_SIZE_NAME(path);
    if (size <= 0) {
        setError(QMPRN_ERR_FILE, size);
        return g.mainError;
    }
    FILE* f = OsFopen(path, "rb");
    if (!f) {
        setError(QMPRN_ERR_FILE, 0);
        return g.mainError;
    }
    // Static to keep 16 KB off the stack; the lock protects it.
    static char piece[16384];
    int left = size;
    while (left > 0) {
        // A file of 40000 bytes is read as 16384, 16384 and 7232. A short read is fine, since only
        // the bytes received are counted off.
        size_t want = left < (int)sizeof piece ? (size_t)left : sizeof piece;
        size_t got = fread(piece, 1, want, f);
        // A file that ends before its reported size simply finishes the job; only a real read
        // error sets -4.
        if (got == 0) {
            if (ferror(f)) setError(QMPRN_ERR_STATUS, 0);
            break;
        }
        // A printing error leaves the loop instead of returning, so the file is still closed.
        if (Print_OutData(piece, (unsigned int)got) != 0) break;
        left -= (int)got;
    }
    fclose(f);
    return g.mainError;
}

} // extern "C"
