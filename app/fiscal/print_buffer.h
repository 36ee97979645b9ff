// Non-fiscal printouts on the terminal printer (printed by the fiscal-module
// server, not by the controller): the text buffer the callers assemble them in,
// and the print requests with the controller's receipt header around them.
#pragma once

#include <stdint.h>

class gxUI;
struct QMPrintResult;

// A fixed-capacity text buffer: CP1251 while it is built, CP866 once flushed or
// terminated for the printer. Nothing is ever written at or beyond the capacity.
// Markup: "|" becomes a line feed, "~" with two decimal digits d1 d2 the printer's
// print-mode command ESC '!' (d1 * 16 + d2).
struct PrintBuf {
    char* data;
    uint32_t length;
    uint32_t capacity;
    int callerMemory; // 1: the data belong to the caller; 0: freed by PrintBuf_Destroy
};

// Allocates capacity bytes (0, or -1 when the memory cannot be had).
int PrintBuf_Alloc(PrintBuf* buf, uint32_t capacity);
// Uses the caller's memory.
void PrintBuf_Init(PrintBuf* buf, char* memory, uint32_t capacity);
void PrintBuf_Destroy(PrintBuf* buf);
void PrintBuf_Clear(PrintBuf* buf);
// Writes a NUL at the length, or over the last byte when the buffer is full.
char* PrintBuf_Terminate(PrintBuf* buf);
// Terminates, then converts the text up to the NUL to CP866 in place.
char* PrintBuf_TerminateCp866(PrintBuf* buf);
// Appends what fits; the number of bytes taken.
uint32_t PrintBuf_Append(PrintBuf* buf, const char* text);
uint32_t PrintBuf_AppendN(PrintBuf* buf, const char* bytes, uint32_t n);
uint32_t PrintBuf_AppendRepeat(PrintBuf* buf, char c, uint32_t count);
// Applies the markup in place (the length does not change).
void PrintBuf_ApplyMarkup(PrintBuf* buf);
// Converts the text to CP866 and writes it to the descriptor; the length becomes 0
// in every case. The bytes written, or -1 on a write error.
int PrintBuf_Flush(PrintBuf* buf, int fd);
char* PrintBuf_Data(PrintBuf* buf);
uint32_t PrintBuf_Length(PrintBuf* buf);

// Printing under the fiscal lock. A time-out of 0 means 10000 ms per chunk; the
// result record, when given, gets the server's print result. 0, or the library's
// code (-6 when the server reported a print error).
int Kfn_PrintRaw(const char* data, unsigned length, unsigned timeoutMs, QMPrintResult* result);
int Kfn_PrintTextFile(const char* path, unsigned timeoutMs, QMPrintResult* result);
// Converts length bytes of a CP1251 text to CP866 in a copy and prints it (15000
// ms); *out gets the first word of the print result (0 after a good print, else
// the printer's extended code). -1 for a null or empty text or no memory.
int Kfn_PrintCp1251N(const char* text, unsigned length, int* out);
int Kfn_PrintCp1251(const char* text, int* out);
int Kfn_PrintText(const char* path, int* out);
int Kfn_PrintBitmap(gxUI* ui, const char* text, const char* path, int* out);
// Prints a bitmap file behind a cancellable wait form: 0 printed, -6 print error,
// -1000 the operator closed the form (the server goes on printing), or the
// library's send code.
int Kfn_PrintBitmapWait(gxUI* ui, const char* text, const char* path, QMPrintResult* result);
// The controller's receipt header, printed once per document whichever placement
// device parameter 1 selects: call Before, print, then After.
int Kfn_PrintHeaderBefore();
int Kfn_PrintHeaderAfter();
int Kfn_PrintRawWithHeader(const char* data, unsigned length, unsigned timeoutMs, QMPrintResult* result);
int Kfn_PrintTextFileWithHeader(const char* path, unsigned timeoutMs, QMPrintResult* result);

// Prints the set-up sheet of the HID scanner model, then checks that one is attached.
void BarScan_PrintSetupSheet(gxUI* ui);
