// Status line and its status objects.
#include "statusline.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxui.h"

gxStatusLine::gxStatusLine(unsigned short h, unsigned short opts)
    : gxViewContainerObject(0, 0, gxUI::GetWidth(), h),
      colour((uint32_t)gxColor::GetColor(GX_TYPE_STATUSLINE, 0)), options(opts) {
    clientY = (options & GX_SL_BOTTOM) ? (short)(gxUI::GetHeight() - h) : 0;
}

gxStatusLine::~gxStatusLine() {}

_GX_TypeObject gxStatusLine::GetType() { return GX_TYPE_STATUSLINE; }

unsigned short gxStatusLine::SetOption(unsigned short bits) {
    options |= bits;
    clientY = (options & GX_SL_BOTTOM) ? (short)(gxUI::GetHeight() - height) : 0;
    return options;
}

unsigned short gxStatusLine::ClearOption(unsigned short bits) {
    options &= (unsigned short)~bits;
    clientY = (options & GX_SL_BOTTOM) ? (short)(gxUI::GetHeight() - height) : 0;
    return options;
}

int gxStatusLine::IsOption(unsigned short bits) { return (bits && (options & bits) == bits) ? 1 : 0; }

int gxStatusLine::IsAnimate() { return 0; }

void gxStatusLine::SetColor(unsigned long c) { colour = (uint32_t)c; }

int gxStatusLine::DrawObjects(gxFrameBuffer*) { return 0; }

int gxStatusLine::Draw(gxFrameBuffer* fb) {
    if (!fb) return -1;
    if (options & GX_SL_FILL) fb->Fill(nullptr, clientX, clientY, width, height, colour, 0);
    return DrawObjects(fb);
}
