// The receipt printer's stream interpreter: CP866 text with ESC/FS/GS commands, page
// mode, barcodes and <QR>/<2D> blocks, as the controller and queue 111 send it.
#include "fuzz_support.h"
#include "print_engine.h"

#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Root();
    Print_Init(); // a fresh engine for every input: fonts, widths and feeds as at start
    if (Print_OutData((const char*)data, (unsigned int)size) == 0) Print_Start();
    Print_Reset();
    fuzz::ClearPrinter();
    return 0;
}
