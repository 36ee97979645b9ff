// The screen: a framebuffer file in the root and the geometry the device's
// ioctl would answer.
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Accepts 1 to 16384 and gives the fallback for anything else. Only the leading digits are needed,
// so "240px" counts as 240.
uint32_t propertyOr(const char* key, uint32_t fallback) {
    char value[OS_PROP_VALUE_MAX] = "";
    if (OsRegGetValue(key, value) <= 0) return fallback;
    char* end = nullptr;
    unsigned long v = strtoul(value, &end, 10);
    if (end == value || v == 0 || v > 16384) return fallback;
    return (uint32_t)v;
}

} // namespace

extern "C" int OsFbGetInfo(int fd, OsFbInfo* info) {
    if (fd < 0 || !info) return -1;
    uint32_t bpp = propertyOr("host.fb.bpp", 32);
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) bpp = 32;
    info->xres = info->xres_virtual = propertyOr("host.fb.xres", 240);
    info->yres = info->yres_virtual = propertyOr("host.fb.yres", 320);
    info->bits_per_pixel = bpp;
    info->line_length = propertyOr("host.fb.line_length", info->xres * bpp / 8);
    // A row can't be shorter than its pixels: 240 pixels at 32 bits need 960 bytes, so a
    // configured 800 is raised to 960.
    if (info->line_length < info->xres * bpp / 8) info->line_length = info->xres * bpp / 8;
    return 0;
}

namespace osal {

int MakeFramebuffer(int width, int height, int bpp) {
    // The same upper limit as in propertyOr; a larger size would be stored but read back as the
    // fallback.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return -1;
    char text[16];
    snprintf(text, sizeof text, "%d", width);
    if (OsRegSetValue("host.fb.xres", text) != 0) return -1;
    snprintf(text, sizeof text, "%d", height);
    OsRegSetValue("host.fb.yres", text);
    snprintf(text, sizeof text, "%d", bpp);
    OsRegSetValue("host.fb.bpp", text);
    int fd = OsOpen("/dev/graphics/fb0", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // The open has emptied the file, so growing it leaves a picture of zero bytes: 240 x 320 at 32
    // bits makes 307200.
    int rc = ftruncate(fd, (off_t)width * height * (bpp / 8)) == 0 ? 0 : -1;
    close(fd);
    return rc;
}

} // namespace osal

extern "C" int OsScrBrightness(int level) {
    char path[4096];
    if (!OsHostFile("brightness", path, sizeof path)) return -1;
    FILE* f = fopen(path, "w");
    if (!f) return -1;
    fprintf(f, "%d\n", level);
    fclose(f);
    return 0;
}
