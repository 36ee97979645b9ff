// UniPos frames: whole messages (type 2) and segments (type 1), both closed by a
// CRC-16 sent high byte first.
#include "saproto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Keeps a message as one heap block of tagged fields and turns it into frames and back. AddField
// and LoadBlock fill the block, Build copies it out whole or in parts, and Parse checks a frame's
// length and checksum before its payload reaches the block. The member segment is shared by both
// directions: Build counts sent segments in it, Parse the last one accepted, and 0 means no
// transfer is under way. One object can therefore not send and receive segments at the same time.
// Pointers from the field readers lead into the block and die when it changes.
uint16_t SAproto_Crc16(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc ^= (uint16_t)(bytes[i] << 8);
        for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x8005) : (uint16_t)(crc << 1);
    }
    return crc;
}

int SAproto_CountFields(const uint8_t* block, size_t size) {
    // An empty block gives 0. {1, 1, 0, '1'} gives 1: the length 1 equals the 4 - 0 - 3 bytes
    // left, and the walk ends exactly at 4.
    if (size > SAPROTO_MAX_BLOCK || (size && !block)) return -1;
    size_t pos = 0;
    int n = 0;
    // A field is read while at least four bytes remain from its start.
    while (size - pos >= 4) {
        size_t len = (size_t)block[pos + 1] | ((size_t)block[pos + 2] << 8);
        // At least four bytes remain here, so the subtraction cannot wrap below zero.
        if (len > size - pos - 3) return -1;
        pos += 3 + len;
        n++;
    }
    // One to three leftover bytes end the loop short of the size, and the whole block is refused.
    return pos == size ? n : -1;
}

SAproto::~SAproto() { free(data); }

void SAproto::Clear() {
    // Resetting the segment and the offset with the data makes the next Build start from the first
    // byte.
    free(data);
    data = nullptr;
    length = 0;
    sendOffset = 0;
    segment = 0;
    count = 0;
}

bool SAproto::append(const uint8_t* bytes, size_t n) {
    if (length + n > SAPROTO_MAX_BLOCK) return false;
    if (n == 0) return true;
    // The result goes to a separate pointer, so a failed realloc leaves the old block owned and
    // intact.
    uint8_t* grown = (uint8_t*)realloc(data, length + n);
    if (!grown) return false;
    data = grown;
    memcpy(data + length, bytes, n);
    length += n;
    return true;
}

int SAproto::AddField(uint8_t tag, const void* value, size_t n) {
    // The whole field is measured before anything is written, so only lack of memory can stop it
    // halfway.
    if (n > 0xFFFF || length + 3 + n > SAPROTO_MAX_BLOCK || (n && !value)) return -1;
    uint8_t head[3] = {tag, (uint8_t)(n & 0xFF), (uint8_t)(n >> 8)};
    size_t before = length;
    if (!append(head, 3)) return -1;
    if (!append((const uint8_t*)value, n)) {
        // Takes back the three header bytes already appended; otherwise a tag without its value
        // would stay in the block.
        length = before;
        return -1;
    }
    count++;
    return 0;
}

// A null text is stored as a field with an empty value.
int SAproto::AddField(uint8_t tag, const char* text) { return AddField(tag, text, text ? strlen(text) : 0); }

const char* SAproto::GetField(int index, int* len, int* tag) const {
    // While segments are being received count stays 0, so a half-received message shows no fields.
    if (index < 0 || index >= count) return nullptr;
    size_t pos = 0;
    for (int i = 0; pos + 3 <= length; i++) {
        size_t n = (size_t)data[pos + 1] | ((size_t)data[pos + 2] << 8);
        if (pos + 3 + n > length) return nullptr;
        if (i == index) {
            if (len) *len = (int)n;
            if (tag) *tag = data[pos];
            return (const char*)data + pos + 3;
        }
        pos += 3 + n;
    }
    return nullptr;
}

const char* SAproto::FindField(uint8_t tag, int* len) const {
    for (int i = 0; i < count; i++) {
        int n = 0, t = -1;
        const char* v = GetField(i, &n, &t);
        if (v && t == tag) {
            if (len) *len = n;
            return v;
        }
    }
    return nullptr;
}

int SAproto::GetFieldInt(uint8_t tag) const {
    for (int i = 0; i < count; i++) {
        int n = 0, t = -1;
        const char* v = GetField(i, &n, &t);
        // An overlong value is skipped, not fatal: the search goes on to the next field of the
        // same tag. The limit of 15 leaves room for the terminator.
        if (!v || t != tag || n > 15) continue;
        char text[16];
        memcpy(text, v, (size_t)n);
        text[n] = 0;
        return atoi(text);
    }
    return 0;
}

int SAproto::CopyField(uint8_t tag, char* out, size_t size, int maxLength) const {
    int n = 0;
    const char* v = FindField(tag, &n);
    // The test against size keeps one byte for the terminator.
    if (!v || n < 1 || n > maxLength || !out || (size_t)n >= size) return -1;
    memcpy(out, v, (size_t)n);
    out[n] = 0;
    return n;
}

int SAproto::LoadBlock(const uint8_t* block, size_t size) {
    if (!block || size == 0) return -1;
    int n = SAproto_CountFields(block, size);
    if (n <= 0) return -1;
    // The copy is complete before Clear frees the old data, so a failure keeps the old message and
    // block may even point into it.
    uint8_t* copy = (uint8_t*)malloc(size);
    if (!copy) return -1;
    memcpy(copy, block, size);
    Clear();
    data = copy;
    length = size;
    count = n;
    return n;
}

namespace {

// Segment header: its length S (LE16), then sub-field 1 "1" and sub-field 2 the
// segment number in decimal. Returns its size S + 2.
size_t SegmentHeader(uint8_t* out, int number) {
    char digits[12];
    size_t nd = (size_t)snprintf(digits, sizeof digits, "%d", number);
    // For number 12, nd is 2, s is 4 + 3 + 2 = 9, and 11 bytes are written with the length.
    size_t s = 4 + 3 + nd;
    out[0] = (uint8_t)(s & 0xFF);
    out[1] = (uint8_t)(s >> 8);
    const uint8_t one[4] = {1, 1, 0, '1'};
    memcpy(out + 2, one, 4);
    out[6] = 2;
    out[7] = (uint8_t)nd;
    out[8] = 0;
    memcpy(out + 9, digits, nd);
    return s + 2;
}

void CloseFrame(uint8_t* frame, size_t body) {
    // The checksum covers the type and length bytes too; frame needs two more bytes after body.
    uint16_t crc = SAproto_Crc16(frame, body);
    frame[body] = (uint8_t)(crc >> 8);
    frame[body + 1] = (uint8_t)(crc & 0xFF);
}

} // namespace

int SAproto::Build(uint8_t* out, size_t capacity, size_t* frameLength) {
    if (!out || length == 0 || capacity <= 32) return -1;
    // The frame's length field has 16 bits.
    if (capacity > 0xFFFF + 5) capacity = 0xFFFF + 5;
    // The 5 bytes are the type, the two length bytes and the CRC.
    if (length + 5 <= capacity) {
        out[0] = 2;
        out[1] = (uint8_t)(length & 0xFF);
        out[2] = (uint8_t)(length >> 8);
        memcpy(out + 3, data, length);
        CloseFrame(out, 3 + length);
        if (frameLength) *frameLength = length + 5;
        return 0;
    }
    // A new transfer starts here. With length 100 and capacity 64 the header takes 10 bytes, so
    // the parts are 49, 49 and 2 bytes and the calls return 1, 2 and 0.
    if (segment == 0) sendOffset = 0;
    segment++;
    size_t header = SegmentHeader(out + 3, segment);
    size_t rest = length - sendOffset;
    bool last = rest + header + 5 <= capacity;
    if (last) {
        segment = 0;
        // The last segment is numbered 0. Its single digit is never longer than the number just
        // measured, so the rest still fits.
        header = SegmentHeader(out + 3, 0);
    }
    size_t part = capacity - header - 5 < rest ? capacity - header - 5 : rest;
    out[0] = 1;
    out[1] = (uint8_t)((header + part) & 0xFF);
    out[2] = (uint8_t)((header + part) >> 8);
    memcpy(out + 3 + header, data + sendOffset, part);
    CloseFrame(out, 3 + header + part);
    if (frameLength) *frameLength = 3 + header + part + 2;
    if (!last) sendOffset += part;
    return segment;
}

int SAproto::Parse(const uint8_t* frame, size_t n) {
    if (!frame || n <= 4) return -1;
    size_t declared = (size_t)frame[1] | ((size_t)frame[2] << 8);
    // Bytes beyond the declared length are refused as well as a short frame.
    if (n != declared + 5) return -1;
    if (SAproto_Crc16(frame, n - 2) != (uint16_t)((frame[n - 2] << 8) | frame[n - 1])) return -1;
    const uint8_t* payload = frame + 3;
    const size_t p = n - 5;

    if (frame[0] == 2) {
        int fields = SAproto_CountFields(payload, p);
        if (fields < 0) return -1;
        // The old message is dropped only after the new one is checked and copied; an empty
        // payload is accepted as zero fields.
        uint8_t* copy = p ? (uint8_t*)malloc(p) : nullptr;
        if (p && !copy) return -1;
        if (p) memcpy(copy, payload, p);
        Clear();
        data = copy;
        length = p;
        count = fields;
        return 0;
    }
    if (frame[0] != 1) return -1;

    // Segment header: refused when it does not lie inside the frame.
    if (p < 2) return -1;
    size_t s = (size_t)payload[0] | ((size_t)payload[1] << 8);
    if (s + 2 > p) return -1;
    int number = -1;
    for (size_t pos = 2; pos < s + 2;) {
        if (pos + 3 > s + 2) return -1;
        uint8_t tag = payload[pos];
        size_t len = (size_t)payload[pos + 1] | ((size_t)payload[pos + 2] << 8);
        // At most 7 digits fit digits with its terminator and keep atoi within int.
        if ((tag != 1 && tag != 2) || len > 7 || pos + 3 + len > s + 2) return -1;
        if (tag == 2) {
            char digits[8];
            memcpy(digits, payload + pos + 3, len);
            digits[len] = 0;
            if (len == 0 || strspn(digits, "0123456789") != len) return -1;
            number = atoi(digits);
        }
        pos += 3 + len;
    }
    if (number < 0) return -1;
    const uint8_t* part = payload + s + 2;
    const size_t partLen = p - (s + 2);

    // Number 1 starts afresh even in the middle of another transfer, discarding what was gathered.
    if (number == 1) {
        uint8_t* copy = partLen ? (uint8_t*)malloc(partLen) : nullptr;
        if (partLen && !copy) return -1;
        if (partLen) memcpy(copy, part, partLen);
        Clear();
        data = copy;
        length = partLen;
        segment = 1;
        return 1;
    }
    // A later segment continues the transfer under way, in order.
    if (segment == 0) return -1;
    // After segment 2 only 3 or 0 is accepted; a repeated segment is refused and the gathered data
    // stays.
    if (number != 0 && number != segment + 1) return -1;
    if (!append(part, partLen)) return -1;
    if (number != 0) {
        segment = number;
        return number;
    }
    // Fields are counted only over the joined block, because a cut may fall inside a field.
    int fields = SAproto_CountFields(data, length);
    if (fields < 0) return -1;
    count = fields;
    segment = 0;
    return 0;
}
