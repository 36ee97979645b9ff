// The fiscal controller's side of the serial protocol: request parsing, reply
// building, check sums, hex fields, CP866 text and the wire log.
//
// Written on its own (no code of the terminal's fiscal library), so that the
// emulator checks that library instead of agreeing with it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace emu {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t FS = 0x1C;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t ESC = 0x1B;

// 16-bit sum of the bytes, wrapping.
uint16_t Sum16(const uint8_t* data, size_t n);
// The four check-sum characters: low byte first, each byte high nibble first.
std::string SumText(uint16_t sum, bool lowerCase = false);

std::string HexB(unsigned v);  // 2 upper-case hex characters
std::string HexW(unsigned v);  // 4 characters, low byte first
std::string HexDW(uint32_t v); // 8 characters, low byte first
std::string HexBytes(const uint8_t* data, size_t n);
// Decoding; false when the text is not exactly the right length of hex digits.
bool ParseHexB(const std::string& s, unsigned* v);
bool ParseHexW(const std::string& s, unsigned* v);
bool ParseHexDW(const std::string& s, uint32_t* v);
bool ParseHexBytes(const std::string& s, Bytes* out);

// One request as the controller receives it.
struct Request {
    std::string password;
    uint8_t id = 0;
    int code = -1;                   // -1 when field 0 does not carry a hex code
    std::vector<std::string> fields; // fields after the header, as sent (CP866)
    bool sumOk = false;
};
// Splits a complete frame (STX .. ETX + 4 characters).
Request ParseRequest(const Bytes& frame);

// Builds a reply: STX id code FS hard FS dyn FS main+sub FS field4 FS data... ETX sum.
Bytes BuildReply(uint8_t id, int code, unsigned hard, unsigned dyn, unsigned mainErr, unsigned subErr,
                 const std::string& field4, const std::vector<std::string>& data);
// Rewrites the check sum of a complete frame (for the fault switches).
void ResumFrame(Bytes* frame, bool lowerCase);

// Text: UTF-8 <-> CP866 (the controller's code page), through iconv.
std::string Cp866(const std::string& utf8);
std::string Utf8(const std::string& cp866);

// A DDMMYY date and HHMM time of local time, in seconds; -1 when malformed or no such day.
int64_t ParseDateTime(const std::string& ddmmyy, const std::string& hhmm);

// Decimal money and quantities: kopecks / millionths.
bool ParseDecimal(const std::string& text, int scaleDigits, int64_t* out);
std::string Money(int64_t kopecks);
std::string Quantity(int64_t millionths);

// write() until all n bytes are out (again after EINTR); false on an error.
bool WriteFully(int fd, const char* data, size_t n);

// Time stamp used by the wire log: seconds of the monotonic clock.
double MonotonicSeconds();

// The wire log: one line per frame or write, both directions:
//   <monotonic seconds, 6 decimals> <rx|tx> <kind> <hex bytes> # <printable>
class WireLog {
public:
    bool Open(const std::string& path);
    void Write(const char* dir, const char* kind, const uint8_t* data, size_t n);
    void Write(const char* dir, const char* kind, const Bytes& b) { Write(dir, kind, b.data(), b.size()); }
    void Close();
    ~WireLog() { Close(); }

private:
    int fd_ = -1;
};

} // namespace emu
