// The exchanges that run beside the receipt road: the OFD's and the OISM's
// background threads. In OFD mode 2 the road pauses them while it registers a
// receipt and resumes them on every way out. The program's own are the threads;
// a test puts its own in place for a while (RoleInUse).
#pragma once

#include "role.h"

class gxUI;

class BackgroundExchanges {
public:
    // Both threads stopped and joined.
    virtual void Pause(gxUI* ui) = 0;
    // Both started again in automatic mode with the settings' parameters (the
    // OISM's only when the register allows marked goods).
    virtual void Resume(gxUI* ui) = 0;

protected:
    ~BackgroundExchanges() = default;
};

// The program's own: the OFD and OISM threads.
BackgroundExchanges& BackgroundExchanges_Threads();

extern Role<BackgroundExchanges> Receipt_BackgroundExchanges;
