// BMP: Windows bitmaps of 1 to 8 bits per pixel with a palette, and of 24 bits per
// pixel, uncompressed. Rows are kept as stored and converted on every draw.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixel_target.h"

struct gxBmpData {
    uint8_t* pixels;        // the stored rows, each padded to 4 bytes (malloc'ed)
    size_t pixelLength;     // bytes of pixels
    uint32_t* palette;      // 0x00RRGGBB entries for 1-8 bits per pixel, else null
    uint32_t paletteCount;  // entries in palette
    uint8_t topDown;        // 0x80: first stored row is the top one
    uint16_t bpp;           // 1-8 or 24
    uint16_t stride;        // bytes from one stored row to the next
    uint16_t width;
    uint16_t height;
};

enum { GX_BMP_HEADER = 54, GX_BMP_MIN_INFO = 40 };

// 0 when the picture was read; -1 otherwise (everything empty).
int gxBmpLoad(const char* path, gxBmpData* out);
int gxBmpLoadMem(const unsigned char* data, size_t length, gxBmpData* out);
void gxBmpFree(gxBmpData* d);

// Converts and stores the window; a palette index past the palette draws nothing,
// and a colour equal to *transparent (when not null) is skipped.
void gxBmpRender(const gxBmpData& d, const uint32_t* transparent, const gxPixelTarget& t,
                 gxDrawWindow win);

#include "image.h"

// Windows bitmap picture (created by the image factory).
class gxBMP : public gxImage {
public:
    explicit gxBMP(const char* path);
    gxBMP(const unsigned char* data, unsigned int length);
    ~gxBMP() override;

    unsigned int GetSize() override;
    // -4 no frame buffer, -5 empty image or no pixel memory, 0 drawn or nothing visible.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
             short dstY, unsigned short w, unsigned short h) override;

private:
    void take(gxBmpData& d);

    // The stored rows, the palette, the row order, bits per pixel and the stride.
    gxBmpData bmp;
};

gxImage* gxBMPFromFile(const char* path);
gxImage* gxBMPFromData(const unsigned char* data, size_t length);
