/*
 * Gives panels, multi-panels and multi-forms a C-linkage surface: each function tests its pointers
 * and forwards to the method of the same name. The create functions return null when memory runs
 * out, and that null may be passed to the other functions, which then do nothing.
 */
#include "panel_capi.h"

#include <new>

extern "C" {
gxPanel* gxPanel_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options) {
    return new (std::nothrow) gxPanel(x, y, w, h, options);
}
void gxPanel_Reset(gxPanel* panel) {
    if (panel) panel->Reset();
}
void gxPanel_Hide(gxPanel* panel) {
    if (panel) panel->Hide();
}
void gxPanel_Open(gxPanel* panel) {
    if (panel) panel->Open();
}
// Both pointers must be set; a null child is refused here with -1 and does not reach the panel.
int gxPanel_Add(gxPanel* panel, gxViewObject* child) { return panel && child ? panel->Add(child) : -1; }
// Just the low byte of each code is kept: hide = 0x1234 reaches the panel as 0x34.
void gxPanel_SetCommandCode(gxPanel* panel, unsigned int hide, unsigned int open) {
    if (panel) panel->SetCommandCode((unsigned char)(hide & 0xFF), (unsigned char)(open & 0xFF));
}

gxMultiPanel* gxMultiPanel_Create(void) { return new (std::nothrow) gxMultiPanel(); }
void gxMultiPanel_Reset(gxMultiPanel* multiPanel) {
    if (multiPanel) multiPanel->Reset();
}
int gxMultiPanel_Add(gxMultiPanel* multiPanel, gxViewObject* child) {
    return multiPanel && child ? multiPanel->Add(child) : -1;
}
// A null form is dropped here, so this call cannot be used to clear the main form.
void gxMultiPanel_SetMainForm(gxMultiPanel* multiPanel, gxForm* form) {
    if (multiPanel && form) multiPanel->SetMainForm(form);
}

gxMultiForm* gxMultiForm_Create(void) { return new (std::nothrow) gxMultiForm(); }
void gxMultiForm_Reset(gxMultiForm* multiForm) {
    if (multiForm) multiForm->Reset();
}
int gxMultiForm_Add(gxMultiForm* multiForm, gxViewObject* child) {
    return multiForm && child ? multiForm->Add(child) : -1;
}
}
