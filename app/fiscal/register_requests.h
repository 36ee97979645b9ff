// The register's own requests as the floors above ask for them, in their words
// rather than the packet's: the reads of the register information that no other
// caller shares, each one request answered as a record, and the Z report, built
// before it runs so that the data that lets the next start settle it can be
// written in between.
#pragma once

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>

class gxUI;
class QMCommand;

// ---------------------------------------------------------------- the register information

// Each read is one request run without a wait screen at the command time-out;
// true when it was answered with main error 0, the record then filled (a field
// the answer lacks is left empty or 0).

// The register's serial number.
bool Kfn_ReadSerialNo(std::string* serial);

// The registration word of the information: the FN totals' mode byte with a
// bit for each registration flag the register was registered with (the format
// 1.2 ones too when ffd is above 3). False when the totals were not answered;
// the registration parameters are then not asked.
bool Kfn_ReadRegistrationWord(unsigned ffd, uint32_t* word);

// The controller's clock as its date and time texts.
struct KfnClockText {
    std::string date;
    std::string time;
};
bool Kfn_ReadClockText(KfnClockText* clock);

// The controller's identity, the FN status, the servers' parameters and the
// registration parameters are fn_state.h's records; the marking-check keys and
// the OISM's notifications fn_marking.h's.

// Documents the OFD has not confirmed yet.
bool Kfn_ReadOfdWaitDocs(uint16_t* count);

// ---------------------------------------------------------------- the Z report

// Built first and run later, so that what lets the next start settle the close
// is on disk before the controller gets it.
class KfnShiftClose {
public:
    KfnShiftClose();
    ~KfnShiftClose();
    KfnShiftClose(const KfnShiftClose&) = delete;
    KfnShiftClose& operator=(const KfnShiftClose&) = delete;

    // Builds the report for the cashier at the time given; false when it could
    // not be built, the error then shown with the ui.
    bool Prepare(gxUI* ui, const struct tm& at, const char* cashier, const char* inn);
    // Runs the built report as a document (Kfn_ExecuteDocument at the document
    // time-out): its result; -1 without a request when it was not built.
    int Run(gxUI* ui);

private:
    std::unique_ptr<QMCommand> cmd_;
    bool built_ = false;
};
