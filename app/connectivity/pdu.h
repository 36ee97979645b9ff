// GSM short messages in the hexadecimal PDU form a modem lists and sends
// (SMS-DELIVER decoded, SMS-SUBMIT built), with the GSM 7-bit and UCS-2
// alphabets. Text is UTF-8 on both sides.
#pragma once

#include <stdint.h>

// Septet values of the GSM default alphabet as Latin-1 codes; '?' marks the
// Greek positions (looked up in lookup_Greek7ToUnicode), 0x1B the escape.
extern const unsigned char lookup_gsm7toUnicode[128];
// Septets 0x10 to 0x1A as Unicode.
extern const uint16_t lookup_Greek7ToUnicode[11];
// U+0393 to U+03A9 as septets, 0 where the letter has no GSM position.
extern const uint16_t lookup_UnicodeToGreek7[23];
// Latin-1 code to GSM septet for every character gsm7_legal admits; 257 and above
// is the escape 0x1B followed by the low byte.
extern const uint16_t lookup_ascii8to7[256];

class PduCodec {
public:
    // capacity: the most bytes of decoded UTF-8 text, or of the built hex PDU.
    explicit PduCodec(int capacity);
    ~PduCodec();
    PduCodec(const PduCodec&) = delete;
    PduCodec& operator=(const PduCodec&) = delete;

    // Decodes an SMS-DELIVER given as hex digits (the text may go on after them,
    // e.g. a modem's line end). 1 when a message was decoded, 0 when the PDU is
    // malformed or not supported.
    int Decode(const char* pduHex);
    // Builds an SMS-SUBMIT; returns the TPDU length in octets (without the service
    // centre part) and leaves the hex PDU, Ctrl-Z and NUL in the text buffer; or
    // -2 UCS-2 text too long, -3 too many septets, -4 inconsistent concatenation
    // values, -5 an invalid number, -6 the PDU does not fit the capacity.
    int Encode(const char* number, const char* text, int reference, int partCount, int partNumber);
    void SetSmsc(const char* number);

    const char* GetText() const { return text; }
    const char* GetSender() const { return sender; }
    const char* GetSmsc() const { return smsc; }
    // YYMMDDhhmmss and the two time-zone digits.
    const char* GetTimeStamp() const { return timeStamp; }
    void GetConcatInfo(int* reference, int* partCount, int* partNumber) const;
    int GetOverflow() const { return overflow; }

private:
    struct Reader;
    int decodeAddress(const Reader& r, int pos, int type, int semiOctets, char* out, int size);
    int appendCodePoint(uint32_t cp);
    int appendSeptet(int septet, int next, int* used);
    int appendUtf16(uint16_t unit);

    unsigned char overflow;
    char smsc[20];
    char sendSmsc[20];
    int addressLength;
    char sender[20];
    int capacity;
    char* text;
    int textLength;
    char timeStamp[15];
    int encoderPosition;
    int concatReference, concatPart, concatCount;
    unsigned char encoderHeader[7];
    // A high surrogate waiting for its low half; one message's state only.
    unsigned char spStart;
    uint16_t spair;
};
