// Marking codes: recognition and the values derived from them, escaping of the
// group separator, and the scan dialog.
#include "mark_codes.h"

#include "barscan.h"
#include "dialogs.h"
#include "text_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "form.h"
#include "gxui.h"
#include "multiline.h"
#include "ui_kit.h"

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexNibble(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "01" at index 0 and "21" at index 16: the shape of a GS1 code with GTIN and serial.
bool HasGs1Head(const char* code, size_t len) {
    // The length test comes first because indices 16 and 17 are read; the 14 characters between
    // the two groups are not checked to be digits.
    return len > 17 && code[0] == '0' && code[1] == '1' && code[16] == '2' && code[17] == '1';
}

// The value of the first n characters read as a decimal number (up to a non-digit).
unsigned long long DecimalPrefix(const char* s, size_t n) {
    unsigned long long v = 0;
    // Fourteen digits, the most the tag 1162 code passes, fit easily in 64 bits; a leading
    // non-digit gives 0.
    for (size_t i = 0; i < n && IsDigit((unsigned char)s[i]); i++) v = v * 10 + (unsigned)(s[i] - '0');
    return v;
}

// An escape at p: a backslash (or CP1251 0xB9), 'u' and four characters, the last
// two hexadecimal. Never looks past the end of the text.
bool EscapeAt(const char* p, unsigned char* value) {
    unsigned char c = (unsigned char)p[0];
    if ((c != '\\' && c != 0xB9) || p[1] != 'u') return false;
    // The two characters after 'u' need only exist, and their value is ignored. Checking them in
    // order stops at the terminator before p[4] and p[5] are read.
    for (int i = 2; i < 6; i++)
        if (!p[i]) return false;
    int hi = HexNibble((unsigned char)p[4]), lo = HexNibble((unsigned char)p[5]);
    // A zero byte is refused as an escape, since Mark_Unescape would otherwise write a terminator
    // into the middle of the code.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    if (value) *value = (unsigned char)(hi * 16 + lo);
    return true;
}

bool EscapedGsAt(const char* p) {
    unsigned char v = 0;
    return EscapeAt(p, &v) && v == MARK_GS;
}

// Where the digits of group 8005 begin: after a raw or escaped group separator
// only, so "8005" inside a GTIN or a serial is never taken for the group.
const char* Group8005Digits(const char* code) {
    for (const char* p = code; *p; p++) {
        // The digits start after the separator and the four characters of "8005": 1 + 4 = 5 for a
        // raw GS, 6 + 4 = 10 for an escaped one. strncmp stops at the terminator, so a short tail
        // is not overrun.
        if ((unsigned char)*p == MARK_GS && !strncmp(p + 1, "8005", 4)) return p + 5;
        if (EscapedGsAt(p) && !strncmp(p + 6, "8005", 4)) return p + 10;
    }
    return nullptr;
}

// The 29-character code's price alphabet: a character's value is its index.
const char kPriceAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!\"%&'*+-./_,:;=<>?";
// 80 characters plus the terminator. Mark_GetMaxRetailPrice multiplies by 80, so the alphabet's
// size and that base must change together.
static_assert(sizeof kPriceAlphabet == 81, "80 characters");

char g_tag1162[256];
// Shared by the dialog and its key filter: the filter flips it, and the dialog's loop reads it at
// the start of each round to decide whether to enable the scanner.
bool g_scanning = false;

// Finds the '9' of group 9x directly after a raw GS. An escaped separator is not seen, so the code
// must be unescaped first. 0 can mean "absent" because index 0 of such a code holds the '0' of
// "01".
int GroupOffset(const char* code, char second) {
    size_t len = strlen(code);
    if (!HasGs1Head(code, len)) return 0;
    for (const char* gs = strchr(code, MARK_GS); gs; gs = strchr(gs + 1, MARK_GS))
        if (gs[1] == '9' && gs[2] == second) return (int)((gs + 1 - code) & 0xFF);
    return 0;
}

} // namespace

unsigned Mark_ClassMask(const char* code) {
    unsigned mask = 0;
    for (const unsigned char* p = (const unsigned char*)code; p && *p; p++) {
        unsigned char c = *p;
        if (IsDigit(c))
            mask |= MARK_CLASS_DIGIT;
        else if (c >= 'A' && c <= 'Z')
            mask |= MARK_CLASS_UPPER;
        else if (c >= 'a' && c <= 'z')
            mask |= MARK_CLASS_LOWER;
        else if (c == '-')
            mask |= MARK_CLASS_HYPHEN;
        else if (strchr("!\"%&'()*+,.:;<=>?", c))
            mask |= MARK_CLASS_PUNCT;
        else
            mask |= MARK_CLASS_OTHER;
    }
    return mask;
}

int Mark_CheckDigit(const char* digits, size_t length) {
    if (!digits || length < 1) return -1;
    unsigned sum = 0, weight = 3;
    // Weights run 3, 1, 3... leftwards from the digit next to the check digit. For "96385074" the
    // sum is 21+0+15+8+9+6+27 = 86, and 10 - 6 gives the final '4'.
    for (size_t i = length - 1; i-- > 0;) {
        if (!IsDigit((unsigned char)digits[i])) return -1;
        sum += weight * (unsigned)(digits[i] - '0');
        weight = weight == 3 ? 1 : 3;
    }
    // A remainder of 0 needs its own case, as 10 - 0 is not a single digit.
    char expected = sum % 10 == 0 ? '0' : (char)('0' + 10 - sum % 10);
    return digits[length - 1] == expected ? 0 : -1;
}

// The order of the tests matters: a code with the GS1 head is settled before the excise lengths
// are tried, so a 68-character text with that head is GS1.
MarkCodeType Mark_DetectTypeEx(const char* code, int checkDigit) {
    if (!code || !*code) return MARK_NONE;
    size_t len = strlen(code);
    unsigned mask = Mark_ClassMask(code);
    // Equality, not a bit test: the text holds digits and nothing else. A wrong check digit does
    // not end detection, it falls through to the later shapes.
    if (mask == MARK_CLASS_DIGIT && (!checkDigit || Mark_CheckDigit(code, len) == 0)) {
        if (len == 8) return MARK_EAN8;
        if (len == 13) return MARK_EAN13;
        if (len == 14) return MARK_ITF14;
    }
    if (!(mask & ~(unsigned)(MARK_CLASS_DIGIT | MARK_CLASS_UPPER | MARK_CLASS_HYPHEN)) && len == 20 &&
        code[2] == '-' && code[9] == '-')
        return MARK_FUR;
    // With the GS1 head other characters are tolerated, which the GS needs because it is classed
    // as OTHER; a 29-character code without the head may not contain any.
    if (HasGs1Head(code, len) || (!(mask & MARK_CLASS_OTHER) && len == 29)) return MARK_GS1;
    // Values below the lower-case bit leave just digits and upper-case letters.
    if (mask < MARK_CLASS_LOWER) {
        if (len == 68) return MARK_EXCISE68;
        if (len == 150) return MARK_EXCISE150;
    }
    return MARK_NONE;
}

MarkCodeType Mark_DetectType(const char* code) { return Mark_DetectTypeEx(code, 1); }

const char* Mark_BuildTag1162(const char* code) {
    if (!code || !*code) return nullptr;
    memset(g_tag1162, 0, sizeof g_tag1162);
    size_t len = strlen(code);
    // The check digit is not verified here, so an EAN or ITF of the right length keeps its type
    // even when the digit is wrong.
    MarkCodeType type = Mark_DetectTypeEx(code, 0);
    Str_Format(g_tag1162, sizeof g_tag1162, "%4.4X", (unsigned)type);
    // Appends two hexadecimal digits per character and stops at the end of the code, so a count
    // beyond the length is harmless.
    auto bytes = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count && i < len; i++)
            Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%2.2X", (unsigned char)code[i]);
    };
    switch (type) {
    case MARK_GS1:
        if (len == 29) {
            // The number fills 6 bytes: the largest 14-digit value is 5AF3107A3FFF. The 11
            // characters after it are the 7-character serial and the 4 price characters, and
            // "2020" pads with two spaces.
            Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%012llX", DecimalPrefix(code, 14));
            bytes(14, 11);
            Str_Append(g_tag1162, "2020", sizeof g_tag1162);
        } else {
            Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%012llX", DecimalPrefix(code + 2, 14));
            // The serial starts after "01", the GTIN and "21". It ends at 13 characters or earlier
            // at a separator in any of three spellings: a raw control byte, the text "{GS}" or the
            // escape.
            for (size_t i = 18; i < len && i < 18 + 13; i++) {
                const char* p = code + i;
                if ((unsigned char)*p < 0x20 || !strncmp(p, "{GS}", 4) || EscapedGsAt(p)) break;
                Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%2.2X", (unsigned char)*p);
            }
            // A price group is appended as character codes; digits are 30 to 39, so the lower-case
            // format cannot yield letters.
            if (const char* d = Group8005Digits(code))
                for (; IsDigit((unsigned char)*d); d++) Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%2.2x", *d);
        }
        break;
    case MARK_EAN8:
    case MARK_EAN13:
    case MARK_ITF14:
        // "96385074" gives 4508 followed by 000005BEB832.
        Str_AppendFormat(g_tag1162, sizeof g_tag1162, "%012llX", DecimalPrefix(code, len));
        break;
    case MARK_FUR: bytes(0, 21); break;
    case MARK_EXCISE68: bytes(8, 23); break;
    case MARK_EXCISE150: bytes(0, 14); break;
    default: bytes(0, 30); break;
    }
    return g_tag1162;
}

int Mark_GetMaxRetailPrice(const char* code, char* out, size_t size) {
    if (!code || !out || size < 2) return -1;
    if (strlen(code) == 29) {
        unsigned value = 0;
        for (int i = 21; i <= 24; i++) {
            const char* at = code[i] ? strchr(kPriceAlphabet, code[i]) : nullptr;
            if (!at) return -1; // not a price: a character outside the alphabet
            // Four base-80 digits, most significant first: "AABC" is 1 * 80 + 2 = 82. The largest
            // value, 80^4 - 1 = 40959999, fits in unsigned.
            value = value * 80 + (unsigned)(at - kPriceAlphabet);
        }
        Str_Format(out, size, "%u", value);
        return 0;
    }
    // Other lengths carry the price as plain digits in group 8005, copied as they stand with
    // leading zeros kept.
    const char* d = Group8005Digits(code);
    if (!d) return -1;
    size_t n = 0;
    while (n < size - 2 && IsDigit((unsigned char)d[n])) {
        out[n] = d[n];
        n++;
    }
    out[n] = 0;
    return 0;
}

int Mark_GetIdentLength(const char* code) {
    if (!code) return 0;
    size_t len = strlen(code);
    // Tag 1300 also covers a code with the GS1 head but no recognised 92 or 93 group, so a long
    // one gets 32 here and never reaches the serial count below.
    if (len > 32 && Mark_GetProductCodeTag(code) == 1300) return 32;
    // The 14-digit GTIN and 7-character serial, without the price characters that follow.
    if (len == 29) return 21;
    if (HasGs1Head(code, len)) {
        // Counts up to the first space, control byte or terminator. An escaped separator would be
        // counted into the serial, so the code must be unescaped.
        size_t serial = 0;
        while ((unsigned char)code[18 + serial] > 0x20) serial++;
        return (int)((18 + serial) & 0xFF);
    }
    return (int)(len & 0xFF);
}

int Mark_GetGs1Kind(const char* code) {
    if (!code) return 0;
    size_t len = strlen(code);
    if (!HasGs1Head(code, len)) return len == 29 ? 1 : 0;
    // Group 93 is looked for through the whole code first and so wins over a group 92 standing
    // before it.
    for (const char* gs = strchr(code + 17, MARK_GS); gs; gs = strchr(gs + 1, MARK_GS))
        if (gs[1] == '9' && gs[2] == '3') return 5;
    for (const char* gs = strchr(code + 17, MARK_GS); gs; gs = strchr(gs + 1, MARK_GS))
        if (gs[1] == '9' && gs[2] == '2') {
            const char* end = strchr(gs + 1, MARK_GS);
            // The length includes the two characters "92": 88 characters of content make 90, and
            // 44 make 46. The first group 92 found decides.
            size_t group = end ? (size_t)(end - gs - 1) : strlen(gs + 1);
            return group == 90 ? 2 : group == 46 ? 3 : 0;
        }
    return 0;
}

int Mark_GetProductCodeTag(const char* code) {
    // Detection here verifies the check digit, so a 13-digit text with a wrong one ends up as
    // 1300, not 1302. GS1 codes leave this switch and are split by kind below.
    switch (Mark_DetectType(code)) {
    case MARK_EAN8: return 1301;
    case MARK_EAN13: return 1302;
    case MARK_ITF14: return 1303;
    case MARK_FUR: return 1307;
    case MARK_EXCISE68: return 1308;
    case MARK_EXCISE150: return 1309;
    default: break;
    }
    switch (Mark_GetGs1Kind(code)) {
    case 1: return 1306;
    case 2:
    case 3:
    case 5: return 1305;
    default: return 1300;
    }
}

int Mark_GetGroup91Offset(const char* code) { return code ? GroupOffset(code, '1') : 0; }
int Mark_GetGroup92Offset(const char* code) { return code ? GroupOffset(code, '2') : 0; }
int Mark_GetGroup93Offset(const char* code) { return code ? GroupOffset(code, '3') : 0; }

int Mark_IsGs1ProductCode(const char* code) {
    if (!code) return 0;
    // Works on a copy because the caller's text is const and may still hold escapes that would
    // hide the groups. A failed allocation answers 0.
    char* plain = strdup(code);
    if (!plain) return 0;
    Mark_Unescape(code, plain);
    int tag = Mark_GetProductCodeTag(plain);
    free(plain);
    return tag >= 1304 && tag <= 1306;
}

void Mark_Escape(const char* code, char* out, size_t size, int cut) {
    if (!out || !size) return;
    // Clearing also supplies the terminator, as the loop never writes the last byte.
    memset(out, 0, size);
    size_t n = 0;
    for (const char* p = code; p && *p; p++) {
        if ((unsigned char)*p == MARK_GS) {
            if (cut) break;
            // An escape is written whole or not at all: when six characters and the terminator do
            // not fit, the copy ends before it.
            if (n + 6 >= size) break;
            memcpy(out + n, "\\u001d", 6);
            n += 6;
        } else {
            if (n + 1 >= size) break;
            out[n++] = *p;
        }
    }
}

void Mark_Unescape(const char* code, char* out) {
    if (!out) return;
    if (!code) {
        out[0] = 0;
        return;
    }
    size_t w = 0;
    for (size_t r = 0; code[r];) {
        unsigned char value;
        if (EscapeAt(code + r, &value)) {
            out[w++] = (char)value;
            r += 6;
        } else {
            out[w++] = code[r++];
        }
    }
    while (w > 0 && (unsigned char)out[w - 1] < 0x20) w--;
    out[w] = 0;
}

unsigned char Mark_HexPairToByte(const char* two) {
    if (!two) return 0;
    int hi = HexNibble((unsigned char)two[0]);
    // The second character is not read when the first is bad, so an empty text is not overrun. A
    // bad first digit gives 0, while a bad second counts as zero: "A?" is 0xA0.
    int lo = hi < 0 ? -1 : HexNibble((unsigned char)two[1]);
    return (unsigned char)(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
}

int Mark_ScanKeyFilter(gxEvent* event, intptr_t form) {
    // The key only flips the flag; the scanner itself is enabled by Mark_ScanDialog on its next
    // round.
    if (event && event->key == 139) {
        g_scanning = !g_scanning;
        return UI_STATE_KEY;
    }
    if (BarScan_GetState() == 1) {
        gxForm* f = reinterpret_cast<gxForm*>(form);
        if (auto* code = f ? dynamic_cast<gxMultiLine*>(f->GetByName("code")) : nullptr) {
            // A scanned code replaces what the field held, and is unescaped later with typed text
            // when the dialog is confirmed.
            code->SetValue(BarScan_GetCode());
            return 1;
        }
    }
    return 0;
}

int Mark_ScanDialog(gxUI* ui, int required, char* out, size_t size) {
    if (!ui || !out || !size) return -1;
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "common_dlg_scan_mark.xml"));
    if (!form) return -1;
    auto* field = dynamic_cast<gxMultiLine*>(form->GetByName("code"));
    ui->Add(form.get());
    if (!field) return -1;
    form->Reset();
    g_scanning = true;
    int result = -1;
    for (;;) {
        if (g_scanning) {
            // The previous code is cleared before reading is enabled, otherwise the key filter
            // could take an old scan for a new one.
            BarScan_Clear();
            BarScan_ReadEnable();
        }
        int state = Ui_RunModal(form, Mark_ScanKeyFilter, 0);
        // Disabled after each modal run whatever its outcome, so no way out of the loop leaves
        // reading on.
        BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE) break;
        if (state != UI_STATE_OK) continue;
        // out is touched only once the operator confirms; after a cancel the caller's buffer keeps
        // its contents.
        memset(out, 0, size);
        const char* text = field->GetValue();
        if (text && *text) {
            // The unescaped code is never longer than the text.
            size_t len = strlen(text);
            // Mark_Unescape takes no output size, and out may be smaller than the text, so it
            // decodes into a buffer of the text's length and the bounded copy follows.
            char* plain = (char*)malloc(len + 1);
            if (!plain) break;
            Mark_Unescape(text, plain);
            Str_Copy(out, plain, size);
            free(plain);
            result = 1;
            break;
        }
        // An empty confirmation ends the dialog with 0 unless a code is required, in which case
        // the loop asks again.
        if (!required) {
            result = 0;
            break;
        }
    }
    return result;
}
