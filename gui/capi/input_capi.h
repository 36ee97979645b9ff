// Flat functions over gxInput, gxPatternInput and gxIPInput. On a null object
// the getters return 0 (gxInput_GetValue null, the IP text functions -1) and the
// setters do nothing.
#pragma once

#include "input.h"
#include "pattern_input.h"

extern "C" {
// maxLen and options are both unsigned short and stand side by side, so swapping them compiles
// without an error.
gxInput* gxInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short maxLen,
                        unsigned short options);
unsigned short gxInput_GetMaxLen(gxInput* in);
unsigned short gxInput_GetRadix(gxInput* in);
unsigned short gxInput_GetCurPos(gxInput* in);
// The text is not copied by this function, so the caller must not free it.
const char* gxInput_GetValue(gxInput* in);
char gxInput_GetHideSymbol(gxInput* in);
char gxInput_GetMinusSymbol(gxInput* in);
void gxInput_SetRadix(gxInput* in, unsigned short radix);
void gxInput_SetCurPos(gxInput* in, unsigned short pos);
void gxInput_SetValue(gxInput* in, const char* text);
void gxInput_SetHideSymbol(gxInput* in, char c);
void gxInput_SetMinusSymbol(gxInput* in, char c);
void gxInput_SetDotMark(gxInput* in, gxImage* image);
void gxInput_SetControlCodes(gxInput* in, unsigned char jump, unsigned char shift, unsigned char sign,
                             unsigned char next);
// The order is add, exchange, delete, end. Each has its own type name, and all four are passed on
// as given, null included.
void gxInput_SetUserFunc(gxInput* in, gxInputAddFunc add, gxInputExchangeFunc exchange, gxInputDeleteFunc del,
                         gxInputEndFunc end);
void gxInput_SetFonts(gxInput* in, unsigned short font, unsigned short extFont);
void gxInput_SetCursorLineShift(gxInput* in, short shift);

// Takes the pattern last, after options. It can be replaced later with gxPatternInput_SetPattern.
gxPatternInput* gxPatternInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options,
                                      const char* pattern);
// These functions take gxPatternInput*, so a pointer held as gxInput* needs a cast before it can
// be passed.
void gxPatternInput_SetPattern(gxPatternInput* in, const char* pattern);
void gxPatternInput_SetMaxLen(gxPatternInput* in, unsigned short n);
void gxPatternInput_SetFillSymbol(gxPatternInput* in, char c);
void gxPatternInput_SetPatternActiveColor(gxPatternInput* in, unsigned long front, unsigned long back);
void gxPatternInput_SetPatternPassiveColor(gxPatternInput* in, unsigned long front, unsigned long back);

gxIPInput* gxIPInput_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options);
// out has no size argument, so the caller must provide room for everything GetIP writes. A null
// object leaves it unchanged.
void gxIPInput_GetIP(gxIPInput* in, unsigned char* out);
void gxIPInput_SetIP(gxIPInput* in, unsigned char* address);
// size is an unsigned short, so a larger buffer size is cut to its low 16 bits: 65536 would arrive
// as 0.
int gxIPInput_GetIPtext(gxIPInput* in, char* out, unsigned short size);
int gxIPInput_SetIPtext(gxIPInput* in, const char* text);
}
