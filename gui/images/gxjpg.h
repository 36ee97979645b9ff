// JPEG through libjpeg: the compressed file stays in memory; the size is learnt
// once, and every draw decompresses again what the window shows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixel_target.h"

// Learns the picture's size. 0 with width and height set for a three-component
// picture; 1 for a readable picture of other components (greyscale, CMYK), which
// is not drawn; -1 for broken data.
int gxJpgProbe(const unsigned char* data, size_t length, uint16_t* width, uint16_t* height);

// Decompresses and stores the window (red << 16 | green << 8 | blue): the rows above
// it are skipped, its columns cut out of each row, and the decoding ends with its
// last row. Errors end the decoding; the pixels already stored stay. Returns the
// number of scanlines read, skipped ones not counted (for tests), or -1 when nothing
// was decoded.
int gxJpgRender(const unsigned char* data, size_t length, uint16_t width, uint16_t height,
                const gxPixelTarget& t, gxDrawWindow win);

#include "image.h"

// A JPEG picture: the compressed file in memory, decoded again on every draw
// (created by the image factory).
class gxJPG : public gxImage {
public:
    explicit gxJPG(const char* path);
    gxJPG(const unsigned char* data, unsigned int length);
    ~gxJPG() override;

    unsigned int GetSize() override;
    // -4 no frame buffer, -5 empty image or no pixel memory, otherwise 0.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
             short dstY, unsigned short w, unsigned short h) override;

private:
    // 0 or 1 once the header was read (see gxJpgProbe), else -1.
    int probe();

    unsigned char* data;
    uint32_t size;
};

gxImage* gxJPGFromFile(const char* path);
gxImage* gxJPGFromData(const unsigned char* data, size_t length);
