// PNG through libpng: the compressed file stays in memory; the size is learnt
// once, and every draw reads the whole picture again, every pass.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <png.h>

#include "pixel_target.h"

struct gxPngInfo {
    uint16_t width;
    uint16_t height;
    int bitDepth;
    int colourType;
};

// The stored file as libpng reads it. read is a libpng read callback that takes
// its bytes through the I/O pointer io (it must call png_error when it runs out);
// the caller puts the read position back to the start before each call here.
int gxPngProbe(png_rw_ptr read, void* io, gxPngInfo* info);
void gxPngRender(png_rw_ptr read, void* io, const gxPngInfo& info, const uint32_t* transparent,
                 const gxPixelTarget& t, gxDrawWindow win);

#include "image.h"

// A PNG picture: the compressed file in memory, decoded again on every draw
// (created by the image factory).
class gxPNG : public gxImage {
public:
    explicit gxPNG(const char* path);
    gxPNG(const unsigned char* data, unsigned int length);
    ~gxPNG() override;

    unsigned int GetSize() override;
    // -4 no frame buffer, -5 empty image or no pixel memory, otherwise 0.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
             short dstY, unsigned short w, unsigned short h) override;

    // Copies the next length bytes of the stored file; -1 (nothing copied) when
    // fewer remain, else 0.
    int ReadData(void* destination, unsigned int length);

private:
    void probe();

    unsigned char* data;
    uint32_t size;
    uint32_t readPos;
    int32_t bitDepth;
    int32_t colourType;
};

// libpng's read callback for a gxPNG registered as the I/O pointer; a read past
// the stored file is a decoding error.
extern "C" void ReadDataFromMem(png_structp png, png_bytep destination, png_size_t length);

gxImage* gxPNGFromFile(const char* path);
gxImage* gxPNGFromData(const unsigned char* data, size_t length);
