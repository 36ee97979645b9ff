// Flat functions over the toolkit's core classes (colours).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// gxColor::GetColor / SetColor; the index is taken as unsigned 16-bit.
unsigned long gxColor_GetColor(int kind, int index);
int gxColor_SetColor(int kind, int index, int value);

#ifdef __cplusplus
}
#endif
