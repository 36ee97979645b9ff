// Flat functions over gxInput, gxPatternInput and gxIPInput.
#include "input_capi.h"

gxInput* gxInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short maxLen,
                        unsigned short options) {
    // Plain new throws std::bad_alloc on a failed allocation, so a null result is not the sign of
    // failure here. The two other create functions in this group behave the same way.
    return new gxInput(x, y, w, h, maxLen, options);
}
// The numeric getters give 0 for a null object, which the caller cannot tell from a field that
// really returns 0.
unsigned short gxInput_GetMaxLen(gxInput* in) { return in ? in->GetMaxLen() : 0; }
unsigned short gxInput_GetRadix(gxInput* in) { return in ? in->GetRadix() : 0; }
unsigned short gxInput_GetCurPos(gxInput* in) { return in ? in->GetCurPos() : 0; }
// Hands on the field's own pointer without a copy. Take a copy before changing the field if the
// old text is still needed.
const char* gxInput_GetValue(gxInput* in) { return in ? in->GetValue() : nullptr; }
// The 0 for a null object is the terminating character, not the digit '0'.
char gxInput_GetHideSymbol(gxInput* in) { return in ? in->GetHideSymbol() : 0; }
char gxInput_GetMinusSymbol(gxInput* in) { return in ? in->GetMinusSymbol() : 0; }
void gxInput_SetRadix(gxInput* in, unsigned short radix) {
    if (in) in->SetRadix(radix);
}
void gxInput_SetCurPos(gxInput* in, unsigned short pos) {
    if (in) in->SetCurPos(pos);
}
// Only the object is tested; a null text is passed on to SetValue.
void gxInput_SetValue(gxInput* in, const char* text) {
    if (in) in->SetValue(text);
}
void gxInput_SetHideSymbol(gxInput* in, char c) {
    if (in) in->SetHideSymbol(c);
}
void gxInput_SetMinusSymbol(gxInput* in, char c) {
    if (in) in->SetMinusSymbol(c);
}
void gxInput_SetDotMark(gxInput* in, gxImage* image) {
    if (in) in->SetDotMark(image);
}
void gxInput_SetControlCodes(gxInput* in, unsigned char jump, unsigned char shift, unsigned char sign,
                             unsigned char next) {
    if (in) in->SetControlCodes(jump, shift, sign, next);
}
// All four functions are handed over in one call, so one of them cannot be changed here without
// passing the other three again. Nulls among them are not filtered out.
void gxInput_SetUserFunc(gxInput* in, gxInputAddFunc add, gxInputExchangeFunc exchange, gxInputDeleteFunc del,
                         gxInputEndFunc end) {
    if (in) in->SetUserFunc(add, exchange, del, end);
}
void gxInput_SetFonts(gxInput* in, unsigned short font, unsigned short extFont) {
    if (in) in->SetFonts(font, extFont);
}
void gxInput_SetCursorLineShift(gxInput* in, short shift) {
    if (in) in->SetCursorLineShift(shift);
}

gxPatternInput* gxPatternInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options,
                                      const char* pattern) {
    // options comes before pattern here, and there is no maximum length argument as in
    // gxInput_Create; the length has its own setter below.
    return new gxPatternInput(x, y, w, h, options, pattern);
}
void gxPatternInput_SetPattern(gxPatternInput* in, const char* pattern) {
    if (in) in->SetPattern(pattern);
}
void gxPatternInput_SetMaxLen(gxPatternInput* in, unsigned short n) {
    if (in) in->SetMaxLen(n);
}
void gxPatternInput_SetFillSymbol(gxPatternInput* in, char c) {
    if (in) in->SetFillSymbol(c);
}
void gxPatternInput_SetPatternActiveColor(gxPatternInput* in, unsigned long front, unsigned long back) {
    if (in) in->SetPatternActiveColor(front, back);
}
void gxPatternInput_SetPatternPassiveColor(gxPatternInput* in, unsigned long front, unsigned long back) {
    if (in) in->SetPatternPassiveColor(front, back);
}

gxIPInput* gxIPInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options) {
    return new gxIPInput(x, y, w, h, options);
}
// With a null object out is left untouched and nothing is returned to say so. Fill the buffer
// beforehand if the two cases must be told apart.
void gxIPInput_GetIP(gxIPInput* in, unsigned char* out) {
    if (in) in->GetIP(out);
}
void gxIPInput_SetIP(gxIPInput* in, unsigned char* address) {
    if (in) in->SetIP(address);
}
// Unlike GetIP, this passes the buffer size along and has a result, so a null object shows up as
// -1. The buffer is not written in that case.
int gxIPInput_GetIPtext(gxIPInput* in, char* out, unsigned short size) { return in ? in->GetIPtext(out, size) : -1; }
int gxIPInput_SetIPtext(gxIPInput* in, const char* text) { return in ? in->SetIPtext(text) : -1; }
