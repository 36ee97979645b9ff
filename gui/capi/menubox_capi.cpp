// Flat functions over gxMenuBox.
#include "menubox_capi.h"

// The coordinates are signed and the size is unsigned, so a negative position can be given but a
// negative width turns into a large one: -1 becomes 65535. A failed allocation throws from new.
gxMenuBox* gxMenuBox_Create(short x, short y, unsigned short w, unsigned short h, unsigned char type,
                            unsigned short options) {
    return new gxMenuBox(x, y, w, h, type, options);
}
// Mirrors gxMenu_AddItem for the box class. The two sets are separate because each takes its own
// pointer type and calls the members of that class.
int gxMenuBox_AddItem(gxMenuBox* menubox, const char* text, gxImage* image, unsigned char code) { return menubox ? (int)menubox->AddItem(text, image, code) : -1; }
int gxMenuBox_AddItemExt(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image) { return menubox ? (int)menubox->AddItemExt(ext, image) : -1; }
// The form with a font, under its own name since C linkage does not allow two functions called
// gxMenuBox_AddItemExt.
int gxMenuBox_AddItemExt2(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) { return menubox ? (int)menubox->AddItemExt(ext, image, font) : -1; }
// No position is passed, so where the item goes is decided by InsertItem and not by this call.
int gxMenuBox_InsertItem(gxMenuBox* menubox, const char* text, gxImage* image, unsigned char code) { return menubox ? (int)menubox->InsertItem(text, image, code) : -1; }
int gxMenuBox_InsertItemExt(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image) { return menubox ? (int)menubox->InsertItemExt(ext, image) : -1; }
int gxMenuBox_InsertItemExt2(gxMenuBox* menubox, MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) { return menubox ? (int)menubox->InsertItemExt(ext, image, font) : -1; }
// The result is brought to int, which leaves room for -1 as the answer for a null box.
int gxMenuBox_GetSelected(gxMenuBox* menubox) { return menubox ? (int)menubox->GetSelected() : -1; }
// No copy is made: what the caller reads through this pointer is the record the box returned.
MENU_ITEM_EXT* gxMenuBox_GetSelectedExt(gxMenuBox* menubox) { return menubox ? (MENU_ITEM_EXT*)menubox->GetSelectedExt() : nullptr; }
// 0 for a null box lets counting loops end at once, while gxMenuBox_GetSelected reports the same
// case as -1.
int gxMenuBox_GetCount(gxMenuBox* menubox) { return menubox ? (int)menubox->GetCount() : 0; }
void gxMenuBox_SelectOnReset(gxMenuBox* menubox, unsigned short index) {
    if (menubox) menubox->SelectOnReset(index);
}
// on is an unsigned char and is passed along unchanged, not reduced to 0 or 1.
void gxMenuBox_SetItemsTransparency(gxMenuBox* menubox, unsigned char on) {
    if (menubox) menubox->SetItemsTransparency(on);
}
void gxMenuBox_SetItemsBorder(gxMenuBox* menubox, unsigned char on) {
    if (menubox) menubox->SetItemsBorder(on);
}
void gxMenuBox_SetItemsActiveTransparency(gxMenuBox* menubox, unsigned char on) {
    if (menubox) menubox->SetItemsActiveTransparency(on);
}
void gxMenuBox_SetItemsActiveBorder(gxMenuBox* menubox, unsigned char on) {
    if (menubox) menubox->SetItemsActiveBorder(on);
}
void gxMenuBox_SetItemsPassiveColor(gxMenuBox* menubox, unsigned long front, unsigned long back) {
    if (menubox) menubox->SetItemsPassiveColor(front, back);
}
// Sets both colours in one call; to change only one, pass the current value for the other.
void gxMenuBox_SetItemsActiveColor(gxMenuBox* menubox, unsigned long front, unsigned long back) {
    if (menubox) menubox->SetItemsActiveColor(front, back);
}
void gxMenuBox_SetAccelFont(gxMenuBox* menubox, unsigned short slot) {
    if (menubox) menubox->SetAccelFont(slot);
}
// The distance is unsigned, so a negative number from the caller arrives as a large one: -1
// becomes 65535.
void gxMenuBox_SetRowDelta(gxMenuBox* menubox, unsigned short px) {
    if (menubox) menubox->SetRowDelta(px);
}
void gxMenuBox_SetRowInterval(gxMenuBox* menubox, unsigned short px) {
    if (menubox) menubox->SetRowInterval(px);
}
void gxMenuBox_SetColumnInterval(gxMenuBox* menubox, unsigned short px) {
    if (menubox) menubox->SetColumnInterval(px);
}
void gxMenuBox_SetColumns(gxMenuBox* menubox, unsigned short n) {
    if (menubox) menubox->SetColumns(n);
}
// No lower or upper limit is applied to n before SetMaxLines gets it.
void gxMenuBox_SetMaxLines(gxMenuBox* menubox, unsigned short n) {
    if (menubox) menubox->SetMaxLines(n);
}
// Takes the codes in the same order as gxMenu_SetControlCodes, so one set of four values can be
// passed to both.
void gxMenuBox_SetControlCodes(gxMenuBox* menubox, unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) {
    if (menubox) menubox->SetControlCodes(up, down, pageUp, pageDown);
}
