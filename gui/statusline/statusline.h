// The status line: a band across the screen, at the top or the bottom, holding
// status objects (texts, clock, picture lists, level gauges). It stays on the
// screen while forms come and go; the frame buffer leaves its rows out of the
// forms' client area.
#pragma once

#include <stdint.h>

#include "gxobject.h"

class gxFrameBuffer;

// Status line options.
enum {
    GX_SL_BOTTOM = 0x1, // band at the bottom of the screen (else at the top)
    GX_SL_FILL = 0x2,   // fill the band with its colour before the objects
    GX_SL_HIDDEN = 0x4, // not drawn; its rows belong to the forms
};

class gxStatusLine : public gxViewContainerObject {
public:
    gxStatusLine(unsigned short height, unsigned short options);
    ~gxStatusLine() override;

    _GX_TypeObject GetType() override; // GX_TYPE_STATUSLINE
    virtual unsigned short SetOption(unsigned short bits);
    virtual unsigned short ClearOption(unsigned short bits);
    virtual int IsOption(unsigned short bits);
    virtual int IsAnimate();
    virtual void SetColor(unsigned long colour);
    virtual int DrawObjects(gxFrameBuffer* fb);
    virtual int Draw(gxFrameBuffer* fb);

    unsigned long GetColor() { return colour; }
    unsigned short GetOptions() { return options; }

protected:
    uint32_t colour;
    unsigned short options;
};
