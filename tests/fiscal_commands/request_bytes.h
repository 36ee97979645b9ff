// Helpers of the request-byte tests: a fixed wall clock, a fixed packet id and
// the expected packet built independently of the library's encoders.
#pragma once

#include "qmcommand.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <string>
#include <vector>

namespace cmdtest {

// The wall clock the library sees while the tests run (see FixedClock in
// request_bytes.cpp): 17 December 2026 09:42:30 UTC.
constexpr const char* kNowDate = "171226";
constexpr const char* kNowTime = "0942";

// The id that the next request gets after PinNextId(): 'A'.
constexpr unsigned char kPinnedId = 0x41;
void PinNextId();

// 1 March 2025 10:05, the broken-down time given to the time overloads.
struct tm GivenTime();

// UTF-8 text as the controller's CP866, converted with iconv (the library's own
// table is not used, so the two check each other).
std::string Cp866(const char* utf8);

// The full request packet: STX, password, id, code, FS, fields each with FS,
// ETX and the check sum.
std::string Packet(unsigned char code, const std::vector<std::string>& fields, unsigned char id = kPinnedId);

// The bytes the object holds.
std::string Held(QMCommand& c);

struct Row {
    const char* what;
    std::function<int(QMCommand&)> build;
    unsigned char code;
    std::vector<std::string> fields;
};

// Builds every row on a fresh object with the pinned id and compares the bytes.
void CheckRows(const std::vector<Row>& rows);

} // namespace cmdtest
