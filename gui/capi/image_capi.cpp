// Flat functions over gxImage.
#include "image_capi.h"

gxImage* gxImage_CreateFromFile(const char* path) { return gxImage::CreateFromFile(path); }

gxImage* gxImage_CreateFromData(const unsigned char* data, unsigned int length, const char* type) {
    return gxImage::CreateFromData(data, length, type);
}

gxImage* gxImage_CreateMemIcon(int icon) {
    // The icon arrives as a plain int, so its range is tested before the cast to the enumeration.
    // 0 to GX_ICON_COUNT - 1 pass; -1 and GX_ICON_COUNT itself give null.
    if (icon < 0 || icon >= GX_ICON_COUNT) return nullptr;
    return gxImage::CreateMemIcon((_GX_TypeMemIcon)icon);
}

void gxImage_SetTransparentColor(gxImage* image, unsigned long colour) {
    if (image) image->SetTransparentColor(colour);
}

// A class-level call that takes a path, so no image object is needed.
int gxImage_Remove(const char* path) { return gxImage::Remove(path); }
