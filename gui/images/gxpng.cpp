/*
 * Decodes a PNG kept in memory straight into a pixel target and repeats the decoding for each
 * draw, so only the compressed bytes, the size and the type stay between draws. The constructors
 * obtain the bytes and probe the header; Draw finds the target, applies the view port, rewinds and
 * passes the window to the renderer. libpng pulls its input through ReadDataFromMem, which leads
 * back to ReadData and the shared read position. A libpng error jumps to the setjmp of the running
 * function, so the cleanup stands after that block and serves success and failure alike.
 */
#include "gxpng.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Where each interlace pass takes its pixels: start column, start row, steps.
// A non-interlaced picture has one pass that takes every pixel.
struct Pass {
    unsigned x0, y0, dx, dy;
};
// In PNG's interlace order. The second entry, for example, carries columns 4, 12, 20... of rows 0,
// 8, 16...
const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const Pass kWhole = {0, 0, 1, 1};

// Threshold below which a pixel with alpha is not drawn (no blending).
const unsigned kAlphaDrawn = 0x31;

// Reads through read/io. Ancillary chunks whose data libpng would allocate at the
// size the chunk claims (text, palettes, profiles, Exif) are skipped unread: the
// pictures need none of them, and a few bytes claiming a chunk of 1.6 GB would have
// it allocated (libpng only warns about the size).
void startReading(png_structp png, png_rw_ptr read, void* io) {
    // Each name takes five bytes, four letters and a zero; the string's own terminator closes the
    // last. The count passed below must match the number of names.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
    png_set_read_fn(png, io, read);
}

} // namespace

int gxPngProbe(png_rw_ptr read, void* io, gxPngInfo* info) {
    memset(info, 0, sizeof *info);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return -1;
    png_infop pinfo = png_create_info_struct(png);
    if (pinfo == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    // Changed after setjmp, so it must be volatile to have a defined value when an error jumps
    // back.
    volatile int rc = -1;
    if (setjmp(png_jmpbuf(png)) == 0) {
        startReading(png, read, io);
        png_read_info(png, pinfo);
        png_uint_32 w = 0, h = 0;
        int depth = 0, colour = 0;
        // The sizes are kept in 16 bits: a larger picture is refused, not cut.
        if (png_get_IHDR(png, pinfo, &w, &h, &depth, &colour, nullptr, nullptr, nullptr) &&
            w != 0 && h != 0 && w <= 0xFFFF && h <= 0xFFFF) {
            // The casts lose nothing: 65535 is the largest side accepted, and 65536 leaves rc at
            // -1.
            info->width = (uint16_t)w;
            info->height = (uint16_t)h;
            info->bitDepth = depth;
            info->colourType = colour;
            rc = 0;
        }
    }
    png_destroy_read_struct(&png, &pinfo, nullptr);
    if (rc != 0) memset(info, 0, sizeof *info);
    return rc;
}

void gxPngRender(png_rw_ptr read, void* io, const gxPngInfo& info, const uint32_t* transparent,
                 const gxPixelTarget& t, gxDrawWindow win) {
    // The loops below index the row and the target unchecked, so from here on the window must lie
    // inside both.
    if (!gxClipWindow(t, info.width, info.height, win)) return;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return;
    png_infop pinfo = png_create_info_struct(png);
    if (pinfo == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    // The pointer itself is volatile: it is set after setjmp and must still be known to free()
    // after an error.
    png_bytep volatile row = nullptr;
    if (setjmp(png_jmpbuf(png)) == 0) {
        startReading(png, read, io);
        png_read_info(png, pinfo);
        png_uint_32 w = 0, h = 0;
        int depth = 0, colour = 0, interlace = 0;
        png_get_IHDR(png, pinfo, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
        png_set_packing(png);
        // With a tRNS chunk a palette picture comes out with alpha, 4 bytes a pixel, otherwise
        // with 3.
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        // Every pixel becomes 3 or 4 bytes, the only forms the conversion below knows.
        if (depth == 16) png_set_scale_16(png);
        if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        // Gives 7 for an interlaced picture, else 1. Like the conversions above, it must precede
        // png_read_update_info, which fixes the row size.
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, pinfo);
        size_t rowbytes = png_get_rowbytes(png, pinfo);
        size_t bpp = rowbytes / w;
        // The header is read anew, but the window was clipped against info: another size would put
        // the columns outside the row.
        if (w == info.width && h == info.height && (bpp == 3 || bpp == 4) &&
            (passes == 1 || passes == 7)) {
            row = (png_bytep)malloc(rowbytes);
        }
        if (row != nullptr) {
            for (int p = 0; p < passes; ++p) {
                const Pass& pass = passes == 1 ? kWhole : kAdam7[p];
                for (unsigned j = 0; j < h; ++j) {
                    // An interlaced pass fills only the pixels it carries; clearing keeps the
                    // previous row out of the rest.
                    memset(row, 0, rowbytes);
                    // The stream is sequential, so rows outside the window or the pass are read
                    // too and dropped afterwards.
                    png_read_row(png, row, nullptr);
                    if (j < win.srcY || j >= win.srcY + win.h) continue;
                    if (j < pass.y0 || (j - pass.y0) % pass.dy != 0) continue;
                    uint32_t* dst = gxTargetRow(t, win.dstY + (int)(j - win.srcY));
                    // only the columns this pass carries, within the window
                    unsigned k = win.srcX;
                    // Moves k to the first column of the pass at or after the window's left edge:
                    // with srcX 10, x0 4 and dx 8 the remainder is 6, so k becomes 12.
                    if (k < pass.x0)
                        k = pass.x0;
                    else if ((k - pass.x0) % pass.dx != 0)
                        k += pass.dx - (k - pass.x0) % pass.dx;
                    for (; k < win.srcX + win.w; k += pass.dx) {
                        const png_byte* px = row + k * bpp;
                        // Alpha 0x31 leaves the target pixel as it was; 0x32 already stores the
                        // colour at full strength.
                        if (bpp == 4 && px[3] <= kAlphaDrawn) continue;
                        uint32_t c = (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
                        if (transparent != nullptr && c == *transparent) continue;
                        dst[win.dstX + (int)(k - win.srcX)] = c;
                    }
                }
            }
            png_read_end(png, nullptr);
        }
    }
    free(row);
    png_destroy_read_struct(&png, &pinfo, nullptr);
}

// ------------------------------------------------------------------ gxPNG

#include "decoder_io.h"
#include "framebuffer.h"

// png_error does not return, so libpng never goes on with a partly filled buffer. The length is
// checked before the cast, which would cut 0x100000005 to 5.
extern "C" void ReadDataFromMem(png_structp png, png_bytep destination, png_size_t length) {
    gxPNG* image = (gxPNG*)png_get_io_ptr(png);
    if (image == nullptr) return;
    if (length > 0xFFFFFFFFu || image->ReadData(destination, (unsigned int)length) != 0)
        png_error(png, "read past the end of the picture");
}

// The name is set only once a size is known; without a name the factory does not cache the image.
gxPNG::gxPNG(const char* path) : data(nullptr), size(0), readPos(0), bitDepth(0), colourType(0) {
    if (gxReadWholeFile(path, &data, &size) != 0) return;
    probe();
    if (width != 0) SetFileName(path);
}

gxPNG::gxPNG(const unsigned char* bytes, unsigned int length)
    : data(nullptr), size(0), readPos(0), bitDepth(0), colourType(0) {
    if (gxCopyData(bytes, length, &data, &size) == 0) probe();
}

// The result can be ignored: a failed gxPngProbe clears info, so the picture gets size 0 and the
// factory deletes it.
void gxPNG::probe() {
    gxPngInfo info;
    readPos = 0;
    gxPngProbe(ReadDataFromMem, this, &info);
    width = info.width;
    height = info.height;
    bitDepth = info.bitDepth;
    colourType = info.colourType;
}

gxPNG::~gxPNG() { free(data); }

int gxPNG::ReadData(void* destination, unsigned int length) {
    // readPos never exceeds size, so the subtraction cannot wrap, while readPos + length could. At
    // 90 of 100 bytes, 10 pass and 11 are refused.
    if (length > size - readPos) return -1;
    memcpy(destination, data + readPos, length);
    readPos += length;
    return 0;
}

unsigned int gxPNG::GetSize() {
    return size + sizeof *this + (fileName ? (unsigned int)strlen(fileName) + 1 : 0);
}

int gxPNG::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                short dstY, unsigned short w, unsigned short h) {
    gxPixelTarget t;
    int rc = gxDrawTarget(fb, width, height, &t);
    if (rc != 0) return rc;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    // The probe or the last draw left the position further on; libpng must meet the signature
    // first.
    readPos = 0;
    gxPngInfo info = {width, height, bitDepth, colourType};
    gxPngRender(ReadDataFromMem, this, info, IsTransparent() ? &transparentColour : nullptr, t,
                {srcX, srcY, dstX, dstY, w, h});
    return 0;
}

gxImage* gxPNGFromFile(const char* path) { return new (std::nothrow) gxPNG(path); }
gxImage* gxPNGFromData(const unsigned char* data, size_t length) { return gxNewFromData<gxPNG>(data, length); }
