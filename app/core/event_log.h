// The event log: one line per shift, receipt, payment, cash or menu event.
#pragma once

// A free-text line of the event (printf format); 0 when written, negative when
// there is no log or it cannot be written.
int EventLog_Text(const char* event, const char* format, ...) __attribute__((format(printf, 2, 3)));
