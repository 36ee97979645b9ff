// libFuzzer target: the frames of the UniPos bank application and the records of
// its slip data. The input is a run of frames, each after a 2-byte little-endian
// length, parsed by one message in turn (so segments meet each other); the whole
// input is also walked as slip records. Checks that every field a parsed message
// gives lies inside its block (AddressSanitizer catches reads past it).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "card_unipos.h"
#include "saproto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SAproto msg;
    for (size_t pos = 0; pos + 2 <= size;) {
        size_t n = (size_t)data[pos] | ((size_t)data[pos + 1] << 8);
        pos += 2;
        if (n > size - pos) n = size - pos;
        int r = msg.Parse(data + pos, n);
        if (r == 0) {
            if (SAproto_CountFields(msg.Data(), msg.Length()) != msg.GetFieldCount()) abort();
            size_t total = 0;
            for (int i = 0; i < msg.GetFieldCount(); i++) {
                int len = -1, tag = -1;
                const char* v = msg.GetField(i, &len, &tag);
                if (!v || len < 0 || tag < 0 || tag > 255) abort();
                volatile char sink = len ? v[len - 1] : 0;
                (void)sink;
                total += 3 + (size_t)len;
            }
            if (total != msg.Length()) abort();
            msg.GetFieldInt(25);
        }
        pos += n;
    }
    const char* text = (const char*)data;
    for (size_t pos = 0; pos < size;) {
        UniPosSlipRecord rec;
        int used = UniPos_ParseSlipRecord(text + pos, size - pos, &rec);
        if (used <= 0) break;
        if ((size_t)used > size - pos || rec.dataLength < 0 || rec.textLength < 0) abort();
        if (rec.data + rec.dataLength > text + size) abort();
        pos += (size_t)used;
    }
    return 0;
}
