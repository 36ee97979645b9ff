#include "request_bytes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The library reads "now" through time() and localtime_r. The test program
// defines time() itself, so every date and time field is known in advance.
extern "C" time_t time(time_t* out) {
    const time_t fixed = 1797500550;  // 2026-12-17 09:42:30 UTC
    if (out) *out = fixed;
    return fixed;
}

namespace {

struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} utcZone;

} // namespace

namespace cmdtest {

void PinNextId() { QMCommand::cmdId = kPinnedId - 1; }

struct tm GivenTime() {
    struct tm t = {};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_min = 5;
    return t;
}

std::string Cp866(const char* utf8) {
    iconv_t cd = iconv_open("CP866", "UTF-8");
    if (cd == (iconv_t)-1) {
        ADD_FAILURE() << "iconv CP866";
        return {};
    }
    std::string in(utf8);
    std::vector<char> out(in.size() + 1);
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == (size_t)-1) ADD_FAILURE() << "iconv " << utf8;
    iconv_close(cd);
    return std::string(out.data(), dst - out.data());
}

std::string Packet(unsigned char code, const std::vector<std::string>& fields, unsigned char id) {
    char hex[8];
    snprintf(hex, sizeof hex, "%02X", code);
    // the password the library was built with (the QM410_DATA_PASSWORD setting)
    std::string p = "\x02" QM410_DATA_PASSWORD;
    p += (char)id;
    p += hex;
    p += '\x1C';
    for (const std::string& f : fields) p += f + '\x1C';
    p += '\x03';
    unsigned sum = 0;
    for (unsigned char b : p) sum += b;
    snprintf(hex, sizeof hex, "%02X%02X", sum & 0xFF, (sum >> 8) & 0xFF);
    return p + hex;
}

std::string Held(QMCommand& c) {
    if (!c.GetCmdBuf()) return {};
    return std::string((const char*)c.GetCmdBuf(), c.GetCmdBufLen());
}

// Shows control and 8-bit bytes so that a difference is readable.
static std::string Show(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if (c == 0x1C) out += '|';
        else if (c >= 0x20 && c < 0x7F) out += (char)c;
        else {
            snprintf(b, sizeof b, "<%02X>", c);
            out += b;
        }
    }
    return out;
}

void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QMCommand c;
        PinNextId();
        int r = row.build(c);
        std::string want = Packet(row.code, row.fields);
        EXPECT_EQ(r, (int)want.size());
        EXPECT_EQ(Show(Held(c)), Show(want));
        // The packet reads back as the library itself would read a reply.
        EXPECT_EQ(c.GetCmdCode(), row.code);
        EXPECT_EQ(c.CalcFields(), row.fields.size() + 1);
    }
}

} // namespace cmdtest
