// Flat functions over gxWidget.
#include "widget_capi.h"

// The cast turns the type value into the plain int of the C interface; 255 marks a null widget.
int gxWidget_GetType(gxWidget* w) { return w ? (int)w->GetType() : 255; }
void gxWidget_Reset(gxWidget* w) {
    if (w) w->Reset();
}
// The flag is handed on as the raw byte, not reduced to 0 or 1, so a 2 reaches the method as 2.
// The other flag setters below do the same.
void gxWidget_SetVisible(gxWidget* w, unsigned char on) {
    if (w) w->SetVisible(on);
}
void gxWidget_SetTransparency(gxWidget* w, unsigned char on) {
    if (w) w->SetTransparency(on);
}
void gxWidget_SetBorder(gxWidget* w, unsigned char on) {
    if (w) w->SetBorder(on);
}
void gxWidget_SetActiveTransparency(gxWidget* w, unsigned char on) {
    if (w) w->SetActiveTransparency(on);
}
void gxWidget_SetActiveBorder(gxWidget* w, unsigned char on) {
    if (w) w->SetActiveBorder(on);
}
void gxWidget_SetJustify(gxWidget* w, unsigned char justify) {
    if (w) w->SetJustify(justify);
}
// Front comes before back; both have the same type, so a swap compiles silently.
void gxWidget_SetPassiveColor(gxWidget* w, unsigned long front, unsigned long back) {
    if (w) w->SetPassiveColor(front, back);
}
void gxWidget_SetActiveColor(gxWidget* w, unsigned long front, unsigned long back) {
    if (w) w->SetActiveColor(front, back);
}
void gxWidget_SetFont(gxWidget* w, unsigned short slot) {
    if (w) w->SetFont(slot);
}
void gxWidget_SetKeyScheme(gxWidget* w, unsigned short index) {
    if (w) w->SetKeyScheme(index);
}
// Just the widget is tested, so a null image goes on to SetActiveBackImage.
void gxWidget_SetActiveBackImage(gxWidget* w, gxImage* image) {
    if (w) w->SetActiveBackImage(image);
}
void gxWidget_SetPassiveBackImage(gxWidget* w, gxImage* image) {
    if (w) w->SetPassiveBackImage(image);
}
void gxWidget_SetName(gxWidget* w, const char* name) {
    if (w) w->SetName(name);
}
// 0 can be a real distance as well as the answer for a null widget; test the pointer where that
// matters.
unsigned short gxWidget_GetDeltaX(gxWidget* w, unsigned char fromEnd) { return w ? w->GetDeltaX(fromEnd) : 0; }
unsigned short gxWidget_GetDeltaY(gxWidget* w, unsigned char fromEnd) { return w ? w->GetDeltaY(fromEnd) : 0; }
