// The fiscal log "qmserver.log" (on the SD card, the USB stick or in /tmp/) and the
// USB-stick file services that the server performs for its clients.
#pragma once

#include <stdint.h>

// Record kinds.
enum {
    QMLOG_PACKET = 1,   // a controller packet, STX/ETX/FS shown as < > #, password masked
    QMLOG_SERVICE = 2,  // a service command (DLE letter, NAK)
    QMLOG_TEXT = 10,    // a terminated text between line ends
    QMLOG_FILE = 11,    // a terminated file path: the file's contents
    QMLOG_HEX = 20,     // a hex dump
    QMLOG_RAW = 30      // the bytes unchanged and a line end
};

// Results of the log copy and the USB services.
enum {
    QMLOG_ERR_OFF = -10,        // logging is off
    QMLOG_ERR_EMPTY = -11,      // the log is missing or empty
    QMLOG_ERR_NO_STICK = -12,   // the stick cannot be mounted
    QMLOG_ERR_OPEN = -13,       // a file could not be opened
    QMLOG_ERR_SHORT = -14       // a copy or write stopped before its end
};

#ifdef __cplusplus
extern "C" {
#endif

int QMLog_Init(void);
int QMLog_CreateLogFile(void);
int QMLog_DeleteLogFile(void);
void QMLog_Done(void);
char* QMLog_GetFilePath(char* buffer, int size);
int QMLog_Get_isLog(void);
const char* QMLog_Get_mounted_name(void);
void QMLog_Add2Log(const void* data, unsigned int len, unsigned char kind);
void qmlog_conv_cmd(const unsigned char* src, unsigned char* dst, unsigned int count);
int QMLog_CopyLog(void);
int QMLog_USBFileAddData(const char* name, const unsigned char* data, unsigned int len);
int QMLog_USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len, unsigned int offset);
int QMLog_USBFileReadData(const char* name, unsigned char* buffer, unsigned int size, unsigned int offset);
int QMLog_USBExist(void);

#ifdef __cplusplus
}
#endif
