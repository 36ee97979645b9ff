// The toolkit's VFN bitmap-font loader (a file named in the application's settings),
// and every glyph drawn from what it loaded.
#include "framebuffer.h"
#include "fuzz_support.h"
#include "gxfont.h"

#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Root();
    static gxFrameBuffer* fb = gxFrameBuffer::Init(64, 48);
    if (!fb || !fuzz::WriteTerminalFile("/data/tmp/fuzz.vfn", data, size)) return 0;
    gxVFN font("/data/tmp/fuzz.vfn");
    char all[256];
    for (int c = 0; c < 256; c++) {
        all[c] = (char)c;
        font.DrawChar(fb, (char)c, 0, 0, 0, 0, font.GetWidth(), font.GetHeight(), 0xFFFFFF);
        font.DrawChar(fb, (char)c, 1, 2, 60, 40, 9, 9, 0xFFFFFF);
    }
    gxViewPort vp = {0, 0, 64, 48, 0, 0};
    font.DrawString(fb, &vp, all + 1, 255, 0, 0, -5, 3, 300, 40, 0xFF00FF);
    return 0;
}
