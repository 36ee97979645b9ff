// Reading the program's XML documents (settings, templates, orders, registries,
// server answers) and the small value syntaxes they use. Texts in memory are
// CP1251, XML files are UTF-8.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

class gxUI;

// The first child element of node named exactly by each '/'-separated segment;
// only the first match at each level counts. Null for an empty segment or path.
mxml_node_t* Xml_FindPath(mxml_node_t* node, const char* path);
// The first child element of parent and the next sibling element after node,
// of that name (null: any element); null when there is none or no node. The
// text between elements (opaque nodes, see the loads below) is skipped.
mxml_node_t* Xml_FirstChild(mxml_node_t* parent, const char* name = nullptr);
mxml_node_t* Xml_NextSibling(mxml_node_t* node, const char* name = nullptr);
// The attribute's text as stored, or def when the node is null or has no such attribute.
const char* Xml_Attr(mxml_node_t* node, const char* name, const char* def = nullptr);
// Sets every attribute of from on to; the count copied, -1 when either is null.
int Xml_CopyAttrs(mxml_node_t* from, mxml_node_t* to);

// Decimal digits, or hexadecimal after a leading 'x'/'X'; the rest is ignored.
unsigned Xml_ParseNumber(const char* text);
// "%N" is N hundredths of a percent of reference; anything else a plain number.
int Xml_ParsePercent(const char* text, int reference);
// "r,g,b" -> 0x00RRGGBB.
unsigned Xml_ParseColor(const char* text);
// "x,y,w,h" with percentages of the screen's width and height.
void Xml_ParseFrame(const char* text, int16_t* x, int16_t* y, uint16_t* w, uint16_t* h);
// As Xml_ParseFrame, then scaled from the 240 x 320 design screen when resize is set.
void Xml_ParseFrameScaled(const char* text, unsigned char resize, int16_t* x, int16_t* y,
                          uint16_t* w, uint16_t* h);

// Item index (from 0) of a list separated by sep, bounded by size; null when absent.
char* Xml_Token(char* out, size_t size, int index, const char* list, char sep);
unsigned Xml_TokenNumber(int index, const char* list, char sep);

// Named and numeric character references decoded in place (numeric ones as single bytes).
char* Xml_DecodeEntities(char* text);

// Code-page conversion, bounded by size; 0, or -1 for a null argument or size 0.
int Xml_Utf8ToCp1251(const char* utf8, char* out, size_t size);
int Xml_Cp1251ToUtf8(const char* cp1251, char* out, size_t size);
// The whole text in CP1251 (entities decoded as above), cut to limit bytes when
// limit is not 0; "" for null.
std::string Xml_ToCp1251(const char* utf8, size_t limit = 0);

// The attribute in CP1251; -1 and out untouched when it is missing, so callers
// pre-fill their defaults.
int Xml_GetAttrCp1251(mxml_node_t* node, const char* name, char* out, size_t size);
void Xml_GetAttrRaw(mxml_node_t* node, const char* name, char* out, size_t size);
void Xml_SetAttrUtf8(mxml_node_t* node, const char* name, const char* cp1251);

// ---- whole documents
// Loads keep the text inside an element whole (one opaque node), so the whitespace
// between elements loads as opaque nodes too: every walker of children looks at
// elements only. mxml's complaints go to the fiscal log line. Paths are terminal
// paths. The loaders return the top node (the XML declaration when the file has one)
// or null when the file is missing, unreadable or not well-formed; the caller frees it.
//
// Only valid UTF-8 without control bytes other than tab, line feed and carriage
// return reaches the parser (a byte pair such as FE FF would switch it to UTF-16
// in mid-text and take it past the end; a control byte it reports and reads on,
// past where the markup count below would stop), and only a document within the
// bounds below: beyond them the load is refused, by a count of the markup before
// a node is made and by the parser's own count as it goes, with its reason below.
// A start tag that the parser would stop in, or an end tag with no element open,
// refuses the text before it is parsed.
mxml_node_t* Xml_LoadString(const char* text);
mxml_node_t* Xml_LoadFd(int fd);
mxml_node_t* Xml_LoadFile(const char* path);

// What one document may hold: bytes of text; nodes (elements, texts between
// tags, comments, declarations), attributes of one element and of all together,
// nesting depth. The parser compares each new attribute with the element's
// earlier ones, so the pairs of attributes within elements are bounded too (an
// element of n holds n(n-1)/2). They are set from what a handheld terminal can
// give one document: a tree node takes some 130 bytes, an attribute some 100
// (README, "Bounds of XML documents", has the worst case of memory and time).
// A catalogue of 30,000 goods with ten attributes each, one line per item,
// builds some 60,000 nodes, 300,000 attributes, 1,350,000 pairs and 8 MiB of text.
enum : unsigned {
    XML_MAX_TEXT = 8u << 20,
    XML_MAX_NODES = 100000,
    XML_MAX_ATTRS_PER_ELEMENT = 128,
    XML_MAX_ATTRS = 300000,
    XML_MAX_ATTR_PAIRS = 8000000,
    XML_MAX_DEPTH = 64,
};

// Why the calling thread's last load failed (XML_LOAD_OK after one that did not).
enum XmlLoadFailure {
    XML_LOAD_OK = 0,
    XML_LOAD_UNREADABLE = 1, // missing, unreadable or a file past XML_MAX_TEXT
    XML_LOAD_ENCODING = 2,   // not valid UTF-8, or a control byte
    XML_LOAD_BOUNDS = 3,     // past one of the bounds above
    XML_LOAD_SYNTAX = 4,     // not well-formed
    XML_LOAD_CANCELLED = 5,  // the user's Cancel (see Xml_CancellableLoads)
};

// The checks a load makes before the parser sees the text (its length, the
// encoding and control bytes, the markup count): XML_LOAD_OK when the text may
// be parsed, else the failure a load reports. count (may be null) gets what the
// markup count found; on XML_LOAD_OK the parser builds no more than that.
struct XmlMarkupCount {
    unsigned long nodes = 0, attrs = 0, pairs = 0;
    unsigned maxAttrs = 0; // of one element
    unsigned maxDepth = 0;
};
int Xml_CheckText(const char* text, size_t length, XmlMarkupCount* count);

int Xml_LoadFailure();
// The reason as a line of a message box (CP1251, as the program's texts), ""
// after a load that did not fail.
const char* Xml_LoadFailureText();

// While one lives, loads on the constructing thread end on the user's Cancel
// (the key watched on ui, as a foreground exchange watches it): a large download
// is parsed under the wait screen the user may leave. Other loads are never cut.
class Xml_CancellableLoads {
public:
    explicit Xml_CancellableLoads(gxUI* ui);
    ~Xml_CancellableLoads();
    Xml_CancellableLoads(const Xml_CancellableLoads&) = delete;
    Xml_CancellableLoads& operator=(const Xml_CancellableLoads&) = delete;

private:
    gxUI* ui;
};

// 8-bit documents (side files in CP1251, marking codes with group separators):
// attribute values and texts come back byte for byte as the file holds them,
// bytes 0x80-0xFF and control bytes such as 0x1D included; a NUL byte makes the
// text unreadable. Save them with the 8-bit savers.
mxml_node_t* Xml_LoadString8Bit(const char* text, size_t length);
mxml_node_t* Xml_LoadFile8Bit(const char* path);

// The document as text (malloc'd, the caller frees it), without added whitespace
// and without line wrapping; null on failure. The 8-bit tree's bytes are written
// as they are, so the same function serves both kinds.
char* Xml_SaveString(mxml_node_t* doc);

// Replaces the file at path with the document so that a power loss leaves either
// the old or the new file whole: a temporary file in the same folder, written,
// synced, renamed over the old one. The text must load back first (by the loader of
// its kind), so a tree that would not load never replaces a file. The file gets
// exactly mode. 0, or -1 with errno set when nothing was replaced. Writers of one
// file serialise their saves (the temporary file's name is fixed).
int Xml_SaveFile(mxml_node_t* doc, const char* path, mode_t mode);
int Xml_SaveFile8Bit(mxml_node_t* doc, const char* path, mode_t mode);
// The same replacement for any bytes.
int Xml_WriteFileAtomic(const char* path, const void* data, size_t size, mode_t mode);
// Opens the file at path to append to, never through a link; a file made here
// (with mode) has its folder synced at once, so that it outlives a power loss.
// The descriptor, or -1 with errno set. Each append is then written and synced
// (fdatasync) before it counts as logged.
int Xml_OpenForAppend(const char* path, mode_t mode);
// Appends size bytes to the file at path (Xml_OpenForAppend) and syncs them: what
// a log holds outlives a power loss. 0, or -1 with errno set (part of the bytes
// may be there).
int Xml_AppendFileSynced(const char* path, const void* data, size_t size, mode_t mode);
// Syncs the folder holding path, so that a file made, renamed or removed there
// outlives a power loss. 0, or -1 with errno set.
int Xml_SyncFolderOf(const char* path);
// Tests: called with the temporary file's terminal path once it is written and
// synced, right before the rename (null: none).
void Xml_SetBeforeRenameHook(void (*hook)(const char* tmpPath));
