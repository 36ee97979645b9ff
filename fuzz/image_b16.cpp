// The toolkit's B16 decoder, from memory and from a file.
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeAndDraw(data, size, "b16");
    return 0;
}
