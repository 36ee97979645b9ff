// The client side of the fiscal-module library: every controller exchange, print
// job, log record and USB-stick request reaches the in-process server thread
// through System V message queue 111 ("qm message-queue protocol").
//
// Every queue operation is non-blocking; replies are polled every 20 ms under one
// process-wide client mutex.
#pragma once

#include <stdint.h>

#include "qmcommand.h"

// ---------------------------------------------------------------- protocol

#define QM_QUEUE_KEY 111
#define QM_PAYLOAD 4096          // bytes of payload in one message
#define QM_POLL_MS 20            // client polling period

// Message types.
enum {
    QM_MSG_REQUEST = 1,  // sub 0 power management, 1 packet, 2 build date, 3 printer, 4 version
    QM_MSG_REPLY = 2,    // same subs as the request answered
    QM_MSG_BYPASS = 3,   // raw bytes for the controller line
    QM_MSG_RAW = 4,      // raw bytes from the line (bypass), or the int result of 7..11
    QM_MSG_PRINT = 5,    // sub 0 stream, 1 bitmap, 2 text file, 3 parameters, 4 bitmap at offset, 5 cheque mode
    QM_MSG_LOG = 6,      // [0] record kind, then the record data
    QM_MSG_COPYLOG = 7,
    QM_MSG_USB_ADD = 8,
    QM_MSG_USB_REWRITE = 9,
    QM_MSG_USB_READ = 10,
    QM_MSG_USB_EXIST = 11
};

// Subs of type 1 and 2.
enum {
    QM_SUB_PM = 0,
    QM_SUB_PACKET = 1,
    QM_SUB_INFO = 2,
    QM_SUB_PRN = 3,
    QM_SUB_VERSION = 4
};

// Subs of type 5.
enum {
    QM_PRN_DATA = 0,
    QM_PRN_BITMAP = 1,
    QM_PRN_TEXTFILE = 2,
    QM_PRN_PARAMS = 3,
    QM_PRN_BITMAP_EX = 4,
    QM_PRN_CHEQUE_MODE = 5
};

// One message of queue 111. The type is a host long (4 bytes on the terminal, 8
// here); payload offsets do not depend on it. Numbers inside payloads are native
// little-endian and copied bytewise.
struct QMQueueMessage {
    long mtype;
    unsigned char data[QM_PAYLOAD];
};

// The print-result record (also the layout of QMInterface::prnResponse).
struct QMPrintResult {
    int32_t first;      // status reply: printer state; print reply: ext error for -6/-7, else 0
    int32_t mainError;  // main error of the last print job
    int32_t extError;   // extended error of the last print job
    uint8_t done;       // a print job of the server has finished
    uint8_t printed;    // a document from the controller's stream was printed
    uint8_t spare[2];
};
static_assert(sizeof(QMPrintResult) == 16, "print-result record is 16 bytes");

// Printer parameters passed to PrintParam and copied into request 5/3.
struct QM_PRN_PARAM {
    uint8_t lineFeed;   // 0: 2 dot lines after a text line; n > 0: n - 1
    uint8_t grayScale;  // print darkness, 0 taken as 1
    uint8_t qrPixelWidth;
    uint8_t notUseFiscalMark;
    uint8_t useCutMark; // non-zero: cut-mark feed after documents that ask for it
};
static_assert(sizeof(QM_PRN_PARAM) == 5, "printer parameters are 5 bytes");

// Results of the client calls.
enum QMClientError {
    QM_OK = 0,
    QM_ERR_PARAM = -1,
    QM_ERR_NO_SERVICE = -2,
    QM_ERR_SEND = -3,
    QM_ERR_NO_REPLY = -4,
    QM_ERR_BAD_REPLY = -5,
    QM_ERR_PRINT = -6,
    QM_ERR_NOT_SUPPORTED = -7,
    QM_ERR_SERVICE_MODE = -8,
    QM_ERR_UPDATE_MODE = -9
};

// USB-stick requests (types 8, 9, 10). On a 64-bit host no address may travel in
// a message, so a request carries its file name and data by value: one chunk per
// message with its file offset, answered by one type-4 reply each. A read names a
// buffer slot that the client registered in this process (slot number and nonce);
// the server looks the slot up in its own table and refuses unknown ones.
//
// Payload: this head, then nameLen bytes of the file name (no terminator), then
// (types 8 and 9) length bytes of data.
struct QMUsbRequest {
    uint32_t offset;   // type 9 and 10: file offset of this chunk; type 8: 0
    uint32_t length;   // types 8 and 9: data bytes that follow; type 10: bytes wanted
    uint32_t slot;     // type 10: buffer slot
    uint32_t nonce;    // type 10: the slot's nonce
    uint16_t nameLen;  // bytes of the file name that follow this head
    uint16_t spare;
};
static_assert(sizeof(QMUsbRequest) == 20, "USB request head is 20 bytes");
#define QM_USB_NAME_MAX 1024
#define QM_USB_SLOTS 8

// The server's version, answered to request 1/4.
#define QM_SERVER_VERSION_1 3
#define QM_SERVER_VERSION_2 1
#define QM_SERVER_VERSION_3 1
#define QM_SERVER_VERSION_4 403

// ---------------------------------------------------------------- client

class QMInterface {
public:
    static int msgQueue;
    static QMPrintResult prnResponse;

    static const char* GetVersion();
    // Takes queue 111 when it is there and of the program's own user (one of
    // another user is removed when the program may, else refused with a line on
    // standard error and -2), or starts the server that makes it.
    static int Init();
    // Stops the server thread that Init started in this process (its power
    // thread, line and queue 111 go with it) and waits for it; the program calls
    // it before it ends, so no thread of the library outlives what exit frees.
    // Init may start a server again afterwards.
    static int Stop();
    static int Get_msgQueue();
    static int GetMsqQueue();
    static QMPrintResult* GetPrnResponse();

    static int SendRequest(unsigned char sub, void* data, unsigned int len);
    static int SendCmdRequest(void* packet, unsigned int len);
    static int SendInfoRequest();
    static int SendPrnRequest();
    static int SendVerRequest();
    static int SendBypassRequest(void* data, unsigned int len);
    static int RecvResponse(unsigned char* sub, void* data, unsigned int size, unsigned int timeout);
    static int RecvBypassResponse(void* data, unsigned int size, unsigned int timeout);

    static int IO(QMCommand& cmd, unsigned int timeout);
    static int Activate(unsigned int tries, unsigned int timeout);

    static int GetPrnStatus(unsigned int timeout);
    static int SetPrnHeader(const char* path);
    static int Print(const char* data, unsigned int len, unsigned int timeout);
    static int PrintBitmap(const char* path, unsigned char mode, unsigned int timeout);
    static int PrintBitmapEx(const char* path, unsigned short left, unsigned char mode, unsigned int timeout);
    static int PrintText(const char* path, unsigned int timeout);
    static int PrintParam(QM_PRN_PARAM* param, unsigned int timeout);
    static int PrintChequeMode(unsigned char mode, unsigned int timeout);

    static int CopyLog();
    static int USBFileAddData(const char* name, const unsigned char* data, unsigned int len);
    static int USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len,
                                  unsigned int offset);
    static int USBFileReadData(const char* name, const unsigned char* buffer, unsigned int size,
                               unsigned int offset);
    static int USBExist();

    static int Log(const char* data, unsigned int len, unsigned char kind);
    static int LogFile(const char* path);
    static int Flush();

    static int CallService(int arg);
    static int GetServiceVersion(unsigned int* major, unsigned int* minor, unsigned int* build);
    static const char* GetErrorText(int code);
};

// Server side of the read slots (the server thread only): gives the buffer and its
// size registered under slot/nonce, or null when no such registration exists.
unsigned char* QMUsbSlot_Lookup(uint32_t slot, uint32_t nonce, uint32_t* size);

// ---------------------------------------------------------------- flat wrappers

extern "C" {
int QMInterface_Init(void);
int QMInterface_Stop(void);
const char* QMInterface_GetVersion(void);
QMPrintResult* QMInterface_GetPrnResponse(void);
int QMInterface_GetMsqQueue(void);
int QMInterface_SendRequest(unsigned char sub, void* data, unsigned int len);
int QMInterface_SendBypassRequest(void* data, unsigned int len);
int QMInterface_SendCmdRequest(void* packet, unsigned int len);
int QMInterface_SendInfoRequest(void);
int QMInterface_SendPrnRequest(void);
int QMInterface_SendVerRequest(void);
int QMInterface_RecvResponse(unsigned char* sub, void* data, unsigned int size, unsigned int timeout);
int QMInterface_RecvBypassResponse(void* data, unsigned int size, unsigned int timeout);
int QMInterface_Activate(unsigned int tries, unsigned int timeout);
int QMInterface_GetPrnStatus(unsigned int timeout);
int QMInterface_SetPrnHeader(const char* path);
int QMInterface_Print(const char* data, unsigned int len, unsigned int timeout);
int QMInterface_PrintBitmap(const char* path, unsigned char mode, unsigned int timeout);
int QMInterface_PrintBitmapEx(const char* path, unsigned short left, unsigned char mode, unsigned int timeout);
int QMInterface_PrintText(const char* path, unsigned int timeout);
int QMInterface_PrintParam(QM_PRN_PARAM* param, unsigned int timeout);
int QMInterface_PrintChequeMode(unsigned char mode, unsigned int timeout);
int QMInterface_Log(const char* data, unsigned int len, unsigned char kind);
int QMInterface_LogFile(const char* path);
int QMInterface_USBFileReadData(const char* name, const unsigned char* buffer, unsigned int size,
                                unsigned int offset);
int QMInterface_USBFileAddData(const char* name, const unsigned char* data, unsigned int len);
int QMInterface_USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len,
                                   unsigned int offset);
int QMInterface_Flush(void);
int QMInterface_CallService(int arg);
}
