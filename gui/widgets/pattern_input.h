// Pattern input: an input whose value fills the '#' cells of a fixed template
// (other characters shown as they stand, a line feed starts a new line); and the
// IPv4 input built on it, edited octet by octet in "###.###.###.###".
#pragma once

#include <stdint.h>

#include "input.h"

class gxPatternInput : public gxInput {
public:
    gxPatternInput(short x, short y, unsigned short w, unsigned short h, unsigned short options, const char* pattern);
    ~gxPatternInput() override;

    _GX_TypeObject GetType() override; // GX_TYPE_PATTERNINPUT
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    void initValue() override;
    unsigned char addToValue(unsigned char c) override;
    void delFromValue() override;
    void endKeyScheme() override;
    void SetMaxLen(unsigned short n) override;

    virtual void SetPattern(const char* pattern);
    virtual void SetPatternActiveColor(unsigned long front, unsigned long back);
    virtual void SetPatternPassiveColor(unsigned long front, unsigned long back);
    virtual void SetFillSymbol(char c);

    static unsigned short calcLen(const char* pattern);   // number of '#'
    static unsigned short calcLines(const char* pattern); // 1 + line feeds, 0 for null
    // Characters from pos to the next line feed (carriage returns not counted);
    // pos moves past the line feed.
    static unsigned short calcLineLen(const char* pattern, unsigned short& pos);
    // Index in the pattern of cell cursor + 1 (of the last cell when all are filled), or 0.
    unsigned short getPatternCurPos();

    const char* GetPattern() { return pattern; }
    char GetFillSymbol() { return fillSymbol; }

protected:
    char fillSymbol;
    char* pattern;
    uint32_t patternPassiveFront;
    uint32_t patternPassiveBack;
    uint32_t patternActiveFront;
    uint32_t patternActiveBack;
};

class gxIPInput : public gxPatternInput {
public:
    gxIPInput(short x, short y, unsigned short w, unsigned short h, unsigned short options);

    _GX_TypeObject GetType() override; // GX_TYPE_IPINPUT
    void Reset() override;
    int HandleEvent(gxEvent* event) override;
    void initValue() override;
    unsigned char addToValue(unsigned char c) override;
    void delFromValue() override;

    virtual void toString();
    virtual void GetIP(unsigned char* out);
    // "%u.%u.%u.%u" into out: 0, or -1 when out is null or too small.
    virtual int GetIPtext(char* out, unsigned short size);
    virtual void SetIP(unsigned char* in);
    // 0, or -1 (octets kept) when the text is not an address.
    virtual int SetIPtext(const char* text);

private:
    uint8_t octets[4];
};
