/*
 * Bounded copying, appending and formatting of C strings, with small tests, in-place edits, tagged
 * lists and word wrapping. The buffer writers take the full buffer size, cut what does not fit and
 * keep the result terminated. The in-place edits never lengthen the text and so need no size.
 * Str_AppendTag and Str_FindTag share one tag spelling, which must stay the same in both.
 */
#include "text_helpers.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

char* Str_Copy(char* dst, const char* src, size_t size) {
    if (!dst || !src || size == 0) return dst;
    strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
    return dst;
}

namespace {
// Length of the text already in a buffer of size bytes. A buffer without a
// terminator inside it gets one at its last byte, so what follows always ends
// inside the buffer.
size_t HeldLength(char* buf, size_t size) {
    size_t len = strnlen(buf, size);
    if (len == size) {
        buf[size - 1] = 0;
        len = size - 1;
    }
    return len;
}
} // namespace

char* Str_Append(char* dst, const char* src, size_t size) {
    if (!dst || !src || size == 0) return dst;
    size_t len = HeldLength(dst, size);
    if (len >= size - 1) return dst;
    // Looks at no more of src than can fit, which leaves one byte for the terminator.
    size_t n = strnlen(src, size - 1 - len);
    memcpy(dst + len, src, n);
    dst[len + n] = 0;
    return dst;
}

// Returns the length the whole text needed, as vsnprintf does, so a result of size or more means
// the text was cut.
int Str_Format(char* buf, size_t size, const char* fmt, ...) {
    if (!buf || !fmt || size == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    return n;
}

int Str_AppendFormat(char* buf, size_t size, const char* fmt, ...) {
    if (!buf || !fmt || size == 0) return 0;
    size_t len = HeldLength(buf, size);
    if (len >= size - 1) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0) buf[len] = 0;
    return n;
}

size_t Str_Len(const char* text) { return text ? strlen(text) : 0; }

bool Str_NotEmpty(const char* text) { return text && text[0]; }

// An empty or null side gives -1 even when both are empty, so -1 is not proof of order and two
// empty texts never compare equal.
int Str_Compare(const char* a, const char* b) {
    if (!Str_NotEmpty(a) || !Str_NotEmpty(b)) return -1;
    return strcmp(a, b);
}

int Str_CompareNoCase(const char* a, const char* b) {
    if (!Str_NotEmpty(a) || !Str_NotEmpty(b)) return -1;
    return strcasecmp(a, b);
}

bool Str_IsDigits(const char* text) {
    if (!Str_NotEmpty(text)) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

bool Str_IsDecimal(const char* text) {
    if (!Str_NotEmpty(text)) return false;
    for (; *text; text++)
        if ((*text < '0' || *text > '9') && *text != '.') return false;
    return true;
}

// The first differing pair decides: 1, 10, 0 against 1, 9, 5 gives 1, because 10 is above 9.
int Str_CompareTriple(unsigned a1, unsigned a2, unsigned a3, unsigned b1, unsigned b2, unsigned b3) {
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    if (a2 != b2) return a2 < b2 ? -1 : 1;
    if (a3 != b3) return a3 < b3 ? -1 : 1;
    return 0;
}

// Drops spaces and control characters at both ends. The unsigned casts matter: with a signed char,
// bytes from 0x80 up, such as Cyrillic letters in CP1251, would count as below 0x21 and be
// trimmed.
char* Str_Trim(char* text) {
    if (!text) return text;
    size_t start = 0;
    while (text[start] && (unsigned char)text[start] < 0x21) start++;
    size_t end = strlen(text + start) + start;
    while (end > start && (unsigned char)text[end - 1] < 0x21) end--;
    memmove(text, text + start, end - start);
    text[end - start] = 0;
    return text;
}

void Str_TrimRight(char* text) {
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

char* Str_NewlinesToSpaces(char* text) {
    if (!text) return text;
    for (char* p = text; *p; p++)
        if (*p == '\n') *p = ' ';
    return text;
}

// The result points into text: "AB-0123" gives "0123". Without digits at the end it points at the
// terminator, an empty string, while null gives "0".
const char* Str_TrailingDigits(const char* text) {
    if (!text) return "0";
    const char* p = text + strlen(text);
    while (p > text && p[-1] >= '0' && p[-1] <= '9') p--;
    return p;
}

bool Str_HasToken(const char* word, const char* list, char sep) {
    if (!word || !list) return false;
    const char* at = strstr(list, word);
    if (!at) return false;
    if (at != list && at[-1] != sep) return false;
    char after = at[strlen(word)];
    return after == 0 || after == sep;
}

// A text of zeros alone becomes empty, not "0".
char* Str_StripLeadingZeros(char* text) {
    if (!text) return text;
    size_t n = strspn(text, "0");
    if (n) memmove(text, text + n, strlen(text + n) + 1);
    return text;
}

// Tag 12 with value "y" added to "<1008>x" gives "<1008>x|<0012>y"; the separator is left out for
// the first entry.
void Str_AppendTag(char* list, unsigned tag, const char* value, size_t size) {
    if (!list || !value || size == 0) return;
    char number[8];
    Str_Format(number, sizeof number, "<%4.4u>", tag);
    if (list[0]) Str_Append(list, "|", size);
    Str_Append(list, number, size);
    Str_Append(list, value, size);
}

// The result points at the "<" of the tag, not at its value, which follows the ">".
const char* Str_FindTag(const char* list, unsigned tag) {
    if (!list) return nullptr;
    char number[8];
    Str_Format(number, sizeof number, "<%4.4u>", tag);
    return strstr(list, number);
}

char* Str_FindTag(char* list, unsigned tag) {
    return const_cast<char*>(Str_FindTag(static_cast<const char*>(list), tag));
}

// Width counts bytes, and newlines already in the text are kept. With width 7, "one two three"
// becomes "one two" and "three"; a word with no space to break at is split, so width 4 turns
// "abcdef" into "abcd" and "ef".
std::string Str_WrapWords(const char* text, size_t width) {
    std::string out;
    if (!text) return out;
    if (width == 0) return text;
    const char* p = text;
    for (;;) {
        const char* end = strchr(p, '\n');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        while (len > width) {
            // The search starts one past the last allowed character, so a word ending exactly at
            // the width stays on the line.
            size_t cut = width;
            while (cut > 0 && p[cut] != ' ') --cut;
            const size_t take = cut > 0 ? cut : width;
            size_t keep = take;
            while (keep > 0 && p[keep - 1] == ' ') --keep;
            out.append(p, keep);
            out += '\n';
            size_t skip = take;
            while (skip < len && p[skip] == ' ') ++skip;
            p += skip;
            len -= skip;
        }
        out.append(p, len);
        if (!end) break;
        out += '\n';
        p = end + 1;
    }
    return out;
}
