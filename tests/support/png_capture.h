// A PNG capture of a 0xRRGGBB back buffer for people to look at (the screen
// tests' fixtures). Header only: the programs that include it link libpng.
#pragma once

#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace tsupport {

// Writes w x h pixels (stride pixels a row) as an RGB PNG at path.
inline bool WritePng(const std::string& path, const uint32_t* pixels, size_t stride, int w, int h) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row((size_t)w * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = pixels[(size_t)y * stride + x];
            row[x * 3] = (png_byte)(p >> 16), row[x * 3 + 1] = (png_byte)(p >> 8), row[x * 3 + 2] = (png_byte)p;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

// Writes w x h pixels (stride pixels a row) as <build>/<folder>/<name>.png and
// returns the path; "" when it cannot.
inline std::string CapturePng(const std::string& folder, const std::string& name, const uint32_t* pixels,
                              size_t stride, int w, int h) {
    const char* bin = getenv("PROJECT_BINARY_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/" + folder;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name + ".png";
    return WritePng(path, pixels, stride, w, h) ? path : "";
}

} // namespace tsupport
