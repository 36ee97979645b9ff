// Flat functions over the on-screen keyboard and its layouts. A null object does
// nothing and returns the value noted.
#pragma once

#include "image.h"
#include "vkeyboard.h"

extern "C" {
gxVirtualKeyboardItem* gxVirtualKeyboardItem_Create(unsigned short fontIndex, const char* name);
void gxVirtualKeyboardItem_AddRow(gxVirtualKeyboardItem* item, const char* codes, const char* capsCodes,
                                  const char* shiftCodes);
gxVirtualKeyboard* gxVirtualKeyboard_Create(void);
int gxVirtualKeyboard_AddItem(gxVirtualKeyboard* keyboard, gxVirtualKeyboardItem* item); // -1 for nulls
void gxVirtualKeyboard_SetImage(gxVirtualKeyboard* keyboard, unsigned int code, gxImage* image);
void gxVirtualKeyboard_SetActiveColor(gxVirtualKeyboard* keyboard, unsigned long front, unsigned long back);
}
