// Touch-screen form types: a panel that slides in from one edge of the screen, a
// multi-panel (one main form under any number of panels) and a multi-form (forms
// side by side, swiped from one to the next). They slide by changing the
// container correction, so the children follow without being moved.
#pragma once

#include <stdint.h>

#include "form.h"

// Side of a panel (option bits 0x0300).
enum : uint16_t {
    GX_PANEL_LEFT = 0x0000,
    GX_PANEL_RIGHT = 0x0100,
    GX_PANEL_TOP = 0x0200,
    GX_PANEL_BOTTOM = 0x0300,
    GX_PANEL_SIDE_MASK = 0x0300,
};

class gxPanel : public gxForm {
public:
    enum { STRIP = 5, EDGE = 20 };   // pixels left showing when hidden; touch strip at the edge

    gxPanel(short x, short y, unsigned short w, unsigned short h, unsigned short options);

    _GX_TypeObject GetType() override; // 5
    void UpdateCoordinates() override;
    void Reset() override;
    int Draw(gxFrameBuffer* fb) override;
    int HandleEvent(gxEvent* event) override;

    virtual int IsHide();
    virtual int IsOpen();
    virtual void Hide();
    virtual void Open();
    virtual void SetCommandCode(unsigned char hide, unsigned char open);
    // One snap step of pos towards target; 2 while moving (and on arrival), 0 at rest.
    virtual int CorrectMotion(short target, short& pos, short& speed, unsigned short& counter);

    short GetSpeed() { return speed; }

private:
    bool horizontal() { return (options & GX_PANEL_SIDE_MASK) < GX_PANEL_TOP; }
    bool farSide() { return (options & GX_PANEL_SIDE_MASK) == GX_PANEL_RIGHT || (options & GX_PANEL_SIDE_MASK) == GX_PANEL_BOTTOM; }
    short& sliding() { return horizontal() ? dx : dy; }
    int parentClientWidth();
    int parentClientHeight();
    short hiddenPosition();
    short openPosition();
    bool inEdgeStrip(gxEvent* event);
    void startHiding();
    void startOpening();

    uint8_t pending;   // 0 none, 1 hide, 2 open
    uint8_t hideCode;
    uint8_t openCode;
    int16_t speed;
    uint16_t counter;
    int16_t target;
};

class gxMultiPanel : public gxForm {
public:
    gxMultiPanel();
    ~gxMultiPanel() override;

    _GX_TypeObject GetType() override; // 6
    void UpdateCoordinates() override;
    void Reset() override;
    int IsAnimate() override;
    int Draw(gxFrameBuffer* fb) override;
    int HandleEvent(gxEvent* event) override;

    // Deletes the previous main form and takes this one (not null).
    virtual void SetMainForm(gxForm* form);

    gxForm* GetMainForm() { return mainForm; }

private:
    gxForm* mainForm;
};

class gxMultiForm : public gxForm {
public:
    gxMultiForm();

    _GX_TypeObject GetType() override; // 4
    void UpdateCoordinates() override;
    void Reset() override;
    int IsAnimate() override;
    int Draw(gxFrameBuffer* fb) override;
    int HandleEvent(gxEvent* event) override;

    // The panel's snap step with an unsigned position; 0 also when limit <= 0.
    virtual int CorrectMotion(short target, short limit, unsigned short& pos, short& speed, unsigned short& counter);

    unsigned short GetPosition() { return position; }
    short GetLimit() { return limit; }
    short GetSpeed() { return speed; }

private:
    int16_t speed;
    uint16_t counter;
    uint16_t position;   // pixels from the left end of the strip of forms
    int16_t limit;       // the strip's width less the parent's
};
