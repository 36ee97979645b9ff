/*
 * Turns C-linkage calls into member calls on five widget classes, with the object passed as an
 * explicit first argument. Each create function hands out the pointer that the other functions for
 * that widget take. Those test the pointer for null and then forward their arguments unchanged.
 * Nothing is kept here between calls. Because creation gives null when memory runs out and the
 * later calls accept null, a failed creation can run through a whole set-up sequence harmlessly.
 */
#include "extra_widgets_capi.h"

#include <new>

extern "C" {
// The nothrow form gives null when the allocation fails instead of throwing std::bad_alloc through
// the C interface. It covers the allocation only, not what the constructor itself may throw.
gxCheckBox* gxCheckBox_Create(short x, short y, unsigned short w, unsigned short h) {
    return new (std::nothrow) gxCheckBox(x, y, w, h);
}
int gxCheckBox_AddItem(gxCheckBox* box, const char* text, gxImage* image) {
    return box ? box->AddItem(text, image) : -1;
}
void gxCheckBox_SetCheckImage(gxCheckBox* box, gxImage* image) {
    if (box) box->SetCheckImage(image);
}
void gxCheckBox_SetUncheckImage(gxCheckBox* box, gxImage* image) {
    if (box) box->SetUncheckImage(image);
}
// The result is unsigned, so a null box is reported as 0 rather than the -1 that AddItem uses.
unsigned int gxCheckBox_GetSelected(gxCheckBox* box) { return box ? box->GetSelected() : 0; }
void gxCheckBox_SetValue(gxCheckBox* box, unsigned int value) {
    if (box) box->SetValue(value);
}

gxRadio* gxRadio_Create(short x, short y, unsigned short w, unsigned short h) {
    return new (std::nothrow) gxRadio(x, y, w, h);
}
int gxRadio_AddItem(gxRadio* box, const char* text, gxImage* image) { return box ? box->AddItem(text, image) : -1; }
void gxRadio_SetCheckImage(gxRadio* box, gxImage* image) {
    if (box) box->SetCheckImage(image);
}
void gxRadio_SetUncheckImage(gxRadio* box, gxImage* image) {
    if (box) box->SetUncheckImage(image);
}
unsigned int gxRadio_GetSelected(gxRadio* box) { return box ? box->GetSelected() : 0; }
void gxRadio_SetValue(gxRadio* box, unsigned int value) {
    if (box) box->SetValue(value);
}

gxMultiLine* gxMultiLine_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options,
                                const char* text) {
    return new (std::nothrow) gxMultiLine(x, y, w, h, options, text);
}
// Passes on the widget's own pointer without copying the text, so the caller must be ready for
// null as well as a string.
const char* gxMultiLine_GetValue(gxMultiLine* ml) { return ml ? ml->GetValue() : nullptr; }
void gxMultiLine_SetValue(gxMultiLine* ml, const char* text) {
    if (ml) ml->SetValue(text);
}
void gxMultiLine_SetCursorLineShift(gxMultiLine* ml, short shift) {
    if (ml) ml->SetCursorLineShift(shift);
}
void gxMultiLine_SetMaxLen(gxMultiLine* ml, unsigned long maxLen) {
    if (ml) ml->SetMaxLen(maxLen);
}

gxProgress* gxProgress_Create(short x, short y, unsigned short w, unsigned short h) {
    return new (std::nothrow) gxProgress(x, y, w, h);
}
void gxProgress_SetValue(gxProgress* bar, unsigned short value) {
    if (bar) bar->SetValue(value);
}

gxSignBox* gxSignBox_Create(short x, short y, unsigned short w, unsigned short h) {
    return new (std::nothrow) gxSignBox(x, y, w, h);
}
int gxSignBox_IsSigned(gxSignBox* box) { return box ? box->IsSigned() : 0; }
// Only the box is tested; path goes to the member as given.
int gxSignBox_SaveData(gxSignBox* box, const char* path) { return box ? box->SaveData(path) : -1; }
void gxSignBox_SetLineWidth(gxSignBox* box, unsigned short width) {
    if (box) box->SetLineWidth(width);
}
}
