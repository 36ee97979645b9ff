// What the floors below read of the controller, handed to them: the ground's
// tables read with its identity (the settings' per-device overrides, the unit
// field of its format version) and its clock for the NTP synchronisation.
#include "kfn.h"

#include "measure_units.h"
#include "ntp.h"
#include "settings.h"

const char* Settings_GetModValue(const char* path, const char* name) {
    return Settings_GetModValueFor(path, name, Kfn_GetSerialNo(), Kfn_GetInn());
}

const char* Unit_TextForFfd(const char* text) { return Unit_TextForFfdVersion(text, Kfn_GetFfdVersion()); }

NtpClock& Kfn_ControllerClock() {
    struct Clock final : NtpClock {
        int Read(gxUI* ui) override { return Kfn_ReadDateTime(ui); }
        unsigned SkewMinutes() override { return Kfn_ClockSkewMinutes(); }
        int Set(gxUI* ui, const char* date, const char* time) override { return Kfn_SetDateTime(ui, date, time); }
    };
    static Clock clock;
    return clock;
}
