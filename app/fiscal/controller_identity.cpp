// The ground's tables read with the controller's identity: the settings'
// per-device overrides and the unit field of its format version.
#include "kfn.h"

#include "measure_units.h"
#include "settings.h"

const char* Settings_GetModValue(const char* path, const char* name) {
    return Settings_GetModValueFor(path, name, Kfn_GetSerialNo(), Kfn_GetInn());
}

const char* Unit_TextForFfd(const char* text) { return Unit_TextForFfdVersion(text, Kfn_GetFfdVersion()); }
