// The fiscal-controller emulator's control channel: command lines (anyone who can
// reach the socket sends them) carried out on one controller and set of fault
// switches, fresh for every input; then the state is written out as the state file
// would hold it.
//
// Input: command lines, one per line end.
#include "emu_control.h"

#include <stdint.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emu::Controller ctl;
    emu::Faults faults;
    std::string text((const char*)data, size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        emu::ControlEffects fx;
        emu::ControlCommand(ctl, faults, text.substr(at, nl - at), &fx);
        at = nl + 1;
    }
    emu::DumpState(ctl.st());
    return 0;
}
