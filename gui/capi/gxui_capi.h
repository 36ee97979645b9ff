// Flat functions over the UI manager: the manager first where the member needs
// one; with a null manager they do nothing and return -1 (BlockInput: null).
#pragma once

#include <stdint.h>

#include "gxui.h"

#ifdef __cplusplus
extern "C" {
#endif

// Keep the returned pointer, or fetch it with gxUI_GetUI, for the calls that take a manager.
gxUI* gxUI_Init(unsigned short options);
gxUI* gxUI_InitExt(unsigned short options, int limit);
// The argument is ignored, so the call has its full effect with null too.
int gxUI_Done(gxUI* ui);
int gxUI_GetLastError(void);
void gxUI_GetVersion(char* buf, unsigned int size);
// The four results come back through the pointers, which are passed on untested.
void gxUI_GetBuildInfo(unsigned short* major, unsigned short* minor, unsigned short* release,
                       unsigned short* build);
gxUI* gxUI_GetUI(void);
gxStatusLine* gxUI_GetStatusLine(void);
int gxUI_Add(gxUI* ui, gxForm* form);
int gxUI_Del(gxUI* ui, gxForm* form);
int gxUI_Register(gxUI* ui, gxForm* form);
int gxUI_Show(gxUI* ui, gxForm* form);
// The variant of gxUI_Show that also passes a callback; a null manager returns -1 without using
// the callback.
int gxUI_ShowExt(gxUI* ui, gxForm* form, gxShowCallback callback);
int gxUI_EndModal(gxUI* ui, gxForm* form);
int gxUI_WaitEndModal(gxUI* ui);
int gxUI_IsModal(void);
int gxUI_View(gxUI* ui, gxForm* form);
int gxUI_Refresh(gxUI* ui);
int gxUI_ShowBild(gxUI* ui, gxImage* image);
int gxUI_SetStatusLine(gxUI* ui, gxStatusLine* line);
int gxUI_SetVirtualKeyboard(gxUI* ui, gxVirtualKeyboard* keyboard);
int gxUI_SetKeyboard(gxUI* ui, gxKeyCallback callback);
int gxUI_SetTouchCallBack(gxUI* ui, gxTouchCallback callback);
int gxUI_SetBackgroundImage(gxUI* ui, gxImage* image);
int gxUI_EnableStatusLine(gxUI* ui, unsigned char on);
// This and the next three getters act on the class and can be called without a manager pointer.
unsigned short gxUI_GetWidth(void);
unsigned short gxUI_GetHeight(void);
unsigned short gxUI_GetClientWidth(void);
unsigned short gxUI_GetClientHeight(void);
int gxUI_SetKeyScheme(gxUI* ui, unsigned short n, const char** table);
int gxUI_SetFileFont(gxUI* ui, unsigned short slot, const char* path);
int gxUI_FreeFont(gxUI* ui, unsigned short slot);
// Works without a manager, unlike the two option functions that follow.
unsigned short gxUI_GetOption(void);
int gxUI_SetOption(gxUI* ui, unsigned short bits);
int gxUI_ClearOption(gxUI* ui, unsigned short bits);
int gxUI_Deactivate(gxUI* ui);
int gxUI_Activate(gxUI* ui);
int gxUI_Stop(gxUI* ui);
int gxUI_Start(gxUI* ui);
int gxUI_Flush(gxUI* ui);
// Returns a manager pointer rather than a status, so test the result against null, not against -1.
gxUI* gxUI_BlockInput(gxUI* ui, unsigned char on);

#ifdef __cplusplus
}
#endif
