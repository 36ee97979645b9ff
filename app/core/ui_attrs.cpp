/*
 * Turns attribute and element texts of an XML template into checked values. Each typed reader
 * fetches the raw text with Ui_AttrText, tests its whole syntax, and only then hands it to the
 * Xml_ parsers; a text that fails goes to Ui_ReportBadValue and the caller's output stays as it
 * was. Callers build on this by presetting a variable with the default and ignoring the result.
 * The checks take a pointer and a length, so the parts of a comma-separated value are tested where
 * they stand.
 */
#include "ui_attrs.h"

#include "dialogs.h"
#include "gxui.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <string.h>
#include <strings.h>

bool Ui_IsElement(mxml_node_t* node, const char* name) {
    // A null node counts as no match, so Ui_BuildControl can pass its element on without a null
    // check of its own.
    if (!node || !name || mxmlGetType(node) != MXML_ELEMENT) return false;
    const char* n = mxmlGetElement(node);
    return n && strcasecmp(n, name) == 0;
}

const char* Ui_ElementText(mxml_node_t* node) {
    if (!node) return nullptr;
    // The load keeps an element's text as one opaque child; an element holding
    // only other elements has none.
    mxml_node_t* child = mxmlGetFirstChild(node);
    if (!child || mxmlGetType(child) != MXML_OPAQUE) return nullptr;
    return mxmlGetOpaque(child);
}

namespace {
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number syntax of Xml_ParseNumber over exactly len characters.
bool IsNumber(const char* p, size_t len) {
    if (len == 0) return false;
    if (*p == 'x' || *p == 'X') {
        if (len < 2 || len > 9) return false;
        for (size_t i = 1; i < len; i++)
            if (!IsHex(p[i])) return false;
        return true;
    }
    // With v at most 0xFFFFFFFF before each step, v * 10 + 9 fits 64 bits, so the range test after
    // the digit sees the true value: "4294967295" passes, "4294967296" fails at its last digit.
    unsigned long long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + unsigned(p[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    return true;
}

// "%N" with N at most 65535, so N times a 16-bit screen size stays in 32 bits.
bool IsPercent(const char* p, size_t len) {
    if (len < 2 || *p != '%' || !IsNumber(p + 1, len - 1)) return false;
    char n[16];
    // IsNumber accepts leading zeros without a length limit, so the copy is held here to 15
    // characters and the terminator.
    if (len - 1 >= sizeof n) return false;
    memcpy(n, p + 1, len - 1);
    n[len - 1] = 0;
    return Xml_ParseNumber(n) <= 0xFFFF;
}
} // namespace

bool Ui_IsNumberText(const char* text) { return text && IsNumber(text, strlen(text)); }
bool Ui_IsPercentText(const char* text) { return text && (IsNumber(text, strlen(text)) || IsPercent(text, strlen(text))); }

namespace {
// Splits text at ',' into the item bounds; the number of items, or -1 when there
// are more than max.
int Items(const char* text, const char** start, size_t* len, int max) {
    int n = 0;
    const char* p = text;
    while (true) {
        // Empty items count: "7,,9" gives three items of lengths 1, 0 and 1, and an empty text
        // gives one item of length 0.
        const char* comma = strchr(p, ',');
        size_t l = comma ? size_t(comma - p) : strlen(p);
        // Tested before the write, so the caller's arrays need no more than max entries.
        if (n == max) return -1;
        start[n] = p, len[n] = l, n++;
        if (!comma) return n;
        p = comma + 1;
    }
}
} // namespace

bool Ui_IsColorText(const char* text) {
    if (!text) return false;
    const char* s[3];
    size_t l[3];
    if (Items(text, s, l, 3) != 3) return false;
    for (int i = 0; i < 3; i++) {
        if (!IsNumber(s[i], l[i])) return false;
        char n[16];
        memcpy(n, s[i], l[i]);
        n[l[i]] = 0;
        if (Xml_ParseNumber(n) > 255) return false;
    }
    return true;
}

const char* Ui_AttrText(mxml_node_t* e, const char* name) {
    if (!e || !name || mxmlGetType(e) != MXML_ELEMENT) return nullptr;
    return mxmlElementGetAttr(e, name);
}

void Ui_ReportBadValue(mxml_node_t* e, const char* name, const char* value, const char* expected) {
    // The value is the template's UTF-8; a short CP1251 copy keeps the line readable.
    char shown[64] = "";
    if (value) Xml_Utf8ToCp1251(value, shown, sizeof shown);
    const char* element = e && mxmlGetType(e) == MXML_ELEMENT ? mxmlGetElement(e) : "?";
    Sys_LogLine("Ui_Template: <%.32s> %.32s=\"%s\" is not %s; default kept", element ? element : "?",
                name ? name : "?", shown, expected);
}

bool Ui_AttrNumber(mxml_node_t* e, const char* name, unsigned* out) {
    const char* v = Ui_AttrText(e, name);
    if (!v) return false;
    if (!Ui_IsNumberText(v)) {
        Ui_ReportBadValue(e, name, v, "a number");
        return false;
    }
    if (out) *out = Xml_ParseNumber(v);
    return true;
}

bool Ui_AttrPercent(mxml_node_t* e, const char* name, int reference, int* out) {
    const char* v = Ui_AttrText(e, name);
    if (!v) return false;
    if (!Ui_IsPercentText(v)) {
        Ui_ReportBadValue(e, name, v, "a number or %N");
        return false;
    }
    if (out) *out = Xml_ParsePercent(v, reference);
    return true;
}

bool Ui_AttrColor(mxml_node_t* e, const char* name, unsigned* out) {
    const char* v = Ui_AttrText(e, name);
    if (!v) return false;
    if (!Ui_IsColorText(v)) {
        Ui_ReportBadValue(e, name, v, "a colour r,g,b");
        return false;
    }
    if (out) *out = Xml_ParseColor(v);
    return true;
}

bool Ui_AttrFrame(mxml_node_t* e, const char* name, bool design, unsigned char resize, int16_t* x,
                  int16_t* y, uint16_t* w, uint16_t* h) {
    const char* v = Ui_AttrText(e, name);
    if (!v) return false;
    const char* s[4];
    size_t l[4];
    bool ok = Items(v, s, l, 4) == 4;
    // Items fills only the entries it counted, so ok must stop the loop before s and l are read
    // when the count is not four.
    for (int i = 0; ok && i < 4; i++) ok = IsNumber(s[i], l[i]) || IsPercent(s[i], l[i]);
    if (!ok) {
        Ui_ReportBadValue(e, name, v, "a frame x,y,w,h");
        return false;
    }
    if (design)
        Xml_ParseFrameScaled(v, resize, x, y, w, h);
    else
        Xml_ParseFrame(v, x, y, w, h);
    return true;
}

int Ui_AttrNumberList(mxml_node_t* e, const char* name, unsigned* out, int max) {
    const char* v = Ui_AttrText(e, name);
    // The local arrays hold 16 items, so a larger max is refused before Items could write past
    // them.
    if (!v || max <= 0 || max > 16) return -1;
    const char* s[16];
    size_t l[16];
    int n = Items(v, s, l, max);
    bool ok = n > 0;
    for (int i = 0; ok && i < n; i++) ok = l[i] == 0 || IsNumber(s[i], l[i]);
    if (!ok) {
        Ui_ReportBadValue(e, name, v, "a list of numbers");
        return -1;
    }
    // Reached only when all items have passed, which is what leaves out untouched on failure. It
    // fills all max places: "7,,9" with max 4 writes 7, 0, 9, 0 and returns 3.
    for (int i = 0; i < max; i++) {
        unsigned value = 0;
        if (i < n && l[i] > 0) {
            char text[16];
            memcpy(text, s[i], l[i]);
            text[l[i]] = 0;
            value = Xml_ParseNumber(text);
        }
        if (out) out[i] = value;
    }
    return n;
}
