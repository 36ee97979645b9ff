// Static text and button: a text, a picture, or both, placed by the widget's
// justification; the button adds a pressed/raised frame, touch and accelerator
// handling, the key it posts when released and a slave widget it fills.
#pragma once

#include <stdint.h>

#include "widget.h"

class gxFont;

// Places a picture and a text in the rectangle (X, Y, W, H) by the justification
// bits: stacked (picture above text) when centred horizontally but not vertically,
// else side by side. Returns the last drawing result (0 when nothing was drawn).
int gxDrawContent(gxFrameBuffer* fb, gxViewPort* vp, short X, short Y, int W, int H, unsigned char justify,
                  const char* text, gxFont* font, gxImage* picture, unsigned long colour);

class gxStatic : public gxWidget {
public:
    gxStatic(short x, short y, unsigned short w, unsigned short h, const char* text, gxImage* image);
    ~gxStatic() override;

    _GX_TypeObject GetType() override; // GX_TYPE_STATIC
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    virtual void SetText(const char* text); // null: no change
    virtual const char* GetText();
    virtual void SetImage(gxImage* image);

private:
    char* text;
};

// Button options.
enum : uint16_t {
    GX_BUTTON_NO_CLOSE = 0x0001, // Enter and Esc key codes do not close the modal loop
    GX_BUTTON_NO_FRAME = 0x0002,
};

class gxButton : public gxWidget {
public:
    gxButton(short x, short y, unsigned short w, unsigned short h, const char* caption, gxImage* image,
             unsigned char keyCode);
    ~gxButton() override;

    _GX_TypeObject GetType() override; // GX_TYPE_BUTTON
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;
    virtual void setWidgetValue();
    virtual unsigned short SetOption(unsigned short bits);
    virtual unsigned short ClearOption(unsigned short bits);
    virtual void SetAccelCode(char code);
    virtual void SetSlaveWidget(gxWidget* widget);
    virtual void SetSlaveValue(const char* value);
    virtual void SetText(const char* text); // null removes the caption
    virtual void SetImage(gxImage* image);

    // Not in the table.
    const char* GetText() { return caption; }
    unsigned char GetKeyCode() { return keyCode; }
    unsigned short GetOptions() { return options; }

private:
    int fire();

    char* caption;
    uint8_t keyCode;
    char accelCode;
    uint16_t options;
    gxWidget* slave; // not owned
    char* slaveValue;
};
