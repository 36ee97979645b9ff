// What the connectivity floor asks of the fiscal floor: the time service reads
// and sets the controller's clock, the scanner's code print goes through the
// receipt printer. Filled by the shell before anything runs
// (shell/floor_wiring.cpp); connectivity never includes a higher floor's header.
#pragma once

class gxUI;

struct ConnHooks {
    int (*Kfn_ReadDateTime)(gxUI* ui);
    unsigned (*Kfn_ClockSkewMinutes)();
    int (*Kfn_SetDateTime)(gxUI* ui, const char* date, const char* time);
    int (*Kfn_PrintHeaderBefore)();
    int (*Kfn_PrintHeaderAfter)();
    int (*Kfn_PrintCp1251)(const char* text, int* out);
};
extern ConnHooks ConnUp;
