// Flat functions over gxWidget; each calls the virtual operation, so a subclass's
// behaviour applies. A null widget does nothing and returns the value noted.
#pragma once

#include "image.h"
#include "widget.h"

extern "C" {
int gxWidget_GetType(gxWidget* w); // 255 for null
void gxWidget_Reset(gxWidget* w);
void gxWidget_SetVisible(gxWidget* w, unsigned char on);
void gxWidget_SetTransparency(gxWidget* w, unsigned char on);
void gxWidget_SetBorder(gxWidget* w, unsigned char on);
void gxWidget_SetActiveTransparency(gxWidget* w, unsigned char on);
void gxWidget_SetActiveBorder(gxWidget* w, unsigned char on);
void gxWidget_SetJustify(gxWidget* w, unsigned char justify);
void gxWidget_SetPassiveColor(gxWidget* w, unsigned long front, unsigned long back);
void gxWidget_SetActiveColor(gxWidget* w, unsigned long front, unsigned long back);
void gxWidget_SetFont(gxWidget* w, unsigned short slot);
void gxWidget_SetKeyScheme(gxWidget* w, unsigned short index);
void gxWidget_SetActiveBackImage(gxWidget* w, gxImage* image);
void gxWidget_SetPassiveBackImage(gxWidget* w, gxImage* image);
void gxWidget_SetName(gxWidget* w, const char* name);
unsigned short gxWidget_GetDeltaX(gxWidget* w, unsigned char fromEnd); // 0 for null
unsigned short gxWidget_GetDeltaY(gxWidget* w, unsigned char fromEnd); // 0 for null
}
