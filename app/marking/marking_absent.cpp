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

void Okp_LoadServerAddress() {}
const char* Okp_GetHost() { return ""; }
unsigned short Okp_GetPort() { return 0; }
const char* Okp_AutoUpdateKeys(gxUI*) { return nullptr; }

