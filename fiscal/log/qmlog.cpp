// The fiscal log and the USB-stick file services (minimal for now: the log writes
// nothing and the stick is never there).
#include "qmlog.h"

#include <string.h>

namespace {
int isLog = 1;
char logDir[64] = "";
} // namespace

extern "C" {

int QMLog_Init(void) { return QMLog_CreateLogFile(); }
int QMLog_CreateLogFile(void) { return 0; }
int QMLog_DeleteLogFile(void) { return -1; }
void QMLog_Done(void) {}

char* QMLog_GetFilePath(char* buffer, int size) {
    if (!buffer || size < 1) return buffer;
    char path[96];
    strcpy(path, logDir);
    strcat(path, "qmserver.log");
    strncpy(buffer, path, (size_t)size - 1);
    buffer[size - 1] = 0;
    return buffer;
}

int QMLog_Get_isLog(void) { return isLog; }
const char* QMLog_Get_mounted_name(void) { return logDir; }
void QMLog_Add2Log(const void*, unsigned int, unsigned char) {}

void qmlog_conv_cmd(const unsigned char* src, unsigned char* dst, unsigned int count) {
    for (unsigned int k = 0; k < count; k++)
        dst[k] = src[k] == 0x02 ? '<' : src[k] == 0x03 ? '>' : src[k] == 0x1C ? '#' : src[k];
}

int QMLog_CopyLog(void) { return QMLOG_ERR_NO_STICK; }
int QMLog_USBFileAddData(const char*, const unsigned char*, unsigned int) { return QMLOG_ERR_NO_STICK; }
int QMLog_USBFileReWriteData(const char*, const unsigned char*, unsigned int, unsigned int) { return QMLOG_ERR_NO_STICK; }
int QMLog_USBFileReadData(const char*, unsigned char*, unsigned int, unsigned int) { return QMLOG_ERR_NO_STICK; }
int QMLog_USBExist(void) { return QMLOG_ERR_NO_STICK; }

} // extern "C"
