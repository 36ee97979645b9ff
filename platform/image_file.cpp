// PNG and PBM writers for printed pages and screen captures.
#include "image_file.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>

namespace osal {

int WritePng(const char* path, int width, int height, PngKind kind, const uint8_t* rows, size_t stride) {
    if (!path || !rows || width <= 0 || height <= 0) return -1;
    FILE* f = fopen(path, "wb");
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return -1;
    }
    // libpng reports an error by jumping back here, from any call below. f, png and info are set
    // before this point and not changed until cleanup, so they still hold good values; the partial
    // picture is removed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        remove(path);
        return -1;
    }
    png_init_io(png, f);
    if (kind == PngKind::Mono) {
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // In PNG grey 0 is black; the raster has 1 for black.
        png_set_invert_mono(png);
    } else {
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
    }
    // Only the start of each row depends on stride, so it may include padding but must cover the
    // pixels: 10 dots need 2 bytes as Mono and 30 as Rgb.
    for (int y = 0; y < height; y++) png_write_row(png, (png_const_bytep)(rows + (size_t)y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    return fclose(f) == 0 ? 0 : -1;
}

int WritePbm(const char* path, int width, int height, const uint8_t* rows) {
    // A height of 0 is allowed, even with null rows, and gives a file with just the header.
    if (!path || width <= 0 || height < 0 || (!rows && height > 0)) return -1;
    FILE* f = fopen(path, "wb");
    if (!f) return -1;
    // Rounds up to whole bytes: 384 dots take 48, 385 take 49.
    size_t stride = (size_t)(width + 7) / 8;
    fprintf(f, "P4\n%d %d\n", width, height);
    size_t bytes = stride * (size_t)height;
    bool ok = bytes == 0 || fwrite(rows, 1, bytes, f) == bytes;
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

} // namespace osal
