// Flat functions over gxStatic and gxButton.
#include "static_capi.h"

// Uses plain new, so when memory runs out std::bad_alloc is thrown and no null comes back.
gxStatic* gxStatic_Create(short x, short y, unsigned short w, unsigned short h, const char* text, gxImage* image) {
    return new gxStatic(x, y, w, h, text, image);
}
// Just s is tested; a null text goes on to SetText.
void gxStatic_SetText(gxStatic* s, const char* text) {
    if (s) s->SetText(text);
}
void gxStatic_SetImage(gxStatic* s, gxImage* image) {
    if (s) s->SetImage(image);
}
const char* gxStatic_GetText(gxStatic* s) { return s ? s->GetText() : nullptr; }

gxButton* gxButton_Create(short x, short y, unsigned short w, unsigned short h, const char* caption, gxImage* image,
                          unsigned char keyCode) {
    return new gxButton(x, y, w, h, caption, image, keyCode);
}
// 0 can also be what SetOption itself returns, so a 0 alone does not show that the button was
// null.
unsigned short gxButton_SetOption(gxButton* b, unsigned short options) { return b ? b->SetOption(options) : 0; }
unsigned short gxButton_ClearOption(gxButton* b, unsigned short options) { return b ? b->ClearOption(options) : 0; }
void gxButton_SetAccelCode(gxButton* b, char code) {
    if (b) b->SetAccelCode(code);
}
// The widget is passed on as given, so a null one reaches SetSlaveWidget.
void gxButton_SetSlaveWidget(gxButton* b, gxWidget* widget) {
    if (b) b->SetSlaveWidget(widget);
}
void gxButton_SetSlaveValue(gxButton* b, const char* text) {
    if (b) b->SetSlaveValue(text);
}
void gxButton_SetText(gxButton* b, const char* text) {
    if (b) b->SetText(text);
}
void gxButton_SetImage(gxButton* b, gxImage* image) {
    if (b) b->SetImage(image);
}
