#include "background_exchanges.h"

#include "kfn.h"
#include "marking.h"
#include "ofd.h"
#include "shift_settings.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

const BackgroundExchanges* g_exchanges = nullptr;

[[noreturn]] void Missing(const char* what) {
    fprintf(stderr, "cashapp: the background exchanges %s\n", what);
    abort();
}

void Pause(gxUI* ui) {
    Ofd_StopThread(ui);
    Oism_StopThread(ui);
}

void Resume(gxUI* ui) {
    Ofd_StartThread(ui, 1, Settings_GetOfd());
    if (Kfn_HasMarkedGoods()) Oism_StartThread(ui, 1, Settings_GetOism());
}

const BackgroundExchanges kThreads = {Pause, Resume};

} // namespace

const BackgroundExchanges* BackgroundExchanges_Threads() { return &kThreads; }

bool BackgroundExchanges_Complete(const BackgroundExchanges* e) { return e && e->Pause && e->Resume; }

void Receipt_SetBackgroundExchanges(const BackgroundExchanges* exchanges) {
    if (!BackgroundExchanges_Complete(exchanges)) Missing("are incomplete");
    g_exchanges = exchanges;
}

const BackgroundExchanges& Receipt_BackgroundExchanges() {
    if (!g_exchanges) Missing("were never handed in");
    return *g_exchanges;
}
