// The fiscal server's reader of the controller's line: reply frames, service status
// bytes and print streams (printed at once, or gathered into the document file and
// printed when the document ends), and the processing of reply frames.
//
// Input: the code of the last request forwarded, the letter of the last service
// command, then the bytes that come down the line.
#include "server_setup.h"

#include <stdint.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int line = fuzz::ServerSetUp();
    if (size < 2 || size > 65536) return 0;
    qmServer.reqCode = data[0];
    qmServer.lastService = data[1];
    size_t at = 2;
    while (at < size) {
        ssize_t w = write(line, data + at, size - at);
        if (w <= 0) break;
        at += (size_t)w;
        // The reader takes one frame a call: call it until nothing is waiting.
        while (Server_PollLine() >= 0) {
        }
    }
    fuzz::ServerReset();
    return 0;
}
