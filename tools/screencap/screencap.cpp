// screencap: writes the simulated terminal's screen as a PNG.
//
//   screencap ROOT OUT.png                  geometry from the root's properties
//   screencap ROOT|FBFILE WIDTH HEIGHT OUT.png
//
// With the root's panel turned ("ro.fac.lcd.rotate" 90) the toolkit fills the
// display memory row by row with the turned screen's width (yres), so the
// picture is yres wide and xres high, as the user sees the turned panel.
//
// Pixels are 32-bit 0x00RRGGBB (little-endian B, G, R, X in the file) or 16-bit
// RGB565 when the root's property "host.fb.bpp" says 16.
#include "image_file.h"
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static int usage() {
    fprintf(stderr,
            "usage: screencap ROOT OUT.png\n"
            "       screencap ROOT|FBFILE WIDTH HEIGHT OUT.png\n");
    return 2;
}

static bool readAll(const char* path, std::vector<uint8_t>& data) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage();
    const char* source = argv[1];
    const char* out = argv[argc - 1];
    struct stat st;
    if (stat(source, &st) != 0) {
        fprintf(stderr, "screencap: %s not found\n", source);
        return 1;
    }
    std::string fbPath = source;
    OsFbInfo info = {240, 320, 240, 320, 32, 240 * 4};
    if (S_ISDIR(st.st_mode)) {
        setenv("TERMINAL_ROOT", source, 1);
        fbPath = OsMapPath(std::string("/dev/graphics/fb0"));
        OsFbGetInfo(0, &info);
        char rotate[OS_PROP_VALUE_MAX] = "";
        OsRegGetValue("ro.fac.lcd.rotate", rotate);
        if (argc == 3 && atoi(rotate) == 90) {
            uint32_t w = info.yres;
            info.yres = info.xres;
            info.xres = w;
            info.line_length = w * info.bits_per_pixel / 8;
        }
    } else if (argc == 3) {
        return usage();
    }
    if (argc == 5) {
        int w = atoi(argv[2]), h = atoi(argv[3]);
        if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return usage();
        if ((uint32_t)w != info.xres) info.line_length = (uint32_t)w * info.bits_per_pixel / 8;
        info.xres = (uint32_t)w;
        info.yres = (uint32_t)h;
    }
    std::vector<uint8_t> fb;
    if (!readAll(fbPath.c_str(), fb)) {
        fprintf(stderr, "screencap: cannot read %s\n", fbPath.c_str());
        return 1;
    }
    const uint32_t bytesPer = info.bits_per_pixel / 8;
    if (bytesPer != 4 && bytesPer != 2) {
        fprintf(stderr, "screencap: %u bits per pixel not supported\n", info.bits_per_pixel);
        return 1;
    }
    if (fb.size() < (size_t)info.line_length * (info.yres - 1) + (size_t)info.xres * bytesPer) {
        fprintf(stderr, "screencap: %s holds %zu bytes, less than a %ux%u screen\n", fbPath.c_str(), fb.size(),
                info.xres, info.yres);
        return 1;
    }
    std::vector<uint8_t> rgb((size_t)info.xres * info.yres * 3);
    for (uint32_t y = 0; y < info.yres; y++) {
        const uint8_t* row = &fb[(size_t)y * info.line_length];
        uint8_t* dst = &rgb[(size_t)y * info.xres * 3];
        for (uint32_t x = 0; x < info.xres; x++, dst += 3) {
            if (bytesPer == 4) {
                const uint8_t* p = row + x * 4;
                dst[0] = p[2];
                dst[1] = p[1];
                dst[2] = p[0];
            } else {
                unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                dst[0] = (uint8_t)(((v >> 11) & 31) * 255 / 31);
                dst[1] = (uint8_t)(((v >> 5) & 63) * 255 / 63);
                dst[2] = (uint8_t)((v & 31) * 255 / 31);
            }
        }
    }
    if (osal::WritePng(out, (int)info.xres, (int)info.yres, osal::PngKind::Rgb, rgb.data(), (size_t)info.xres * 3) != 0) {
        fprintf(stderr, "screencap: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
