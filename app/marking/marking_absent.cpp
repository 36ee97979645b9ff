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


int Common_tspiot_Setup(gxUI* ui) {
    NotImplemented(ui, "Common_tspiot_Setup");
    return -1;
}


