// Flat functions over the UI manager.
#include "gxui_capi.h"

// Returns from the function that uses it, so the fallback must suit that function's return type:
// -1 for the int functions, nullptr for BlockInput. The expansion is a bare if without its final
// semicolon, which the user of the macro supplies; an else written after it would attach to this
// if.
#define UI_OR(ui, fallback) \
    if (!(ui)) return fallback

extern "C" {

// Init and InitExt are called on the class, so no manager is needed beforehand. The pointer they
// return is what the functions with a ui argument expect.
gxUI* gxUI_Init(unsigned short options) { return gxUI::Init(options); }
gxUI* gxUI_InitExt(unsigned short options, int limit) { return gxUI::InitExt(options, limit); }
// The argument is unnamed because Done is called on the class. Passing null therefore still runs
// Done and returns its result, unlike the guarded functions below.
int gxUI_Done(gxUI*) { return gxUI::Done(); }
// Takes no manager, so the error can still be read when there is no pointer to pass.
int gxUI_GetLastError(void) { return gxUI::GetLastError(); }
void gxUI_GetVersion(char* buf, unsigned int size) { gxUI::GetVersion(buf, size); }
void gxUI_GetBuildInfo(unsigned short* major, unsigned short* minor, unsigned short* release,
                       unsigned short* build) {
    gxUI::GetBuildInfo(major, minor, release, build);
}
gxUI* gxUI_GetUI(void) { return gxUI::GetUI(); }
gxStatusLine* gxUI_GetStatusLine(void) { return gxUI::GetStatusLine(); }
// The guard comes first, so with a null manager the form is not looked at. The form itself is not
// tested here and reaches the member even when null; the same holds for the other functions that
// take a form.
int gxUI_Add(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->Add(form); }
int gxUI_Del(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->Del(form); }
int gxUI_Register(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->Register(form); }
int gxUI_Show(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->Show(form); }
// Calls Show with a second argument. It needs a name of its own because two C-linkage functions
// cannot share one name and differ only in parameters.
int gxUI_ShowExt(gxUI* ui, gxForm* form, gxShowCallback cb) { UI_OR(ui, -1); return ui->Show(form, cb); }
int gxUI_EndModal(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->EndModal(form); }
int gxUI_WaitEndModal(gxUI* ui) { UI_OR(ui, -1); return ui->WaitEndModal(); }
int gxUI_IsModal(void) { return gxUI::IsModal(); }
int gxUI_View(gxUI* ui, gxForm* form) { UI_OR(ui, -1); return ui->View(form); }
int gxUI_Refresh(gxUI* ui) { UI_OR(ui, -1); return ui->Refresh(); }
int gxUI_ShowBild(gxUI* ui, gxImage* image) { UI_OR(ui, -1); return ui->ShowBild(image); }
int gxUI_SetStatusLine(gxUI* ui, gxStatusLine* line) { UI_OR(ui, -1); return ui->SetStatusLine(line); }
int gxUI_SetVirtualKeyboard(gxUI* ui, gxVirtualKeyboard* k) { UI_OR(ui, -1); return ui->SetVirtualKeyboard(k); }
int gxUI_SetKeyboard(gxUI* ui, gxKeyCallback cb) { UI_OR(ui, -1); return ui->SetKeyboard(cb); }
int gxUI_SetTouchCallBack(gxUI* ui, gxTouchCallback cb) { UI_OR(ui, -1); return ui->SetTouchCallBack(cb); }
int gxUI_SetBackgroundImage(gxUI* ui, gxImage* image) { UI_OR(ui, -1); return ui->SetBackgroundImage(image); }
int gxUI_EnableStatusLine(gxUI* ui, unsigned char on) { UI_OR(ui, -1); return ui->EnableStatusLine(on); }
// The four size getters are class-level calls, so they have no guard and no value set aside for a
// missing manager.
unsigned short gxUI_GetWidth(void) { return gxUI::GetWidth(); }
unsigned short gxUI_GetHeight(void) { return gxUI::GetHeight(); }
unsigned short gxUI_GetClientWidth(void) { return gxUI::GetClientWidth(); }
unsigned short gxUI_GetClientHeight(void) { return gxUI::GetClientHeight(); }
// Neither n nor table is tested here, so the caller must pass a pair that SetKeyScheme can accept.
int gxUI_SetKeyScheme(gxUI* ui, unsigned short n, const char** table) { UI_OR(ui, -1); return ui->SetKeyScheme(n, table); }
int gxUI_SetFileFont(gxUI* ui, unsigned short slot, const char* path) { UI_OR(ui, -1); return ui->SetFileFont(slot, path); }
int gxUI_FreeFont(gxUI* ui, unsigned short slot) { UI_OR(ui, -1); return ui->FreeFont(slot); }
// Reading the options needs no manager, whereas setting or clearing them does and gives -1 without
// one.
unsigned short gxUI_GetOption(void) { return gxUI::GetOption(); }
int gxUI_SetOption(gxUI* ui, unsigned short bits) { UI_OR(ui, -1); return ui->SetOption(bits); }
int gxUI_ClearOption(gxUI* ui, unsigned short bits) { UI_OR(ui, -1); return ui->ClearOption(bits); }
int gxUI_Deactivate(gxUI* ui) { UI_OR(ui, -1); return ui->Deactivate(); }
int gxUI_Activate(gxUI* ui) { UI_OR(ui, -1); return ui->Activate(); }
int gxUI_Stop(gxUI* ui) { UI_OR(ui, -1); return ui->Stop(); }
int gxUI_Start(gxUI* ui) { UI_OR(ui, -1); return ui->Start(); }
int gxUI_Flush(gxUI* ui) { UI_OR(ui, -1); return ui->Flush(); }
// The one guarded function that returns a pointer, hence the nullptr fallback in place of -1.
gxUI* gxUI_BlockInput(gxUI* ui, unsigned char on) { UI_OR(ui, nullptr); return ui->BlockInput(on); }

} // extern "C"
