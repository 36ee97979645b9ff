#include "gxjpg.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder_io.h"

namespace {

// Memory a decompression may take: far more than any picture of 16-bit size in
// one pass needs, and a limit for crafted progressive files that would ask for gigabytes.
const long kMaxDecoderMemory = 256L * 1024 * 1024;

#if defined(JCS_EXTENSIONS) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// libjpeg-turbo writes the frame buffer's own 32-bit word (B, G, R, pad in memory):
// a row needs only its pad byte cleared on the way to the target.
const bool kWordOutput = true;
const J_COLOR_SPACE kWordSpace = JCS_EXT_BGRX;
#else
const bool kWordOutput = false;
const J_COLOR_SPACE kWordSpace = JCS_RGB;
#endif

// libjpeg's fatal errors come back here instead of ending the process.
struct QuietError {
    jpeg_error_mgr mgr;
    jmp_buf exit;
    // what a draw has to release or report after a jump back
    JSAMPLE* volatile row;
    volatile int lines;
    // A row of words is copied to the target (its pad byte, 0xFF from the library,
    // cleared) only once the next row was decoded: read back at once, the bytes the
    // library has just stored stall the loads.
    const uint32_t* volatile pendingFrom;
    uint32_t* volatile pendingTo;
    volatile unsigned pendingCount;
};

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

void flushPending(QuietError* err) {
    uint32_t* to = err->pendingTo;
    if (to == nullptr) return;
    copyClearingPad(to, err->pendingFrom, err->pendingCount);
    err->pendingTo = nullptr;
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
    err.row = nullptr;
    err.lines = -1;
    err.pendingFrom = nullptr;
    err.pendingTo = nullptr;
    err.pendingCount = 0;
    setUp(&cinfo, &err);
    if (setjmp(err.exit)) {
        flushPending(&err);   // the rows decoded whole stay
        endCopies();
        free(err.row);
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
        const unsigned from = win.srcX - left;   // the window's first pixel in a decoded row
        // Words take two rows, used in turn (see QuietError), each 4 bytes past a
        // 32-byte boundary: libjpeg-turbo writes aligned rows with non-temporal
        // stores, which pass the cache by, and the copy into the target would read
        // them back from memory.
        const size_t rowBytes = (size_t)cinfo.output_components * cinfo.output_width;
        const size_t rowStride = words ? (rowBytes + 63) & ~(size_t)31 : rowBytes;
        err.row = (JSAMPROW)malloc(words ? 2 * rowStride + 32 : rowBytes);
        JSAMPROW row = nullptr;
        if (err.row != nullptr)
            row = words ? (JSAMPROW)(((uintptr_t)err.row + 31) & ~(uintptr_t)31) + 4 : err.row;
        if (row != nullptr && win.srcY > 0) jpeg_skip_scanlines(&cinfo, win.srcY);
        while (row != nullptr && cinfo.output_scanline < win.srcY + win.h) {
            unsigned r = cinfo.output_scanline;
            JSAMPROW into = words ? row + (r & 1) * rowStride : row;
            jpeg_read_scanlines(&cinfo, &into, 1);
            err.lines = err.lines + 1;
            flushPending(&err);
            if (r < win.srcY) continue;
            uint32_t* dst = gxTargetRow(t, win.dstY + (int)(r - win.srcY)) + win.dstX;
            if (words) {
                err.pendingFrom = (const uint32_t*)into + from;
                err.pendingCount = win.w;
                err.pendingTo = dst;
            } else {
                const JSAMPLE* p = row + 3 * (size_t)from;
                for (unsigned j = 0; j < win.w; ++j, p += 3)
                    dst[j] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            }
        }
        flushPending(&err);
        endCopies();
        free(err.row);
        err.row = nullptr;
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
