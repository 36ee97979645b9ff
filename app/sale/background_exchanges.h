// The exchanges that run beside the receipt road: the OFD's and the OISM's
// background threads. In OFD mode 2 the road pauses them while it registers a
// receipt and resumes them on every way out. The role is handed in once at
// start-up (shell/floor_wiring.cpp) with every entry set; a test hands in its own.
#pragma once

class gxUI;

struct BackgroundExchanges {
    // Both threads stopped and joined.
    void (*Pause)(gxUI* ui);
    // Both started again in automatic mode with the settings' parameters (the
    // OISM's only when the register allows marked goods).
    void (*Resume)(gxUI* ui);
};

// The program's own: the OFD and OISM threads.
const BackgroundExchanges* BackgroundExchanges_Threads();
// True when every entry is set.
bool BackgroundExchanges_Complete(const BackgroundExchanges* exchanges);
// Takes the role for the life of the process (or until handed in again); an
// incomplete one stops the program at once.
void Receipt_SetBackgroundExchanges(const BackgroundExchanges* exchanges);
// The role handed in (stops the program when none was).
const BackgroundExchanges& Receipt_BackgroundExchanges();
