// The register's own requests as the floors above ask for them, in their words
// rather than the packet's: the reads of the register information, each one
// request answered as a record, the FN status asked for the state it refreshes,
// and the Z report, built before it runs so that the data that lets the next
// start settle it can be written in between.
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

// The controller's identity as it answers it.
struct KfnControllerInfo {
    std::string type;
    std::string model;
    std::string regNumber;
    std::string inn;
    std::string firmware;
};
bool Kfn_ReadControllerInfo(KfnControllerInfo* info);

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

// The FN status as the register information shows it.
struct KfnFnInfo {
    std::string phase;    // the phase byte as answered
    uint8_t warnings = 0; // KFN_FN_WARN_* bits
    std::string dateTime;
    std::string number;
    std::string validity;
    std::string version;
    uint8_t ffdCode = 0; // twice the format version's code (2 1.05, 3 1.1, 4 1.2)
};
enum {
    KFN_FN_WARN_3_DAYS = 0x01,
    KFN_FN_WARN_30_DAYS = 0x02,
    KFN_FN_WARN_ARCHIVE_90 = 0x04,
    KFN_FN_WARN_OFD_OVERDUE = 0x08,
};
bool Kfn_ReadFnInfo(KfnFnInfo* fn);

// The connection parameters the controller holds for a data operator's server.
enum class KfnServer : uint8_t { Ofd, Oism, Okp };
struct KfnServerParams {
    std::string host; // empty: not set up
    uint16_t port = 0;
    uint16_t period = 0;
    uint16_t receiveTimeout = 0;
    uint16_t sendTimeout = 0;
};
bool Kfn_ReadServerParams(KfnServer server, KfnServerParams* params);

// The marking-check keys: the result of their last update (0 done, 1 not done,
// 2 not done with a call to the support, 3 the key service's error) ...
bool Kfn_ReadKeyUpdateState(uint8_t* state);
// ... and the day of the keys held, packed as (year - 1996) * 512 + month * 32
// + day; 0 when none are loaded.
bool Kfn_ReadKeysDay(uint16_t* day);

// Documents the OFD has not confirmed yet.
bool Kfn_ReadOfdWaitDocs(uint16_t* count);
// Notifications the OISM has not confirmed yet.
bool Kfn_ReadOismWaitNotifs(uint16_t* count);
// Notifications left to export in autonomous mode (the export's first step).
bool Kfn_ReadNotifsToExport(uint16_t* count);

// ---------------------------------------------------------------- state

// Asks the FN status only for the status cache its answer refreshes (at the
// status time-out): the runner's result, -1 when the request could not be built.
int Kfn_RefreshFnStatus();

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
