// The neighbours of the connectivity code, wrapped at link time (see
// CMakeLists.txt), the message boxes (through the program's box hook) and the
// controller clock handed to the synchronisation: each call is recorded, and a
// test may choose the answer of the link bring-up and of the clock's read and
// set, or act after a ping.
#pragma once

#include "ntp.h"

#include <functional>
#include <string>
#include <vector>

struct Box {
    std::string title, text;
    unsigned short flags;
};

struct Wraps {
    std::vector<std::string> calls; // "connect", "disconnect", "acquire", "release -1", "set 151123 1500", "ping ..."
    std::vector<Box> boxes;
    int connectResult = 0;
    int setDateTimeResult = 0; // a non-zero value is returned without setting anything
    int readClockResult = -1;  // no controller answers here
    unsigned clockSkewMinutes = 0;
    std::function<void(int count)> afterPing; // called after each ping with the count so far
    int pings = 0;
};

// Cleared by every fixture's SetUp.
Wraps& W();
// The calls joined by '|'.
std::string Calls();
// The controller clock as Ntp_SyncTime takes it: reads answer readClockResult
// with clockSkewMinutes, sets are recorded as "set DDMMYY HHMM".
NtpClock& TestClock();
