// The picture formats of the image factory, chosen by file extension (lower-cased,
// at most 3 characters) or by the exact type word of CreateFromData.
//
// Decoders hook in here: an entry's creators construct the decoder from a path or
// from memory. An entry without a creator makes the factory answer none for that
// way in (GIF is never read from memory).
#include "image.h"

// --- picture decoders (B16, BMP, GIF, JPG, PNG) hooked in by their owner
#include "gxb16.h"
#include "gxbmp.h"
#include "gxgif.h"
#include "gxjpg.h"
#include "gxpng.h"
// --- end of picture decoders

const gxImageFormat gxImageFormats[] = {
    {"b16", gxB16FromFile, gxB16FromData},
    {"bmp", gxBMPFromFile, gxBMPFromData},
    {"gif", gxGIFFromFile, nullptr},
    {"jpg", gxJPGFromFile, gxJPGFromData},
    {"png", gxPNGFromFile, gxPNGFromData},
};
const size_t gxImageFormatCount = sizeof gxImageFormats / sizeof gxImageFormats[0];
