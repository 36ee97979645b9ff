#include "gxjpg.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "decoder_io.h"

namespace {

// Memory a decompression may take: far more than any picture of 16-bit size in
// one pass needs, and a limit for crafted progressive files that would ask for gigabytes.
const long kMaxDecoderMemory = 256L * 1024 * 1024;

#if defined(JCS_EXTENSIONS) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// libjpeg-turbo writes the frame buffer's own 32-bit word (B, G, R, pad in memory):
// a row needs only its pad byte, 0xFF from the library, cleared.
const bool kWordOutput = true;
const J_COLOR_SPACE kWordSpace = JCS_EXT_BGRX;
#else
const bool kWordOutput = false;
const J_COLOR_SPACE kWordSpace = JCS_RGB;
#endif

// Rows asked for in one read: the library hands out at most one row group (the
// tallest component's sampling factor, at most 4) a call.
const unsigned kMaxRowsPerRead = 4;

// libjpeg's fatal errors come back here instead of ending the process.
struct QuietError {
    jpeg_error_mgr mgr;
    jmp_buf exit;
    // what a draw has to release or finish after a jump back
    JSAMPLE* volatile scratch;
    volatile int lines;
    // the target rows the read in progress writes in place, whose pad bytes are
    // cleared after a jump back too (on a row it never reached, the pad byte is 0
    // already)
    uint32_t* volatile inPlace[kMaxRowsPerRead];
    volatile unsigned inPlaceCount;
    volatile unsigned width;
};

#if defined(__SSE2__) && defined(__GNUC__)
// libjpeg-turbo's x86 code stores an output row that starts on a vector boundary
// (32 bytes where the processor has AVX2, else 16) past the cache: clearing its pad
// byte afterwards would read the whole row back from memory. Such rows are decoded
// into a cached scratch row and copied.
bool storedPastCache(const void* row) {
    static const uintptr_t mask = __builtin_cpu_supports("avx2") ? 31 : 15;
    return ((uintptr_t)row & mask) == 0;
}
#else
bool storedPastCache(const void*) { return false; }
#endif

// Clears the pad byte of a row the library has just written in place (still in
// the cache), 8 pixels a step where the processor has AVX2.
#if defined(__SSE2__) && defined(__GNUC__)
__attribute__((target("avx2"))) void clearPadAvx2(uint32_t* p, unsigned n) {
    unsigned j = 0;
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; j + 8 <= n; j += 8) {
        __m256i v = _mm256_loadu_si256((const __m256i*)(p + j));
        _mm256_storeu_si256((__m256i*)(p + j), _mm256_and_si256(v, mask));
    }
    for (; j < n; ++j) p[j] &= 0x00FFFFFFu;
}
#endif

void clearPad(uint32_t* p, unsigned n) {
    unsigned j = 0;
#if defined(__SSE2__)
#if defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        clearPadAvx2(p, n);
        return;
    }
#endif
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    for (; j + 4 <= n; j += 4) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + j));
        _mm_storeu_si128((__m128i*)(p + j), _mm_and_si128(v, mask));
    }
#endif
    for (; j < n; ++j) p[j] &= 0x00FFFFFFu;
}

// Copies decoded words into the target with their pad byte cleared. The target is
// written past the cache, as libjpeg-turbo writes its own aligned output: a picture
// is drawn once and shown, not read back, and a normal store would first read
// every line of the target from memory.
void copyClearingPad(uint32_t* to, const uint32_t* from, unsigned n) {
    unsigned j = 0;
#if defined(__SSE2__)
    for (; j < n && ((uintptr_t)(to + j) & 15) != 0; ++j) to[j] = from[j] & 0x00FFFFFFu;
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    for (; j + 4 <= n; j += 4) {
        __m128i v = _mm_loadu_si128((const __m128i*)(from + j));
        _mm_stream_si128((__m128i*)(to + j), _mm_and_si128(v, mask));
    }
#endif
    for (; j < n; ++j) to[j] = from[j] & 0x00FFFFFFu;
}

// The streamed stores are ordered before anything the caller does next.
void endCopies() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// After a jump back: the rows being written in place keep no pad byte.
void finishInPlace(QuietError* err) {
    for (unsigned k = 0; k < err->inPlaceCount; ++k) clearPad(err->inPlace[k], err->width);
    err->inPlaceCount = 0;
    endCopies();
}

void errorExit(j_common_ptr cinfo) {
    longjmp(((QuietError*)cinfo->err)->exit, 1);
}

void noOutput(j_common_ptr) {}

void setUp(jpeg_decompress_struct* cinfo, QuietError* err) {
    cinfo->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = errorExit;
    err->mgr.output_message = noOutput;
}

// Ends a decompression: finishing is only allowed once every scanline was read.
void endDecompress(jpeg_decompress_struct* cinfo) {
    if (cinfo->output_scanline < cinfo->output_height)
        jpeg_abort_decompress(cinfo);
    else
        jpeg_finish_decompress(cinfo);
}

// Pixels decoded beyond the window on each side. The colour planes of most pictures
// are stored at half width and widened by interpolating between neighbours, and the
// library treats the edges of a cut row as the picture's edges: with a margin the
// window's outer columns keep the pixels of the whole picture.
const unsigned kCropMargin = 16;

// Reads the window's rows once the decompression has started (and its columns were
// cut out, first being the window's first pixel in a decoded row). A row of words
// as wide as the window goes straight into the target, several rows a read, and has
// its pad byte cleared while it is in the cache; a wider row (a window narrower
// than the picture), a row the library would store past the cache, and a row of
// three-byte pixels go through a scratch row and are copied.
void readWindow(jpeg_decompress_struct* cinfo, QuietError* err, const gxPixelTarget& t,
                const gxDrawWindow& win, unsigned first, bool words) {
    const bool inPlaceOk = words && first == 0 && cinfo->output_width == win.w;
    unsigned group = (unsigned)cinfo->max_v_samp_factor;
    if ((unsigned)cinfo->rec_outbuf_height > group) group = (unsigned)cinfo->rec_outbuf_height;
    if (group < 1) group = 1;
    if (group > kMaxRowsPerRead) group = kMaxRowsPerRead;
    // Scratch rows start 4 bytes past a 32-byte boundary, so that the library's
    // stores stay in the cache for the copy.
    const size_t rowBytes = (size_t)cinfo->output_components * cinfo->output_width;
    const size_t rowStride = (rowBytes + 63) & ~(size_t)31;
    JSAMPROW scratch = nullptr;
    err->width = win.w;
    if (win.srcY > 0) jpeg_skip_scanlines(cinfo, win.srcY);
    const unsigned end = win.srcY + win.h;
    while (cinfo->output_scanline < end) {
        const unsigned r0 = cinfo->output_scanline;
        const unsigned n = end - r0 < group ? end - r0 : group;
        JSAMPROW rows[kMaxRowsPerRead];
        uint32_t* to[kMaxRowsPerRead];
        unsigned inPlace = 0;
        for (unsigned k = 0; k < n; ++k) {
            const unsigned r = r0 + k;
            to[k] = r < win.srcY ? nullptr : gxTargetRow(t, win.dstY + (int)(r - win.srcY)) + win.dstX;
            if (inPlaceOk && to[k] != nullptr && !storedPastCache(to[k])) {
                rows[k] = (JSAMPROW)to[k];
                err->inPlace[inPlace++] = to[k];
                continue;
            }
            if (scratch == nullptr) {
                err->scratch = (JSAMPLE*)malloc(group * rowStride + 32);
                if (err->scratch == nullptr) return;
                scratch = (JSAMPROW)(((uintptr_t)err->scratch + 31) & ~(uintptr_t)31) + 4;
            }
            rows[k] = scratch + k * rowStride;
        }
        err->inPlaceCount = inPlace;
        const unsigned got = jpeg_read_scanlines(cinfo, rows, n);
        for (unsigned k = 0; k < got; ++k) {
            if (to[k] == nullptr) continue;   // a row above the window
            if (rows[k] == (JSAMPROW)to[k]) {
                clearPad(to[k], win.w);
            } else if (words) {
                copyClearingPad(to[k], (const uint32_t*)rows[k] + first, win.w);
            } else {
                const JSAMPLE* p = rows[k] + 3 * (size_t)first;
                for (unsigned j = 0; j < win.w; ++j, p += 3)
                    to[k][j] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            }
        }
        err->inPlaceCount = 0;
        err->lines = err->lines + (int)got;
        if (got == 0) break;   // a memory source never suspends; no endless loop if it did
    }
    endCopies();
}

} // namespace

int gxJpgProbe(const unsigned char* data, size_t length, uint16_t* width, uint16_t* height) {
    *width = *height = 0;
    if (data == nullptr || length == 0) return -1;
    jpeg_decompress_struct cinfo;
    QuietError err;
    setUp(&cinfo, &err);
    if (setjmp(err.exit)) {
        jpeg_destroy_decompress(&cinfo);
        *width = *height = 0;
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    int rc = -1;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        // A single-scan picture is sized by the header alone; a progressive one is
        // taken in whole, so that one too large for the decoder's memory stays empty.
        if (cinfo.progressive_mode)
            jpeg_start_decompress(&cinfo);
        else
            jpeg_calc_output_dimensions(&cinfo);
        rc = 1;
        if (cinfo.output_components == 3 && cinfo.output_width <= 0xFFFF &&
            cinfo.output_height <= 0xFFFF) {
            *width = (uint16_t)cinfo.output_width;
            *height = (uint16_t)cinfo.output_height;
            rc = 0;
        }
        endDecompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return rc;
}

int gxJpgRender(const unsigned char* data, size_t length, uint16_t width, uint16_t height,
                const gxPixelTarget& t, gxDrawWindow win) {
    if (data == nullptr || length == 0 || !gxClipWindow(t, width, height, win)) return -1;
    jpeg_decompress_struct cinfo;
    QuietError err;
    err.scratch = nullptr;
    err.lines = -1;
    err.inPlaceCount = 0;
    err.width = 0;
    setUp(&cinfo, &err);
    if (setjmp(err.exit)) {
        finishInPlace(&err);   // the rows decoded stay
        free(err.scratch);
        jpeg_destroy_decompress(&cinfo);
        return err.lines;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // The colour pictures that come out as RGB are asked for in the frame buffer's
    // word; anything else keeps the library's own output and the rule below.
    const bool words = kWordOutput && cinfo.num_components == 3 &&
                       (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
    if (words) cinfo.out_color_space = kWordSpace;
    jpeg_start_decompress(&cinfo);
    err.lines = 0;
    // The picture was probed with three components; anything else is not drawn.
    if (cinfo.output_components == (words ? 4 : 3) && cinfo.output_width == width &&
        cinfo.output_height == height) {
        // Only the window is decoded: its columns (and a margin) go through the inverse
        // transform, upsampling and colour conversion, and the rows above it are only
        // entropy-decoded. A picture far larger than the screen then costs what the
        // screen shows, not its declared size.
        JDIMENSION left = 0, cols = cinfo.output_width;
        if (win.w < width) {
            left = win.srcX > kCropMargin ? win.srcX - kCropMargin : 0;
            unsigned right = win.srcX + win.w + kCropMargin;
            if (right > width) right = width;
            cols = right - left;
            jpeg_crop_scanline(&cinfo, &left, &cols);
        }
        readWindow(&cinfo, &err, t, win, win.srcX - left, words);
        free(err.scratch);
        err.scratch = nullptr;
    }
    endDecompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return err.lines;
}

// ------------------------------------------------------------------ gxJPG

#include <string.h>

#include "framebuffer.h"

gxJPG::gxJPG(const char* path) : data(nullptr), size(0) {
    if (gxReadWholeFile(path, &data, &size) != 0) return;
    // named once the header was read, even when the picture stays empty (the
    // factory then drops it without caching it)
    if (probe() >= 0) SetFileName(path);
}

gxJPG::gxJPG(const unsigned char* bytes, unsigned int length) : data(nullptr), size(0) {
    if (gxCopyData(bytes, length, &data, &size) == 0) probe();
}

int gxJPG::probe() {
    uint16_t w = 0, h = 0;
    int rc = gxJpgProbe(data, size, &w, &h);
    width = w;
    height = h;
    return rc;
}

gxJPG::~gxJPG() { free(data); }

unsigned int gxJPG::GetSize() {
    return size + sizeof *this + (fileName ? (unsigned int)strlen(fileName) + 1 : 0);
}

int gxJPG::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                short dstY, unsigned short w, unsigned short h) {
    gxPixelTarget t;
    int rc = gxDrawTarget(fb, width, height, &t);
    if (rc != 0) return rc;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    // the transparent colour does not apply to JPEG pictures
    gxJpgRender(data, size, width, height, t, {srcX, srcY, dstX, dstY, w, h});
    return 0;
}

gxImage* gxJPGFromFile(const char* path) { return new (std::nothrow) gxJPG(path); }
gxImage* gxJPGFromData(const unsigned char* data, size_t length) { return gxNewFromData<gxJPG>(data, length); }
