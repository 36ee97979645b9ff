#include "xml_helpers.h"

#include "gxui.h"
#include "text_helpers.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

mxml_node_t* Xml_FindPath(mxml_node_t* node, const char* path) {
    if (!node || !path || !*path) return nullptr;
    const char* seg = path;
    while (true) {
        const char* end = strchr(seg, '/');
        size_t len = end ? size_t(end - seg) : strlen(seg);
        if (len == 0) return nullptr;
        mxml_node_t* found = nullptr;
        // Whitespace between elements loads as opaque nodes: only elements count.
        for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
            if (mxmlGetType(c) != MXML_ELEMENT) continue;
            const char* name = mxmlGetElement(c);
            if (name && strlen(name) == len && memcmp(name, seg, len) == 0) {
                found = c;
                break;
            }
        }
        if (!found) return nullptr;
        if (!end) return found;
        node = found;
        seg = end + 1;
    }
}

int Xml_CopyAttrs(mxml_node_t* from, mxml_node_t* to) {
    if (!from || !to) return -1;
    int count = mxmlElementGetAttrCount(from);
    int copied = 0;
    for (int i = 0; i < count; i++) {
        const char* name = nullptr;
        const char* value = mxmlElementGetAttrByIndex(from, i, &name);
        if (!name || !value) continue;
        mxmlElementSetAttr(to, name, value);
        copied++;
    }
    return copied;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

unsigned Xml_ParseNumber(const char* text) {
    if (!text) return 0;
    unsigned value = 0;
    if (*text == 'x' || *text == 'X') {
        for (const char* p = text + 1; HexDigit(*p) >= 0; p++) value = value * 16u + unsigned(HexDigit(*p));
        return value;
    }
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) value = value * 10u + unsigned(*p - '0');
    return value;
}

int Xml_ParsePercent(const char* text, int reference) {
    if (!text || !*text) return 0;
    if (*text == '%') return int(unsigned(reference) * Xml_ParseNumber(text + 1) / 10000u);
    return int(Xml_ParseNumber(text));
}

// Cuts text at ',' into at most `count` parts; a part is reported only when the
// comma that ends it exists (the last one: when it is the rest of the text).
// Parts longer than 15 characters read as missing.
static int SplitParts(const char* text, std::string* parts, int count) {
    int got = 0;
    const char* p = text;
    for (int i = 0; i < count; i++) {
        const char* comma = strchr(p, ',');
        if (i < count - 1) {
            if (!comma) break;
            parts[i].assign(p, size_t(comma - p));
            p = comma + 1;
        } else {
            parts[i] = p;
        }
        got = i + 1;
    }
    return got;
}

unsigned Xml_ParseColor(const char* text) {
    if (!text || !strchr(text, ',')) return 0;
    std::string parts[3];
    int got = SplitParts(text, parts, 3);
    unsigned c[3] = {0, 0, 0};
    for (int i = 0; i < got; i++) {
        if (parts[i].size() > 15) continue;
        if (i == 2 && parts[i].empty()) continue;
        c[i] = Xml_ParseNumber(parts[i].c_str()) & 0xFFu;
    }
    return c[0] << 16 | c[1] << 8 | c[2];
}

void Xml_ParseFrame(const char* text, int16_t* x, int16_t* y, uint16_t* w, uint16_t* h) {
    int16_t vx = 0, vy = 0;
    uint16_t vw = 0, vh = 0;
    if (text) {
        std::string parts[4];
        int got = SplitParts(text, parts, 4);
        int sw = gxUI::GetWidth(), sh = gxUI::GetHeight();
        for (int i = 0; i < got; i++) {
            if (parts[i].size() > 15) continue;
            if (i == 3 && parts[i].empty()) continue;
            int v = Xml_ParsePercent(parts[i].c_str(), (i % 2 == 0) ? sw : sh);
            switch (i) {
            case 0: vx = int16_t(v); break;
            case 1: vy = int16_t(v); break;
            case 2: vw = uint16_t(v); break;
            case 3: vh = uint16_t(v); break;
            }
        }
    }
    if (x) *x = vx;
    if (y) *y = vy;
    if (w) *w = vw;
    if (h) *h = vh;
}

void Xml_ParseFrameScaled(const char* text, unsigned char resize, int16_t* x, int16_t* y,
                          uint16_t* w, uint16_t* h) {
    int16_t vx, vy;
    uint16_t vw, vh;
    Xml_ParseFrame(text, &vx, &vy, &vw, &vh);
    if (resize) {
        unsigned sw = gxUI::GetWidth(), sh = gxUI::GetHeight();
        vx = int16_t(uint16_t(unsigned(uint16_t(vx)) * sw / 240u));
        vw = uint16_t(unsigned(vw) * sw / 240u);
        vy = int16_t(uint16_t(unsigned(uint16_t(vy)) * sh / 320u));
        vh = uint16_t(unsigned(vh) * sh / 320u);
    }
    if (x) *x = vx;
    if (y) *y = vy;
    if (w) *w = vw;
    if (h) *h = vh;
}

char* Xml_Token(char* out, size_t size, int index, const char* list, char sep) {
    if (!out || !list || !*list || size == 0 || index < 0) return nullptr;
    const char* p = list;
    for (int i = 0; i < index; i++) {
        p = strchr(p, sep);
        if (!p) return nullptr;
        p++;
    }
    const char* end = strchr(p, sep);
    size_t len = end ? size_t(end - p) : strlen(p);
    if (len > size - 1) len = size - 1;
    memcpy(out, p, len);
    out[len] = 0;
    return out;
}

unsigned Xml_TokenNumber(int index, const char* list, char sep) {
    char item[16];
    if (!Xml_Token(item, sizeof item, index, list, sep)) return 0;
    return Xml_ParseNumber(item);
}

char* Xml_DecodeEntities(char* text) {
    if (!text) return text;
    static const struct { const char* ref; char ch; } named[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    for (const auto& e : named) {
        size_t refLen = strlen(e.ref);
        // Searching from the start again after each replacement decodes a reference
        // that an earlier replacement produced (an escaped "&amp;lt;" ends as '<').
        for (char* hit = strstr(text, e.ref); hit; hit = strstr(text, e.ref)) {
            *hit = e.ch;
            memmove(hit + 1, hit + refLen, strlen(hit + refLen) + 1);
        }
    }
    char* p = text;
    while ((p = strstr(p, "&#")) != nullptr) {
        char* q = p + 2;
        unsigned value = 0;
        bool digits = false;
        if (*q == 'x' || *q == 'X') {
            q++;
            for (; HexDigit(*q) >= 0; q++, digits = true) value = value * 16u + unsigned(HexDigit(*q));
        } else {
            for (; *q >= '0' && *q <= '9'; q++, digits = true) value = value * 10u + unsigned(*q - '0');
        }
        if (!digits || *q != ';') {
            p += 2;
            continue;
        }
        q++;
        if (value >= 1 && value <= 255) {
            *p++ = char(value);
        }
        memmove(p, q, strlen(q) + 1);
    }
    return text;
}

// Converts while whole characters fit in size - 1 bytes; stops at the first
// character the target cannot hold or the source does not encode.
static int Convert(const char* to, const char* from, const char* in, char* out, size_t size) {
    if (!in || !out || size == 0) return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        out[0] = 0;
        return 0;
    }
    char* src = const_cast<char*>(in);
    size_t srcLeft = strlen(in);
    char* dst = out;
    size_t dstLeft = size - 1;
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    *dst = 0;
    return 0;
}

int Xml_Utf8ToCp1251(const char* utf8, char* out, size_t size) {
    if (Convert("CP1251", "UTF8", utf8, out, size) != 0) return -1;
    Xml_DecodeEntities(out);
    return 0;
}

int Xml_Cp1251ToUtf8(const char* cp1251, char* out, size_t size) {
    return Convert("UTF8", "CP1251", cp1251, out, size);
}

int Xml_GetAttrCp1251(mxml_node_t* node, const char* name, char* out, size_t size) {
    if (!node || !name) return -1;
    const char* value = mxmlElementGetAttr(node, name);
    if (!value) return -1;
    return Xml_Utf8ToCp1251(value, out, size);
}

void Xml_GetAttrRaw(mxml_node_t* node, const char* name, char* out, size_t size) {
    if (!node || !name) return;
    const char* value = mxmlElementGetAttr(node, name);
    if (value) Str_Copy(out, value, size);
}

void Xml_SetAttrUtf8(mxml_node_t* node, const char* name, const char* cp1251) {
    if (!node || !name || !cp1251) return;
    std::vector<char> buf(2 * strlen(cp1251) + 1);
    Xml_Cp1251ToUtf8(cp1251, buf.data(), buf.size());
    mxmlElementSetAttr(node, name, buf.data());
}
