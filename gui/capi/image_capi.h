// Flat functions over gxImage.
#pragma once

#include "image.h"

extern "C" {
gxImage* gxImage_CreateFromFile(const char* path);
gxImage* gxImage_CreateFromData(const unsigned char* data, unsigned int length, const char* type);
// Returns null when icon is negative or not below GX_ICON_COUNT, without trying to create an
// image.
gxImage* gxImage_CreateMemIcon(int icon);
void gxImage_SetTransparentColor(gxImage* image, unsigned long colour);
int gxImage_Remove(const char* path);
}
