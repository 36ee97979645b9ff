// Flat functions over gxForm and gxChildForm.
#include "form_capi.h"

// Chooses the constructor. One non-null argument is enough for the two-argument form, which may
// therefore receive null for the other; the default constructor is used only when both are null.
// An empty string still counts as text, so ("", null) takes the two-argument form. Plain new
// throws on a failed allocation rather than giving null.
gxForm* gxForm_Create(const char* text, gxImage* image) {
    return (text || image) ? new gxForm(text, image) : new gxForm();
}

// Same choice as in gxForm_Create, with the position and size passed either way. The result is
// typed as the base class, so it can go straight to the gxForm_ functions.
gxForm* gxChildForm_Create(unsigned short x, unsigned short y, unsigned short w, unsigned short h, const char* text,
                           gxImage* image) {
    return (text || image) ? new gxChildForm(x, y, w, h, text, image) : new gxChildForm(x, y, w, h);
}

// The null form gives 255, not a negative number, so a test for a result below zero does not catch
// it.
int gxForm_GetType(gxForm* f) { return f ? (int)f->GetType() : 255; }
void gxForm_Reset(gxForm* f) {
    if (f) f->Reset();
}
// Both pointers are tested before the call, so Add is not reached with a null child from here.
int gxForm_Add(gxForm* f, gxViewObject* child) { return f && child ? f->Add(child) : -1; }
gxViewObject* gxForm_GetByName(gxForm* f, const char* name) { return f ? f->GetByName(name) : nullptr; }
int gxForm_GetState(gxForm* f) { return f ? f->GetState() : -1; }
unsigned short gxForm_SetOption(gxForm* f, unsigned short bits) { return f ? f->SetOption(bits) : 0; }
unsigned short gxForm_ClearOption(gxForm* f, unsigned short bits) { return f ? f->ClearOption(bits) : 0; }
int gxForm_IsOption(gxForm* f, unsigned short bits) { return f ? f->IsOption(bits) : 0; }
void gxForm_SetColors(gxForm* f, unsigned long front, unsigned long back) {
    if (f) f->SetColors(front, back);
}
void gxForm_SetHeaderColors(gxForm* f, unsigned long front, unsigned long back) {
    if (f) f->SetHeaderColors(front, back);
}
void gxForm_SetHeaderText(gxForm* f, const char* text) {
    if (f) f->SetHeaderText(text);
}
void gxForm_SetHeaderImage(gxForm* f, gxImage* image) {
    if (f) f->SetHeaderImage(image);
}
void gxForm_SetHeaderFont(gxForm* f, unsigned short slot) {
    if (f) f->SetHeaderFont(slot);
}
void gxForm_SetHeaderHeight(gxForm* f, unsigned short h) {
    if (f) f->SetHeaderHeight(h);
}
void gxForm_SetHeaderJustify(gxForm* f, int justify) {
    // The cast keeps the low eight bits: 1 stays 1, 256 becomes 0 and -1 becomes 255.
    if (f) f->SetHeaderJustify((unsigned char)justify);
}
// 0 is also an ordinary value of the result type, so it does not by itself prove that the form was
// null.
unsigned long gxForm_GetFrontColor(gxForm* f) { return f ? f->GetFrontColor() : 0; }
unsigned long gxForm_GetBackColor(gxForm* f) { return f ? f->GetBackColor() : 0; }
unsigned short gxForm_GetHeaderHeight(gxForm* f) { return f ? f->GetHeaderHeight() : 0; }
gxWidget* gxForm_GetFocused(gxForm* f) { return f ? f->GetFocused() : nullptr; }
unsigned short gxForm_GetClientWidth(gxForm* f) { return f ? f->GetClientWidth() : 0; }
unsigned short gxForm_GetClientHeight(gxForm* f) { return f ? f->GetClientHeight() : 0; }
unsigned long gxForm_GetTimeOut(gxForm* f) { return f ? f->GetTimeOut() : 0; }
// Only the form is tested. A null w is handed on, and what it means is up to SetFocused.
void gxForm_SetFocused(gxForm* f, gxWidget* w) {
    if (f) f->SetFocused(w);
}
void gxForm_ResetTime(gxForm* f) {
    if (f) f->ResetTime();
}
void gxForm_SetTimeOut(gxForm* f, unsigned long ms) {
    if (f) f->SetTimeOut(ms);
}
void gxForm_SetControlCodes(gxForm* f, unsigned char enter, unsigned char escape, unsigned char next,
                            unsigned char previous) {
    if (f) f->SetControlCodes(enter, escape, next, previous);
}
