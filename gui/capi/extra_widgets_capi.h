// Flat functions over the check box, radio, multi-line text, progress bar and sign box; each calls
// the virtual operation. A null object does nothing and returns the value noted.
#pragma once

#include "checkbox.h"
#include "image.h"
#include "multiline.h"
#include "progress.h"

extern "C" {
gxCheckBox* gxCheckBox_Create(short x, short y, unsigned short w, unsigned short h);
int gxCheckBox_AddItem(gxCheckBox* box, const char* text, gxImage* image); // -1 for null
void gxCheckBox_SetCheckImage(gxCheckBox* box, gxImage* image);
void gxCheckBox_SetUncheckImage(gxCheckBox* box, gxImage* image);
unsigned int gxCheckBox_GetSelected(gxCheckBox* box); // 0 for null
void gxCheckBox_SetValue(gxCheckBox* box, unsigned int value);

gxRadio* gxRadio_Create(short x, short y, unsigned short w, unsigned short h);
int gxRadio_AddItem(gxRadio* box, const char* text, gxImage* image); // -1 for null
void gxRadio_SetCheckImage(gxRadio* box, gxImage* image);
void gxRadio_SetUncheckImage(gxRadio* box, gxImage* image);
unsigned int gxRadio_GetSelected(gxRadio* box); // 0 for null
void gxRadio_SetValue(gxRadio* box, unsigned int value);

gxMultiLine* gxMultiLine_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options,
                                const char* text);
const char* gxMultiLine_GetValue(gxMultiLine* ml); // null for null
void gxMultiLine_SetValue(gxMultiLine* ml, const char* text);
void gxMultiLine_SetCursorLineShift(gxMultiLine* ml, short shift);
void gxMultiLine_SetMaxLen(gxMultiLine* ml, unsigned long maxLen);

gxProgress* gxProgress_Create(short x, short y, unsigned short w, unsigned short h);
void gxProgress_SetValue(gxProgress* bar, unsigned short value);

gxSignBox* gxSignBox_Create(short x, short y, unsigned short w, unsigned short h);
int gxSignBox_IsSigned(gxSignBox* box);                  // 0 for null
int gxSignBox_SaveData(gxSignBox* box, const char* path); // -1 for null
void gxSignBox_SetLineWidth(gxSignBox* box, unsigned short width);
}
