// Flat functions over gxMenu.
#include "menu_capi.h"

// text and image go to the constructor as given, whether null or not; unlike gxForm_Create, there
// is no choice between constructors. A failed allocation throws.
gxMenu* gxMenu_Create(const char* text, gxImage* image, unsigned char type) { return new gxMenu(text, image, type); }
// The cast brings the member's result to int, so that -1 can stand for the null menu. The other
// add and insert functions follow the same pattern.
int gxMenu_AddItem(gxMenu* menu, const char* text, gxImage* image, unsigned char code) { return menu ? (int)menu->AddItem(text, image, code) : -1; }
int gxMenu_AddItemExt(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image) { return menu ? (int)menu->AddItemExt(ext, image) : -1; }
// Calls AddItemExt with a font as third argument. The suffix 2 is needed because C-linkage
// functions cannot be overloaded; gxMenu_InsertItemExt2 exists for the same reason.
int gxMenu_AddItemExt2(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) { return menu ? (int)menu->AddItemExt(ext, image, font) : -1; }
int gxMenu_InsertItem(gxMenu* menu, const char* text, gxImage* image, unsigned char code) { return menu ? (int)menu->InsertItem(text, image, code) : -1; }
int gxMenu_InsertItemExt(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image) { return menu ? (int)menu->InsertItemExt(ext, image) : -1; }
int gxMenu_InsertItemExt2(gxMenu* menu, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) { return menu ? (int)menu->InsertItemExt(ext, image, font) : -1; }
int gxMenu_GetSelected(gxMenu* menu) { return menu ? (int)menu->GetSelected() : -1; }
// The cast only changes the pointer's type. The caller gets the address the menu returned, not a
// copy of the item.
MENU_ITEM_EXT* gxMenu_GetSelectedExt(gxMenu* menu) { return menu ? (MENU_ITEM_EXT*)menu->GetSelectedExt() : nullptr; }
// A null menu counts as 0 items rather than -1, so a loop from 0 up to the count simply does not
// run.
int gxMenu_GetCount(gxMenu* menu) { return menu ? (int)menu->GetCount() : 0; }
// The index is not compared with the item count here; it goes to the menu as given.
void gxMenu_SelectOnReset(gxMenu* menu, unsigned short index) {
    if (menu) menu->SelectOnReset(index);
}
void gxMenu_SetItemsTransparency(gxMenu* menu, unsigned char on) {
    if (menu) menu->SetItemsTransparency(on);
}
void gxMenu_SetItemsBorder(gxMenu* menu, unsigned char on) {
    if (menu) menu->SetItemsBorder(on);
}
void gxMenu_SetItemsActiveTransparency(gxMenu* menu, unsigned char on) {
    if (menu) menu->SetItemsActiveTransparency(on);
}
void gxMenu_SetItemsActiveBorder(gxMenu* menu, unsigned char on) {
    if (menu) menu->SetItemsActiveBorder(on);
}
// The front colour comes first and the back colour second. Both have the same type, so a swap is
// not caught when compiling.
void gxMenu_SetItemsPassiveColor(gxMenu* menu, unsigned long front, unsigned long back) {
    if (menu) menu->SetItemsPassiveColor(front, back);
}
void gxMenu_SetItemsActiveColor(gxMenu* menu, unsigned long front, unsigned long back) {
    if (menu) menu->SetItemsActiveColor(front, back);
}
void gxMenu_SetAccelFont(gxMenu* menu, unsigned short slot) {
    if (menu) menu->SetAccelFont(slot);
}
void gxMenu_SetRowDelta(gxMenu* menu, unsigned short px) {
    if (menu) menu->SetRowDelta(px);
}
void gxMenu_SetRowInterval(gxMenu* menu, unsigned short px) {
    if (menu) menu->SetRowInterval(px);
}
void gxMenu_SetColumnInterval(gxMenu* menu, unsigned short px) {
    if (menu) menu->SetColumnInterval(px);
}
// n is passed on without a range test, so even 0 reaches SetColumns.
void gxMenu_SetColumns(gxMenu* menu, unsigned short n) {
    if (menu) menu->SetColumns(n);
}
void gxMenu_SetMaxLines(gxMenu* menu, unsigned short n) {
    if (menu) menu->SetMaxLines(n);
}
// Four codes of one type in the order up, down, page up, page down; they are replaced together, so
// pass all four even to change one.
void gxMenu_SetControlCodes(gxMenu* menu, unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) {
    if (menu) menu->SetControlCodes(up, down, pageUp, pageDown);
}
