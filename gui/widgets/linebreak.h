// The caption line breaker that menu entries and check-list items share.
#pragma once

// Length of the line of text that begins at start, and in next where the
// following line begins (0 after the last line). lineMode 0 wraps at most
// maxChars characters at a space or one of "!,-.;?" (a break space is dropped,
// any other break character ends its line; a word longer than the line is cut);
// any other lineMode breaks only at line feeds. A CR before a line feed is not
// counted. A line feed right at start makes no empty line: it begins the next
// run. Returns 0, next unchanged, without text or with start at or past its end.
unsigned short gxBreakLine(const char* text, unsigned char lineMode, unsigned short start, unsigned short& next,
                           unsigned short maxChars);

// True when the line that ends before next was broken inside a word (no blank,
// break sign or line feed at the cut), i.e. the word did not fit the line.
bool gxBreakCutsWord(const char* text, unsigned long next);

// For a text shown in up to `lines` lines of maxChars characters, reports to the
// cut record what does not fit: a word broken inside, a line wider than maxChars
// (line-feed mode) and text left over beyond the last line.
void gxReportLineCuts(const char* text, unsigned char lineMode, unsigned short maxChars, unsigned short lines);
