/*
 * Parses a GIF file into frames that keep their compressed bytes, and decodes those bytes again on
 * every draw, straight into the target's rows. The parse walks the blocks through one buffered
 * reader and hands each image block to a sink, which here builds a part and adds it to the
 * picture's chain. Drawing picks a frame from the animation count, cuts the window to screen and
 * target, then runs the decoder over the chosen frame and sometimes the ones before it. The
 * decoder works in tables shared by the whole process, so two decodes must not overlap. A byte
 * position of 0 signals a failed frame up through sink and parse.
 */
#include "gxgif.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "decoder_io.h"
#include "terminal_root.h"

namespace {

// Lies above the largest 12-bit code, 4095, so it equals no real code, and a prefix walk that
// meets it stops at the kTableSize test.
const uint16_t kNoCode = 4098;   // marks an empty prefix entry and "no previous code"
const unsigned kTableSize = 4096;

// Decoder tables: one set for the process; decoding happens in the UI thread only,
// one frame at a time.
uint16_t gPrefix[kTableSize];
// Not reset between frames: an entry counts as defined only when its gPrefix entry is not kNoCode.
uint8_t gSuffix[kTableSize];
uint8_t gStack[kTableSize];
// kCodeMask[n] keeps the low n bits. The last index is 12, which is the widest code the decoder
// may read.
const uint16_t kCodeMask[13] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F,
                                0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF};

const size_t kGifReadBuffer = 32 * 1024;

// pread until len bytes came; false on an error or the end of the file.
bool preadFull(int fd, unsigned char* p, size_t len, uint32_t offset) {
    while (len > 0) {
        ssize_t n = pread(fd, p, len, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is the end of the file. It counts as failure because the caller asked for
        // the full length.
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
        offset += (uint32_t)n;
    }
    return true;
}

// Exactly len bytes from the reader's offset; false on an error or a short file
// (the offset is then undefined: the caller gives up on the file).
bool readerRead(gxGifReader& in, void* out, size_t len) {
    unsigned char* p = (unsigned char*)out;
    while (len > 0) {
        // The offset is checked against the buffered range on each pass, so pos may be set to any
        // place, also backwards, and bytes still held are served without a system call.
        if (in.pos >= in.bufStart && in.pos < in.bufStart + in.bufLen) {
            size_t at = in.pos - in.bufStart, n = in.bufLen - at;
            if (n > len) n = len;
            memcpy(p, in.buf + at, n);
            p += n;
            len -= n;
            in.pos += (uint32_t)n;
            continue;
        }
        // Large reads (a frame's data) go straight to their destination.
        if (in.buf == nullptr || len >= kGifReadBuffer) {
            // Reached only once the buffered bytes are used up. With 1000 bytes held, a read of
            // 40000 copies those and fetches 39000 directly; a read of 33000 leaves 32000, below
            // the 32768 limit, and refills the buffer instead.
            if (!preadFull(in.fd, p, len, in.pos)) return false;
            in.pos += (uint32_t)len;
            return true;
        }
        ssize_t n;
        do n = pread(in.fd, in.buf, kGifReadBuffer, (off_t)in.pos);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        // A short read is fine here: the loop copies what came and fills again from the new
        // offset.
        in.bufStart = in.pos;
        in.bufLen = (uint32_t)n;
    }
    return true;
}

// A whole read that counts the bytes of the file consumed.
bool readFull(gxGifReader& in, void* buf, size_t len, unsigned int& position) {
    // On failure position stays as it was; the callers report the error themselves.
    if (!readerRead(in, buf, len)) return false;
    position += (unsigned)len;
    return true;
}

// Returns a malloc'ed table the caller must free, or null on a short file or when memory runs out.
// entries must not exceed 256, the room in raw; the callers get it from a 3-bit field, which gives
// 2 to 256.
uint32_t* readTable(gxGifReader& in, unsigned entries, unsigned int& position) {
    unsigned char raw[3 * 256];
    if (!readFull(in, raw, 3 * (size_t)entries, position)) return nullptr;
    uint32_t* table = (uint32_t*)malloc(4 * (size_t)entries);
    if (table == nullptr) return nullptr;
    // Three file bytes make one word, the first in the highest place: 0x10 0x20 0x30 becomes
    // 0x00102030.
    for (unsigned i = 0; i < entries; ++i)
        table[i] = (uint32_t)raw[3 * i] << 16 | (uint32_t)raw[3 * i + 1] << 8 | raw[3 * i + 2];
    return table;
}

// Skips sub-blocks up to and including the zero-length one; the number of bytes
// they take is added to length. False on a short file.
bool skipSubBlocks(gxGifReader& in, unsigned int& position, uint32_t* length) {
    for (;;) {
        unsigned char n;
        if (!readFull(in, &n, 1, position)) return false;
        // The length byte itself is counted too: the blocks 3 a b c 0 add 4 and then 1, so 5 in
        // total, the size needed to store them whole.
        if (length) *length += 1u + n;
        if (n == 0) return true;
        // skipping past the end succeeds: a short file shows at the next read
        if (in.pos > 0xFFFFFFFFu - n) return false;
        in.pos += n;
        position += n;
    }
}

// Reads the frame's bytes out of its stored sub-blocks.
struct BlockReader {
    const uint8_t* data;
    uint32_t length;
    uint32_t pos;
    uint32_t left;   // bytes left in the current sub-block

    // Gives the next data byte with the length bytes taken out; false once the data ends, after
    // which the decoder stops.
    bool next(uint8_t& byte) {
        if (left == 0) {
            if (pos >= length) return false;
            uint32_t n = data[pos++];
            // A sub-block must leave at least one byte behind it for the next length byte. In 3 a
            // b c 0 the length is 5, and 1 + 3 = 4 is still below it; without the closing zero the
            // block would be refused.
            if (n == 0 || pos + n >= length) return false;
            left = n;
        }
        byte = data[pos++];
        --left;
        return true;
    }
};

} // namespace

// Frees what the frame holds, not the struct. The pointers become null, so a second call, such as
// the destructor's after a failed read, does nothing.
void gxGifFreeFrame(gxGifFrameData* f) {
    if (f == nullptr) return;
    free(f->localTable);
    free(f->data);
    f->localTable = nullptr;
    f->data = nullptr;
    f->dataLength = 0;
}

void gxGifFreeScreen(gxGifScreen* s) {
    if (s == nullptr) return;
    free(s->globalTable);
    s->globalTable = nullptr;
}

bool gxGifReaderOpen(gxGifReader* r, int fd, uint32_t offset) {
    r->fd = fd;
    r->pos = offset;
    r->bufStart = 0;
    // An empty range makes the first read miss the buffer and fill it. The descriptor stays the
    // caller's to close.
    r->bufLen = 0;
    r->buf = (unsigned char*)malloc(kGifReadBuffer);
    return r->buf != nullptr;
}

void gxGifReaderClose(gxGifReader* r) {
    free(r->buf);
    r->buf = nullptr;
    r->bufLen = 0;
}

void gxGifReadFrame(gxGifReader& in, unsigned int& position, uint8_t controlFlags, uint16_t delay,
                    uint8_t transparentIndex, gxGifFrameData* f) {
    // The pointers must be null before the first read, since the failure path below frees them.
    memset(f, 0, sizeof *f);
    // For control flags 0x05 the disposal is 1 and the transparent flag is 1.
    f->disposal = (controlFlags >> 2) & 7;
    f->transparentFlag = controlFlags & 1;
    f->transparentIndex = transparentIndex;
    f->delay = delay;

    unsigned char d[9];
    bool ok = readFull(in, d, sizeof d, position);
    if (ok) {
        f->left = gxLe16(d);
        f->top = gxLe16(d + 2);
        f->width = gxLe16(d + 4);
        f->height = gxLe16(d + 6);
        f->flags = d[8];
        if (f->flags & 0x80) {
            // The size field n means 2^(n+1) entries: flags 0x80 give 2, flags 0x87 give 256.
            f->localTable = readTable(in, 1u << ((f->flags & 7) + 1), position);
            if (f->localTable == nullptr) ok = false;
        }
    }
    if (ok) ok = readFull(in, &f->minCodeSize, 1, position);
    if (ok) {
        f->dataPos = position;
        const uint32_t dataOffset = in.pos;
        // measure the sub-blocks first, then go back and read them whole
        uint32_t length = 0;
        ok = skipSubBlocks(in, position, &length);
        if (ok) {
            // length is at least 1 here, because the closing zero byte is counted.
            f->data = (uint8_t*)malloc(length);
            in.pos = dataOffset;
            // readerRead, not readFull: the skip has already added these bytes to position.
            // Afterwards in.pos is again just past the closing zero byte, where the parse goes on.
            ok = f->data != nullptr && readerRead(in, f->data, length);
            if (ok) f->dataLength = length;
        }
    }
    // Both failure marks are set together: width 0 keeps the decoder from drawing the frame,
    // position 0 tells the sink to reject it.
    if (!ok) {
        gxGifFreeFrame(f);
        f->width = 0;
        position = 0;
    }
}

int gxGifParse(const char* path, gxGifScreen* screen, gxGifFrameSink sink, void* ctx) {
    memset(screen, 0, sizeof *screen);
    if (path == nullptr) return -1;
    int fd = OsOpen(path, O_RDONLY);
    if (fd < 0) return -1;
    gxGifReader in;
    // The result can be ignored: without a buffer the reader still works, with a system call for
    // each read.
    gxGifReaderOpen(&in, fd, 0);
    unsigned int position = 0;
    unsigned char h[13];
    bool ok = readFull(in, h, sizeof h, position);
    if (ok) {
        screen->width = gxLe16(h + 6);
        screen->height = gxLe16(h + 8);
        screen->colourResolution = (uint16_t)(((h[10] >> 4) & 7) + 1);
        screen->background = h[11];
        if (h[10] & 0x80) {
            screen->globalExp = (uint16_t)((h[10] & 7) + 1);
            screen->globalTable = readTable(in, 1u << screen->globalExp, position);
            if (screen->globalTable == nullptr) ok = false;
        }
        // Only the three letters are compared, not the version after them. A screen with a zero
        // side is refused as well.
        ok = ok && memcmp(h, "GIF", 3) == 0 && screen->width != 0 && screen->height != 0;
    }
    unsigned frames = 0;
    // Values of the latest graphic-control block, held for the image block that follows and
    // cleared after it, so that they never carry over to a later frame.
    uint8_t flags = 0, tindex = 0;
    uint16_t delay = 0;
    while (ok) {
        unsigned char intro;
        if (!readFull(in, &intro, 1, position)) { ok = false; break; }
        // The trailer is the only way out of the loop that keeps ok true; a file that just ends
        // fails at the read above.
        if (intro == 0x3B) break;
        if (intro == 0x2C) {
            // The sink has to consume the whole image block, since the next introducer is read
            // from wherever it leaves the reader.
            if (!sink(ctx, in, position, flags, delay, tindex)) { ok = false; break; }
            ++frames;
            flags = tindex = 0;
            delay = 0;
        } else if (intro == 0x21) {
            // Only label 0xF9 is interpreted; the sub-blocks of other extensions are skipped.
            unsigned char label;
            if (!readFull(in, &label, 1, position)) { ok = false; break; }
            if (label == 0xF9) {
                unsigned char g[6];
                // Six bytes: the block size, which must be 4, the flags, two bytes of delay, the
                // transparent index and one closing byte that is read but not looked at.
                if (!readFull(in, g, sizeof g, position) || g[0] != 4) { ok = false; break; }
                flags = g[1];
                delay = gxLe16(g + 2);
                tindex = g[4];
            } else if (!skipSubBlocks(in, position, nullptr)) {
                ok = false;
            }
        } else {
            ok = false;
        }
    }
    gxGifReaderClose(&in);
    close(fd);
    if (!ok || frames == 0) {
        gxGifFreeScreen(screen);
        memset(screen, 0, sizeof *screen);
        return -1;
    }
    return 0;
}

void gxGifRender(const gxGifScreen& s, const gxGifFrameData* const* frames, unsigned count,
                 unsigned animationCount, const gxPixelTarget& t, gxDrawWindow win) {
    if (frames == nullptr || count == 0 || !gxClipWindow(t, s.width, s.height, win)) return;
    unsigned k = gxGifFrameIndex(count, animationCount);
    // With 0 entries, a frame that has no table of its own draws nothing.
    unsigned globalCount = s.globalTable ? 1u << s.globalExp : 0;
    // "leave in place": the frame is drawn over every frame before it
    if (frames[k]->disposal == 1)
        for (unsigned i = 0; i < k; ++i)
            gxGifDecodeFrame(*frames[i], s.globalTable, globalCount, t, win);
    // Only the shown frame's own disposal decides about the loop above. With k = 2 and disposal 1,
    // frames 0, 1 and 2 are decoded in that order, so late frames of such a file cost the most.
    gxGifDecodeFrame(*frames[k], s.globalTable, globalCount, t, win);
}

unsigned gxGifFrameIndex(unsigned frameCount, unsigned animationCount) {
    // With 3 frames, count 7 shows frame 1. The first test also keeps a frame count of 0 away from
    // the division.
    return frameCount < 2 ? 0 : animationCount % frameCount;
}

void gxGifDecodeFrame(const gxGifFrameData& f, const uint32_t* table, unsigned tableCount,
                      const gxPixelTarget& t, const gxDrawWindow& win) {
    if (f.localTable != nullptr) {
        table = f.localTable;
        tableCount = 1u << ((f.flags & 7) + 1);
    }
    // A minimum code size of 11 already starts at 12-bit codes, the widest that the mask and the
    // tables can take.
    if (table == nullptr || tableCount == 0 || f.data == nullptr || f.minCodeSize > 11 ||
        f.width == 0 || f.height == 0 || win.w == 0 || win.h == 0)
        return;

    // The window in frame coordinates, as signed bounds so that frames placed
    // anywhere on the logical screen compare cheaply.
    const long x0 = (long)win.srcX - f.left, x1 = x0 + (long)win.w;
    const long y0 = (long)win.srcY - f.top, y1 = y0 + (long)win.h;
    // Added to a frame coordinate, these give the target coordinate. With srcX 100, left 120 and
    // dstX 10, x0 is -20 and offX is 30: frame column 0 is screen column 120, and it lands at 120
    // - 100 + 10 = 30.
    const long offX = (long)win.dstX - x0, offY = (long)win.dstY - y0;
    const bool transparent = f.transparentFlag != 0;
    const unsigned tIndex = f.transparentIndex;
    const unsigned width = f.width, height = f.height;
    unsigned x = 0, y = 0;
    uint32_t* row = nullptr;
    bool rowVisible = false;
    auto rowSetup = [&]() {
        rowVisible = (long)y >= y0 && (long)y < y1;
        row = rowVisible ? gxTargetRow(t, (int)((long)y + offY)) : nullptr;
    };
    rowSetup();
    // Puts one pixel and moves on; an index past the table draws nothing.
    auto put = [&](unsigned index) {
        if (rowVisible && (long)x >= x0 && (long)x < x1 && index < tableCount &&
            !(transparent && index == tIndex))
            row[(long)x + offX] = table[index];
        // The position moves on for clipped, transparent and out-of-table pixels too, otherwise
        // the rest of the frame would shift.
        if (++x == width) {
            x = 0;
            ++y;
            rowSetup();
        }
    };

    const unsigned clear = 1u << f.minCodeSize, end = clear + 1;
    // For a minimum code size of 8, clear is 256, end is 257, codes start at 9 bits with limit
    // 512, and running starts at 258, the first free entry.
    unsigned codeSize = f.minCodeSize + 1u, limit = 1u << codeSize, running = clear + 2;
    unsigned prev = kNoCode;
    bool full = false;
    for (unsigned i = 0; i < kTableSize; ++i) gPrefix[i] = kNoCode;
    BlockReader in{f.data, f.dataLength, 0, 0};
    uint32_t bits = 0;
    unsigned held = 0;

    while (y < height) {
        if (codeSize > 12) return;
        while (held < codeSize) {
            uint8_t b;
            if (!in.next(b)) return;
            // Codes are packed from the lowest bit up. At most 11 bits are held before a byte is
            // added, so 19 at most, well within the 32-bit store.
            bits |= (uint32_t)b << held;
            held += 8;
        }
        unsigned code = bits & kCodeMask[codeSize];
        bits >>= codeSize;
        held -= codeSize;
        // running counts each code read, so running - 2 is the entry the current code completes.
        // At the start value 258 the first code makes it 259 and defines nothing; the second makes
        // it 260 and fills 258. When it passes 512, entry 511 is the one being filled and the next
        // code has 10 bits; the code just taken keeps the old width. It stops at 4097, which keeps
        // the entry at 4095 or below.
        if (running <= 4096 && ++running > limit && codeSize <= 11) {
            limit <<= 1;
            ++codeSize;
        }
        if (code == end) return;
        if (code == clear) {
            // Forgets all strings; stale suffixes do no harm while their prefix is empty.
            for (unsigned i = 0; i < kTableSize; ++i) gPrefix[i] = kNoCode;
            running = clear + 2;
            codeSize = f.minCodeSize + 1u;
            limit = 1u << codeSize;
            prev = kNoCode;
            full = false;
            continue;
        }
        unsigned first;   // first character of the code's string
        if (code < clear) {
            first = code;
            put(code);
        } else {
            unsigned sp = 0, cur;
            bool kwkwk = false;
            if (gPrefix[code] == kNoCode) {
                // the code being defined right now: previous string plus its first character
                // (its last pixel, the first character of prev, is filled in below
                // once the walk from prev has reached it)
                if (code != running - 2) return;
                kwkwk = true;
                // Place 0 is kept for the string's last pixel. If prev stands for A B, the walk
                // pushes B and then A, place 0 receives A, and popping gives A B A.
                sp = 1;
                cur = prev;
            } else {
                cur = code;
            }
            unsigned steps = 0;
            // Follows the prefixes back to a plain colour index. The suffixes come out last first,
            // hence the stack. The step bound keeps it within gStack: the kept place, 4093
            // suffixes and the root take 4095 places at most.
            while (cur > clear && cur < kTableSize) {
                if (steps >= 4094) return;
                gStack[sp++] = gSuffix[cur];
                cur = gPrefix[cur];
                ++steps;
            }
            if (cur >= kTableSize || steps >= 4094) return;
            first = cur;
            gStack[sp++] = (uint8_t)cur;
            if (kwkwk) gStack[0] = gSuffix[running - 2] = (uint8_t)cur;
            while (sp != 0 && y < height) put(gStack[--sp]);
        }
        // Adds the string of prev plus one character: after codes 65 and 66, entry 258 has prefix
        // 65 and suffix 66. The first code after a clear has no predecessor and adds nothing.
        if (prev != kNoCode && !full) {
            unsigned slot = running - 2;
            gPrefix[slot] = (uint16_t)prev;
            // for the code defined right now that is the first character of prev,
            // which its walk has just reached as well
            gSuffix[slot] = (uint8_t)first;
            // From here on no entry is added and codes stay 12 bits wide until a clear code
            // empties the table.
            if (slot == kTableSize - 1) full = true;
        }
        prev = code;
    }
}

// ------------------------------------------------------------------ gxGIFpart, gxGIF

#include <new>
#include <vector>

#include "framebuffer.h"
#include "gxui.h"

gxGIFpart::gxGIFpart(int fd, unsigned int& position, unsigned char controlFlags, unsigned short delay,
                     unsigned char transparentIndex) {
    gxGifReader in;
    // The reader works by offset and never moves fd, so the start is looked up here and the end is
    // set by the seek below.
    off_t start = lseek(fd, 0, SEEK_CUR);
    gxGifReaderOpen(&in, fd, start < 0 || start > 0xFFFFFFFF ? 0 : (uint32_t)start);
    gxGifReadFrame(in, position, controlFlags, delay, transparentIndex, &frame);
    // the caller reads on from fd: it stands right after the block, as after plain reads
    if (position != 0) lseek(fd, (off_t)in.pos, SEEK_SET);
    gxGifReaderClose(&in);
}

gxGIFpart::gxGIFpart(gxGifReader& in, unsigned int& position, unsigned char controlFlags, unsigned short delay,
                     unsigned char transparentIndex) {
    gxGifReadFrame(in, position, controlFlags, delay, transparentIndex, &frame);
}

gxGIFpart::~gxGIFpart() { gxGifFreeFrame(&frame); }

unsigned int gxGIFpart::GetSize() {
    unsigned int size = sizeof *this;
    // Four bytes an entry: flags 0x87 give 4 << 8 = 1024 bytes.
    if (frame.localTable) size += 4u << ((frame.flags & 7) + 1);
    if (frame.data) size += frame.dataLength;
    return size;
}

int gxGIFpart::PutPixel(unsigned short x, unsigned short y, gxFrameBuffer* fb, unsigned short srcX,
                        unsigned short srcY, unsigned short dstX, unsigned short dstY, unsigned short w,
                        unsigned short h, unsigned long colour) {
    gxPixelTarget t;
    if (!gxFrameTarget(fb, &t)) return 0;
    long X = (long)frame.left + x, Y = (long)frame.top + y;
    if (X < srcX || X >= (long)srcX + w || Y < srcY || Y >= (long)srcY + h) return 0;
    // From screen to target: with left 20, x 5, srcX 10 and dstX 100, X is 25 and sx is 115. The
    // target's size is tested separately, as the window is not clipped here.
    long sx = dstX + X - srcX, sy = dstY + Y - srcY;
    if (sx < t.width && sy < t.height) gxTargetRow(t, (int)sy)[sx] = (uint32_t)colour;
    return 0;
}

int gxGIFpart::Draw(const unsigned long* palette, unsigned short, gxFrameBuffer* fb, unsigned short srcX,
                    unsigned short srcY, unsigned short dstX, unsigned short dstY, unsigned short w,
                    unsigned short h, unsigned short paletteCount) {
    gxPixelTarget t;
    if (!gxFrameTarget(fb, &t)) return 0;
    std::vector<uint32_t> table;
    // The entries are copied one by one because unsigned long may be wider than the 32-bit words
    // the decoder takes.
    if (palette && paletteCount) table.assign(palette, palette + paletteCount);
    gxDrawWindow win = {srcX, srcY, dstX, dstY, w, h};
    // The part does not know the logical screen, so a size beyond any 16-bit coordinate is passed
    // and the target does the cutting.
    if (!gxClipWindow(t, 0x10000, 0x10000, win)) return 0;
    gxGifDecodeFrame(frame, table.empty() ? nullptr : table.data(), (unsigned)table.size(), t, win);
    return 0;
}

namespace {
bool addPart(void* ctx, gxGifReader& in, unsigned int& position, uint8_t flags, uint16_t delay, uint8_t tindex) {
    gxGIFpart* part = new (std::nothrow) gxGIFpart(in, position, flags, delay, tindex);
    if (part == nullptr) return false;
    // The chain takes over the part only when Add succeeds; otherwise it is deleted here, and
    // false makes the parse fail.
    if (position == 0 || ((gxChain*)ctx)->Add(part) < 0) {
        delete part;
        return false;
    }
    return true;
}
} // namespace

gxGIF::gxGIF(const char* path) : frames(new (std::nothrow) gxChain()) {
    // Must come before the early return: the destructor frees the global table whatever happened
    // here.
    memset(&screen, 0, sizeof screen);
    if (frames == nullptr) return;
    if (gxGifParse(path, &screen, addPart, frames) != 0) {
        // The parse has emptied the screen by now, but frames added before the error are still in
        // the chain.
        frames->Clear();   // a broken file is dropped whole
        return;
    }
    width = screen.width;
    height = screen.height;
    SetFileName(path);
}

gxGIF::~gxGIF() {
    gxGifFreeScreen(&screen);
    delete frames;
}

unsigned int gxGIF::GetSize() {
    unsigned int size = sizeof *this + (frames ? frames->GetSize() : 0);
    if (screen.globalTable) size += 4u << screen.globalExp;
    return size + (fileName ? (unsigned int)strlen(fileName) + 1 : 0);
}

int gxGIF::IsAnimate() { return frames && frames->GetCount() > 1 ? 1 : 0; }

unsigned short gxGIF::GetFrameCount() { return frames ? frames->GetCount() : 0; }

int gxGIF::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                short dstY, unsigned short w, unsigned short h) {
    return DrawAt(gxUI::GetAnimationCount(), fb, vp, srcX, srcY, dstX, dstY, w, h);
}

int gxGIF::DrawAt(unsigned animationCount, gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX,
                  unsigned short srcY, short dstX, short dstY, unsigned short w, unsigned short h) {
    gxPixelTarget t;
    if (frames == nullptr || frames->GetCount() == 0 || !gxFrameTarget(fb, &t)) return 0;
    // The view port adjusts the window first; gxGifRender then cuts the result to the logical
    // screen and the target.
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    std::vector<const gxGifFrameData*> list;
    // The cast holds because only addPart fills this chain. The list borrows the frames inside the
    // parts, so the chain must not change until the draw is over.
    for (gxObject* o = frames->GetFirst(); o != nullptr; o = frames->GetNext(o))
        list.push_back(&static_cast<gxGIFpart*>(o)->Frame());
    gxGifRender(screen, list.data(), (unsigned)list.size(), animationCount, t,
                {srcX, srcY, dstX, dstY, w, h});
    return 0;
}

// Null only when the object cannot be allocated. A file that could not be parsed still gives a
// picture, one without frames that draws nothing.
gxImage* gxGIFFromFile(const char* path) { return new (std::nothrow) gxGIF(path); }
