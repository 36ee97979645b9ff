/*
 * Passes one input through both image factories and draws each decoded picture into a single small
 * frame buffer kept for the whole run.
 */
#include "image_target.h"

#include "framebuffer.h"
#include "fuzz_support.h"
#include "image.h"

#include <string>

namespace fuzz {

namespace {

// Takes over the picture and destroys it after drawing; null, from a failed decode, is simply
// skipped.
void Draw(gxImage* img) {
    static gxFrameBuffer* fb = gxFrameBuffer::Init(64, 48);
    if (!img || !fb) return;
    unsigned short w = img->GetWidth(), h = img->GetHeight();
    gxViewPort whole = {0, 0, 64, 48, 0, 0};
    img->Draw(fb, &whole, 0, 0, 0, 0, w, h);
    // A window from inside the picture, partly off the screen, through a shifted view port.
    gxViewPort vp = {5, 3, 40, 30, -7, 2};
    // A 100 by 60 picture is drawn from 50, 20 here.
    img->Draw(fb, &vp, (unsigned short)(w / 2), (unsigned short)(h / 3), -3, 4, 50, 50);
    if (img->IsAnimate()) img->Draw(fb, nullptr, 0, 0, 0, 0, w, h);
    gxImage::Destroy(img);
}

} // namespace

void DecodeAndDraw(const uint8_t* data, size_t size, const char* type) {
    Root();
    Draw(gxImage::CreateFromData(data, (unsigned int)size, type));
    std::string path = std::string("/data/tmp/fuzz.") + type;
    if (WriteTerminalFile(path.c_str(), data, size)) Draw(gxImage::CreateFromFile(path.c_str()));
}

} // namespace fuzz
