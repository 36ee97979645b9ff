// Print engine: stubs until the engine lands.
#include "print_engine.h"

extern "C" {
int Print_Init(void) { return 0; }
void Print_Done(void) {}
int Print_ReInit(void) { return 0; }
int Print_Reset(void) { return 0; }
int Print_GetMainError(void) { return 0; }
int Print_GetExtError(void) { return 0; }
int Print_GetStatus(void) { return 0; }
int Print_GetResult(void) { return 0; }
int Print_Start(void) { return 0; }
int Print_BlockFiscal(int on) { return on; }
int Print_SetCopyMode(int v) { return v; }
int Print_SetCutMark(int v) { return v; }
int Print_UseCutMark(int on) { return on; }
unsigned int Print_SetLineWidth(unsigned int chars) { return chars; }
int Print_SetLineFeed(int rows) { return rows; }
int Print_SetDefaultLineFeed(int rows) { return rows; }
int Print_SetGrayScale(int g) { return g; }
int Print_OutData(const char*, unsigned int) { return 0; }
int Print_OutStr(const char*) { return 0; }
int Print_OutTextFile(const char*) { return 0; }
int Print_OutBitmap(const char*, unsigned int, unsigned int) { return 0; }
int Print_headerImage(void) { return 0; }
}
