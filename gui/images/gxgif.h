// GIF: the file is parsed once into frames that keep their LZW data as stored;
// every draw decodes the frame again with the toolkit's own LZW decoder straight
// into the target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixel_target.h"

// One image block of the file.
struct gxGifFrameData {
    uint32_t dataPos;           // file offset of the first sub-block length byte
    uint32_t* localTable;       // 0x00RRGGBB, or null (malloc'ed)
    uint16_t top;
    uint16_t left;
    uint16_t width;             // 0 when the block could not be read
    uint16_t height;
    uint8_t flags;              // bit 7 local table, bits 0-2 its size
    uint8_t minCodeSize;
    uint32_t dataLength;
    uint8_t* data;              // sub-blocks through the zero-length one (malloc'ed)
    uint8_t disposal;           // from the graphic-control block before this frame
    uint8_t transparentFlag;
    uint8_t transparentIndex;
    uint16_t delay;
};

// The logical screen and the global colour table.
struct gxGifScreen {
    uint32_t* globalTable;      // 2^globalExp entries, or null (malloc'ed)
    uint16_t colourResolution;
    uint16_t background;
    uint16_t globalExp;
    uint16_t width;
    uint16_t height;
};

// The file read through a buffer: the parse takes a few bytes at a time (a length
// byte, then a skip), which would otherwise cost two system calls per 255-byte
// sub-block. Reads go by file offset (pread), so seeking costs nothing until the
// next read.
struct gxGifReader {
    int fd;
    uint32_t pos;           // file offset of the next byte
    uint32_t bufStart;      // file offset of buf[0]
    uint32_t bufLen;        // bytes held
    unsigned char* buf;     // 32 KB (malloc'ed), or null: unbuffered
};
// Starts a reader at a file offset; false when its buffer cannot be had (the
// reader then reads unbuffered).
bool gxGifReaderOpen(gxGifReader* r, int fd, uint32_t offset);
void gxGifReaderClose(gxGifReader* r);

// Reads one image block, just after its 0x2C introducer. position counts the
// bytes of the file consumed so far; it becomes 0 when the block's data could not
// be read (the caller then drops the file).
void gxGifReadFrame(gxGifReader& in, unsigned int& position, uint8_t controlFlags, uint16_t delay,
                    uint8_t transparentIndex, gxGifFrameData* f);
void gxGifFreeFrame(gxGifFrameData* f);

// Called for every image block; reads it (through gxGifReadFrame) and keeps it.
// Returns false to reject the file (the frame reported position 0).
typedef bool (*gxGifFrameSink)(void* ctx, gxGifReader& in, unsigned int& position, uint8_t controlFlags,
                               uint16_t delay, uint8_t transparentIndex);

// Parses the file at a terminal path. 0 when the file is complete and holds at
// least one frame; -1 otherwise (the screen is then empty, frames already handed to
// the sink are the caller's to drop).
int gxGifParse(const char* path, gxGifScreen* screen, gxGifFrameSink sink, void* ctx);
void gxGifFreeScreen(gxGifScreen* s);

// Decodes one frame into the target. win is a window of the logical screen that
// the caller has already cut to the screen and the target (gxClipWindow). The
// colour table is the frame's local one, else table (tableCount entries).
// Frames without a colour table, with a minimum code size above 11 or without data
// draw nothing; indices past the table draw nothing.
void gxGifDecodeFrame(const gxGifFrameData& f, const uint32_t* table, unsigned tableCount,
                      const gxPixelTarget& t, const gxDrawWindow& win);

// Draws the frame chosen by the animation count; win is a window of the logical
// screen as the view port left it (cut here to the screen and the target).
void gxGifRender(const gxGifScreen& s, const gxGifFrameData* const* frames, unsigned count,
                 unsigned animationCount, const gxPixelTarget& t, gxDrawWindow win);

// Frame shown for an animation count.
unsigned gxGifFrameIndex(unsigned frameCount, unsigned animationCount);

#include "image.h"

class gxChain;

// One image block of a GIF file, with its LZW data as stored.
class gxGIFpart : public gxObject {
public:
    // Reads the block at fd's position (just after 0x2C) and leaves fd right after
    // it; position becomes 0 when its data could not be read.
    gxGIFpart(int fd, unsigned int& position, unsigned char controlFlags, unsigned short delay,
              unsigned char transparentIndex);
    // The same from the parse's buffered reader.
    gxGIFpart(gxGifReader& in, unsigned int& position, unsigned char controlFlags, unsigned short delay,
              unsigned char transparentIndex);
    ~gxGIFpart() override;

    unsigned int GetSize() override;

    unsigned char GetDisposal() { return frame.disposal; }
    // Stores colour at the screen pixel of frame pixel (x, y) when it lies in the
    // window of the logical screen; 0.
    int PutPixel(unsigned short x, unsigned short y, gxFrameBuffer* fb, unsigned short srcX,
                 unsigned short srcY, unsigned short dstX, unsigned short dstY, unsigned short w,
                 unsigned short h, unsigned long colour);
    // Decodes the frame into the window; palette is the file's global table with
    // paletteCount entries (the frame's own table wins). background is not used. 0.
    int Draw(const unsigned long* palette, unsigned short background, gxFrameBuffer* fb,
             unsigned short srcX, unsigned short srcY, unsigned short dstX, unsigned short dstY,
             unsigned short w, unsigned short h, unsigned short paletteCount = 256);

    const gxGifFrameData& Frame() const { return frame; }

private:
    gxGifFrameData frame;
};

// A GIF picture, animated when it holds more than one frame (created by the image
// factory from files only).
class gxGIF : public gxImage {
public:
    explicit gxGIF(const char* path);
    ~gxGIF() override;

    unsigned int GetSize() override;
    int IsAnimate() override;
    // Draws the frame chosen by the UI manager's animation count; always 0.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
             short dstY, unsigned short w, unsigned short h) override;

    // Draws frame by animation count; the UI manager's count is used by Draw.
    int DrawAt(unsigned animationCount, gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX,
               unsigned short srcY, short dstX, short dstY, unsigned short w, unsigned short h);
    unsigned short GetFrameCount();

private:
    gxGifScreen screen;   // global table, colour resolution, background, table exponent
    gxChain* frames;      // gxGIFpart, in file order (owned)
};

gxImage* gxGIFFromFile(const char* path);
