// B16: the toolkit's own raw picture (54-byte header, then 32-bit 0x00RRGGBB pixels,
// top row first), stored in the frame buffer's own format so drawing is a plain copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixel_target.h"

// What a B16 file holds once read. pixels is malloc'ed (free with gxB16Free).
struct gxB16Data {
    uint16_t width;
    uint16_t height;
    uint8_t hasTransparent;   // flag bit 0 of the header
    uint32_t transparent;     // the header's transparent colour
    uint32_t* pixels;         // width x height values, or null
};

enum { GX_B16_HEADER = 54 };

// Read a B16 picture from a terminal path or from memory. 0 when the pixels were
// read; -1 otherwise (then width, height are 0 and pixels null; hasTransparent
// and transparent still tell what a readable header said).
int gxB16Load(const char* path, gxB16Data* out);
int gxB16LoadMem(const unsigned char* data, size_t length, gxB16Data* out);
void gxB16Free(gxB16Data* d);

// Copies the window of the pixels to the target, skipping pixels equal to
// *transparent when it is not null.
void gxB16Render(const gxB16Data& d, const uint32_t* transparent, const gxPixelTarget& t,
                 gxDrawWindow win);

#include "image.h"

// The B16 picture of the toolkit (created by the image factory).
class gxB16 : public gxImage {
public:
    explicit gxB16(const char* path);
    gxB16(const unsigned char* data, unsigned int length);
    ~gxB16() override;

    unsigned int GetSize() override;
    // -1 no frame buffer, no pixels or no pixel memory; 0 drawn or nothing visible.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
             short dstY, unsigned short w, unsigned short h) override;

private:
    void take(gxB16Data& d);

    uint32_t* pixels; // width x height, top row first
};

// Factory creators.
gxImage* gxB16FromFile(const char* path);
gxImage* gxB16FromData(const unsigned char* data, size_t length);
