// The login dialog: login and password, or a badge read by the scanner while it
// shows (the scanner is this floor's, the users file the ground's).
#include "login_dialog.h"

#include "barscan.h"
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "users.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "input.h"

namespace {
// The shift settings' "usebarscan" (else the "barscan" section's "use").
bool ScannerInUse() { return Settings_GetShiftSettings()->usebarscan != 0; }
} // namespace

int User_LoginDialog(gxUI* ui, const char* header) {
    if (!ui) return 0;
    const bool scan = ScannerInUse() && Xml_ParseNumber(Settings_GetValue("barscan", "notauth")) == 0;
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_auth_user.xml");
    if (!form) return 0;
    gxInput* login = dynamic_cast<gxInput*>(form->GetByName("login"));
    gxInput* pass = dynamic_cast<gxInput*>(form->GetByName("pass"));
    if (!login || !pass) {
        Sys_LogLine("User_LoginDialog: the template has no inputs \"login\" and \"pass\"");
        delete form;
        return 0;
    }
    login->SetMaxLen(10);
    pass->SetMaxLen(10);
    form->SetHeaderText(header);
    ui->Add(form);
    form->Reset();
    User_Logout();

    int result = 0;
    for (;;) {
        BarScan_Clear();
        if (scan) BarScan_ReadEnable();
        const int state = Ui_RunModal(ui, form, BarScan_TimerCallback, 0);
        if (scan) BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE) break;
        if (state == UI_STATE_SCANNED) {
            result = User_LoginByBadge(BarScan_GetCode());
            if (result) break;
            continue;
        }
        if (state != UI_STATE_OK) continue;
        const char* l = Ui_InputText(login);
        const char* p = Ui_InputText(pass);
        gxWidget* focus = form->GetFocused();
        if (*l && !*p && focus == login) {
            form->SetFocused(pass);
            continue;
        }
        if (!*l && *p && focus == pass) {
            form->SetFocused(login);
            continue;
        }
        if (*l) {
            result = User_Login(l, p);
            if (!result) Ui_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕН НЕПРАВИЛЬНЫЙ ПАРОЛЬ ИЛИ ЛОГИН!", MB_OK);
            break;
        }
        // The fourth letter is a Latin E, as the terminal has always shown it.
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОЛE \"ЛОГИН\" НЕ МОЖЕТ БЫТЬ ПУСТЫМИ!", MB_OK);
    }
    ui->Del(form);
    return result;
}
