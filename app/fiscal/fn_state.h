// What the fiscal storage and the controller say, read through the command
// runner as records: the FN status, the number the next fiscal document gets,
// the last receipt's counter, the cash in the drawer, a document kept in the
// fiscal storage, a payment type's name, the controller's identity and the
// servers it keeps. The floors above read these records; the packets and their
// field numbers stay on this floor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fn_link.h"
#include "kfn.h"

class gxUI;

// The result of a request whose packet could not be built (a field that does not
// encode): nothing went to the controller. No result of the runner has this value.
enum { FN_NOT_BUILT = -1000 };

// How one exchange ended, for the readers that hand it back with their values
// (a value is read only from an answer that succeeded, Ok(); it keeps its
// default otherwise).
struct FnAnswer {
    bool built = false; // false: the packet could not be made and nothing was sent
    int result = -1;    // Kfn_Execute's: 0, a negative client code or the controller's main error byte
    // Of the packet held after the exchange, for the callers' messages.
    int command = -1;
    int mainError = -1;
    int subError = -1;
    int hardStatus = 0;
    int dynStatus = 0;
    bool Ok() const { return built && result == 0; }
};

// The FN status answer. Texts are CP1251, "" when the answer lacks them; numbers
// 0 when missing or of another width.
struct FnStatus {
    uint8_t phase = 0;         // its low four bits are the FN's life phase (3: fiscal mode)
    char phaseText[8] = "";    // the phase as answered, for the register information
    uint8_t warnings = 0;      // FN_WARN_* flags
    char dateTime[16] = "";    // the FN's date and time, DDMMYYHHMM
    char number[24] = "";      // the FN's number
    uint32_t lastDocument = 0; // number of the last fiscal document
    char validity[16] = "";    // the FN's validity date
    char version[32] = "";     // the FN's version text
    uint8_t kind = 0;          // bit 0 set: production FN; kind >> 1: the FN's FFD code
};

enum {
    FN_WARN_3_DAYS = 0x01,
    FN_WARN_30_DAYS = 0x02,
    FN_WARN_ARCHIVE_90 = 0x04,
    FN_WARN_OFD_OVERDUE = 0x08,
};

// Reads the FN status (ui for the runner's wait note and boxes, or null; timeout
// in ms or a KfnTimeoutClass). 0 with the record filled; else FN_NOT_BUILT or the
// runner's result. An answered read refreshes the status cache too.
int Fn_ReadStatus(gxUI* ui, int timeout, FnStatus* status);

// The number the next fiscal document will get, the FN's last one + 1, read
// without a ui: 0 with *next set; otherwise *next is left as it was.
int Fn_NextDocument(uint32_t* next, int timeout = KFN_TIMEOUT_STATUS);

// The controller's current counters.
struct FnCounters {
    bool hasLastReceipt = false; // the answer holds the counter as a whole word
    uint16_t lastReceipt = 0;    // the counter of the last receipt
};
// 0 with the record filled, else FN_NOT_BUILT or the runner's result (FN-command
// time-out).
int Fn_ReadCounters(gxUI* ui, FnCounters* counters);

// The cash the controller counts in the drawer (ui for the runner, or null;
// FN-command time-out) into out (at most size-1 characters, "" first): 0 when a
// sum was read; -1 when the answer held none; else FN_NOT_BUILT or the runner's
// result.
int Fn_CashInDrawer(gxUI* ui, char* out, size_t size);

// A document of the fiscal storage.
struct FnDocument {
    unsigned type = 0;       // 3 and 4 receipts, 5 a shift-close report
    char when[16] = "";      // date and time, pairs YY MM DD HH MM
    uint32_t number = 0;     // its number
    uint32_t fiscalSign = 0;
};
// Reads document number (0: the last one) without a ui: 0 with the record
// filled, else FN_NOT_BUILT or the runner's result.
int Fn_ReadDocument(uint32_t number, FnDocument* document, int timeout = KFN_TIMEOUT_STATUS);

// The name the controller keeps for payment type index (FN-command time-out,
// without a ui) into out, at most min(size, 64) - 1 characters: 0; otherwise out
// is left as it was and the result is FN_NOT_BUILT, the runner's result or -1
// (the answer holds no name).
int Fn_PaymentTypeName(unsigned char index, char* out, size_t size);

// The controller's identity as it answers it; hasInn and hasFnNumber tell
// whether the answer holds those fields.
struct FnControllerInfo : FnAnswer {
    std::string type;
    std::string model;
    std::string regNumber;
    bool hasInn = false;
    std::string inn;
    bool hasFnNumber = false;
    std::string fnNumber;
    std::string firmware;
};
FnControllerInfo Fn_ReadControllerInfo(gxUI* ui, int timeout);

// One registration parameter by its tag, as text, as a byte and as a double word.
struct FnRegParam : FnAnswer {
    char text[256] = "";
    unsigned char byte = 0;
    uint32_t word = 0;
};
FnRegParam Fn_ReadRegParam(gxUI* ui, int timeout, unsigned short tag);

// The connection parameters the controller keeps for a data operator's server.
enum class FnServer : uint8_t { Ofd, Oism, Okp };
struct FnServerRead : FnAnswer {
    FnServerParams params;
};
FnServerRead Fn_ReadServerParams(gxUI* ui, int timeout, FnServer server);
