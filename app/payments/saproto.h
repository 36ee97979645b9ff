// The message of the UniPos bank application: an ordered list of tagged text
// fields (tag byte, 16-bit little-endian length, value), sent in one frame or cut
// into segments, each frame closed by a CRC-16.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SAPROTO_MAX_BLOCK 65536
// Control bytes of the queue exchange, each a one-byte message.
#define SAPROTO_ACK 0x06
#define SAPROTO_NAK 0x15
#define SAPROTO_EOT 0x04

// CRC-16/UMTS: polynomial 0x8005, initial 0, not reflected, no final XOR.
uint16_t SAproto_Crc16(const uint8_t* bytes, size_t length);
// Field count of a well-formed block (walked field by field to exactly its end), else -1.
int SAproto_CountFields(const uint8_t* block, size_t size);

class SAproto {
public:
    SAproto() {}
    virtual ~SAproto();
    SAproto(const SAproto&) = delete;
    SAproto& operator=(const SAproto&) = delete;

    // Appends one field; 0, or -1 when the block would pass 64 KiB or memory runs out.
    int AddField(uint8_t tag, const void* value, size_t length);
    int AddField(uint8_t tag, const char* text);
    int GetFieldCount() const { return count; }
    // Value of the index-th field (not terminated), or null.
    const char* GetField(int index, int* length, int* tag) const;
    const char* FindField(uint8_t tag, int* length) const;
    // Decimal value of the first field of the tag whose value is at most 15 bytes; 0 when none.
    int GetFieldInt(uint8_t tag) const;
    // Copies the first field of the tag into out when it has 1 to maxLength bytes:
    // its length, else -1 (out left alone).
    int CopyField(uint8_t tag, char* out, size_t size, int maxLength) const;
    void ResetSegments() { segment = 0; }
    // The next frame into out (capacity bytes), its length in *frameLength: 0 for the
    // whole message or its last segment, a positive segment number when more follow,
    // -1 for an empty message or a capacity of 32 bytes or less.
    int Build(uint8_t* out, size_t capacity, size_t* frameLength);
    // One received frame: 0 a whole message (or the last segment), a positive
    // segment number when more follow, -1 refused.
    int Parse(const uint8_t* frame, size_t length);
    int LoadBlock(const uint8_t* block, size_t size);
    void Clear();
    const uint8_t* Data() const { return data; }
    size_t Length() const { return length; }

private:
    bool append(const uint8_t* bytes, size_t n);
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t sendOffset = 0;
    int segment = 0;
    int count = 0;
};
