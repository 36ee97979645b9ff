// A tiny product library whose literals show how product code is compiled.
#pragma once

extern "C" {
// A Russian literal as product code writes it (CP1251 in the binary).
const char* CharsetProbeRussian(void);
// The same word written u8"" (stays UTF-8).
const char* CharsetProbeUtf8(void);
}
