// The toolkit's BMP decoder, from memory and from a file.
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeAndDraw(data, size, "bmp");
    return 0;
}
