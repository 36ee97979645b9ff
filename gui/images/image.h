// Pictures of the toolkit: the image base class with its factories and release
// rules, the image cache, and one-bit memory icons with the built-in icon set.
//
// Pictures are created only through the factories and released only through
// gxImage::Destroy, which leaves images held by the cache alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gxobject.h"

class gxFrameBuffer;
struct gxViewPort;

// The built-in one-bit icons.
enum _GX_TypeMemIcon {
    GX_ICON_CLOSE = 0,         // 36 x 36 cross in a square frame (form close box)
    GX_ICON_RING = 1,          // 36 x 36 ring in a square frame
    GX_ICON_BATTERY = 2,       // 36 x 24 battery outline
    GX_ICON_BATTERY_LEVEL = 3, // 32 x 24 filled rectangle
    GX_ICON_PLUG = 4,          // 18 x 12 plug (charging)
    GX_ICON_NET_LEVEL = 5,     // 32 x 24 five rising bars
    GX_ICON_NET_NONE = 6,      // 36 x 24 diagonal cross
    GX_ICON_CHECK_OFF = 7,     // 40 x 40 empty square frame
    GX_ICON_CHECK_ON = 8,      // 40 x 40 tick in a square frame
    GX_ICON_RADIO_OFF = 9,     // 40 x 40 empty ring
    GX_ICON_RADIO_ON = 10,     // 40 x 40 ring around a filled disc
    GX_ICON_DOT = 11,          // 4 x 4 dot
    GX_ICON_KB_SHIFT = 12,     // 22 x 20 letters "Sh"
    GX_ICON_KB_CAPS = 13,      // 18 x 22 upward arrow on a bar
    GX_ICON_KB_BACKSPACE = 14, // 24 x 18 leftward arrow ending at a bar
    GX_ICON_KB_ENTER = 15,     // 20 x 16 return arrow
    GX_ICON_KB_CLOSE = 16,     // 22 x 22 cross in a small square frame
};
enum { GX_ICON_COUNT = 17 };

class gxImage : public gxObject {
public:
    gxImage();
    ~gxImage() override;

    const char* GetFileName() override;
    unsigned int GetSize() override;
    virtual int IsAnimate();
    virtual void SetTransparentColor(unsigned long colour);
    virtual void Reset();
    // Draws the w x h part starting at (srcX, srcY) of the image at screen
    // position (dstX, dstY), clipped by vp (null: whole screen) and the image.
    virtual int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                     short dstY, unsigned short w, unsigned short h) = 0;

    unsigned short GetWidth() { return width; }
    unsigned short GetHeight() { return height; }
    void SetColor(unsigned long colour) { drawColour = (uint32_t)colour; }
    unsigned long GetColor() { return drawColour; }
    unsigned long GetTransparentColor() { return transparentColour; }
    int IsTransparent() { return flags & FLAG_TRANSPARENT; }

    // Factories. Null when no image can be made.
    static gxImage* CreateFromFile(const char* path);
    static gxImage* CreateFromData(const unsigned char* data, unsigned int length, const char* type);
    static gxImage* CreateMemIcon(_GX_TypeMemIcon icon);
    static gxImage* CreateMemDirect(unsigned int width, unsigned int height, unsigned char* rows);
    // Deletes the image unless the image cache holds this very object.
    static void Destroy(gxImage* image);
    // Drops the cached image of that path (deleting it) and deletes the file: 0 or -1;
    // 0 for no path.
    static int Remove(const char* path);

protected:
    enum { FLAG_TRANSPARENT = 0x01 };
    // For decoders that read a file: records the path once the file was read.
    void SetFileName(const char* path);

    uint16_t width;
    uint16_t height;
    uint32_t drawColour;
    uint32_t transparentColour;
    uint8_t flags;
    char* fileName;
};

// ------------------------------------------------------------------ formats
// One picture format the factory knows: the extension it is chosen by and the
// decoder constructors. A decoder that cannot read its input still returns an
// object, with width or height 0; the factory deletes it.
struct gxImageFormat {
    const char* extension; // lower case, no dot, at most 3 characters
    gxImage* (*fromFile)(const char* path);
    gxImage* (*fromData)(const unsigned char* data, size_t length); // null: not from memory
};
// The table lives in image_formats.cpp: that is where decoders are hooked in.
extern const gxImageFormat gxImageFormats[];
extern const size_t gxImageFormatCount;

// ------------------------------------------------------------------ memory icons
// One-bit bitmap: rows top to bottom, ceil(width / 8) bytes each, leftmost pixel
// in the most significant bit; set bits take the draw colour, clear bits leave the
// screen alone. With a header, the first byte is the width and the second the height.
class gxMemIcon : public gxImage {
public:
    // A built-in icon (used in place, never copied); a number above 16 gives 0 x 0.
    explicit gxMemIcon(_GX_TypeMemIcon icon);
    // A private copy of a bitmap with header; null data gives 0 x 0.
    explicit gxMemIcon(const unsigned char* dataWithHeader);
    // A private copy of height rows of ceil(width / 8) bytes. Sizes above 65535
    // are refused (0 x 0).
    gxMemIcon(unsigned int width, unsigned int height, const unsigned char* rows);
    ~gxMemIcon() override;

    unsigned int GetSize() override;
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX, short dstY,
             unsigned short w, unsigned short h) override;

    const unsigned char* GetBitmap() { return bitmap; }
    using gxImage::GetWidth;
    using gxImage::GetHeight;

    static gxMemIcon* GetMemIcon(_GX_TypeMemIcon icon);
    static unsigned short GetWidth(_GX_TypeMemIcon icon);
    static unsigned short GetHeight(_GX_TypeMemIcon icon);
    static const unsigned char* GetData(_GX_TypeMemIcon icon); // rows, null above 16
    // 0 drawn (or nothing visible), -1 no rows, -4 no pixel memory.
    static int drawInternal(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY,
                            short dstX, short dstY, unsigned short w, unsigned short h, unsigned long colour,
                            unsigned short bitmapWidth, unsigned short bitmapHeight, const unsigned char* rows);
    static int DrawIcon(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                        short dstY, unsigned short w, unsigned short h, const unsigned char* dataWithHeader,
                        unsigned long colour);
    static int DrawIcon(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                        short dstY, unsigned short w, unsigned short h, _GX_TypeMemIcon icon,
                        unsigned long colour);

private:
    void copyRows(unsigned int w, unsigned int h, const unsigned char* rows);

    uint8_t owned; // 1: private copy freed by the destructor; 0: built-in data
    unsigned char* bitmap;
};

// Header of a built-in icon (width byte, height byte, rows); null above 16.
const unsigned char* gxBuiltinIconData(_GX_TypeMemIcon icon);

// ------------------------------------------------------------------ cache
// Images keyed by the exact path text they were created from. It never evicts:
// an image that does not fit the byte limit is simply not cached.
class gxChain;

class gxResources {
public:
    gxResources();
    explicit gxResources(int limit);
    virtual ~gxResources();
    virtual gxObject* Search(const char* fileName);
    virtual void Add(gxObject* object);
    virtual void Del(gxObject* object);

    // Not in the table: whether this very object is cached, and the list's size.
    bool Holds(gxObject* object);
    unsigned int GetSize();
    int GetLimit() { return limit; }

private:
    gxChain* list;
    int32_t limit; // bytes, 0 = no limit
};
