// Clock synchronisation from NTP servers (settings element "ntp"): the time of
// the first server that answers, shifted by the configured hours, goes to the
// fiscal controller's clock (handed in by the caller) and to the terminal clock.
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;

enum { NTP_EVENT_STARTUP = 0, NTP_EVENT_SHIFT_OPEN = 1, NTP_EVENT_SHIFT_CLOSE = 2 };

// 1 when the settings element "ntp" asks for a synchronisation at the event.
int Ntp_IsDue(int event, mxml_node_t* ntp);
// The clock the time goes to: the fiscal controller's, which its floor hands in
// (Kfn_ControllerClock, kfn.h).
class NtpClock {
public:
    // Reads it beside the terminal clock: 0, or -1 when it could not be read.
    virtual int Read(gxUI* ui) = 0;
    // Minutes between the two at the last Read.
    virtual unsigned SkewMinutes() = 0;
    // Sets it, then the terminal clock, to date DDMMYY and time HHMM: 0 when set.
    virtual int Set(gxUI* ui, const char* date, const char* time) = 0;

protected:
    ~NtpClock() = default;
};

// 0 when both clocks were set, -1 otherwise.
int Ntp_SyncTime(gxUI* ui, mxml_node_t* ntp, NtpClock& clock);
// The element's mode, or -1 when it is null, has no "mode" or no "server" child.
int Ntp_GetMode(gxUI* ui, mxml_node_t* ntp);
// The time of the first server that answers, shifted by "utc" hours, as local
// time; 0, or -1 when no server answered or the element is null.
int Ntp_GetTime(gxUI* ui, mxml_node_t* ntp, time_t* out);
// One SNTP exchange with server (a host name or dotted address, optionally
// followed by ":port"; port 123 otherwise). Null with the Unix time in out on
// success, else the text of the failed step ("zero transmit time" for a reply
// without its transmit seconds).
const char* Ntp_Query(const char* server, uint32_t* out);
