#include "startup.h"

#include "battery.h"
#include "bluetooth.h"
#include "connections.h"
#include "dialogs.h"
#include "instance_lock.h"
#include "kfn.h"
#include "marking.h"
#include "main_menu.h"
#include "message_box.h"
#include "ntp.h"
#include "orders.h"
#include "update_script.h"
#include "zip.h"
#include "pay_tables.h"
#include "payments.h"
#include "order_recovery.h"
#include "service_mode.h"
#include "service_screens.h"
#include "settings.h"
#include "shift_settings.h"
#include "ui_loader.h"

#include "gxui.h"

#include <libssh2.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <initializer_list>

// The OS crash-report routine, where the OS layer has one.
extern "C" void OsSaveCrashReport(int signo) __attribute__((weak));

namespace {
// Each step leaves one line on standard error, so a run's log shows how far the
// start-up came (the fiscal log exists only from the controller step on).
void Step(int n, const char* what) { fprintf(stderr, "cashapp: start-up step %d: %s\n", n, what); }
} // namespace

const char* App_GprsConnectionName() {
    const char* init = Settings_GetValue("shift/settings", "initgprs");
    if (init && atoi(init) == 0) return nullptr;
    mxml_node_t* conns = Settings_GetNode("connections");
    for (mxml_node_t* c = conns ? mxmlGetFirstChild(conns) : nullptr; c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT || strcasecmp(mxmlGetElement(c), "conn") != 0) continue;
        const char* name = mxmlElementGetAttr(c, "name");
        const char* type = mxmlElementGetAttr(c, "type");
        if (name && type && strcasecmp(type, "GPRS") == 0) return name;
    }
    return nullptr;
}

int App_InitGprs(gxUI* ui) {
    const char* name = App_GprsConnectionName();
    if (!name) return 0;
    Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ИНИЦИАЛИЗАЦИЯ GPRS", MB_DRAW_ONLY);
    Conn_ConnectByName(nullptr, name);
    return Conn_Disconnect();
}

int App_Run() {
    // Before the controller line and the keypad are opened: a second program
    // on the terminal would talk over the first.
    Step(0, "program lock");
    InstanceLock lock;
    if (lock.Refused()) return APP_EXIT_ALREADY_RUNNING;
    Step(1, "crash reports");
    if (OsSaveCrashReport)
        for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT}) signal(sig, OsSaveCrashReport);
    Step(2, "SIGPIPE ignored");
    signal(SIGPIPE, SIG_IGN);
    Step(3, "TLS and SSH libraries");
    OPENSSL_init_ssl(0, nullptr);
    libssh2_init(0);

    Step(4, "UI description file");
    int error = 0;
    gxUI* ui = Ui_LoadUiFile(APP_RES_DIR "parvela_ui.xml", &error);
    if (!ui) {
        fprintf(stderr, "cashapp: no user interface (%d)\n", error);
        return error ? error : -3;
    }
    Step(5, "pending update script");
    // An update packet cut short in its unpacking first: the script must never
    // run over half of one.
    Zip_SettleUnpacks("/data/public/");
    Upd_RunScript(ui, nullptr);
    Step(6, "settings");
    if (!Settings_Load(ui, Service_RestoreSettings)) {
        // Only a host run that keeps the program after a reboot request gets here.
        fprintf(stderr, "cashapp: no settings; the terminal reboots\n");
        gxUI::Done();
        return 0;
    }
    Step(7, "tax and payment index tables");
    Settings_LoadTaxesFn();
    Settings_LoadPaysFn();
    Step(8, "fiscal controller");
    Kfn_OnStart(Kfn_Init(ui));
    Step(9, "controller sleep mode");
    Kfn_SleepMode(nullptr);
    Step(10, "GPRS");
    App_InitGprs(ui);
    Step(11, "Bluetooth");
    Conn_LoadBtLibrary();
    Step(12, "card module");
    CardModule_Init(ui);
    Step(13, "terminal properties");
    Settings_ApplyTerminal();
    Step(14, "battery monitor");
    Battery_Start(ui, Settings_GetValue("terminal", "pwrindicator"));
    Step(15, "QR-payment providers");
    OnlinePay_Init(ui);
    Step(16, "EGAIS");
    Egais_Init(ui);
    Step(17, "clock");
    mxml_node_t* ntp = Settings_GetNode("ntp");
    if (Ntp_IsDue(NTP_EVENT_STARTUP, ntp) && Ntp_SyncTime(ui, ntp, Kfn_ControllerClock()) < 0) Kfn_SyncTerminalTime(ui);
    Step(18, "receipt recovery");
    Receipt_Recover(ui);
    Step(19, "main menu");
    Menu_Main(ui);

    Step(20, "shutdown");
    Settings_Free();
    Battery_Stop();
    Kfn_OnExit(gxUI::Done());
    return 0;
}
