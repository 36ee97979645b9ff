// Flat functions over gxForm and gxChildForm; each calls the virtual operation,
// so a subclass's behaviour applies. A null form does nothing and returns the
// value noted.
#pragma once

#include "form.h"
#include "image.h"
#include "widget.h"

extern "C" {
// Null is allowed for either argument or both; with both null the form is built by its default
// constructor. Throws std::bad_alloc when memory runs out.
gxForm* gxForm_Create(const char* text, gxImage* image);
// Returns the child form as gxForm*, ready for the functions below. The position is unsigned here,
// while the widget create functions take signed coordinates.
gxForm* gxChildForm_Create(unsigned short x, unsigned short y, unsigned short w, unsigned short h, const char* text,
                           gxImage* image);
int gxForm_GetType(gxForm* f); // 255
void gxForm_Reset(gxForm* f);
int gxForm_Add(gxForm* f, gxViewObject* child); // -1 also for a null child
gxViewObject* gxForm_GetByName(gxForm* f, const char* name);
int gxForm_GetState(gxForm* f); // -1
// This and ClearOption return the member's result, or 0 for a null form.
unsigned short gxForm_SetOption(gxForm* f, unsigned short bits);
unsigned short gxForm_ClearOption(gxForm* f, unsigned short bits);
int gxForm_IsOption(gxForm* f, unsigned short bits);
void gxForm_SetColors(gxForm* f, unsigned long front, unsigned long back);
void gxForm_SetHeaderColors(gxForm* f, unsigned long front, unsigned long back);
void gxForm_SetHeaderText(gxForm* f, const char* text);
void gxForm_SetHeaderImage(gxForm* f, gxImage* image);
void gxForm_SetHeaderFont(gxForm* f, unsigned short slot);
void gxForm_SetHeaderHeight(gxForm* f, unsigned short h);
// justify is narrowed to unsigned char, so only values from 0 to 255 arrive unchanged.
void gxForm_SetHeaderJustify(gxForm* f, int justify);
unsigned long gxForm_GetFrontColor(gxForm* f);
unsigned long gxForm_GetBackColor(gxForm* f);
unsigned short gxForm_GetHeaderHeight(gxForm* f);
// Null comes back for a null form and also whenever the form itself returns null.
gxWidget* gxForm_GetFocused(gxForm* f);
unsigned short gxForm_GetClientWidth(gxForm* f);
unsigned short gxForm_GetClientHeight(gxForm* f);
unsigned long gxForm_GetTimeOut(gxForm* f);
void gxForm_SetFocused(gxForm* f, gxWidget* w);
void gxForm_ResetTime(gxForm* f);
void gxForm_SetTimeOut(gxForm* f, unsigned long ms);
void gxForm_SetControlCodes(gxForm* f, unsigned char enter, unsigned char escape, unsigned char next,
                            unsigned char previous);
}
