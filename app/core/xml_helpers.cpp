#include "xml_helpers.h"

#include "dialogs.h"
#include "gxui.h"
#include "net_guard.h"
#include "osal.h"
#include "terminal_root.h"
#include "text_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {
mxml_node_t* ElementFrom(mxml_node_t* node, const char* name) {
    for (; node; node = mxmlGetNextSibling(node)) {
        if (mxmlGetType(node) != MXML_ELEMENT) continue;
        const char* element = mxmlGetElement(node);
        if (!name || (element && !strcmp(element, name))) return node;
    }
    return nullptr;
}
} // namespace

mxml_node_t* Xml_FirstChild(mxml_node_t* parent, const char* name) {
    return parent ? ElementFrom(mxmlGetFirstChild(parent), name) : nullptr;
}

mxml_node_t* Xml_NextSibling(mxml_node_t* node, const char* name) {
    return node ? ElementFrom(mxmlGetNextSibling(node), name) : nullptr;
}

const char* Xml_Attr(mxml_node_t* node, const char* name, const char* def) {
    const char* v = node && name ? mxmlElementGetAttr(node, name) : nullptr;
    return v ? v : def;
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

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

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

namespace {
// Cuts text at ',' into at most `count` parts; a part is reported only when the
// comma that ends it exists (the last one: when it is the rest of the text).
// Parts longer than 15 characters read as missing.
int SplitParts(const char* text, std::string* parts, int count) {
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
} // namespace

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

namespace {
// Replaces every ref in text by ch, in one pass from left to right (read and
// write positions, so the work grows with the text, not with its square).
// Searching again from the start after each replacement finds nothing more
// than looking again at the replaced character: a reference begins with '&', so
// a new one can only begin at a written '&'.
size_t ReplaceRef(char* text, size_t length, const char* ref, char ch) {
    size_t refLen = strlen(ref);
    char* w = text;
    const char* r = text;
    const char* end = text + length;
    while (r < end) {
        if (*r == '&' && (size_t)(end - r) >= refLen && memcmp(r, ref, refLen) == 0) {
            r += refLen;
            // "&amp;amp;" gives '&' followed by "amp;": one more reference.
            while (ch == ref[0] && (size_t)(end - r) >= refLen - 1 && memcmp(r, ref + 1, refLen - 1) == 0)
                r += refLen - 1;
            *w++ = ch;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
    return (size_t)(w - text);
}
} // namespace

char* Xml_DecodeEntities(char* text) {
    if (!text) return text;
    static const struct { const char* ref; char ch; } named[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    // Each in turn over the whole text, so a reference that an earlier step
    // produced is decoded by a later one (an escaped "&amp;lt;" ends as '<').
    size_t length = strlen(text);
    for (const auto& e : named) length = ReplaceRef(text, length, e.ref, e.ch);
    // Numeric references, left to right; what one yields is never read again.
    char* w = text;
    const char* r = text;
    while (*r) {
        if (r[0] != '&' || r[1] != '#') {
            *w++ = *r++;
            continue;
        }
        const char* q = r + 2;
        unsigned value = 0;
        bool digits = false;
        if (*q == 'x' || *q == 'X') {
            q++;
            for (; HexDigit(*q) >= 0; q++, digits = true) value = value * 16u + unsigned(HexDigit(*q));
        } else {
            for (; *q >= '0' && *q <= '9'; q++, digits = true) value = value * 10u + unsigned(*q - '0');
        }
        if (!digits || *q != ';') {
            *w++ = *r++;
            *w++ = *r++;
            continue;
        }
        if (value >= 1 && value <= 255) *w++ = char(value);
        r = q + 1;
    }
    *w = 0;
    return text;
}

namespace {
// Converts while whole characters fit in size - 1 bytes; stops at the first
// character the target cannot hold or the source does not encode.
int Convert(const char* to, const char* from, const char* in, char* out, size_t size) {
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
} // namespace

int Xml_Utf8ToCp1251(const char* utf8, char* out, size_t size) {
    if (Convert("CP1251", "UTF8", utf8, out, size) != 0) return -1;
    Xml_DecodeEntities(out);
    return 0;
}

int Xml_Cp1251ToUtf8(const char* cp1251, char* out, size_t size) {
    return Convert("UTF8", "CP1251", cp1251, out, size);
}

std::string Xml_ToCp1251(const char* utf8, size_t limit) {
    if (!utf8) return "";
    // CP1251 takes one byte a character, never more than the UTF-8 form.
    std::vector<char> out(strlen(utf8) + 1);
    if (Xml_Utf8ToCp1251(utf8, out.data(), out.size()) != 0) return "";
    std::string text(out.data());
    if (limit && text.size() > limit) text.resize(limit);
    return text;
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

// ---------------------------------------------------------------- whole documents

namespace {
void MxmlError(const char* message) { Sys_LogLine("mxml: %s", message ? message : ""); }

// mxml keeps its error callback and wrap margin per thread: set them on every call.
void MxmlSetup() {
    mxmlSetErrorCallback(MxmlError);
    mxmlSetWrapMargin(0);
}

// The rest of an open file, at most `limit` bytes; false when it cannot be read
// or is longer.
bool ReadWholeFd(int fd, std::string& out, size_t limit) {
    out.clear();
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + size_t(n) > limit) return false;
        if (n == 0) return true;
        out.append(buf, size_t(n));
    }
}

// The whole file, at most `limit` bytes; false when it cannot be read or is longer.
bool ReadWhole(const char* path, std::string& out, size_t limit) {
    out.clear();
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ReadWholeFd(fd, out, limit);
    close(fd);
    return ok;
}

bool IsBlank(const char* text) {
    for (; text && *text; text++)
        if (!strchr(" \t\r\n", *text)) return false;
    return true;
}
} // namespace

namespace {
thread_local int t_failure = XML_LOAD_OK;
thread_local const char* t_failureText = "";
thread_local int t_cancellable = 0;

void SetFailure(int kind, const char* text) {
    t_failure = kind;
    t_failureText = text;
}

const char kTextUnreadable[] = "ФАЙЛ НЕ ПРОЧИТАН";
const char kTextEncoding[] = "НЕДОПУСТИМАЯ КОДИРОВКА ФАЙЛА";
const char kTextBounds[] = "СЛИШКОМ БОЛЬШОЙ ДОКУМЕНТ";
const char kTextSyntax[] = "НАРУШЕНА СТРУКТУРА XML";
const char kTextCancelled[] = "ОБМЕН ПРЕРВАН";

bool LoadCancelled() { return t_cancellable > 0 && NetGuard_CancelPressed(); }

// The offset of the first byte that does not belong to a well-formed UTF-8
// character (overlong forms, surrogates and code points past U+10FFFF
// included), is a control byte other than tab, line feed and carriage return,
// or is a byte-order mark after the start; n when there is none. XML allows no
// such control: the parser reports it and reads on as if a character had ended
// there, so a text with one would not be read as the markup count below reads it.
// The offset in a word read from memory of its first byte whose top bit is set
// in marked (eight bytes at a time: the words are read in memory order).
inline size_t FirstMarked(uint64_t marked) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return size_t(__builtin_ctzll(marked) >> 3);
#else
    return size_t(__builtin_clzll(marked) >> 3);
#endif
}

size_t TextInvalid(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        // Runs of plain printable ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            memcpy(&w, s + i, 8);
            // A byte below 0x20 or from 0x80 on ends the run; the lowest marked
            // byte is the first such one (a borrow marks only bytes after it).
            const uint64_t low = (w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull;
            const uint64_t marked = (w & 0x8080808080808080ull) | low;
            if (marked) {
                i += FirstMarked(marked);
                break;
            }
            i += 8;
        }
        if (i >= n) break;
        unsigned c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
            i++;
            continue;
        }
        // Runs of two-byte characters (Cyrillic, for one) at once.
        while (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            if (i >= n) break;
            c = s[i];
        }
        if (i >= n || c < 0x80) continue;
        {
            size_t len;
            unsigned cp, min;
            if (c >= 0xE0 && c <= 0xEF) {
                len = 3, cp = c & 0x0F, min = 0x800;
            } else if (c >= 0xF0 && c <= 0xF4) {
                len = 4, cp = c & 0x07, min = 0x10000;
            } else {
                return i;
            }
            if (n - i < len) return i;
            for (size_t k = 1; k < len; k++) {
                unsigned d = s[i + k];
                if ((d & 0xC0) != 0x80) return i;
                cp = cp << 6 | (d & 0x3F);
            }
            if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
            // The parser drops a byte-order mark wherever it stands, so "?\uFEFF>"
            // would end a tag for it: only the text's first character may be one.
            if (cp == 0xFEFF && i != 0) return i;
            i += len;
        }
    }
    return n;
}

// The characters the markup count stops at, by what they end (one look-up for
// each character of a name or an unquoted value).
enum : unsigned char { kSpace = 1, kGt = 2, kSlash = 4, kEq = 8, kQuestion = 16 };
struct StopTable {
    unsigned char of[256] = {};
    StopTable() {
        for (unsigned char c : {' ', '\t', '\r', '\n'}) of[c] = kSpace;
        of[(unsigned char)'>'] = kGt;
        of[(unsigned char)'/'] = kSlash;
        of[(unsigned char)'='] = kEq;
        of[(unsigned char)'?'] = kQuestion;
    }
};
const StopTable kStops;

inline bool Space(char c) { return kStops.of[(unsigned char)c] & kSpace; }
// Past the run of characters from i that are none of `stops`.
inline size_t Skip(const char* s, size_t n, size_t i, unsigned char stops) {
    while (i < n && !(kStops.of[(unsigned char)s[i]] & stops)) i++;
    return i;
}

// Just past the first `what` in the text from `from`, or n.
size_t After(const char* s, size_t n, size_t from, const char* what) {
    size_t len = strlen(what);
    for (size_t i = from; i + len <= n; i++) {
        const void* hit = memchr(s + i, what[0], n - i);
        if (!hit) return n;
        i = size_t((const char*)hit - s);
        if (i + len <= n && memcmp(s + i, what, len) == 0) return i + len;
    }
    return n;
}

// Just past the "-->" that ends a comment whose text starts at `from` (right
// after its "<!--"), or n: the first one not after a third '-'.
size_t CommentEnd(const char* s, size_t n, size_t from) {
    for (size_t p = from; p + 3 <= n; p++) {
        const void* hit = memchr(s + p, '-', n - p);
        if (!hit) return n;
        p = size_t((const char*)hit - s);
        if (p + 3 <= n && s[p + 1] == '-' && s[p + 2] == '>' && s[p - 1] != '-') return p + 3;
    }
    return n;
}

const size_t kCancelEvery = 1u << 20;

// What the markup of the text would make the parser build, counted from the
// tags alone before any node is made: a node for each start tag, text between
// tags, comment, section and declaration; the attributes of each start tag
// (which the parser compares with each other as it reads them, before any node
// is reported: this count must never fall short of the parser's); the nesting.
// A start tag the parser would stop in refuses the text here: what the parser
// would read past such a tag is not what this count reads, so it is never
// parsed. XML_LOAD_OK, XML_LOAD_BOUNDS, XML_LOAD_SYNTAX (logged) or
// XML_LOAD_CANCELLED; count gets what was counted.
int CountMarkup(const char* s, size_t n, XmlMarkupCount& count) {
    unsigned long& nodes = count.nodes;
    unsigned long& attrs = count.attrs;
    unsigned long& pairs = count.pairs;
    unsigned depth = 0;
    size_t check = kCancelEvery;
    const char* why = nullptr;
    size_t i = 0;
    while (!why) {
        size_t textFrom = i;
        const void* lt = i < n ? memchr(s + i, '<', n - i) : nullptr;
        if (!lt) break;
        i = size_t((const char*)lt - s);
        if (i > textFrom) nodes++; // the text before the tag, a node of its own
        if (i >= check) {
            if (LoadCancelled()) return XML_LOAD_CANCELLED;
            check = i + kCancelEvery;
        }
        const char* tail = s + i + 1;
        size_t rest = n - i - 1;
        bool endTag = rest >= 1 && tail[0] == '/';
        if (!endTag) nodes++;
        if (nodes > XML_MAX_NODES) {
            why = "nodes";
            break;
        }
        // Each ends where the parser ends it: a comment at the first "-->" not
        // after a third '-' ("<!---->" and "a--->" end none), a section at the
        // first "]]>", a processing instruction at the first "?>", its opening
        // '?' included ("<?>").
        if (rest >= 3 && memcmp(tail, "!--", 3) == 0) {
            i = CommentEnd(s, n, i + 4);
            continue;
        }
        if (rest >= 8 && memcmp(tail, "![CDATA[", 8) == 0) {
            i = After(s, n, i + 9, "]]>");
            continue;
        }
        if (rest >= 1 && tail[0] == '?') {
            i = After(s, n, i + 1, "?>");
            continue;
        }
        if (rest >= 1 && (tail[0] == '!' || endTag)) {
            if (endTag) {
                // An end tag with no element open would close the document's
                // top (its declaration): the parser would then leave every later
                // node without a parent, lost to the tree and never freed.
                if (depth == 0) {
                    Sys_LogLine("mxml: document refused before parsing: an end tag at the top at byte %lu",
                                (unsigned long)i);
                    return XML_LOAD_SYNTAX;
                }
                depth--;
            }
            i = After(s, n, i + 1, ">");
            continue;
        }
        // A start tag, read as the parser reads one: its name, then attributes
        // name=value (a value quoted, or from its first character, whatever that
        // is, to a space, '=', '/' or '>'), up to '>', "/>" or "?>". Where the
        // parser stops with an error (a name without a value, a quoted name, a
        // stray '<', the end of the text), the text is refused.
        size_t tagAt = i;
        i = Skip(s, n, i + 1, kSpace | kGt | kSlash);
        unsigned here = 0;
        int end = 0; // 0: the parser stops in this tag; 1: the element is open; 2: empty
        while (i < n) {
            char c = s[i++];
            if (Space(c)) continue;
            if (c == '>') {
                end = 1;
                break;
            }
            if (c == '/' || c == '?') {
                if (i < n && s[i] == '>') end = c == '/' ? 2 : 1;
                i++;
                break;
            }
            if (c == '<' || c == '"' || c == '\'') break;
            i = Skip(s, n, i, kSpace | kEq | kSlash | kGt | kQuestion);
            while (i < n && Space(s[i])) i++;
            if (i >= n || s[i] != '=') break;
            i++;
            if (++here > XML_MAX_ATTRS_PER_ELEMENT) {
                why = "attributes of an element";
                break;
            }
            while (i < n && Space(s[i])) i++;
            if (i >= n) break;
            c = s[i++];
            if (c == '"' || c == '\'') {
                // Eight bytes at a time to the word that holds the quote (values
                // are mostly short: cheaper than a call to search).
                const uint64_t quote = 0x0101010101010101ull * (unsigned char)c;
                while (i + 8 <= n) {
                    uint64_t w;
                    memcpy(&w, s + i, 8);
                    w ^= quote;
                    const uint64_t marked = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
                    if (marked) {
                        i += FirstMarked(marked);
                        break;
                    }
                    i += 8;
                }
                while (i < n && s[i] != c) i++;
                if (i >= n) break;
                i++;
                continue;
            }
            i = Skip(s, n, i, kSpace | kEq | kSlash | kGt);
            if (i < n && s[i] == '=') i++;
        }
        if (why) break;
        if (end == 0) {
            Sys_LogLine("mxml: document refused before parsing: a broken start tag at byte %lu", (unsigned long)tagAt);
            return XML_LOAD_SYNTAX;
        }
        attrs += here;
        pairs += (unsigned long)here * (here - (here > 0)) / 2;
        if (here > count.maxAttrs) count.maxAttrs = here;
        if (attrs > XML_MAX_ATTRS) why = "attributes";
        else if (pairs > XML_MAX_ATTR_PAIRS) why = "pairs of attributes within elements";
        // An empty element is a level too while the parser reports it.
        else if ((end == 1 ? ++depth : depth + 1) > XML_MAX_DEPTH) why = "depth";
        unsigned level = end == 1 ? depth : depth + 1;
        if (level > count.maxDepth) count.maxDepth = level;
    }
    if (!why) return XML_LOAD_OK;
    Sys_LogLine("mxml: document refused before parsing: too many %s (at byte %lu)", why, (unsigned long)i);
    return XML_LOAD_BOUNDS;
}

// The parser reads the text in place (its own string reader, a pointer into it,
// the cheapest way in). The parser's own count of what it builds, exact where
// the markup count above foresees, and the user's Cancel are looked at as each
// node is reported; either stops the parse by emptying the rest of the text,
// which the parser then reads as its end.
struct Guard {
    char* text;
    size_t length;
    int stop = XML_LOAD_OK;
    unsigned long nodes = 0, attrs = 0, pairs = 0;
    unsigned depth = 0;

    void Stop(int why) {
        stop = why;
        memset(text, 0, length);
    }
};

// Nodes between two looks at the user's Cancel (each costs a lock).
const unsigned kCancelNodes = 16;

void GuardCount(mxml_node_t* node, mxml_sax_event_t event, void* data) {
    Guard* g = (Guard*)data;
    if (event == MXML_SAX_ELEMENT_CLOSE) {
        if (g->depth) g->depth--;
        return;
    }
    // Every node stays in the tree, as in a plain load.
    mxmlRetain(node);
    if (g->stop != XML_LOAD_OK) return;
    if (++g->nodes > XML_MAX_NODES) return g->Stop(XML_LOAD_BOUNDS);
    if (g->nodes % kCancelNodes == 1 && LoadCancelled()) return g->Stop(XML_LOAD_CANCELLED);
    if (event != MXML_SAX_ELEMENT_OPEN) return;
    unsigned count = (unsigned)mxmlElementGetAttrCount(node);
    g->attrs += count;
    g->pairs += (unsigned long)count * (count - (count > 0)) / 2;
    if (count > XML_MAX_ATTRS_PER_ELEMENT || g->attrs > XML_MAX_ATTRS || g->pairs > XML_MAX_ATTR_PAIRS ||
        ++g->depth > XML_MAX_DEPTH)
        g->Stop(XML_LOAD_BOUNDS);
}

// Parses text (NUL-terminated at length; emptied when the parse is stopped)
// under top (null: the document's own first node is its top). The document, or
// null with the failure set; top itself is the caller's in either case.
mxml_node_t* Parse(char* text, size_t length, mxml_node_t* top) {
    Guard g;
    g.text = text;
    g.length = length;
    mxml_node_t* doc = mxmlSAXLoadString(top, text, MXML_OPAQUE_CALLBACK, GuardCount, &g);
    if (g.stop != XML_LOAD_OK) {
        if (doc != top) mxmlDelete(doc);
        if (g.stop == XML_LOAD_CANCELLED) {
            Sys_LogLine("mxml: load cancelled");
            SetFailure(XML_LOAD_CANCELLED, kTextCancelled);
        } else {
            Sys_LogLine("mxml: document refused: past the bounds of nodes, attributes or depth");
            SetFailure(XML_LOAD_BOUNDS, kTextBounds);
        }
        return nullptr;
    }
    if (!doc) SetFailure(XML_LOAD_SYNTAX, kTextSyntax);
    return doc;
}
} // namespace

int Xml_CheckText(const char* text, size_t length, XmlMarkupCount* count) {
    XmlMarkupCount scratch;
    XmlMarkupCount& c = count ? *count : scratch;
    c = XmlMarkupCount();
    if (!text) return XML_LOAD_UNREADABLE;
    if (length > XML_MAX_TEXT) {
        Sys_LogLine("mxml: document refused: %lu bytes", (unsigned long)length);
        return XML_LOAD_BOUNDS;
    }
    size_t bad = TextInvalid((const unsigned char*)text, length);
    if (bad < length) {
        Sys_LogLine("mxml: document refused: not UTF-8 or a control byte at byte %lu", (unsigned long)bad);
        return XML_LOAD_ENCODING;
    }
    return CountMarkup(text, length, c);
}

int Xml_LoadFailure() { return t_failure; }

const char* Xml_LoadFailureText() { return t_failureText; }

Xml_CancellableLoads::Xml_CancellableLoads(gxUI* ui) : ui(ui) {
    NetGuard_WatchCancel(ui);
    t_cancellable++;
}

Xml_CancellableLoads::~Xml_CancellableLoads() {
    t_cancellable--;
    NetGuard_UnwatchCancel(ui);
}

namespace {
// mxml loses the first element of a document without a declaration when that
// element's start tag is broken (the node has no parent yet, and the error path
// frees only nodes it can reach). Such a document is parsed under a declaration
// of ours, which holds every node, and its one root is taken out of it; like
// mxml, a second root is refused, and so is a root left open at the end.
// The text is the caller's to lose: a stopped parse empties it.
// length: the text's up to its first NUL (the parser reads no further).
mxml_node_t* LoadText(char* text, size_t length) {
    SetFailure(XML_LOAD_OK, "");
    MxmlSetup();
    int checked = Xml_CheckText(text, length, nullptr);
    if (checked != XML_LOAD_OK) {
        SetFailure(checked, checked == XML_LOAD_CANCELLED ? kTextCancelled
                            : checked == XML_LOAD_ENCODING ? kTextEncoding
                            : checked == XML_LOAD_SYNTAX   ? kTextSyntax
                                                           : kTextBounds);
        return nullptr;
    }
    const char* body = text;
    if (strncmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
    bool declared = strncmp(body, "<?", 2) == 0 || (strncmp(body, "<!", 2) == 0 && strncmp(body, "<!--", 4) != 0 &&
                                                     strncmp(body, "<![CDATA[", 9) != 0);
    // A declaration is the parent of everything after it; text that does not
    // start with a tag is refused before any node is made.
    if (declared) return Parse(text, length, nullptr);
    if (body[0] != '<') {
        MxmlError("the document does not start with a tag");
        SetFailure(XML_LOAD_SYNTAX, kTextSyntax);
        return nullptr;
    }
    mxml_node_t* holder = mxmlNewXML("1.0");
    if (!Parse(text, length, holder)) {
        mxmlDelete(holder);
        return nullptr;
    }
    mxml_node_t* root = mxmlGetFirstChild(holder);
    bool single = root != nullptr;
    for (mxml_node_t* n = root ? mxmlGetNextSibling(root) : nullptr; n && single; n = mxmlGetNextSibling(n))
        single = mxmlGetType(n) == MXML_OPAQUE && IsBlank(mxmlGetOpaque(n));
    if (!single) {
        MxmlError("more than one root node");
        SetFailure(XML_LOAD_SYNTAX, kTextSyntax);
        mxmlDelete(holder);
        return nullptr;
    }
    mxmlRemove(root);
    mxmlDelete(holder);
    return root;
}
} // namespace

namespace {
// The text a load parses, a copy of its own that a stop may empty. A small one
// is held in one heap block kept on the thread from one load to the next, a
// large one in pages kept on the thread likewise (at most the bound of text:
// README, "Bounds of XML documents"). A fresh heap block for each load makes the
// allocator sort the parser's many small blocks again, and fresh pages each
// cost a fault: either cost more than the parse's checks.
const size_t kSmallText = 256u << 10;

struct PageBlock {
    char* pages = nullptr;
    size_t capacity = 0;
    PageBlock() = default;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock() {
        if (pages) munmap(pages, capacity);
    }
};

class ParseText {
public:
    ParseText() : small(SmallBlock()), big(BigBlock()) { small.clear(); }
    ~ParseText() { small.clear(); }
    ParseText(const ParseText&) = delete;
    ParseText& operator=(const ParseText&) = delete;

    // Appends n bytes; false when memory is short.
    bool Append(const char* data, size_t n) {
        if (!inPages && small.size() + n <= kSmallText) {
            small.append(data, n);
            return true;
        }
        if (!Room(length() + n + 1)) return false;
        if (!inPages) { // from the thread's block to its pages
            memcpy(big.pages, small.data(), small.size());
            length_ = small.size();
            small.clear();
            inPages = true;
        }
        memcpy(big.pages + length_, data, n);
        length_ += n;
        big.pages[length_] = 0;
        return true;
    }
    size_t length() const { return inPages ? length_ : small.size(); }
    char* text() { return inPages ? big.pages : &small[0]; }

private:
    static std::string& SmallBlock() {
        thread_local std::string block;
        return block;
    }
    static PageBlock& BigBlock() {
        thread_local PageBlock block;
        return block;
    }
    bool Room(size_t need) {
        if (need <= big.capacity) return true;
        size_t want = big.capacity ? big.capacity : kSmallText * 2;
        while (want < need) want *= 2;
        void* p = big.pages ? mremap(big.pages, big.capacity, want, MREMAP_MAYMOVE)
                            : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        big.pages = (char*)p;
        big.capacity = want;
        return true;
    }

    std::string& small;
    PageBlock& big;
    bool inPages = false;
    size_t length_ = 0;
};
} // namespace

mxml_node_t* Xml_LoadString(const char* text) {
    if (!text) {
        SetFailure(XML_LOAD_UNREADABLE, kTextUnreadable);
        return nullptr;
    }
    ParseText copy;
    size_t length = strlen(text);
    if (length > XML_MAX_TEXT) length = XML_MAX_TEXT + 1; // refused by its length
    if (!copy.Append(text, length)) {
        SetFailure(XML_LOAD_UNREADABLE, kTextUnreadable);
        return nullptr;
    }
    return LoadText(copy.text(), length);
}

mxml_node_t* Xml_LoadFd(int fd) {
    ParseText text;
    bool read = fd >= 0;
    char piece[16384];
    while (read) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read = n == 0;
            break;
        }
        read = text.length() + size_t(n) <= XML_MAX_TEXT && text.Append(piece, size_t(n));
    }
    if (!read) {
        SetFailure(XML_LOAD_UNREADABLE, kTextUnreadable);
        return nullptr;
    }
    return LoadText(text.text(), strlen(text.text()));
}

mxml_node_t* Xml_LoadFile(const char* path) {
    int fd = path ? OsOpen(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        SetFailure(XML_LOAD_UNREADABLE, kTextUnreadable);
        return nullptr;
    }
    mxml_node_t* doc = Xml_LoadFd(fd);
    close(fd);
    return doc;
}

namespace {
// 8-bit texts are parsed by mxml, which takes UTF-8 only and refuses control
// bytes, through a lossless mapping: a byte 0x80-0xFF becomes the character
// U+0080-U+00FF, a control byte other than tab, line feed and carriage return
// becomes U+E000 + byte (private use). The parsed strings are mapped back, so they
// hold exactly the file's bytes; the writer puts bytes out unchanged.
const unsigned kControlBase = 0xE000;

bool Map8Bit(const char* in, size_t length, std::string& out) {
    out.clear();
    out.reserve(length + length / 4 + 16);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)in[i];
        if (c == 0) return false;
        if (c >= 0x80) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            unsigned u = kControlBase + c;
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(c);
        }
    }
    return true;
}

// Maps back in place (the result is never longer); true when something changed.
bool Unmap8Bit(std::string& s) {
    bool changed = false;
    size_t w = 0;
    for (size_t r = 0; r < s.size();) {
        unsigned char c = (unsigned char)s[r];
        if ((c == 0xC2 || c == 0xC3) && r + 1 < s.size()) {
            s[w++] = char(((c & 0x03) << 6) | ((unsigned char)s[r + 1] & 0x3F));
            r += 2;
            changed = true;
        } else if (c == 0xEE && r + 2 < s.size() && (unsigned char)s[r + 1] == 0x80 &&
                   (unsigned char)s[r + 2] >= 0x80 && (unsigned char)s[r + 2] < 0xA0) {
            s[w++] = char((unsigned char)s[r + 2] & 0x1F);
            r += 3;
            changed = true;
        } else {
            s[w++] = s[r++];
        }
    }
    s.resize(w);
    return changed;
}

bool HasHighByte(const char* s) {
    for (; s && *s; s++)
        if ((unsigned char)*s >= 0x80) return true;
    return false;
}

void Unmap8BitTree(mxml_node_t* top) {
    for (mxml_node_t* n = top; n; n = mxmlWalkNext(n, top, MXML_DESCEND)) {
        if (mxmlGetType(n) == MXML_OPAQUE) {
            const char* v = mxmlGetOpaque(n);
            if (!HasHighByte(v)) continue;
            std::string s(v);
            if (Unmap8Bit(s)) mxmlSetOpaque(n, s.c_str());
            continue;
        }
        if (mxmlGetType(n) != MXML_ELEMENT) continue;
        const char* name = mxmlGetElement(n);
        if (HasHighByte(name)) {
            std::string s(name);
            if (Unmap8Bit(s)) mxmlSetElement(n, s.c_str());
        }
        int count = mxmlElementGetAttrCount(n);
        for (int i = 0; i < count; i++) {
            const char* attr = nullptr;
            const char* value = mxmlElementGetAttrByIndex(n, i, &attr);
            if (!attr) continue;
            if (HasHighByte(attr)) {
                // The name is mxml's own copy; the mapped-back text is never longer.
                std::string s(attr);
                Unmap8Bit(s);
                memcpy(const_cast<char*>(attr), s.c_str(), s.size() + 1);
            }
            if (HasHighByte(value)) {
                std::string s(value);
                if (Unmap8Bit(s)) mxmlElementSetAttr(n, attr, s.c_str());
            }
        }
    }
}
} // namespace

mxml_node_t* Xml_LoadString8Bit(const char* text, size_t length) {
    if (!text) return nullptr;
    std::string mapped;
    if (!Map8Bit(text, length, mapped)) {
        Sys_LogLine("mxml: NUL byte in an 8-bit document");
        SetFailure(XML_LOAD_ENCODING, kTextEncoding);
        return nullptr;
    }
    mxml_node_t* doc = LoadText(&mapped[0], strlen(mapped.c_str()));
    if (doc) Unmap8BitTree(doc);
    return doc;
}


mxml_node_t* Xml_LoadFile8Bit(const char* path) {
    std::string data;
    if (!path || !ReadWhole(path, data, XML_MAX_TEXT)) {
        SetFailure(XML_LOAD_UNREADABLE, kTextUnreadable);
        return nullptr;
    }
    return Xml_LoadString8Bit(data.data(), data.size());
}

char* Xml_SaveString(mxml_node_t* doc) {
    if (!doc) return nullptr;
    MxmlSetup();
    return mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
}

namespace {
void (*g_beforeRename)(const char*) = nullptr;
} // namespace

void Xml_SetBeforeRenameHook(void (*hook)(const char* tmpPath)) { g_beforeRename = hook; }

namespace {
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= size_t(n);
    }
    return 0;
}
} // namespace

int Xml_WriteFileAtomic(const char* path, const void* data, size_t size, mode_t mode) {
    if (!path || !*path || (!data && size)) {
        errno = EINVAL;
        return -1;
    }
    char tmp[1024];
    if (Str_Format(tmp, sizeof tmp, "%s.new", path) >= int(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = OsOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // A leftover of an interrupted save may carry another mode; the umask may take bits.
    if (fchmod(fd, mode) != 0 || WriteAll(fd, (const char*)data, size) != 0 || fsync(fd) != 0) {
        int e = errno;
        close(fd);
        OsUnlink(tmp);
        errno = e;
        return -1;
    }
    if (close(fd) != 0) {
        int e = errno;
        OsUnlink(tmp);
        errno = e;
        return -1;
    }
    if (g_beforeRename) g_beforeRename(tmp);
    if (OsRename(tmp, path) != 0) {
        int e = errno;
        OsUnlink(tmp);
        errno = e;
        return -1;
    }
    // The rename itself reaches the disk with the folder's entry.
    Xml_SyncFolderOf(path);
    return 0;
}

int Xml_SyncFolderOf(const char* path) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    char dir[1024];
    if (Str_Format(dir, sizeof dir, "%s", path) >= int(sizeof dir)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char* slash = strrchr(dir, '/');
    if (!slash) Str_Copy(dir, ".", sizeof dir);
    else if (slash == dir) slash[1] = 0;
    else *slash = 0;
    int dfd = OsOpen(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    int rc = fsync(dfd);
    int e = errno;
    close(dfd);
    errno = e;
    return rc == 0 ? 0 : -1;
}

int Xml_OpenForAppend(const char* path, mode_t mode) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // Opened without O_CREAT first: only a file made here needs its folder synced.
    int fd = OsOpen(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = OsOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Made by another writer meanwhile: theirs is appended to.
    if (fd < 0 && errno == EEXIST) return OsOpen(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be synced still takes the appends: better a line that
    // a power loss may cost than one never written.
    if (fd >= 0 && Xml_SyncFolderOf(path) != 0) Sys_LogLine("%s: its folder not synced (%d)", path, errno);
    return fd;
}

int Xml_AppendFileSynced(const char* path, const void* data, size_t size, mode_t mode) {
    if (!data && size) {
        errno = EINVAL;
        return -1;
    }
    int fd = Xml_OpenForAppend(path, mode);
    if (fd < 0) return -1;
    int rc = WriteAll(fd, (const char*)data, size) == 0 && fdatasync(fd) == 0 ? 0 : -1;
    int e = errno;
    close(fd);
    errno = e;
    return rc;
}

namespace {
int SaveChecked(mxml_node_t* doc, const char* path, mode_t mode, bool eightBit) {
    if (!doc || !path) {
        errno = EINVAL;
        return -1;
    }
    char* text = Xml_SaveString(doc);
    if (!text) {
        errno = ENOMEM;
        return -1;
    }
    size_t length = strlen(text);
    mxml_node_t* check = eightBit ? Xml_LoadString8Bit(text, length) : Xml_LoadString(text);
    if (!check) {
        Sys_LogLine("Xml_SaveFile: %s would not load back, kept the old file", path);
        free(text);
        errno = EINVAL;
        return -1;
    }
    mxmlDelete(check);
    int rc = Xml_WriteFileAtomic(path, text, length, mode);
    int e = errno;
    free(text);
    errno = e;
    return rc;
}
} // namespace

int Xml_SaveFile(mxml_node_t* doc, const char* path, mode_t mode) { return SaveChecked(doc, path, mode, false); }

int Xml_SaveFile8Bit(mxml_node_t* doc, const char* path, mode_t mode) { return SaveChecked(doc, path, mode, true); }
