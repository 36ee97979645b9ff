// The text log of cash events: the settings section "log" names the file, the
// delimiter, which events are logged and, per event and record kind, the fields
// of each line. The number of the next line is kept in the counter file across
// restarts. Nothing here reports an error that a caller must act on.
#pragma once

#include <mxml.h>
#include <stdint.h>

struct ReceiptState;
struct ReceiptPayment;
struct ReceiptItemLine;

#define EVENTLOG_COUNTER_FILE "/data/tmp/counter"
#define EVENTLOG_LINE_MAX 2047

// One record line of event/record for the receipt record (item or payment line
// where the record has one). Negative when nothing could be opened, 1 when a line
// was written, 0 when the event has no such template.
int EventLog_Write(const char* event, const char* record, unsigned position, const ReceiptState* receipt,
                   const ReceiptItemLine* item, const ReceiptPayment* payment);

void EventLog_OpenShift(const ReceiptState* receipt);
void EventLog_CloseShift(const ReceiptState* receipt);
// "sale" for a kind 0 record, "reverse" for kind 2; other kinds write nothing.
void EventLog_Total(const ReceiptState* receipt);
void EventLog_Cancel(const ReceiptState* receipt);
// "cashboxout" when the record's kind is not 0, else "cashboxin".
void EventLog_CashBox(const ReceiptState* receipt);
void EventLog_Good(unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item);
void EventLog_Service(unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item);
void EventLog_Payment(unsigned position, const ReceiptState* receipt, const ReceiptPayment* payment);

// One free-text line of the event (at most 1023 characters of text; CR and LF
// become blanks). Same results as EventLog_Write.
int EventLog_Text(const char* event, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Deletes the log file and the counter file: the next line is number 1.
void EventLog_Delete();

// Where the log ends now: 1 + its size, 0 when no log is kept. A registered
// document keeps it in its record right before its line is written; lines are
// only ever appended, so EventLog_GrownSince then tells the start-up whether the
// line went in before the program stopped (false for mark 0: not begun).
uint32_t EventLog_Mark();
bool EventLog_GrownSince(uint32_t mark);

// The steps of a write, for the entry points above.
// Opens the log for the event: its descriptor (negative when nothing is logged),
// the event's element (may be null), the delimiter and the number of the next line.
int EventLog_Open(const char* event, mxml_node_t** eventNode, char* delimiter, unsigned* counter);
// Writes one record line from the template's fields.
int EventLog_WriteRecord(int fd, mxml_node_t* templ, char delimiter, unsigned counter, const struct tm* now,
                         unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item,
                         const ReceiptPayment* payment);
// Writes one free-text line: the template's fields, then the text.
int EventLog_WriteText(int fd, mxml_node_t* templ, char delimiter, unsigned counter, const struct tm* now,
                       const char* event, const char* text);
// Closes the log and stores the counter.
void EventLog_Close(int fd, unsigned counter);

// A format taken from the settings is used only when it has exactly one
// conversion of the kind the value needs ('n' number: d i u x X; 's' text: s),
// with flags, width and precision but no '*', no length modifier and no 'n'.
int EventLog_FormatAccepts(const char* format, char kind);
