// Bounded texts: every copy, append and format into a fixed buffer goes through
// these, so no buffer is ever overrun or left unterminated. Beside them the
// null-safe comparisons and small in-place edits of texts, and the tag lists of
// fiscal tag texts ("<1008>value|<1227>value") that go to the fiscal module.
// Texts are NUL-terminated CP1251; sizes are buffer sizes, terminator included.
#pragma once

#include <stddef.h>

#include <string>

// Copies at most size - 1 characters, terminates, zero-fills the rest (as strncpy).
char* Str_Copy(char* dst, const char* src, size_t size);
// Appends what fits so the whole text keeps at most size - 1 characters.
char* Str_Append(char* dst, const char* src, size_t size);
// vsnprintf into the buffer; returns the length vsnprintf reports (may exceed what fit).
int Str_Format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats behind the text already in the buffer; returns the formatted part's length.
int Str_AppendFormat(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// 0 for null or empty.
size_t Str_Len(const char* text);
bool Str_NotEmpty(const char* text);
// strcmp / strcasecmp, but -1 when either text is null or empty (two empty
// texts are different: an unset value never matches anything).
int Str_Compare(const char* a, const char* b);
int Str_CompareNoCase(const char* a, const char* b);
// Not empty and only '0'-'9'.
bool Str_IsDigits(const char* text);
// Not empty and only digits and points (any number of points).
bool Str_IsDecimal(const char* text);
// -1, 0, 1 comparing (a1, a2, a3) with (b1, b2, b3) in order: dates, versions.
int Str_CompareTriple(unsigned a1, unsigned a2, unsigned a3, unsigned b1, unsigned b2, unsigned b3);

// Removes bytes below 0x21 from both ends in place (CP1251 letters stay); null gives null.
char* Str_Trim(char* text);
// Removes trailing blanks (0x20 only) in place.
void Str_TrimRight(char* text);
char* Str_NewlinesToSpaces(char* text);
// The run of digits that ends the text (its terminator when it ends otherwise); "0" for null.
const char* Str_TrailingDigits(const char* text);
// True when the first occurrence of word in list is a whole sep-separated item.
bool Str_HasToken(const char* word, const char* list, char sep);
char* Str_StripLeadingZeros(char* text);

// Appends "|" (when the list is not empty), "<%4.4u>" of the tag and the value,
// all bounded by size.
void Str_AppendTag(char* list, unsigned tag, const char* value, size_t size);
// Where "<%4.4u>" of the tag stands in the list, or null.
char* Str_FindTag(char* list, unsigned tag);
const char* Str_FindTag(const char* list, unsigned tag);

// The text with every line longer than width characters broken between words (a
// word longer than a line is broken where the line ends); the spaces at a break
// are dropped. For printouts whose printer would cut a word at its right edge.
std::string Str_WrapWords(const char* text, size_t width);
