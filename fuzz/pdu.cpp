// libFuzzer target: the SMS-DELIVER decoder on arbitrary text. The first byte
// chooses the text capacity; the rest is the PDU (usually hex digits). Checks
// that the decoded texts stay within their buffers, are terminated and are valid
// UTF-8 (AddressSanitizer catches reads past the input).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pdu.h"

namespace {

bool validUtf8(const char* s, size_t limit) {
    size_t n = strlen(s);
    if (n > limit) return false;
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        int extra = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) return false;
        p++;
        for (int i = 0; i < extra; i++, p++)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int capacity = data[0];
    char* pdu = (char*)malloc(size);
    memcpy(pdu, data + 1, size - 1);
    pdu[size - 1] = 0;
    PduCodec codec(capacity);
    int r = codec.Decode(pdu);
    if (r != 0 && r != 1) abort();
    if (!validUtf8(codec.GetText(), (size_t)capacity)) abort();
    if (!validUtf8(codec.GetSender(), 19) || strlen(codec.GetSmsc()) > 19) abort();
    if (r == 1 && strlen(codec.GetTimeStamp()) != 14) abort();
    free(pdu);
    return 0;
}
