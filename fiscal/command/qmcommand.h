// One fiscal-controller packet: the request being built or the reply held, its
// field encoders, its reply readers and the helpers (check sum, hex, code pages)
// that the whole system uses.
//
// Packet: STX, password, packet id, command code (2 hex), FS, fields each ended by
// FS, ETX, 16-bit sum as 4 upper-case hex characters (low byte first). Numbers
// travel as upper-case hex, multi-byte numbers low byte first; text is CP1251 at
// this interface and CP866 inside packets.
//
// The order of the virtual operations is part of the library's binary interface
// (the application calls through the table): never reorder, only append at the
// end of a block as marked.
#pragma once

#include <atomic>
#include <stdint.h>
#include <time.h>

// Control bytes of the packet format.
#define QM_STX 0x02
#define QM_ETX 0x03
#define QM_FS 0x1C
#define QM_DLE 0x10
#define QM_NAK 0x15
#define QM_ESC 0x1B

// Buffer step and the limits of one field.
#define QM_BUF_STEP 4096u
#define QM_MAX_FIELD 4095u     // string, value, cashier name
#define QM_MAX_CASHIER_INN 4094u
#define QM_MAX_BIN 2047u       // bytes of binary data (hex doubles them)

class QMCommand {
public:
    QMCommand();

    // ---- buffer ----
    virtual int ReserveBuffer(uint32_t n);
    virtual unsigned char* GetField(uint32_t i, uint32_t* len);
    virtual ~QMCommand();
    virtual int SetCmdBuf(const unsigned char* bytes, uint32_t n);
    virtual uint32_t CalcFields();

    // ---- building a request ----
    virtual int MakeHeader(unsigned char code);
    virtual int MakeDate();
    virtual int MakeDate(const struct tm& t);
    virtual int MakeTime();
    virtual int MakeTime(const char* hhmm);
    virtual int MakeDate(const char* ddmmyy);
    virtual int MakeTime(const struct tm& t);
    virtual int MakeHexB(unsigned char v);
    virtual int MakeHexW(unsigned short v);
    virtual int MakeHexDW(unsigned int v);
    virtual int MakeValue(const char* text);
    virtual int MakeString(const char* text, int noConvert = 0);
    virtual int MakeCashier(const char* name, const char* inn);
    virtual int MakeBin(const unsigned char* data, uint32_t n);
    virtual int MakeTail();
    virtual int MakeGField(unsigned short w1, unsigned short w2, unsigned char b);
    virtual int MakeGFieldExt(unsigned short w1, unsigned short w2, unsigned char b, const char* text);
    virtual int MakeGFieldFree(unsigned short w1, unsigned short w2, unsigned char b1, unsigned char b2,
                               unsigned char b3, const char* text);
    virtual int MakeFiscalDoc(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                              unsigned char b5, unsigned char b6, unsigned short w1, unsigned short w2,
                              unsigned char b7);

    // Start of work with the controller (0x01): date and time now.
    virtual int CmdStart();

    // ---- controller commands (shifts, receipts, reports, registration, settings, service) ----
    // Declarations of the command methods, in the order of the command table, from
    // CmdShiftOpen to CmdSystem; bodies live in commands_*.cpp.
    // ---- end of controller commands ----

    // ---- reading a reply ----
    virtual int SetPacket(const unsigned char* bytes, uint32_t n);
    virtual int GetMainError();
    virtual int GetSubError();
    virtual int GetCmdCode();
    virtual int GetCmdId();
    virtual int IsCmdId();
    virtual uint32_t GetFieldLen(uint32_t i);
    virtual int GetFieldValue(uint32_t i, char* dst, uint32_t size);
    virtual int GetFieldString(uint32_t i, char* dst, uint32_t size);
    virtual int GetFieldBin(uint32_t i, unsigned char* dst, uint32_t size);
    virtual unsigned int GetFieldHexDW(uint32_t i);
    virtual unsigned short GetFieldHexW(uint32_t i);
    virtual unsigned char GetFieldHexB(uint32_t i);
    virtual unsigned short GetFieldFlagW(uint32_t i);
    virtual int GetHardStatus();
    virtual int GetDinamicStatus();

    // ---- controller commands, last in the table ----
    // CmdFNGroupBx stays the last virtual operation.
    // ---- end of controller commands, last in the table ----

    // ---- not virtual ----
    unsigned char* GetCmdBuf() { return buf; }
    uint32_t GetCmdBufLen() { return len; }

    static unsigned short CalcBCC(const unsigned char* bytes, uint32_t n);
    static void ByteToHex(const unsigned char* src, uint32_t n, char* dst);
    static char ByteToHexNibble(unsigned char b, int which);
    static void HexToByte(const char* text, uint32_t n, unsigned char* dst);
    static unsigned char HexToByte(const char* text);
    static unsigned short HexToWord(const char* text);
    static unsigned int HexToDWord(const char* text);
    static int UlongToDec(unsigned long v, char* dst);
    static int CP1251toCP866(char* text, uint32_t n);
    static int CP866toCP1251(char* text, uint32_t n);
    static int GetPacketMainError(const unsigned char* bytes, uint32_t n);
    static void SetPrefix(const char* text);

    // The data-transfer password: a build setting (QM410_DATA_PASSWORD), default "KOVD".
    static const char PREFIX[5];
    static const char* cmdPrefix;
    static std::atomic<unsigned char> cmdId;

    // Writes the 4 check-sum characters of the sum of bytes[0..n-1] to dst.
    static void PutBCC(const unsigned char* bytes, uint32_t n, char* dst);
    // The acceptance test of a raw reply (STX, ETX at n-5, upper-case sum).
    static int CheckPacket(const unsigned char* bytes, uint32_t n);

    QMCommand(const QMCommand&) = delete;
    QMCommand& operator=(const QMCommand&) = delete;

protected:
    unsigned char* buf;    // owned; null when the object holds nothing
    uint32_t len;          // bytes used
    uint32_t cap;          // bytes allocated
    unsigned char cmdPid;  // packet id of the last MakeHeader on this object
    uint32_t fields;       // FS count (the header is field 0)

    // Appends n (at most 4095) raw bytes; -1 when the buffer cannot take them.
    int Append(const void* bytes, uint32_t n);
    // Ends the current field with FS; returns the new length or -1.
    int EndField();
    // Field 0 as (id, code) offsets; false when absent or empty.
    bool HeaderPos(uint32_t* idPos, uint32_t* codePos);
};
