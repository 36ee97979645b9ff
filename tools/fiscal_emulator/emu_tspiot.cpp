// The fiscal storage's TSPIoT sub-commands of 0x98 (B1, B5, B6, B2) with a test
// cipher of the emulator's own. The real storage's cryptography is not known
// here; the emulator only has to play its part of the exchange: it seals what the
// terminal hands to a service and opens (and vouches for) what a service seals
// for it. The test services (tests/app_marking/tspiot_peer.py) hold the same key.
//
// Sealed element (tag 46120): nonce (16 bytes), cipher text, MAC (32 bytes).
//   key stream: SHA-256(key | nonce | counter, 32-bit big-endian) blocks, XOR;
//   MAC: HMAC-SHA-256(key, nonce | cipher text).
// B1 "0000" opens an exchange, B2 "00" closes it; B5 and B6 need it open.
// B5 data: five date bytes, then 2003 (1 byte) and 2120 holding either
//   46100 { 46101 challenge }            -> reply 00, 46120 seal(46101 challenge, 46106 FN number)
//   46110 { 46111 block 1, 46113 hash }  -> hash checked (SHA-256 of the block),
//                                           reply 00, 46120 seal(46111 block 1)
// B6 data: 00, 46120 seal(inner)         -> MAC checked, reply 00 followed by inner.
#include "emu_tspiot.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>

namespace emu {

namespace {

const char kKey[] = "emulator-fn-tspiot-test-key-0001"; // 32 bytes
bool g_open = false;

void Put(Bytes* out, unsigned tag, const Bytes& value) {
    out->push_back((uint8_t)(tag & 0xFF));
    out->push_back((uint8_t)(tag >> 8));
    out->push_back((uint8_t)(value.size() & 0xFF));
    out->push_back((uint8_t)(value.size() >> 8));
    out->insert(out->end(), value.begin(), value.end());
}

// The first element of tag in [p, end) at this level; value range into *v.
bool Find(const uint8_t* p, const uint8_t* end, unsigned tag, const uint8_t** v, size_t* n) {
    while (end - p >= 4) {
        unsigned t = p[0] | (unsigned)p[1] << 8;
        size_t len = p[2] | (size_t)p[3] << 8;
        if ((size_t)(end - p - 4) < len) return false;
        if (t == tag) {
            *v = p + 4;
            *n = len;
            return true;
        }
        p += 4 + len;
    }
    return false;
}

Bytes Stream(const uint8_t* nonce, size_t n) {
    Bytes ks;
    for (uint32_t counter = 0; ks.size() < n; counter++) {
        uint8_t in[32 + 16 + 4];
        memcpy(in, kKey, 32);
        memcpy(in + 32, nonce, 16);
        in[48] = (uint8_t)(counter >> 24);
        in[49] = (uint8_t)(counter >> 16);
        in[50] = (uint8_t)(counter >> 8);
        in[51] = (uint8_t)counter;
        uint8_t d[32];
        SHA256(in, sizeof in, d);
        ks.insert(ks.end(), d, d + 32);
    }
    ks.resize(n);
    return ks;
}

Bytes Mac(const uint8_t* data, size_t n) {
    uint8_t d[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), kKey, 32, data, n, d, &len);
    return Bytes(d, d + 32);
}

Bytes Seal(const Bytes& plain) {
    Bytes out(16);
    RAND_bytes(out.data(), 16);
    Bytes ks = Stream(out.data(), plain.size());
    for (size_t i = 0; i < plain.size(); i++) out.push_back(plain[i] ^ ks[i]);
    Bytes mac = Mac(out.data(), out.size());
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

bool Open(const uint8_t* p, size_t n, Bytes* plain) {
    if (n < 48) return false;
    Bytes mac = Mac(p, n - 32);
    if (memcmp(mac.data(), p + n - 32, 32) != 0) return false;
    Bytes ks = Stream(p, n - 48);
    plain->clear();
    for (size_t i = 0; i < n - 48; i++) plain->push_back(p[16 + i] ^ ks[i]);
    return true;
}

} // namespace

// 0 with the reply's data, else the controller's main error.
unsigned TspiotGroupBx(unsigned sub, const Bytes& data, const std::string& fnNumber, Bytes* reply) {
    reply->clear();
    switch (sub) {
    case 0xB1:
        g_open = true;
        reply->push_back(0);
        return 0;
    case 0xB2:
        g_open = false;
        reply->push_back(0);
        return 0;
    case 0xB5: {
        if (!g_open) return 0x0D;
        if (data.size() < 5) return 0x02;
        const uint8_t* p = data.data() + 5;
        const uint8_t* end = data.data() + data.size();
        const uint8_t *c, *v, *h;
        size_t cn, vn, hn;
        if (!Find(p, end, 2120, &c, &cn)) return 0x02;
        Bytes inner;
        if (Find(c, c + cn, 46100, &v, &vn)) {
            const uint8_t* ch;
            size_t chn;
            if (!Find(v, v + vn, 46101, &ch, &chn)) return 0x02;
            Put(&inner, 46101, Bytes(ch, ch + chn));
            Put(&inner, 46106, Bytes(fnNumber.begin(), fnNumber.end()));
        } else if (Find(c, c + cn, 46110, &v, &vn)) {
            const uint8_t *b;
            size_t bn;
            if (!Find(v, v + vn, 46111, &b, &bn) || !Find(v, v + vn, 46113, &h, &hn) || hn != 32) return 0x02;
            uint8_t d[32];
            SHA256(b, bn, d);
            if (memcmp(d, h, 32) != 0) return 0x79;
            Put(&inner, 46111, Bytes(b, b + bn));
        } else {
            return 0x02;
        }
        reply->push_back(0);
        Put(reply, 46120, Seal(inner));
        return 0;
    }
    case 0xB6: {
        if (!g_open) return 0x0D;
        const uint8_t *s;
        size_t sn;
        if (data.size() < 1 || !Find(data.data() + 1, data.data() + data.size(), 46120, &s, &sn)) return 0x02;
        Bytes plain;
        if (!Open(s, sn, &plain)) return 0x79;
        reply->push_back(0);
        reply->insert(reply->end(), plain.begin(), plain.end());
        return 0;
    }
    default: return 0x02;
    }
}

} // namespace emu
