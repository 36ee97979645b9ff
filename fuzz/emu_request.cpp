// The fiscal-controller emulator's request parser and command handlers: frames as
// they come off the line, split into fields and carried out one after another on
// one controller (fresh for every input, its clock fixed).
//
// Input: the line's bytes. A frame starts at STX and ends where ETX stands five
// bytes before its end, as the emulator collects it. The check sum and password
// are not required, so that the handlers behind them are reached.
#include "emu_controller.h"
#include "emu_wire.h"

#include <stdint.h>

namespace {

void Run(emu::Controller& ctl, const emu::Bytes& frame) {
    emu::Request r = emu::ParseRequest(frame);
    if (r.code < 0) return;
    emu::Outcome o = ctl.Execute(r);
    // A long printout's lines are made one by one as the printer takes them.
    for (long i = 0; i < o.pacedLines && i < 64; i++) o.pacedLine(i);
    emu::BuildReply(r.id, r.code, ctl.HardStatus(), ctl.DynStatus(), o.mainErr, o.subErr, ctl.ClockField(), o.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emu::Controller ctl;
    ctl.st().clockFixed = true;
    ctl.st().clockFixedAt = 1767225600; // 1 Jan 2026
    ctl.ejLines = 20;
    emu::Bytes frame;
    bool collecting = false;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = data[i];
        if (!collecting) {
            if (b == emu::STX) {
                collecting = true;
                frame.assign(1, b);
            }
            continue;
        }
        frame.push_back(b);
        size_t n = frame.size();
        if (n > 5 && frame[n - 5] == emu::ETX) {
            collecting = false;
            Run(ctl, frame);
        } else if (n > 8192) {
            collecting = false;
        }
    }
    return 0;
}
