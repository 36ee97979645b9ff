// Default colours of every kind of screen object. Constructors copy their
// colours from these tables, so a change applies to objects built afterwards.
// Colours are 0x00RRGGBB.
#pragma once

#include "gxobject.h"

class gxColor {
public:
    // Table entry; 0 for a kind without a table or an index beyond it.
    static unsigned long GetColor(_GX_TypeObject kind, unsigned short index);
    // 0, or -1 (nothing changed) for a kind without a table or an index beyond it.
    static int SetColor(_GX_TypeObject kind, unsigned short index, unsigned long value);
    // Number of entries of a kind's table (0 without one).
    static unsigned short GetCount(_GX_TypeObject kind);
};
