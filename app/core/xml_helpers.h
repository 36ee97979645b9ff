// Reading the program's XML documents (settings, templates, orders, registries,
// server answers) and the small value syntaxes they use. Texts in memory are
// CP1251, XML files are UTF-8.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>

// The first child element of node named exactly by each '/'-separated segment;
// only the first match at each level counts. Null for an empty segment or path.
mxml_node_t* Xml_FindPath(mxml_node_t* node, const char* path);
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

// The attribute in CP1251; -1 and out untouched when it is missing, so callers
// pre-fill their defaults.
int Xml_GetAttrCp1251(mxml_node_t* node, const char* name, char* out, size_t size);
void Xml_GetAttrRaw(mxml_node_t* node, const char* name, char* out, size_t size);
void Xml_SetAttrUtf8(mxml_node_t* node, const char* name, const char* cp1251);
