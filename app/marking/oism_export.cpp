// Export of the FN's notifications about sold marked goods to a USB stick when the
// FN works autonomously: a report file (header, one record per notification) on
// the stick's root, each written notification confirmed in the FN with its CRC-16,
// and the file's CRC-32 put into the header at the end.
#include "oism.h"

#include "dialogs.h"
#include "fn_marking.h"
#include "kfn.h"
#include "text_helpers.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qmcommand.h"
#include "qminterface.h"

namespace {

// The header fields follow one another without gaps: 66 + 256 = 322, + 20 = 342, + 16 = 358, one
// byte at kFfdAt, then four 4-byte numbers from 359 to the end at 375. A changed size moves the
// offsets after it, and also the fixed 377 and 378 where the first record's length is read back.
enum {
    kHeaderSize = 375,
    kTitleAt = 0,
    kTitleSize = 66,
    kProgramAt = 66,
    kProgramSize = 256,
    kRegNumberAt = 322,
    kRegNumberSize = 20,
    kFnNumberAt = 342,
    kFnNumberSize = 16,
    kFfdAt = 358,
    kFirstAt = 359,
    kConfirmedAt = 363,
    kSecondAt = 367,
    kCrcAt = 371,
    kRecordHead = 4,
    kPiece = 256,
    // Failed confirmations of one notification before the export gives up.
    kConfirmTries = 3,
};

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Registration parameter `tag` as text into the header field (cut to it).
void PutRegText(uint8_t* header, unsigned tag, unsigned at, unsigned size) {
    // A parameter that cannot be read leaves the field's spaces; a short text keeps them as
    // padding, without a terminator.
    FnRegParam p = Fn_ReadRegParam(nullptr, KFN_TIMEOUT_FNCMD, (unsigned short)tag);
    if (!p.Ok()) return;
    size_t n = strnlen(p.text, size);
    memcpy(header + at, p.text, n);
}

void Failed(gxUI* ui) { Kfn_MessageBox(ui, "ОШИБКА", "ВЫГРУЗКА УВЕДОМЛЕНИЙ НЕ ЗАВЕРШЕНА", MB_OK | MB_ALARM); }

} // namespace

// Bitwise CRC with the reflected polynomial. It takes and returns the raw register, with no final
// inversion, so long input can be fed in parts: the result of one call is the start of the next.
uint32_t Oism_Crc32(const uint8_t* data, uint32_t length, uint32_t crc) {
    for (uint32_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Works from the highest bit with polynomial 0x1021 and can be chained through start. Only the low
// 16 bits of the length count, so 65536 would sum nothing.
uint16_t Oism_Crc16(const uint8_t* data, uint32_t length, uint16_t start) {
    unsigned crc = start;
    length &= 0xFFFF;
    for (uint32_t i = 0; i < length; i++) {
        crc ^= (unsigned)data[i] << 8;
        for (int k = 0; k < 8; k++) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc &= 0xFFFF;
    }
    return (uint16_t)crc;
}

void Oism_ReportFileName(char* out, size_t size) {
    LocalTime t;
    Sys_GetTime(&t);
    Str_Format(out, size, "%s_%02u%02u_%02u%02u%02u.crpt", "unload", (unsigned)t.hour, (unsigned)t.minute,
               (unsigned)t.day, (unsigned)t.month, (unsigned)(t.year % 100));
}

void Oism_ExportToUsb(gxUI* ui) {
    unsigned count = 0, second = 0;
    uint32_t first = 0;
    {
        FnAutoStart start = FnMark_AutoReadStart(nullptr, KFN_TIMEOUT_FNCMD, 1);
        if (start.Ok()) {
            count = start.count;
            first = start.first;
            second = start.second;
        }
    }
    if (count == 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "НЕТ УВЕДОМЛЕНИЙ ДЛЯ ВЫГРУЗКИ", MB_OK | MB_ALARM);
        return;
    }
    // 0 means that the stick is present.
    if (QMInterface::USBExist() != 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "ДЛЯ ВЫГРУЗКИ УВЕДОМЛЕНИЙ ПОДКЛЮЧИТЕ USB FLASH", MB_OK | MB_ALARM);
        return;
    }
    char name[64];
    Oism_ReportFileName(name, sizeof name);

    uint8_t header[kHeaderSize];
    // Spaces are the filler for the text fields. kConfirmedAt also holds spaces in the first
    // write, and the file checksum counts them in that form, although a confirmed number may
    // replace them later.
    memset(header, ' ', sizeof header);
    char title[kTitleSize + 1];
    Str_Copy(title, "Отчет о реализации маркированного товара", sizeof title);
    size_t titleLength = strlen(title);
    QMCommand::CP1251toCP866(title, (uint32_t)titleLength);
    memcpy(header + kTitleAt, title, titleLength);
    char program[64];
    Str_Format(program, sizeof program, "ZOZ Ududuvo v%d.%d.%d", 3, 1, 1);
    memcpy(header + kProgramAt, program, strlen(program));
    PutRegText(header, 1037, kRegNumberAt, kRegNumberSize);
    PutRegText(header, 1041, kFnNumberAt, kFnNumberSize);
    {
        header[kFfdAt] = 0;
        FnRegParam ffd = Fn_ReadRegParam(nullptr, KFN_TIMEOUT_FNCMD, 1209);
        if (ffd.Ok()) header[kFfdAt] = ffd.byte;
    }
    PutLe32(header + kFirstAt, first);
    PutLe32(header + kSecondAt, second);
    if (QMInterface::USBFileAddData(name, header, sizeof header) != 0) {
        Failed(ui);
        return;
    }
    // The file checksum runs over what is written, in file order: the header as
    // first written (up to the checksum field), then every record.
    uint32_t crc = Oism_Crc32(header, kCrcAt, 0xFFFFFFFFu);

    bool failed = false;
    unsigned records = 0;
    std::vector<uint8_t> record;
    while (count != 0 && records < 0xFFFF) {
        unsigned n = 0;
        {
            // 0 asks for the length of the current notification; the call with 1 below moves on,
            // and comes after the write so that no notification is passed over before it is on the
            // stick.
            FnAutoNext current = FnMark_AutoNext(ui, KFN_TIMEOUT_FNCMD, 0);
            if (!current.Ok()) {
                failed = true;
                break;
            }
            n = current.length;
        }
        // For n = 300 the record is 304 bytes, with 2C 01 as the length in bytes 2 and 3; the data
        // is read in pieces of 256 and 44.
        record.assign(n + kRecordHead, 0);
        record[0] = 0xC9;
        record[1] = 0x00;
        record[2] = (uint8_t)n;
        record[3] = (uint8_t)(n >> 8);
        for (unsigned offset = 0; offset < n && !failed; offset += kPiece) {
            unsigned piece = n - offset < (unsigned)kPiece ? n - offset : (unsigned)kPiece;
            if (!FnMark_AutoReadData(ui, KFN_TIMEOUT_FNCMD, (unsigned short)offset, (unsigned short)piece,
                                     record.data() + kRecordHead + offset)
                     .Ok())
                failed = true; // a record with a hole is never written
        }
        if (failed) break;
        if (QMInterface::USBFileAddData(name, record.data(), (unsigned)record.size()) != 0) {
            failed = true;
            break;
        }
        // Summed only after a successful write, so a record that failed to reach the stick stays
        // out of the checksum.
        crc = Oism_Crc32(record.data(), (uint32_t)record.size(), crc);
        records++;
        {
            FnAutoNext next = FnMark_AutoNext(nullptr, KFN_TIMEOUT_FNCMD, 1);
            if (!next.built) {
                failed = true;
                break;
            }
            if (next.result == 0x78) break; // no further notification
            if (next.result != 0) {
                failed = true;
                break;
            }
        }
        {
            FnAutoStart again = FnMark_AutoReadStart(nullptr, KFN_TIMEOUT_FNCMD, 0);
            if (!again.Ok()) {
                failed = true;
                break;
            }
            count = again.count;
        }
    }
    static const uint8_t tail[4] = {0, 0, 0, 0};
    // Four zero bytes end the sum but are not written as part of the file's data; whoever checks
    // the file has to add them too.
    crc = Oism_Crc32(tail, sizeof tail, crc);

    // Confirmations, each with the CRC-16 of the notification as read back from
    // the stick.
    uint8_t head[kHeaderSize + kRecordHead];
    // Runs after a failure above as well: the records already written are still put up for
    // confirmation. The read covers the header and the first record's head, 379 bytes in all.
    if (records > 0 && QMInterface::USBFileReadData(name, head, sizeof head, 0) == (int)sizeof head) {
        unsigned n = head[377] | (unsigned)head[378] << 8;
        unsigned position = sizeof head;
        unsigned remaining = 0, tries = 0, confirmed = 0;
        uint32_t number = 0;
        std::vector<uint8_t> buffer;
        for (;;) {
            {
                FnAutoConfirm next = FnMark_AutoConfirm(ui, KFN_TIMEOUT_FNCMD, 0, 0, 0);
                if (next.Ok()) {
                    remaining = next.remaining;
                    number = next.number;
                } else if (++tries >= kConfirmTries) {
                    failed = true;
                    break;
                }
            }
            if (remaining == 0) break;
            if (confirmed >= records || n == 0) {
                failed = true; // the FN holds more than the file
                break;
            }
            buffer.assign(n + kRecordHead, 0);
            // One read brings the notification and the head of the next record. For n = 300 at
            // position 379 the next length is in buffer[302] and buffer[303], and the position
            // moves to 683. After the last record the read may be shorter, and the zeroed buffer
            // then gives n = 0.
            int got = QMInterface::USBFileReadData(name, buffer.data(), n + kRecordHead, position);
            if (got < (int)n) {
                failed = true;
                break;
            }
            // Bytes 2 and 3 are left out: for n = 300 the sum takes bytes 0 and 1, then the 296
            // bytes from 4 on.
            uint16_t sum = Oism_Crc16(buffer.data(), n < 2u ? n : 2u, 0xFFFF);
            if (n > kRecordHead) sum = Oism_Crc16(buffer.data() + kRecordHead, n - kRecordHead, sum);
            // On failure the position and n stay, so the same notification is read and tried
            // again. Failed queries and failed confirmations share `tries`, which a success sets
            // back to 0.
            if (FnMark_AutoConfirm(ui, KFN_TIMEOUT_FNCMD, 1, number, sum).Ok()) {
                PutLe32(header + kConfirmedAt, number);
                position += n + kRecordHead;
                n = buffer[n + 2] | (unsigned)buffer[n + 3] << 8;
                confirmed++;
                tries = 0;
            } else if (++tries >= kConfirmTries) {
                failed = true;
                break;
            }
        }
    } else if (records > 0) {
        failed = true;
    }
    PutLe32(header + kCrcAt, crc);
    // The header is written over in place even after a failure, so a partial file also gets its
    // checksum and the last confirmed number.
    if (QMInterface::USBFileReWriteData(name, header, sizeof header, 0) != 0) failed = true;
    if (failed) Failed(ui);
}
