// The "UNIPOS" card module's helpers: the card-log entry of a message, the
// decline box, the records of its slip data and the service operations.
#pragma once

#include <stddef.h>

class gxUI;
class SAproto;

// One record of the slip data: marker and number, then '^' text '^' data '~'.
struct UniPosSlipRecord {
    char marker;
    unsigned number;
    const char* text;
    int textLength;
    const char* data;
    int dataLength;
};

// Bytes used by the record at the start of bytes, or -1 when none can be read.
int UniPos_ParseSlipRecord(const char* bytes, size_t size, UniPosSlipRecord* rec);
// Records 223 and 218 (by the number's low byte) with data are slips to print.
bool UniPos_IsPrintable(const UniPosSlipRecord* rec);
void UniPos_LogMessage(int answer, const SAproto* msg);
void UniPos_ShowDecline(gxUI* ui, const SAproto* msg);
// A service operation of the current UniPos module (code 63 with its parameter,
// 59 reconciliation, 26 connection test, 4 void with its amount dialog): 0 done,
// 1 refused, -1 cancelled or no such module, or the exchange's negative code.
int UniPos_RunOperation(gxUI* ui, int code, int parameter);
