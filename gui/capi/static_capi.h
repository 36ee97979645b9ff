// Flat functions over gxStatic and gxButton. A null object does nothing and
// returns the value noted.
#pragma once

#include "image.h"
#include "static.h"

extern "C" {
// The object is made with new; text and image go to its constructor as given, null included.
gxStatic* gxStatic_Create(short x, short y, unsigned short w, unsigned short h, const char* text, gxImage* image);
void gxStatic_SetText(gxStatic* s, const char* text);
void gxStatic_SetImage(gxStatic* s, gxImage* image);
// Test the result before using it as a string, since a null s yields no text at all.
const char* gxStatic_GetText(gxStatic* s); // null
gxButton* gxButton_Create(short x, short y, unsigned short w, unsigned short h, const char* caption, gxImage* image,
                          unsigned char keyCode);
unsigned short gxButton_SetOption(gxButton* b, unsigned short options);   // 0
unsigned short gxButton_ClearOption(gxButton* b, unsigned short options); // 0
// The code is a plain char, whose sign depends on the platform, so values above 127 may arrive
// negative.
void gxButton_SetAccelCode(gxButton* b, char code);
void gxButton_SetSlaveWidget(gxButton* b, gxWidget* widget);
void gxButton_SetSlaveValue(gxButton* b, const char* text);
void gxButton_SetText(gxButton* b, const char* text);
void gxButton_SetImage(gxButton* b, gxImage* image);
}
