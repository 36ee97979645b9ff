// The toolkit's GIF decoder, from memory and from a file (the toolkit reads GIF from files only).
#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeAndDraw(data, size, "gif");
    return 0;
}
