// The controller reply reader: a reply as the library takes it from queue 111
// (SetPacket), or any buffer (SetCmdBuf), then every reader of its header and fields.
//
// Input: one byte of switches, then the reply. Switch 0x01 makes STX, ETX and the
// check sum right, so that the readers behind the acceptance test are reached;
// 0x02 reads with an empty password; bits 2-4 choose the size of the buffers the
// field texts are copied into.
#include "qmcommand.h"

#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

void ReadAll(QMCommand& c, uint32_t size) {
    c.GetCmdCode();
    c.GetCmdId();
    c.IsCmdId();
    c.GetMainError();
    c.GetSubError();
    c.GetHardStatus();
    c.GetDinamicStatus();
    // Buffers of exactly the size promised, so that a write past it is caught.
    std::vector<char> text(size ? size : 1);
    std::vector<unsigned char> bin(size ? size : 1);
    for (uint32_t i = 0; i < 40; i++) {
        c.GetFieldLen(i);
        c.GetFieldValue(i, text.data(), size);
        c.GetFieldString(i, text.data(), size);
        c.GetFieldBin(i, bin.data(), size);
        c.GetFieldHexDW(i);
        c.GetFieldHexW(i);
        c.GetFieldHexB(i);
        c.GetFieldFlagW(i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kSizes[] = {0, 1, 2, 3, 8, 16, 64, 4096};
    if (size < 1 || size > 1 + 0x10000) return 0;
    uint8_t sw = data[0];
    std::vector<unsigned char> p(data + 1, data + size);
    uint32_t n = (uint32_t)p.size();
    if ((sw & 0x01) && n > 5) {
        p[0] = QM_STX;
        p[n - 5] = QM_ETX;
        QMCommand::PutBCC(p.data(), n - 4, (char*)&p[n - 4]);
    }
    if (sw & 0x02) QMCommand::SetPrefix("");
    uint32_t bufSize = kSizes[(sw >> 2) & 7];

    QMCommand::GetPacketMainError(p.data(), n);
    QMCommand reply;
    if (reply.SetPacket(p.data(), n) > 0) ReadAll(reply, bufSize);
    QMCommand raw;
    if (raw.SetCmdBuf(p.data(), n) == 0) {
        raw.CalcFields();
        ReadAll(raw, bufSize);
    }
    QMCommand::SetPrefix(nullptr);
    return 0;
}
