// Check lists: a scrollable list of items, each a mark (checked or not), the
// item's picture and a wrapped text. gxCheckBox checks any number of items and
// reports a bit mask; gxRadio keeps exactly one checked and reports its number.
#pragma once

#include <stdint.h>

#include "widget.h"

class gxChain;

class gxBoxItem : public gxObject {
public:
    gxBoxItem(const char* text, gxImage* image);
    ~gxBoxItem() override;

    // Characters of the line starting at start; next becomes the start of the
    // following line (0 at the end of the text). 0 when nothing is left.
    virtual unsigned short GetLine(unsigned short start, unsigned short& next, unsigned short maxChars);
    virtual void SetLineMode(unsigned char mode);
    virtual void Reset();
    virtual unsigned short GetHeight();
    virtual int IsAnimate();
    virtual int IsChecked();
    virtual void Check(unsigned char on);
    virtual int Draw(gxFrameBuffer* fb, gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
                     unsigned short lines, unsigned short font, unsigned long colour);

    const char* GetText() { return text; }

private:
    gxImage* picture;
    char* text;
    uint8_t checked;
    uint8_t lineMode; // 0 word wrap, else lines end only at line feeds
};

class gxBox : public gxWidget {
public:
    gxBox(short x, short y, unsigned short w, unsigned short h, gxImage* checkImage, gxImage* uncheckImage);
    ~gxBox() override;

    void Reset() override;
    int IsAnimate() override;
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;

    virtual int selectItem(unsigned short n);
    virtual int checkItem(unsigned short n) = 0;
    virtual void SetMaxLines(unsigned short lines);
    virtual void SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown);
    virtual void SetCheckImage(gxImage* image);
    virtual void SetUncheckImage(gxImage* image);
    // 0-based index of the new item, -2 when it cannot be stored, -5 without a list.
    virtual int AddItem(const char* text, gxImage* image);
    virtual unsigned int GetSelected() = 0;
    virtual void SetValue(unsigned int value) = 0;

    unsigned short GetCursor() { return cursor; }
    unsigned short GetItemHeight() { return itemHeight; }
    unsigned short GetItemCount();
    gxBoxItem* GetItem(unsigned short n); // 1-based, null when absent

protected:
    // Item height for divisions: at least 1 before the first Reset.
    unsigned short pitch() { return itemHeight ? itemHeight : 1; }
    // The look of the check lists: four colours of the form-and-widget table from
    // entry first on (passive front and back, active front and back), transparent
    // and bordered.
    void setListLook(unsigned short first);

    gxChain* items;
    gxImage* checkImage;
    gxImage* uncheckImage;
    uint16_t itemHeight;
    uint16_t cursor;   // 1-based highlighted item, 0 none
    uint16_t maxLines;
    unsigned char upCode, downCode, pageUpCode, pageDownCode;
};

class gxCheckBox : public gxBox {
public:
    gxCheckBox(short x, short y, unsigned short w, unsigned short h);
    _GX_TypeObject GetType() override; // 17
    int checkItem(unsigned short n) override;
    unsigned int GetSelected() override;
    void SetValue(unsigned int value) override;
};

class gxRadio : public gxBox {
public:
    gxRadio(short x, short y, unsigned short w, unsigned short h);
    _GX_TypeObject GetType() override; // 18
    void Reset() override;
    int checkItem(unsigned short n) override;
    unsigned int GetSelected() override;
    void SetValue(unsigned int value) override;
};
