// Reading screen templates: element names without regard to case, element texts,
// and attribute values checked before use. A value that does not parse is left
// out with a diagnostic line, so the object keeps the default it would have
// without the attribute; nothing is read beyond the value's own text.
#pragma once

#include <mxml.h>
#include <stdint.h>

// The element's name equals name, ignoring case (false for non-elements).
bool Ui_IsElement(mxml_node_t* node, const char* name);
// The element's whole text (the one opaque value the load keeps), or null.
const char* Ui_ElementText(mxml_node_t* node);

// Syntax checks: a number is decimal digits or 'x'/'X' and hexadecimal digits,
// within 32 bits; a colour is three numbers up to 255 separated by ','.
bool Ui_IsNumberText(const char* text);
bool Ui_IsPercentText(const char* text);
bool Ui_IsColorText(const char* text);

// Each reads the attribute name of element e: true with *out set when it is
// present and parses; false when it is absent, or (with a diagnostic line)
// when it does not parse.
bool Ui_AttrNumber(mxml_node_t* e, const char* name, unsigned* out);
// A number or "%N" (N hundredths of a percent of reference).
bool Ui_AttrPercent(mxml_node_t* e, const char* name, int reference, int* out);
bool Ui_AttrColor(mxml_node_t* e, const char* name, unsigned* out);
// "x,y,w,h", each part a number or "%N"; scaled from the 240 x 320 design screen
// when design is set and resize is non-zero.
bool Ui_AttrFrame(mxml_node_t* e, const char* name, bool design, unsigned char resize, int16_t* x,
                  int16_t* y, uint16_t* w, uint16_t* h);
// Up to max numbers separated by ','; empty items and missing ones are 0. The
// count of items, or -1 when absent or not parsed (out untouched then).
int Ui_AttrNumberList(mxml_node_t* e, const char* name, unsigned* out, int max);
// The raw attribute text, or null.
const char* Ui_AttrText(mxml_node_t* e, const char* name);

// The diagnostic line of a template value that was left out.
void Ui_ReportBadValue(mxml_node_t* e, const char* name, const char* value, const char* expected);
