// The fiscal server's handlers of queue 111, which any local process can write to.
//
// Input: messages one after another, each a type byte (1 to 11), a length (two
// bytes, low first; cut to what is left and to the queue's payload) and the
// payload. Every message goes through the handler of its type, as the main loop
// hands it over.
#include "server_setup.h"

#include "qminterface.h"

#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ServerSetUp();
    size_t at = 0;
    while (at + 3 <= size) {
        long type = 1 + data[at] % 11;
        size_t n = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        at += 3;
        if (n > size - at) n = size - at;
        if (n > QM_PAYLOAD) n = QM_PAYLOAD;
        Server_HandleMessage(type, data + at, (int)n);
        at += n;
        fuzz::DrainLine();
    }
    fuzz::ServerReset();
    return 0;
}
