// Flat functions over gxMenu: each calls the operation through the virtual table;
// a null menu does nothing and returns the value noted.
#pragma once

#include "menu.h"

extern "C" {
// Unlike gxMenuBox_Create, this takes no position, size or options.
gxMenu* gxMenu_Create(const char* text, gxImage* image, unsigned char type);
int gxMenu_AddItem(gxMenu* menu, const char* text, gxImage* image, unsigned char code); // -1
// ext is not tested for null; only the menu is.
int gxMenu_AddItemExt(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image); // -1
// The same as gxMenu_AddItemExt with the item's font given explicitly.
int gxMenu_AddItemExt2(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font); // -1
int gxMenu_InsertItem(gxMenu* menu, const char* text, gxImage* image, unsigned char code); // -1
int gxMenu_InsertItemExt(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image); // -1
int gxMenu_InsertItemExt2(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font); // -1
// -1 means a null menu, but the menu's own result is also passed on, so check for it before using
// the value as an index.
int gxMenu_GetSelected(gxMenu* menu); // -1
// Gives a pointer where gxMenu_GetSelected gives a number. Test it for null before reading the
// item.
MENU_ITEM_EXT* gxMenu_GetSelectedExt(gxMenu* menu); // null
int gxMenu_GetCount(gxMenu* menu); // 0
// Unsigned, so the -1 that gxMenu_GetSelected can return would become 65535 if passed back here.
void gxMenu_SelectOnReset(gxMenu* menu, unsigned short index);
void gxMenu_SetItemsTransparency(gxMenu* menu, unsigned char on);
void gxMenu_SetItemsBorder(gxMenu* menu, unsigned char on);
void gxMenu_SetItemsActiveTransparency(gxMenu* menu, unsigned char on);
void gxMenu_SetItemsActiveBorder(gxMenu* menu, unsigned char on);
void gxMenu_SetItemsPassiveColor(gxMenu* menu, unsigned long front, unsigned long back);
void gxMenu_SetItemsActiveColor(gxMenu* menu, unsigned long front, unsigned long back);
void gxMenu_SetAccelFont(gxMenu* menu, unsigned short slot);
void gxMenu_SetRowDelta(gxMenu* menu, unsigned short px);
void gxMenu_SetRowInterval(gxMenu* menu, unsigned short px);
void gxMenu_SetColumnInterval(gxMenu* menu, unsigned short px);
void gxMenu_SetColumns(gxMenu* menu, unsigned short n);
void gxMenu_SetMaxLines(gxMenu* menu, unsigned short n);
void gxMenu_SetControlCodes(gxMenu* menu, unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown);
}
