// Default colour tables by object kind.
#include "gxcolor.h"

namespace {

uint32_t uiColors[1] = {0xFFFFFF};

uint32_t statusColors[13] = {
    0x00FFFF,                     // band background
    0x000000, 0x00FFFF,           // text object front, back
    0x000000, 0x00FFFF,           // images object front, back
    0x0000FF, 0x00FFFF,           // progress front, back
    0x000000, 0xFF0000, 0xFFFFFF, // progress mask, warning, addition
    0xFFFF00,                     // progress text
    0x000000, 0x00FFFF,           // clock front, back
};

uint32_t formColors[40] = {
    0xFFFFFF, 0x008000, // header front, back
    0xFFFFFF, 0x000000, // body front (border), back
    0xFFFFFF, 0x000000, // static passive
    0x000000, 0xFFFFFF, // button passive
    0x0000FF, 0xFFFFFF, // button active
    0xFFFFFF, 0x000000, // input passive
    0xFFFF00, 0x0000FF, // input active
    0xFFFFFF, 0x3F3F3F, // pattern passive
    0xFFFF00, 0x3F3FFF, // pattern active
    0xFFFFFF, 0x000000, // sign box passive
    0xFFFF00, 0x0000FF, // sign box active
    0xFFFFFF, 0x000000, // check box passive
    0xFFFF00, 0x0000FF, // check box active
    0xFFFFFF, 0x000000, // radio passive
    0xFFFF00, 0x0000FF, // radio active
    0xFFFFFF, 0x000000, // multi-line passive
    0xFFFF00, 0x0000FF, // multi-line active
    0xFFFFFF, 0x0000FF, // progress bar front, back
    0xFFFFFF, 0x000000, // menu box passive
    0xFFFF00, 0x000000, // menu box active
};

uint32_t menuColors[8] = {
    0xFFFFFF, 0x008000, // header
    0xFFFFFF, 0x000000, // body
    0xFFFFFF, 0x000000, // item passive
    0xFFFF00, 0x0000FF, // item active
};

uint32_t keyboardColors[4] = {0xFFFFFF, 0x000000, 0xFFFF00, 0x0000FF};

uint32_t* table(_GX_TypeObject kind, unsigned short& count) {
    switch (kind) {
    case GX_TYPE_FRAMEBUFFER: count = 1; return uiColors;
    case GX_TYPE_STATUSLINE: count = 13; return statusColors;
    case GX_TYPE_FORM: count = 40; return formColors;
    case GX_TYPE_MENU: count = 8; return menuColors;
    case GX_TYPE_VKEYBOARD: count = 4; return keyboardColors;
    default: count = 0; return nullptr;
    }
}

} // namespace

unsigned long gxColor::GetColor(_GX_TypeObject kind, unsigned short index) {
    unsigned short n;
    uint32_t* t = table(kind, n);
    return (t && index < n) ? t[index] : 0;
}

int gxColor::SetColor(_GX_TypeObject kind, unsigned short index, unsigned long value) {
    unsigned short n;
    uint32_t* t = table(kind, n);
    if (!t || index >= n) return -1;
    t[index] = (uint32_t)value;
    return 0;
}

unsigned short gxColor::GetCount(_GX_TypeObject kind) {
    unsigned short n;
    table(kind, n);
    return n;
}
