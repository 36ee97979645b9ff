// Flat functions over the status line and its objects (calls go through the table).
#include "statusline_capi.h"

#include <new>

// Leaves the calling function with the fallback when o is null and falls through otherwise. It
// expands to a bare if whose closing semicolon the user supplies, so an else written after it
// would attach to this if. It always returns a value, which is why the void functions below test
// the pointer themselves.
#define OBJ_OR(o, fallback) \
    if (!(o)) return fallback

extern "C" {

// The nothrow form turns a failed allocation into a null result, which the other functions accept
// as their first argument.
gxStatusLine* gxStatusLine_Create(unsigned short height, unsigned short options) {
    return new (std::nothrow) gxStatusLine(height, options);
}
unsigned short gxStatusLine_SetOption(gxStatusLine* l, unsigned short o) { OBJ_OR(l, 0); return l->SetOption(o); }
unsigned short gxStatusLine_ClearOption(gxStatusLine* l, unsigned short o) { OBJ_OR(l, 0); return l->ClearOption(o); }
int gxStatusLine_IsOption(gxStatusLine* l, unsigned short o) { OBJ_OR(l, 0); return l->IsOption(o); }
// Two pointers are tested, so a null object gets the same -1 as a null line and does not reach
// Add.
int gxStatusLine_Add(gxStatusLine* l, gxStatusObject* o) {
    if (!l || !o) return -1;
    return l->Add(o);
}
gxViewObject* gxStatusLine_GetByName(gxStatusLine* l, const char* name) { OBJ_OR(l, nullptr); return l->GetByName(name); }
void gxStatusLine_SetColor(gxStatusLine* l, unsigned long c) { if (l) l->SetColor(c); }
// 255 stands for "no object", so the type can be asked for without testing the pointer first.
int gxStatusObject_GetType(gxStatusObject* o) { OBJ_OR(o, 255); return o->GetType(); }
void gxStatusObject_SetColor(gxStatusObject* o, unsigned long f, unsigned long b) { if (o) o->SetColor(f, b); }
void gxStatusObject_SetFont(gxStatusObject* o, unsigned short f) { if (o) o->SetFont(f); }
// Just o is tested here and in the other image setters below; a null image is handed on to the
// object.
void gxStatusObject_SetBackImage(gxStatusObject* o, gxImage* i) { if (o) o->SetBackImage(i); }
void gxStatusObject_SetVisible(gxStatusObject* o, unsigned char v) { if (o) o->SetVisible(v); }
void gxStatusObject_SetTransparency(gxStatusObject* o, unsigned char v) { if (o) o->SetTransparency(v); }
void gxStatusObject_SetBorder(gxStatusObject* o, unsigned char v) { if (o) o->SetBorder(v); }
void gxStatusObject_SetJustify(gxStatusObject* o, unsigned char j) { if (o) o->SetJustify(j); }
void gxStatusObject_SetName(gxStatusObject* o, const char* n) { if (o) o->SetName(n); }
gxTextObject* gxTextObject_Create(short x, short y, unsigned short w, unsigned short h, const char* t) {
    return new (std::nothrow) gxTextObject(x, y, w, h, t);
}
void gxTextObject_SetText(gxTextObject* o, const char* t) { if (o) o->SetText(t); }
gxImagesObject* gxImagesObject_Create(short x, short y, unsigned short w, unsigned short h) {
    return new (std::nothrow) gxImagesObject(x, y, w, h);
}
// Unlike gxStatusLine_Add, this tests the receiver alone: a null image is passed on to Add.
int gxImagesObject_Add(gxImagesObject* o, gxImage* i) { OBJ_OR(o, -1); return o->Add(i); }
// The index is not compared with the number of images here; the object receives it as given.
void gxImagesObject_SetCurrent(gxImagesObject* o, unsigned short i) { if (o) o->SetCurrent(i); }
gxClock* gxClock_Create(short x, short y, unsigned short w, unsigned short h, unsigned short font) {
    return new (std::nothrow) gxClock(x, y, w, h, font);
}
// f goes to the constructor as given, null included.
gxProgressObject* gxProgressObject_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc f) {
    return new (std::nothrow) gxProgressObject(x, y, w, h, f);
}
void gxProgressObject_SetStep(gxProgressObject* o, unsigned short s) { if (o) o->SetStep(s); }
void gxProgressObject_SetAddColors(gxProgressObject* o, unsigned long m, unsigned long w, unsigned long a) {
    if (o) o->SetAddColors(m, w, a);
}
void gxProgressObject_SetTextColor(gxProgressObject* o, unsigned long c) { if (o) o->SetTextColor(c); }
void gxProgressObject_SetImage(gxProgressObject* o, gxImage* i) { if (o) o->SetImage(i); }
void gxProgressObject_SetMaskImage(gxProgressObject* o, gxImage* i) { if (o) o->SetMaskImage(i); }
void gxProgressObject_SetWarningImage(gxProgressObject* o, gxImage* i) { if (o) o->SetWarningImage(i); }
void gxProgressObject_SetAdditionImage(gxProgressObject* o, gxImage* i) { if (o) o->SetAdditionImage(i); }
void gxProgressObject_SetText(gxProgressObject* o, const char* t) { if (o) o->SetText(t); }
void gxProgressObject_SetUserFunc(gxProgressObject* o, gxLevelFunc f) { if (o) o->SetUserFunc(f); }
// Takes the same arguments as gxProgressObject_Create; what differs is the class that is built.
gxBatLevel* gxBatLevel_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc f) {
    return new (std::nothrow) gxBatLevel(x, y, w, h, f);
}
gxNetLevel* gxNetLevel_Create(short x, short y, unsigned short w, unsigned short h, gxLevelFunc f) {
    return new (std::nothrow) gxNetLevel(x, y, w, h, f);
}

} // extern "C"
