// What the connectivity code did, as these tests see it: the host layer's network
// journal (the link brought up, re-checked, re-pointed, taken down) merged in its
// order with what the test saw itself: the notes of the time queries, the pings
// (the ping is wrapped at link time, see CMakeLists.txt) and the sets of the
// controller clock handed to the synchronisation, which is the test's. The
// message boxes are recorded through the program's box hook.
#pragma once

#include "ntp.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Box {
    std::string title, text;
    unsigned short flags;
};

struct Wraps {
    // What the test saw ("ask SERVER", "ping", "set 151123 1500"), each with the
    // number of journal lines written before it.
    std::vector<std::pair<size_t, std::string>> seen;
    size_t journalFrom = 0; // the journal lines before the record starts
    std::vector<Box> boxes;
    int setDateTimeResult = 0; // a non-zero value is returned without setting anything
    int readClockResult = -1;  // no controller answers here
    unsigned clockSkewMinutes = 0;
    std::function<void(int count)> afterPing; // called after each ping with the count so far
    int pings = 0;
};

// Cleared by every fixture's SetUp (before its root is made).
Wraps& W();
// A fresh record that starts at the journal's end (a root must exist).
void Restart();
// The record joined by '|': the journal's calls as "connect" (OsWifiConnect, with
// its code when it refused), "check" (OsWifiCheck), "route" (OsNetSetRoute) and
// "disconnect" (OsWifiDisconnect), and between them what the test saw; the pings
// of a run between two journal calls are one "ping".
std::string Calls();
// The titles of the boxes joined by '|'.
std::string Titles();
// The controller clock as Ntp_SyncTime takes it: reads answer readClockResult
// with clockSkewMinutes, sets are recorded as "set DDMMYY HHMM".
NtpClock& TestClock();

// The link the tests run on: one Wi-Fi connection "office" with fixed addresses,
// the one the OFD exchange names (so acquiring takes it), and the network
// scenario in which its access point takes the key at once.
inline const char kOfficeLink[] =
    "  <shift><ofd name=\"office\"/></shift>\n"
    "  <connections>\n"
    "    <conn name=\"office\" type=\"WIFI\" apn=\"Office\" auth=\"WPA2\" pass=\"key12345\" dhcp=\"0\""
    " ip=\"192.0.2.50\" mask=\"255.255.255.0\" gw=\"192.0.2.1\" dns=\"192.0.2.2\" timeout=\"10s\"/>\n"
    "  </connections>\n";
inline const char kOfficeInRange[] = "wifi.ap=Office;9;16;key12345\nwifi.polls=0\n";
// The same access point out of range: OsWifiConnect refuses with this code.
inline const char kOfficeGone[] = "wifi.polls=0\n";
inline const int kApMissing = -3352;
// settings.xml with those sections.
std::string SettingsWith(const std::string& sections);
// The link notes a bring-up with a screen shows before its exchange.
inline const char kLinkNotes[] = "СОЕДИНЕНИЕ|СОЕДИНЕНИЕ";
