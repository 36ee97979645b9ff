// Flat functions over the status line and its objects: the object first; with a
// null object they do nothing and return the value the table of the class gives
// (0, -1 for Add, null, 255 for GetType).
#pragma once

#include "statusline.h"

#ifdef __cplusplus
extern "C" {
#endif

// Null when memory runs out. The result can go straight to the functions below, as they accept a
// null line.
gxStatusLine* gxStatusLine_Create(unsigned short height, unsigned short options);
unsigned short gxStatusLine_SetOption(gxStatusLine* line, unsigned short options);
unsigned short gxStatusLine_ClearOption(gxStatusLine* line, unsigned short options);
int gxStatusLine_IsOption(gxStatusLine* line, unsigned short options);
// -1 for a null object as well as a null line, so both must be set for anything to be added.
int gxStatusLine_Add(gxStatusLine* line, gxStatusObject* object);
// The result has the type gxViewObject, while the functions below take more specific types, so the
// caller has to convert the pointer before passing it on.
gxViewObject* gxStatusLine_GetByName(gxStatusLine* line, const char* name);
void gxStatusLine_SetColor(gxStatusLine* line, unsigned long colour);
int gxStatusObject_GetType(gxStatusObject* object);
void gxStatusObject_SetColor(gxStatusObject* object, unsigned long front, unsigned long back);
void gxStatusObject_SetFont(gxStatusObject* object, unsigned short font);
void gxStatusObject_SetBackImage(gxStatusObject* object, gxImage* image);
// The flag is one byte: narrowing keeps the low eight bits, so 0x100 arrives as 0. Pass 0 or 1
// instead of a masked wider value.
void gxStatusObject_SetVisible(gxStatusObject* object, unsigned char visible);
void gxStatusObject_SetTransparency(gxStatusObject* object, unsigned char on);
void gxStatusObject_SetBorder(gxStatusObject* object, unsigned char on);
void gxStatusObject_SetJustify(gxStatusObject* object, unsigned char justify);
void gxStatusObject_SetName(gxStatusObject* object, const char* name);
gxTextObject* gxTextObject_Create(short x, short y, unsigned short w, unsigned short h, const char* text);
void gxTextObject_SetText(gxTextObject* object, const char* text);
gxImagesObject* gxImagesObject_Create(short x, short y, unsigned short w, unsigned short h);
// -1 for a null object; a null image is not caught here and goes on to the object.
int gxImagesObject_Add(gxImagesObject* object, gxImage* image);
void gxImagesObject_SetCurrent(gxImagesObject* object, unsigned short index);
gxClock* gxClock_Create(short x, short y, unsigned short w, unsigned short h, unsigned short font);
gxProgressObject* gxProgressObject_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc func);
void gxProgressObject_SetStep(gxProgressObject* object, unsigned short step);
// All three colours have the same type, so the compiler cannot catch a swap: the order is mask,
// warning, addition.
void gxProgressObject_SetAddColors(gxProgressObject* object, unsigned long mask, unsigned long warning,
                                   unsigned long addition);
void gxProgressObject_SetTextColor(gxProgressObject* object, unsigned long colour);
void gxProgressObject_SetImage(gxProgressObject* object, gxImage* image);
void gxProgressObject_SetMaskImage(gxProgressObject* object, gxImage* image);
void gxProgressObject_SetWarningImage(gxProgressObject* object, gxImage* image);
void gxProgressObject_SetAdditionImage(gxProgressObject* object, gxImage* image);
void gxProgressObject_SetText(gxProgressObject* object, const char* text);
// Just the object is tested, so a null func is passed on to it.
void gxProgressObject_SetUserFunc(gxProgressObject* object, gxLevelFunc func);
gxBatLevel* gxBatLevel_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc func);
// Null when memory runs out, as with the other create functions here.
gxNetLevel* gxNetLevel_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc func);

#ifdef __cplusplus
}
#endif
