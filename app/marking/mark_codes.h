// Marking codes as scanned from goods: what kind of code a text is and what the
// receipts, the online checks and the fiscal storage need of it (the FFD 1.05
// product code of tag 1162, the FFD 1.2 product-code tag, the maximum retail
// price, the identifying part, the GS1 groups), the escaping of the group
// separator, and the dialog that reads one code.
//
// The group separator GS (0x1D) travels raw or escaped as the six characters
// "\u001d" (CP1251 0xB9, the sign №, counts as the backslash). The functions that
// take the "unescaped" code expect Mark_Unescape to have run first.
#pragma once

#include <stddef.h>
#include <stdint.h>

class gxUI;
struct gxEvent;

#define MARK_GS 0x1D

// MarkCodeType: the two-byte type prefix of the FFD 1.05 product code.
enum : uint16_t {
    MARK_NONE = 0,
    MARK_EAN8 = 0x4508,
    MARK_EAN13 = 0x450D,
    MARK_ITF14 = 0x490E,
    MARK_GS1 = 0x444D,     // GS1 DataMatrix code or the 29-character short code
    MARK_FUR = 0x5246,     // fur tag, 20 characters
    MARK_EXCISE68 = 0xC514,
    MARK_EXCISE150 = 0xC51E,
};
typedef uint16_t MarkCodeType;

// Character classes of a code, or-ed into a mask.
enum : unsigned {
    MARK_CLASS_DIGIT = 0x0001,
    MARK_CLASS_UPPER = 0x0002,
    MARK_CLASS_LOWER = 0x0004,
    MARK_CLASS_HYPHEN = 0x0008,
    MARK_CLASS_PUNCT = 0x0010,
    MARK_CLASS_OTHER = 0x8000,
};
unsigned Mark_ClassMask(const char* code);

// 0 when the last digit is the GS1 mod-10 check digit of the others, else -1.
int Mark_CheckDigit(const char* digits, size_t length);
MarkCodeType Mark_DetectTypeEx(const char* code, int checkDigit);
MarkCodeType Mark_DetectType(const char* code);
// Tag 1162 as upper-case hexadecimal text in one process-wide buffer that the next
// call overwrites; null for a missing or empty code.
const char* Mark_BuildTag1162(const char* code);
// 0 with the price in kopecks as decimal text; -1 when the code carries none (or
// a 29-character code's price characters are outside its alphabet) or an
// argument is missing.
int Mark_GetMaxRetailPrice(const char* code, char* out, size_t size);
int Mark_GetIdentLength(const char* code);
// 0 other, 1 29-character code, 2 group 92 of 90, 3 group 92 of 46, 5 group 93.
int Mark_GetGs1Kind(const char* code);
// FFD 1.2 product-code tag 1300-1309.
int Mark_GetProductCodeTag(const char* code);
int Mark_GetGroup91Offset(const char* code);
int Mark_GetGroup92Offset(const char* code);
int Mark_GetGroup93Offset(const char* code);
int Mark_IsGs1ProductCode(const char* code);
// Each GS becomes "\u001d" (cut: the copy ends at the first GS); the output is
// cleared over its whole size first and never overrun.
void Mark_Escape(const char* code, char* out, size_t size, int cut);
// Each escape becomes its byte, trailing control bytes are dropped. out must be as
// large as the input; it may be the input itself.
void Mark_Unescape(const char* code, char* out);
unsigned char Mark_HexPairToByte(const char* two);

// Reads one code from the scanner or the keypad (template "common_dlg_scan_mark.xml",
// field "code"): 1 a code is in out (unescaped), 0 nothing entered and none
// required, -1 cancelled or the screen could not be built.
int Mark_ScanDialog(gxUI* ui, int required, char* out, size_t size);
int Mark_ScanKeyFilter(gxEvent* event, intptr_t form);
