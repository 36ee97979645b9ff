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
// Stands five bytes before the end of a complete packet, just ahead of the sum; CheckPacket looks
// for it at that place and nowhere else.
#define QM_ETX 0x03
// Ends a field rather than parting two, so an empty field still has its own FS. A header, one
// value and one empty field make three FS, and GetField(2) returns a pointer with length 0.
#define QM_FS 0x1C
#define QM_DLE 0x10
#define QM_NAK 0x15
#define QM_ESC 0x1B

// Buffer step and the limits of one field.
#define QM_BUF_STEP 4096u
// Must stay below QM_BUF_STEP: ReserveBuffer grows by a single step and relies on that being
// enough for one append.
#define QM_MAX_FIELD 4095u     // string, value, cashier name
// One less than QM_MAX_FIELD, so the tax number and the "|" ahead of it come to 4095 bytes at
// most.
#define QM_MAX_CASHIER_INN 4094u
// 2047 bytes make 4094 characters, within the 4095 that ReserveBuffer accepts; 2048 bytes would
// make 4096 and be refused.
#define QM_MAX_BIN 2047u       // bytes of binary data (hex doubles them)

// Keeps one packet in one heap buffer and serves both directions. A request is built front to
// back: MakeHeader, the field encoders in the order the command expects, then MakeTail, after
// which GetCmdBuf and GetCmdBufLen give the bytes. A reply enters through SetPacket, which checks
// it, and is read by field number. Encoders return the length so far or -1, so steps can be
// chained. Buffer and field count belong to the object, while the prefix and the id counter are
// shared by all objects.
class QMCommand {
public:
    // Starts without a buffer: encoders return -1 and GetField returns null until the object is
    // given a packet, normally by MakeHeader or SetPacket.
    QMCommand();

    // ---- buffer ----
    virtual int ReserveBuffer(uint32_t n);
    // The result points into the packet's own buffer and has no ending zero, so it must be used
    // with the length, and it is lost when the buffer grows or is replaced. For a field that does
    // not exist the result is null and *len keeps its old value; len may be null.
    virtual unsigned char* GetField(uint32_t i, uint32_t* len);
    // The destructor has its place in the virtual table here, among the buffer operations, and
    // must not be moved either.
    virtual ~QMCommand();
    // Copies at most 4096 raw bytes without checking that they form a packet. The field count
    // becomes 0, so GetField finds nothing until CalcFields has run. On -1 the old contents
    // remain.
    virtual int SetCmdBuf(const unsigned char* bytes, uint32_t n);
    // Leaves out the last five bytes as ETX and sum, so it fits a finished packet. In one still
    // being built, the FS of the last field lies within those five bytes and would be missed.
    virtual uint32_t CalcFields();

    // ---- building a request ----
    virtual int MakeHeader(unsigned char code);
    // Uses the local time at the moment of the call. Where date and time must come from one
    // instant, pass the same struct tm to both tm forms.
    virtual int MakeDate();
    virtual int MakeDate(const struct tm& t);
    virtual int MakeTime();
    // The length is what gets checked; that the four characters are digits is up to the caller.
    virtual int MakeTime(const char* hhmm);
    virtual int MakeDate(const char* ddmmyy);
    virtual int MakeTime(const struct tm& t);
    virtual int MakeHexB(unsigned char v);
    virtual int MakeHexW(unsigned short v);
    // Sends all eight digits even for a small value: 1 becomes "01000000", which GetFieldHexDW
    // needs, as it accepts no other length.
    virtual int MakeHexDW(unsigned int v);
    // For text that already has its packet form: the bytes go out without blanking and without
    // code page conversion. Null gives an empty field, and more than 4095 bytes gives -1.
    virtual int MakeValue(const char* text);
    // A nonzero noConvert is for text already in the packet's code page; control bytes are blanked
    // in both cases. The default is compiled into the callers, so changing it takes effect only
    // when they are rebuilt.
    virtual int MakeString(const char* text, int noConvert = 0);
    // Makes one field, not two: the name, then "|" and the tax number. With a null name the field
    // is empty and inn is ignored.
    virtual int MakeCashier(const char* name, const char* inn);
    // Null data counts as no bytes, whatever n says, and still adds an empty field.
    virtual int MakeBin(const unsigned char* data, uint32_t n);
    // Must come last and once: the sum covers what the buffer holds at this moment, and a later
    // encoder would leave ETX in the middle of the packet.
    virtual int MakeTail();
    // Adds three separate fields. If one fails, those before it stay in the buffer, so after -1
    // the request has to be started again with MakeHeader.
    virtual int MakeGField(unsigned short w1, unsigned short w2, unsigned char b);
    // A null text still adds its empty field, so the numbers of later fields do not shift.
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
    // One department of CmdSetDepNames: its number and its name (CP1251, not owned).
    struct _department_name_tag {
        unsigned char number;
        const char* name;
    };
    // First argument of CmdScanner, sent as a byte; the controller defines the values.
    enum scanner_commands : unsigned char {};

    // Where a command has two forms that differ by a leading struct tm, the caller's own time goes
    // into that one; the other parameters match one for one.
    virtual int CmdShiftOpen(const char* cashier, const char* inn, const char* text3, const char* text4,
                             const char* text5);
    virtual int CmdShiftOpen(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                             const char* text4, const char* text5);
    virtual int CmdGetResources();
    virtual int CmdSetupKKT(const char* text1, const char* text2, unsigned short w);
    virtual int CmdGetSetupKKT();
    virtual int CmdGetSerialNo();
    virtual int CmdGetInfo();
    virtual int CmdFNGetStatus();
    virtual int CmdGetWaitDocs();
    virtual int CmdOFDGetTicket(unsigned int docNo, unsigned char b);
    virtual int CmdOFDGetPaymentState();
    // Amounts cross this interface as text, so the caller chooses the digits and no floating-point
    // rounding enters here.
    virtual int CmdToCash(const char* amount, const char* text2);
    virtual int CmdFromCash(const char* amount, const char* text2);
    virtual int CmdShiftReport();
    virtual int CmdShiftClose(const char* cashier, const char* inn, const char* text3, const char* text4,
                              unsigned char b);
    virtual int CmdShiftClose(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                              const char* text4, unsigned char b);
    virtual int CmdReceiptOpen(unsigned char type, const char* cashier, const char* inn, const char* text3,
                               const char* text4, unsigned char b2, unsigned char b3, const char* text5,
                               const char* tags);
    virtual int CmdReceiptOpen(const struct tm& t, unsigned char type, const char* cashier, const char* inn,
                               const char* text3, const char* text4, unsigned char b2, unsigned char b3,
                               const char* text5, const char* tags);
    // The five arguments from tax to department have the same type, so a swapped pair compiles
    // without complaint.
    virtual int CmdReceiptItem(const char* name, const char* article, const char* price, const char* quantity,
                               const char* unit, unsigned char tax, unsigned char method, unsigned char object,
                               unsigned char agent, unsigned char department, const char* depName,
                               const char* tags);
    virtual int CmdReceiptBarcode(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                                  unsigned char b5, const char* data);
    virtual int CmdReceiptPrepareQR(unsigned char b1, unsigned char b2, const char* data);
    virtual int CmdReceiptPrintQR(unsigned char b1, unsigned char b2, unsigned char b3);
    virtual int CmdReceiptSubtotal(const char* text);
    virtual int CmdReceiptTotal(const char* amount);
    virtual int CmdReceiptTender(unsigned char type, const char* amount, const char* text3, const char* text4);
    virtual int CmdReceiptClose();
    virtual int CmdReceiptCancel();
    virtual int CmdReceiptComission(unsigned char b, const char* text2, const char* text3, const char* text4);
    virtual int CmdReceiptTax(unsigned char tax, const char* amount);
    virtual int CmdReceiptComment(const char* text);
    virtual int CmdReceiptAddTLV(unsigned short tag, const char* text);
    virtual int CmdPrintHeader();
    virtual int CmdEJPrint(unsigned short number);
    virtual int CmdEJShiftCloseReport(unsigned short shift);
    // docNo has 16 bits here but 32 in CmdOFDGetTicket and CmdFNGetDoc. A larger number is cut in
    // the call itself: 70000 would arrive as 4464.
    virtual int CmdEJNoDoc(unsigned short docNo, unsigned char b);
    virtual int CmdEJErase();
    virtual int CmdEJNoReport(unsigned short first, unsigned short last, unsigned char b);
    virtual int CmdEJTimeReport(const char* from, const char* to, const char* text3);
    virtual int CmdEJGetParam();
    virtual int CmdFNGetDoc(unsigned int docNo, unsigned char mode);
    virtual int CmdFNClose(const char* cashier, const char* inn, unsigned char b);
    virtual int CmdFNClose(const char* cashier, const char* inn, unsigned char b, const char* ddmmyy,
                           const char* hhmm);
    virtual int CmdFNClose(const char* cashier, const char* inn);
    virtual int CmdFNGetTotal();
    virtual int CmdFNGetTotal(unsigned short w1, unsigned short w2);
    virtual int CmdFNGetError();
    virtual int CmdFNGetCommStatus();
    virtual int CmdGetRegParam(unsigned short tag);
    // The three registration families are close but not interchangeable: 1_1 adds a19, while 1_2
    // also adds a20 and a21 and widens a5 from 16 to 32 bits. Check each position when a call
    // moves from one to another.
    virtual int CmdRegistration_1_05(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                     unsigned short a5, const char* a6, const char* a7, const char* a8,
                                     const char* a9, const char* a10, const char* a11, unsigned char a12,
                                     unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                     const char* a17, const char* a18);
    virtual int CmdRegistration_1_05(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                     const char* a4, unsigned short a5, const char* a6, const char* a7,
                                     const char* a8, const char* a9, const char* a10, const char* a11,
                                     unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                     const char* a16, const char* a17, const char* a18);
    virtual int CmdRegistration_1_1(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                    unsigned short a5, const char* a6, const char* a7, const char* a8,
                                    const char* a9, const char* a10, const char* a11, unsigned char a12,
                                    unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                    const char* a17, const char* a18, unsigned int a19);
    virtual int CmdRegistration_1_1(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                    const char* a4, unsigned short a5, const char* a6, const char* a7,
                                    const char* a8, const char* a9, const char* a10, const char* a11,
                                    unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                    const char* a16, const char* a17, const char* a18, unsigned int a19);
    virtual int CmdRegistration_1_2(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                    unsigned int a5, const char* a6, const char* a7, const char* a8,
                                    const char* a9, const char* a10, const char* a11, unsigned char a12,
                                    unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                    const char* a17, const char* a18, unsigned int a19, const char* a20,
                                    const char* a21);
    virtual int CmdRegistration_1_2(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                    const char* a4, unsigned int a5, const char* a6, const char* a7,
                                    const char* a8, const char* a9, const char* a10, const char* a11,
                                    unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                    const char* a16, const char* a17, const char* a18, unsigned int a19,
                                    const char* a20, const char* a21);
    virtual int CmdCertification(const char* number);
    virtual int CmdCertification(const char* number, const char* text2);
    virtual int CmdGetHeader();
    virtual int CmdGetTail();
    // An array of pointers to text; neither the pointers nor the characters can be changed through
    // this parameter.
    virtual int CmdSetHeader(const char* const* lines, uint32_t count);
    virtual int CmdSetHeaderExt(const char* const* lines, uint32_t count);
    virtual int CmdSetTail(const char* const* lines, uint32_t count);
    virtual int CmdSetGraphHeader(unsigned char b1, unsigned char b2, unsigned char b3);
    virtual int CmdSetDateTime(const char* date, const char* time);
    virtual int CmdSetDateTime();
    virtual int CmdGetDateTime();
    virtual int CmdSetPayment(unsigned char index, const char* name, unsigned char secondLine,
                              unsigned char giveChange, unsigned char currency, unsigned char opMask,
                              const char* rate);
    virtual int CmdGetPayment(unsigned char index);
    virtual int CmdSetParams(unsigned short w1, unsigned short w2, unsigned short w3);
    // The compiler checks neither the number nor the types of the values after n. A char or short
    // is widened to int on the way, so va_arg must read it as int.
    virtual int CmdSetParamsEx(uint32_t n, ...);
    virtual int CmdGetParams();
    virtual int CmdSetTax(unsigned char index, const char* name, const char* v1, const char* v2,
                          unsigned char b, unsigned short w);
    virtual int CmdGetTax(unsigned char index);
    // An array of pointers to structures, not of structures, so the entries need not lie together
    // in memory.
    virtual int CmdSetDepNames(const _department_name_tag* const* deps, uint32_t count);
    virtual int CmdGetDepNames();
    virtual int CmdStartMonitor();
    virtual int CmdCommandServiceMode(unsigned char b, const char* text);
    virtual int CmdCommandServiceMode(unsigned char b);
    virtual int CmdOnOffUPD(unsigned char b);
    virtual int CmdOFDSetParam(const char* address, unsigned short port, unsigned short w1, unsigned short w2,
                               unsigned short w3);
    virtual int CmdOFDSetParamExt(const char* address, unsigned short port, unsigned short w1,
                                  unsigned short w2, unsigned short w3, unsigned char b);
    virtual int CmdOFDGetParam();
    virtual int CmdOFDGetParamExt(unsigned char b);
    virtual int CmdTcpIpSet(unsigned char b1, unsigned char b2, unsigned int dw1, unsigned int dw2,
                            unsigned int dw3, unsigned int dw4, unsigned int dw5, const char* text,
                            unsigned char opt);
    virtual int CmdTcpIpGet(unsigned char opt);
    virtual int CmdNonFiscalOpen();
    virtual int CmdNonFiscalLine(const char* text);
    virtual int CmdNonFiscalLines(const char* const* lines, uint32_t count);
    virtual int CmdNonFiscalClose();
    virtual int CmdGetMoney(unsigned char b);
    virtual int CmdGetCurCounters();
    virtual int CmdGetDocCounters();
    virtual int CmdGetReportPayment(unsigned char index);
    virtual int CmdGetReportExt();
    virtual int CmdGetReportDep(unsigned char b1, unsigned char b2);
    virtual int CmdNonFiscalFree();
    virtual int CmdFNReadOpen();
    virtual int CmdFNRead(unsigned short offset, unsigned short length);
    virtual int CmdFNReadCancel();
    virtual int CmdFNReadClose();
    virtual int CmdFNSaveScript(const unsigned char* data, uint32_t n);
    virtual int CmdFNSetConnStatus(unsigned char b);
    virtual int CmdSetReceiptTotalMax(const char* amount);
    virtual int CmdKMGetStatus();
    virtual int CmdKMGetStatus(unsigned char b);
    virtual int CmdKMTransfer(unsigned short tag, const unsigned char* code, uint32_t n, unsigned char b1,
                              unsigned char b2, unsigned char b3, unsigned char b4, unsigned char b5,
                              unsigned char b6);
    virtual int CmdKMSaveCheckResult(unsigned char b);
    virtual int CmdKMClean();
    virtual int CmdKMCreateNotif(unsigned char b1, unsigned char b2, const char* v1, const char* v2, char c);
    virtual int CmdKMSendOISMResp(const char* text);
    // A string literal selects the text form above; this one takes unsigned char data with a
    // signed count.
    virtual int CmdKMSendOISMResp(const unsigned char* data, int n);
    virtual int CmdKMCheck(unsigned char b1, const unsigned char* code, uint32_t n, unsigned char b2,
                           unsigned char b3);
    virtual int CmdNotifGetStatusSend();
    virtual int CmdNotifReadStart();
    virtual int CmdNotifReadData(unsigned short offset, unsigned short length);
    virtual int CmdNotifReadCancel();
    virtual int CmdNotifReadEnd();
    virtual int CmdNotifReceiptSend(const char* text);
    virtual int CmdNotifReceiptSend(const unsigned char* data, int n);
    virtual int CmdNotifAutoReadStart(unsigned char b);
    virtual int CmdNotifAutoConfirm(unsigned char b, unsigned int dw, unsigned short w);
    virtual int CmdNotifAutoReadData(unsigned short offset, unsigned short length);
    virtual int CmdNotifAutoNext(unsigned char b);
    virtual int CmdServiceUpdateKeys(unsigned char step);
    virtual int CmdServiceUpdateKeys(unsigned char step, const char* text);
    virtual int CmdServiceUpdateKeys(unsigned char step, const unsigned char* data, int n);
    virtual int CmdSleepMode(unsigned char b);
    // scanner_commands has no named values, so a caller casts a number, as in
    // static_cast<scanner_commands>(1). Its fixed underlying type makes each value from 0 to 255
    // valid.
    virtual int CmdScanner(scanner_commands cmd, unsigned short w);
    virtual int CmdSystem(unsigned char b, unsigned short w, const char* text);
    // ---- end of controller commands ----

    // ---- reading a reply ----
    virtual int SetPacket(const unsigned char* bytes, uint32_t n);
    // -1 means that field 3 is absent or not four characters long, which differs from code 0. Test
    // for it before asking for the text: FR_ErrorText counts only the low 8 bits and would take -1
    // as 0xFF.
    virtual int GetMainError();
    virtual int GetSubError();
    // Works on a request as well as on a reply, because HeaderPos tells the two header forms
    // apart.
    virtual int GetCmdCode();
    virtual int GetCmdId();
    // Meant for a reply loaded into the object that built the request: SetPacket leaves cmdPid
    // alone, so the request's id is still there to compare.
    virtual int IsCmdId();
    // 0 stands for an empty and for a missing field; GetFieldValue tells them apart with 0 and -1.
    virtual uint32_t GetFieldLen(uint32_t i);
    // Returns the full field length, not the number copied, so a result of size or more means the
    // text was cut. With size 0 nothing is written, but dst must still not be null.
    virtual int GetFieldValue(uint32_t i, char* dst, uint32_t size);
    virtual int GetFieldString(uint32_t i, char* dst, uint32_t size);
    // Returns the number of bytes the field needs. When that is more than size, nothing is
    // written, so compare the two before using dst.
    virtual int GetFieldBin(uint32_t i, unsigned char* dst, uint32_t size);
    // A missing field or one of another length reads as 0, just like a true zero; GetFieldLen
    // tells the difference.
    virtual unsigned int GetFieldHexDW(uint32_t i);
    // Also accepts a two-character byte: "0A" reads as 10.
    virtual unsigned short GetFieldHexW(uint32_t i);
    virtual unsigned char GetFieldHexB(uint32_t i);
    // Takes the first two digits as the high byte, the reverse of GetFieldHexW: "0102" gives
    // 0x0102 here and 0x0201 there.
    virtual unsigned short GetFieldFlagW(uint32_t i);
    virtual int GetHardStatus();
    virtual int GetDinamicStatus();

    // ---- controller commands, last in the table ----
    // CmdFNGroupBx stays the last virtual operation.
    virtual int CmdFNGroupBx(unsigned char b, const char* text);
    // ---- end of controller commands, last in the table ----

    // ---- not virtual ----
    unsigned char* GetCmdBuf() { return buf; }
    // The packet is counted bytes without an ending zero. Fetch pointer and length again after a
    // further build step, which may have moved the buffer.
    uint32_t GetCmdBufLen() { return len; }

    static unsigned short CalcBCC(const unsigned char* bytes, uint32_t n);
    // dst needs room for 2 * n characters and gets no ending zero.
    static void ByteToHex(const unsigned char* src, uint32_t n, char* dst);
    static char ByteToHexNibble(unsigned char b, int which);
    // n counts characters, not bytes; dst receives (n + 1) / 2 bytes.
    static void HexToByte(const char* text, uint32_t n, unsigned char* dst);
    static unsigned char HexToByte(const char* text);
    static unsigned short HexToWord(const char* text);
    static unsigned int HexToDWord(const char* text);
    // dst must hold the digits and the ending zero: 21 bytes cover a 64-bit value. Returns the
    // number of digits.
    static int UlongToDec(unsigned long v, char* dst);
    // Works in place, one byte for one byte, so lengths and field offsets stay the same.
    static int CP1251toCP866(char* text, uint32_t n);
    static int CP866toCP1251(char* text, uint32_t n);
    // For a raw reply that is not loaded into an object; -1 also covers bytes that fail
    // CheckPacket.
    static int GetPacketMainError(const unsigned char* bytes, uint32_t n);
    // Keeps the pointer, not a copy, so the text must live as long as packets are built or read
    // with it. Null goes back to PREFIX.
    static void SetPrefix(const char* text);

    // The data-transfer password: a build setting (QM410_DATA_PASSWORD), default "KOVD".
    static const char PREFIX[5];
    // HeaderPos measures this text when reading, so changing it between building a request and
    // reading its header moves the offsets of id and code.
    static const char* cmdPrefix;
    // The id handed out last; MakeHeader moves it on before using it.
    static std::atomic<unsigned char> cmdId;

    // Writes the 4 check-sum characters of the sum of bytes[0..n-1] to dst.
    static void PutBCC(const unsigned char* bytes, uint32_t n, char* dst);
    // The acceptance test of a raw reply (STX, ETX at n-5, upper-case sum).
    static int CheckPacket(const unsigned char* bytes, uint32_t n);

    // A plain copy would leave two objects owning one buf, and both destructors would free it.
    QMCommand(const QMCommand&) = delete;
    QMCommand& operator=(const QMCommand&) = delete;

protected:
    unsigned char* buf;    // owned; null when the object holds nothing
    uint32_t len;          // bytes used
    // Never below len; ReserveBuffer relies on this when it adds a single step.
    uint32_t cap;          // bytes allocated
    unsigned char cmdPid;  // packet id of the last MakeHeader on this object
    // Kept by EndField while building and recounted by CalcFields afterwards. GetField refuses a
    // number that is not below it.
    uint32_t fields;       // FS count (the header is field 0)

    // Appends n (at most 4095) raw bytes; -1 when the buffer cannot take them.
    int Append(const void* bytes, uint32_t n);
    // Ends the current field with FS; returns the new length or -1.
    int EndField();
    // Field 0 as (id, code) offsets; false when absent or empty.
    bool HeaderPos(uint32_t* idPos, uint32_t* codePos);
};
