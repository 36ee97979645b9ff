// Payments as the terminal has them without QR-payment providers. The
// subsystem's building issues replace this file.
#include "payments.h"

#include "message_box.h"
#include "orders.h"
#include "settings.h"
#include "xml_helpers.h"

static void NoProviders(gxUI* ui) { Ui_MessageBox(ui, "ВНИМАНИЕ", "ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ", MB_OK); }

int OnlinePay_Init(gxUI*) { return 0; }

int OnlinePay_Pay(gxUI* ui, const char*, const char*, const char*, int, int, const char*, char*, char*, char*, char*) {
    NoProviders(ui);
    return -1;
}

void OnlinePay_Service(gxUI* ui) { NoProviders(ui); }
