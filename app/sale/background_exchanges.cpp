/*
 * Stops and restarts the OFD and OISM threads through one stateless object; Resume asks for the
 * settings and the marked-goods flag anew each time, so Pause has nothing to remember.
 */
#include "background_exchanges.h"

#include "kfn.h"
#include "marking.h"
#include "ofd.h"
#include "shift_settings.h"

namespace {

class Threads final : public BackgroundExchanges {
public:
    void Pause(gxUI* ui) override {
        Ofd_StopThread(ui);
        // Called without the marked-goods test that Resume makes.
        Oism_StopThread(ui);
    }

    void Resume(gxUI* ui) override {
        Ofd_StartThread(ui, 1, Settings_GetOfd());
        if (Kfn_HasMarkedGoods()) Oism_StartThread(ui, 1, Settings_GetOism());
    }
};

} // namespace

BackgroundExchanges& BackgroundExchanges_Threads() {
    static Threads threads;
    return threads;
}

Role<BackgroundExchanges> Receipt_BackgroundExchanges{"the receipt's background exchanges",
                                                      BackgroundExchanges_Threads};
