// The marking and EGAIS services as the terminal has them without them: no EGAIS
// registration needed, no notification thread, no key server, no recognised
// marking codes, and the missing-key warning wherever a marking check is asked
// for; the menu functions say they are not implemented. The subsystem's building
// issues replace this file.
#include "marking.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"

static void NotImplemented(gxUI* ui, const char* name) {
    char text[256];
    Str_Format(text, sizeof text, "ФУНКЦИЯ:\n%s\nНЕ РЕАЛИЗОВАНА", name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Egais_Init(gxUI*) {}
void UTM_Service(gxUI* ui) { NotImplemented(ui, "UTM_Service"); }
int Egais_RegisterCheque(gxUI*, int, const char*, unsigned, unsigned, mxml_node_t*) { return 0; }
void Egais_FinishCheque(int) {}

int Common_tspiot_Setup(gxUI* ui) {
    NotImplemented(ui, "Common_tspiot_Setup");
    return -1;
}

void Okp_LoadServerAddress() {}
const char* Okp_GetHost() { return ""; }
unsigned short Okp_GetPort() { return 0; }
const char* Okp_AutoUpdateKeys(gxUI*) { return nullptr; }

int Oism_StartThread(gxUI*, int, mxml_node_t*) { return -1; }
void Oism_StopThread(gxUI*) {}
void Oism_ResetTimer() {}
int Oism_ExchangeDialog(gxUI*, int, mxml_node_t*) { return 0; }
void Oism_ExportToUsb(gxUI*) {}
void Oism_ParamDialog(gxUI*, mxml_node_t*) {}

// The online check through the FN is being built on another branch; weak, so that
// it replaces these whichever lands first. Until then no check is made.
__attribute__((weak)) void Oism_Open(gxUI*) {}
__attribute__((weak)) void Oism_Close() {}
__attribute__((weak)) int Oism_CheckMarkCode(gxUI*, const char*, int, int, const char*, const char*, const char*, int,
                                             int) {
    Sys_LogLine("Oism_CheckMarkCode: online check through the FN not built");
    return -1;
}
