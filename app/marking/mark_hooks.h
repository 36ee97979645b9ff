// What the marking floor asks of its neighbour, payments: the alcohol
// registration writes into the card module's log. Filled by the shell before
// anything runs (shell/floor_wiring.cpp); marking never includes a payments header.
#pragma once

struct MarkingHooks {
    void (*CardModule_Log)(int stamp, const char* text, int length);
};
extern MarkingHooks MarkingUp;
