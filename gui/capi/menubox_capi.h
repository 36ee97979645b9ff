// Flat functions over gxMenuBox: each calls the operation through the virtual table;
// a null menubox does nothing and returns the value noted.
#pragma once

#include "menubox.h"

extern "C" {
// Takes no menubox, so the null rule does not apply to it. The position is signed and may be
// negative, while width, height and options hold 0 to 65535 and type holds 0 to 255.
gxMenuBox* gxMenuBox_Create(short x, short y, unsigned short w, unsigned short h, unsigned char type, unsigned short options);
// The code is one byte: a wider integer is narrowed in the call, so 300 arrives as 44.
int gxMenuBox_AddItem(gxMenuBox* menubox, const char* text, gxImage* image, unsigned char code); // -1
int gxMenuBox_AddItemExt(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image); // -1
// C linkage permits one function per name, so the variant with a font needs a name of its own
// instead of overloading gxMenuBox_AddItemExt.
int gxMenuBox_AddItemExt2(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font); // -1
int gxMenuBox_InsertItem(gxMenuBox* menubox, const char* text, gxImage* image, unsigned char code); // -1
int gxMenuBox_InsertItemExt(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image); // -1
int gxMenuBox_InsertItemExt2(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font); // -1
int gxMenuBox_GetSelected(gxMenuBox* menubox); // -1
MENU_ITEM_EXT* gxMenuBox_GetSelectedExt(gxMenuBox* menubox); // null
// 0 is also a valid count, so a caller that must tell an empty menubox from a null one tests the
// pointer first.
int gxMenuBox_GetCount(gxMenuBox* menubox); // 0
// The index is unsigned, so -1 cannot stand for "no item": it arrives as 65535.
void gxMenuBox_SelectOnReset(gxMenuBox* menubox, unsigned short index);
void gxMenuBox_SetItemsTransparency(gxMenuBox* menubox, unsigned char on);
void gxMenuBox_SetItemsBorder(gxMenuBox* menubox, unsigned char on);
void gxMenuBox_SetItemsActiveTransparency(gxMenuBox* menubox, unsigned char on);
void gxMenuBox_SetItemsActiveBorder(gxMenuBox* menubox, unsigned char on);
void gxMenuBox_SetItemsPassiveColor(gxMenuBox* menubox, unsigned long front, unsigned long back);
void gxMenuBox_SetItemsActiveColor(gxMenuBox* menubox, unsigned long front, unsigned long back);
void gxMenuBox_SetAccelFont(gxMenuBox* menubox, unsigned short slot);
void gxMenuBox_SetRowDelta(gxMenuBox* menubox, unsigned short px);
void gxMenuBox_SetRowInterval(gxMenuBox* menubox, unsigned short px);
void gxMenuBox_SetColumnInterval(gxMenuBox* menubox, unsigned short px);
void gxMenuBox_SetColumns(gxMenuBox* menubox, unsigned short n);
void gxMenuBox_SetMaxLines(gxMenuBox* menubox, unsigned short n);
void gxMenuBox_SetControlCodes(gxMenuBox* menubox, unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown);
}
