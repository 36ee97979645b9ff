// Payments as the terminal has them without a card module and without QR-payment
// providers: the missing-module messages and failures the card front ends give
// when no bank application is found. The subsystem's building issues replace
// this file.
#include "payments.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "card_module.h"
#include "message_box.h"
#include "online_pay.h"
#include "qminterface.h"
#include "terminal_root.h"
#include "orders.h"
#include "settings.h"
#include "xml_helpers.h"

static void NoModule(gxUI* ui) { Ui_MessageBox(ui, "ВНИМАНИЕ", "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ", MB_OK); }

int CardModule_Init(gxUI*) { return CARD_STATE_NONE; }

void CardModule_Settings(gxUI* ui) { NoModule(ui); }

int CardModule_GetState() { return CARD_STATE_NONE; }

const char* CardModule_GetDescription() { return ""; }

int CardModule_Pay(gxUI* ui, const char*, int, int, const char*, const char*, char*, char*, char*, char*, char*) {
    Ui_MessageBox(ui, "ВНИМАНИЕ", "ОПЛАТА КАРТОЙ НЕ ПОДДЕРЖИВАЕТСЯ\n\nНЕ УСТАНОВЛЕН МОДУЛЬ ПОДДЕРЖКИ ПЛАТЕЖНЫХ КАРТ",
                  MB_OK);
    return -1;
}

void CardModule_PrintSlip(gxUI*, int, int, int) {}

int CardModule_MakeTotal(gxUI* ui) {
    // Card operations switched off in the settings: nothing to reconcile, no message.
    int result = 0;
    if (Xml_ParseNumber(Settings_GetValue("cardmodule", "disable")) == 0) {
        NoModule(ui);
        result = -1;
    }
    Upd_RunScript(ui, nullptr);
    return result;
}

void CardModule_Service(gxUI* ui) {
    NoModule(ui);
    Upd_RunScript(ui, nullptr);
}

void CardModule_MakeBalance(gxUI* ui) { NoModule(ui); }

void CardModule_MakeReport(gxUI* ui, int) { NoModule(ui); }

int CardModule_MakeCardOper(gxUI* ui, int) {
    return CardModule_Pay(ui, "0.00", CARD_OPER_PAY, 0, "0.00", "", nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The QR providers not part of this build.
OnlinePay* OnlinePay_NewRaiffeisenQR(gxUI*) { return nullptr; }
OnlinePay* OnlinePay_NewSendyQR(gxUI*) { return nullptr; }

// Without the card-module manager the log switch is read at each write.
void CardModule_Log(int stamp, const char* text, int length) {
    if (text && length > 0) QMInterface::Log(text, (unsigned)length, 30);
    if (Xml_ParseNumber(Settings_GetValue("cardmodule", "log")) == 0) return;
    int fd = OsOpen(APP_DATA_DIR "card.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    if (stamp) {
        char when[32];
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        size_t n = strftime(when, sizeof when, "%F %T ", &t);
        ssize_t w = write(fd, when, n);
        (void)w; // a log that cannot be written loses the line, nothing else
    }
    if (text && length > 0) {
        ssize_t w = write(fd, text, (size_t)length);
        (void)w;
    }
    close(fd);
}
