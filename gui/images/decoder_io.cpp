/*
 * Fetches a picture's raw bytes for the decoders from an open descriptor, a whole file or the
 * caller's memory. The buffers handed out come from malloc and then belong to the caller; on
 * failure the outputs stay null and zero.
 */
#include "decoder_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "gxutils.h"
#include "terminal_root.h"

bool gxReadFull(int fd, void* buf, size_t len) {
    unsigned char* p = (unsigned char*)buf;
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        // read may deliver fewer bytes than asked, so the loop carries on behind them; 0 means the
        // file ended early.
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

int gxReadWholeFile(const char* path, unsigned char** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    if (path == nullptr) return -1;
    int fd = OsOpen(path, O_RDONLY);
    if (fd < 0) return -1;
    int length = _SYS_FILE_SIZE_NAME(path);
    int rc = -1;
    if (length > 0) {
        unsigned char* buf = (unsigned char*)malloc((size_t)length);
        if (buf != nullptr && read(fd, buf, (size_t)length) == length) {
            *data = buf;
            *size = (uint32_t)length;
            rc = 0;
        } else {
            free(buf);
        }
    }
    close(fd);
    return rc;
}

int gxCopyData(const unsigned char* bytes, unsigned int length, unsigned char** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    if (bytes == nullptr || length == 0) return -1;
    *data = (unsigned char*)malloc(length);
    if (*data == nullptr) return -1;
    memcpy(*data, bytes, length);
    *size = length;
    return 0;
}
