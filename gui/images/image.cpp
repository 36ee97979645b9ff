// Image base, factories, release rules, memory icons and the image cache.
#include "image.h"

#include "framebuffer.h"
#include "gxui.h"
#include "terminal_root.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Rows are padded to whole bytes: 36 pixels take 5 bytes, the last 4 bits unused.
size_t rowBytes(size_t w) { return (w + 7) / 8; }

const gxImageFormat* findFormat(const char* word) {
    for (size_t i = 0; i < gxImageFormatCount; i++)
        if (strcmp(gxImageFormats[i].extension, word) == 0) return &gxImageFormats[i];
    return nullptr;
}

// A decoded image with no size is a failed decoding: it is deleted.
gxImage* keepIfDecoded(gxImage* image) {
    // Constructors cannot return an error, so a zero size is how they report one. A null image
    // passes through.
    if (image && (image->GetWidth() == 0 || image->GetHeight() == 0)) {
        delete image;
        return nullptr;
    }
    return image;
}

} // namespace

// ------------------------------------------------------------------ gxImage

gxImage::gxImage() : width(0), height(0), drawColour(0), transparentColour(0), flags(0), fileName(nullptr) {}

// The name is this object's own strdup copy.
gxImage::~gxImage() { free(fileName); }

const char* gxImage::GetFileName() { return fileName; }

unsigned int gxImage::GetSize() {
    return (unsigned int)sizeof(gxImage) + (fileName ? (unsigned int)strlen(fileName) + 1 : 0);
}

int gxImage::IsAnimate() { return 0; }

// The flag is needed because 0, black, is itself a valid transparent colour.
void gxImage::SetTransparentColor(unsigned long colour) {
    transparentColour = (uint32_t)colour;
    flags |= FLAG_TRANSPARENT;
}

void gxImage::Reset() {}

// Null clears the name. The old name is freed before the copy is made, so path must not be the
// pointer GetFileName returned.
void gxImage::SetFileName(const char* path) {
    free(fileName);
    fileName = path ? strdup(path) : nullptr;
}

// Tries inline data, then the cache, then the decoder for the extension. The result may be shared
// with other holders, so it is given back through Destroy, not deleted directly.
gxImage* gxImage::CreateFromFile(const char* path) {
    if (!path) return nullptr;
    if ((unsigned char)path[0] == 0x01)
        // Inline one-bit icon data, not a path; never cached.
        return keepIfDecoded(new gxMemIcon((const unsigned char*)path + 1));

    gxResources* cache = gxUI::GetResources();
    if (cache) {
        // The key is the path as written; two spellings of one file are two entries.
        gxObject* hit = cache->Search(path);
        if (hit) return static_cast<gxImage*>(hit);
    }

    const char* dot = strrchr(path, '.');
    // ext has room for three letters and the zero, so "photo.jpeg" is refused here.
    if (!dot || strlen(dot + 1) > 3) return nullptr;
    char ext[4] = {0};
    // Lowers ASCII letters only, since findFormat compares exactly: "LOGO.PNG" is looked up as
    // "png".
    for (int i = 0; dot[1 + i] && i < 3; i++) {
        char c = dot[1 + i];
        ext[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    const gxImageFormat* format = findFormat(ext);
    if (!format || !format->fromFile) return nullptr;
    gxImage* image = format->fromFile(path);
    if (!image) return nullptr;
    // A failed decoding must stay out of the cache, because the next line deletes it and the list
    // would keep a dangling pointer.
    if (cache && image->GetFileName() && image->GetWidth() != 0 && image->GetHeight() != 0) cache->Add(image);
    return keepIfDecoded(image);
}

gxImage* gxImage::CreateFromData(const unsigned char* data, unsigned int length, const char* type) {
    if (!data || length == 0) return nullptr;
    // A header of 36 by 24 promises 5 * 24 = 120 bytes of rows, so length must be at least 122.
    if (!type) {
        // One-bit data with header: the rows its sizes promise must all be there.
        if (length < 2 || length - 2 < rowBytes(data[0]) * data[1]) return nullptr;
        return keepIfDecoded(new gxMemIcon(data));
    }
    const gxImageFormat* format = findFormat(type); // exact, case-sensitive
    if (!format || !format->fromData) return nullptr;
    return keepIfDecoded(format->fromData(data, length));
}

gxImage* gxImage::CreateMemIcon(_GX_TypeMemIcon icon) { return gxMemIcon::GetMemIcon(icon); }

// The rows are copied, so the caller keeps its buffer.
gxImage* gxImage::CreateMemDirect(unsigned int w, unsigned int h, unsigned char* rows) {
    if (w == 0 || h == 0 || !rows) return nullptr;
    return keepIfDecoded(new gxMemIcon(w, h, rows));
}

// Gives back an image from the Create functions. A cached one stays alive for the next
// CreateFromFile of its path.
void gxImage::Destroy(gxImage* image) {
    if (!image) return;
    gxResources* cache = gxUI::GetResources();
    // Only the cached object itself is shared; another image of the same file
    // name (one the cache refused) belongs to its holder.
    if (cache && image->GetFileName() && cache->Holds(image)) return;
    delete image;
}

// The cache entry goes first, and goes even if the unlink then fails; only the unlink decides the
// result.
int gxImage::Remove(const char* path) {
    if (!path) return 0;
    gxResources* cache = gxUI::GetResources();
    if (cache) {
        gxObject* hit = cache->Search(path);
        if (hit) cache->Del(hit);
    }
    return OsUnlink(path) == 0 ? 0 : -1;
}

// ------------------------------------------------------------------ gxMemIcon

gxMemIcon::gxMemIcon(_GX_TypeMemIcon icon) : owned(0), bitmap(nullptr) {
    const unsigned char* data = gxBuiltinIconData(icon);
    if (data) {
        width = data[0];
        height = data[1];
        bitmap = const_cast<unsigned char*>(data + 2);
    }
}

gxMemIcon::gxMemIcon(const unsigned char* data) : owned(1), bitmap(nullptr) {
    // Inline data in a path may end at a width of 0: the height byte is not there.
    if (data && data[0]) copyRows(data[0], data[1], data + 2);
}

gxMemIcon::gxMemIcon(unsigned int w, unsigned int h, const unsigned char* rows) : owned(1), bitmap(nullptr) {
    // The fields are 16-bit: larger images are refused, not truncated.
    if (w <= 0xFFFF && h <= 0xFFFF && rows) copyRows(w, h, rows);
}

// The size is set last, so a failed allocation leaves 0 by 0 and the factory discards the icon.
void gxMemIcon::copyRows(unsigned int w, unsigned int h, const unsigned char* rows) {
    if (w == 0 || h == 0) return;
    size_t length = rowBytes(w) * (size_t)h;
    bitmap = (unsigned char*)malloc(length);
    if (!bitmap) return;
    memcpy(bitmap, rows, length);
    width = (uint16_t)w;
    height = (uint16_t)h;
}

gxMemIcon::~gxMemIcon() {
    if (owned) free(bitmap);
}

// Built-in icons count their rows too, although these sit in the shared table.
unsigned int gxMemIcon::GetSize() {
    unsigned int size = (unsigned int)sizeof(gxMemIcon);
    if (bitmap) size += (unsigned int)(rowBytes(width) * height);
    return size;
}

int gxMemIcon::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                    short dstY, unsigned short w, unsigned short h) {
    return drawInternal(fb, vp, srcX, srcY, dstX, dstY, w, h, drawColour, width, height, bitmap);
}

gxMemIcon* gxMemIcon::GetMemIcon(_GX_TypeMemIcon icon) {
    gxMemIcon* m = new gxMemIcon(icon);
    if (m->width == 0 || m->height == 0) {
        delete m;
        return nullptr;
    }
    return m;
}

unsigned short gxMemIcon::GetWidth(_GX_TypeMemIcon icon) {
    const unsigned char* d = gxBuiltinIconData(icon);
    return d ? d[0] : 0;
}

unsigned short gxMemIcon::GetHeight(_GX_TypeMemIcon icon) {
    const unsigned char* d = gxBuiltinIconData(icon);
    return d ? d[1] : 0;
}

const unsigned char* gxMemIcon::GetData(_GX_TypeMemIcon icon) {
    const unsigned char* d = gxBuiltinIconData(icon);
    return d ? d + 2 : nullptr;
}

// Paints the set bits in one colour and leaves the pixels under clear bits alone. Returns -1
// without rows, -4 without a frame buffer and 0 otherwise, even when clipping leaves nothing.
int gxMemIcon::drawInternal(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY,
                            short dstX, short dstY, unsigned short w, unsigned short h, unsigned long colour,
                            unsigned short bw, unsigned short bh, const unsigned char* rows) {
    if (!rows) return -1;
    if (!fb || !fb->GetFrameBuffer()) return -4;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    if (w == 0 || h == 0) return 0;
    // Also keeps the two differences below positive.
    if (srcX >= bw || srcY >= bh) return 0;
    int cw = w < bw - srcX ? w : bw - srcX;
    int ch = h < bh - srcY ? h : bh - srcY;
    int sx = srcX, sy = srcY, dx = dstX, dy = dstY;
    // Clip to the frame buffer on all four sides.
    const int fw = fb->GetWidth(), fh = fb->GetHeight();
    // What hangs over the left edge is cut from the source: dx -3, sx 0, cw 10 become dx 0, sx 3,
    // cw 7. dx is cleared last because the other two need it.
    if (dx < 0) {
        sx -= dx, cw += dx, dx = 0;
    }
    if (dy < 0) {
        sy -= dy, ch += dy, dy = 0;
    }
    // An icon wholly beyond the right or bottom edge gets a count of zero or less, caught by the
    // test below.
    if (dx + cw > fw) cw = fw - dx;
    if (dy + ch > fh) ch = fh - dy;
    if (cw <= 0 || ch <= 0) return 0;

    uint32_t* pixels = fb->GetFrameBuffer();
    // Rows are stepped by the buffer's byte width, which need not equal the visible width; a pixel
    // is 4 bytes.
    const size_t stride = fb->GetWidthInBytes() / 4;
    const size_t rb = rowBytes(bw);
    const uint32_t c = (uint32_t)colour;
    for (int r = ch - 1; r >= 0; r--) {
        const unsigned char* row = rows + (size_t)(sy + r) * rb;
        uint32_t* out = pixels + (size_t)(dy + r) * stride + dx;
        for (int col = 0; col < cw; col++) {
            // The leftmost pixel is the highest bit: column 10 is byte 1, mask 0x80 >> 2 = 0x20.
            int bit = sx + col;
            if (row[bit >> 3] & (0x80 >> (bit & 7))) out[col] = c;
        }
    }
    return 0;
}

// Draws without creating an image. The length is not known here, so data must hold both size bytes
// and the full rows they promise.
int gxMemIcon::DrawIcon(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                        short dstY, unsigned short w, unsigned short h, const unsigned char* data,
                        unsigned long colour) {
    if (!data) return -1;
    return drawInternal(fb, vp, srcX, srcY, dstX, dstY, w, h, colour, data[0], data[1], data + 2);
}

int gxMemIcon::DrawIcon(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                        short dstY, unsigned short w, unsigned short h, _GX_TypeMemIcon icon,
                        unsigned long colour) {
    // An unknown icon gives null data and so -1.
    return DrawIcon(fb, vp, srcX, srcY, dstX, dstY, w, h, gxBuiltinIconData(icon), colour);
}

// ------------------------------------------------------------------ gxResources

gxResources::gxResources() : list(new gxChain()), limit(0) {}
gxResources::gxResources(int l) : list(new gxChain()), limit(l) {}

gxResources::~gxResources() { delete list; }

gxObject* gxResources::Search(const char* name) {
    if (!list || !name) return nullptr;
    for (gxObject* o = list->GetFirst(); o; o = list->GetNext(o)) {
        const char* n = o->GetFileName();
        // Add takes only named objects; should one have lost its name, the search ends here
        // instead of passing null to strcmp.
        if (!n) break;
        if (strcmp(n, name) == 0) return o;
    }
    return nullptr;
}

void gxResources::Add(gxObject* object) {
    if (!list || !object || !object->GetFileName()) return;
    // A limit of 0 means none. With limit 1000 and 900 in use, an object of 100 fits and one of
    // 101 is refused without notice. The sum is 64-bit so that it cannot wrap below the limit.
    if (limit != 0 && (long long)list->GetSize() + object->GetSize() > (long long)limit) return;
    list->Add(object);
}

void gxResources::Del(gxObject* object) {
    if (!list || !object) return;
    list->Del(object);
}

// Compares addresses, not names: an image the cache refused can bear the same name as a cached
// one, and Destroy must tell them apart.
bool gxResources::Holds(gxObject* object) {
    if (!list || !object) return false;
    for (gxObject* o = list->GetFirst(); o; o = list->GetNext(o))
        if (o == object) return true;
    return false;
}

unsigned int gxResources::GetSize() { return list ? list->GetSize() : 0; }
