// The delivery agent's registration: the back office confirms the agent's
// document and taxpayer number, and the agent becomes the terminal's "seller" user.
#include "orders.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "users.h"

#include "form.h"
#include "gxui.h"
#include "input.h"

#include <string.h>

// Replaces the terminal's "seller" user with one whose details the back office has confirmed.
// After a warning that can be cancelled, a form with five inputs runs in a loop: an empty login or
// a short password brings it back, a failed Client_CheckAccess offers another try, and a passed
// one rewrites the user and ends the loop. User_Delete and User_Add are reached only after that
// check has passed.
void Seller_Register(gxUI* ui) {
    if (!ui) return;
    if (Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "ПРИ ПРОВЕДЕНИИ ПРОЦЕДУРЫ РЕГИСТРАЦИИ ТЕКУЩИЙ ПАРОЛЬ БУДЕТ СБРОШЕН!\n\nПРОДОЛЖИТЬ РЕГИСТРАЦИЮ?",
                      MB_OK | MB_CANCEL) == MB_RESULT_CANCEL)
        return;
    Client_ClearLastLogin();
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_registration.xml");
    if (!form) return;
    gxInput* in[5];
    const char* names[5] = {"ser", "num", "inn", "login", "pass"};
    // All five inputs are resolved before the form is shown. The order of names fixes the meaning
    // of in[0] to in[4] below, and dynamic_cast gives null both for a missing element and for one
    // of another type.
    for (int i = 0; i < 5; i++) {
        in[i] = dynamic_cast<gxInput*>(form->GetByName(names[i]));
        if (!in[i]) {
            Sys_LogLine("Seller_Register: the template has no input \"%s\"", names[i]);
            delete form;
            return;
        }
    }
    ui->Add(form);
    // Added and reset once, outside the loop, so a retry does not reset the form again.
    form->Reset();
    for (;;) {
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        const char* ser = Ui_InputText(in[0]);
        const char* num = Ui_InputText(in[1]);
        const char* inn = Ui_InputText(in[2]);
        const char* login = Ui_InputText(in[3]);
        const char* pass = Ui_InputText(in[4]);
        if (!*login) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕ ВВЕДЕН ЛОГИН!\n\nПОВТОРИТЕ ВВОД", MB_OK | MB_ALARM);
            continue;
        }
        if (strlen(pass) <= 5) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПАРОЛЬ НЕ МОЖЕТ БЫТЬ КОРОЧЕ 6 СИМВОЛОВ!\n\nПОВТОРИТЕ ВВОД", MB_OK | MB_ALARM);
            continue;
        }
        char check[64];
        // The three fields are joined without separators: "12", "345" and "678" are sent as
        // "12345678".
        Str_Format(check, sizeof check, "%s%s%s", ser, num, inn);
        char person[CLIENT_PERSON_NAME_SIZE] = "";
        if (Client_CheckAccess(ui, login, check, person) == 0) {
            person[sizeof person - 1] = 0;
            // The old record goes first, since the new one takes the same "seller" name.
            User_Delete("seller");
            if (User_Add("seller", 1, 'K', login, pass, person, inn) != 0) {
                Ui_MessageBox(ui, "ОШИБКА", "СБОЙ СОХРАНЕНИЯ РЕГИСТРАЦИОННЫХ ДАННЫХ", MB_OK | MB_ALARM);
            } else {
                char text[256];
                Str_Format(text, sizeof text, "ДАННЫЕ ПОДТВЕРЖДЕНЫ:\n\n%s\n\nЗАРЕГИСТРИРОВАН!", person[0] ? person : login);
                Ui_MessageBox(ui, "РЕГИСТРАЦИЯ", text, MB_OK);
            }
            break;
        }
        if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРОВЕРИТЬ ДАННЫЕ ПОЛЬЗОВАТЕЛЯ НЕ УДАЛОСЬ\nПОВТОРИТЬ ПРОВЕРКУ?",
                          MB_OK | MB_CANCEL) != MB_RESULT_OK)
            break;
    }
    ui->Del(form);
}
