/*
 * Wraps the on-screen keyboard and its layout items for C-linkage callers. Rows go into an item
 * through AddRow and the item goes into a keyboard through AddItem; a null receiver turns a call
 * into no action.
 */
#include "vkeyboard_capi.h"

#include <new>

extern "C" {
gxVirtualKeyboardItem* gxVirtualKeyboardItem_Create(unsigned short fontIndex, const char* name) {
    return new (std::nothrow) gxVirtualKeyboardItem(fontIndex, name);
}
void gxVirtualKeyboardItem_AddRow(gxVirtualKeyboardItem* item, const char* codes, const char* capsCodes,
                                  const char* shiftCodes) {
    if (item) item->AddRow(codes, capsCodes, shiftCodes);
}
gxVirtualKeyboard* gxVirtualKeyboard_Create(void) { return new (std::nothrow) gxVirtualKeyboard(); }
// -1 for either pointer being null; otherwise the result is the one AddItem gives.
int gxVirtualKeyboard_AddItem(gxVirtualKeyboard* keyboard, gxVirtualKeyboardItem* item) {
    return keyboard && item ? keyboard->AddItem(item) : -1;
}
// Just the low byte of code counts, so 0x141 addresses the same entry as 0x41.
void gxVirtualKeyboard_SetImage(gxVirtualKeyboard* keyboard, unsigned int code, gxImage* image) {
    if (keyboard) keyboard->SetImage((unsigned char)(code & 0xFF), image);
}
void gxVirtualKeyboard_SetActiveColor(gxVirtualKeyboard* keyboard, unsigned long front, unsigned long back) {
    if (keyboard) keyboard->SetActiveColor(front, back);
}
}
