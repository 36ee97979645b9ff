// Flat functions over the toolkit's core classes.
#include "gxcore_capi.h"

#include "gxcolor.h"

// The cast keeps the low 16 bits of the index: -1 is looked up as 65535 and 65536 as 0.
extern "C" unsigned long gxColor_GetColor(int kind, int index) {
    return gxColor::GetColor((_GX_TypeObject)kind, (unsigned short)index);
}

// The step through uint32_t prevents sign extension where unsigned long has 64 bits: -1 arrives as
// 0xFFFFFFFF, not as 64 set bits.
extern "C" int gxColor_SetColor(int kind, int index, int value) {
    return gxColor::SetColor((_GX_TypeObject)kind, (unsigned short)index, (unsigned long)(uint32_t)value);
}
