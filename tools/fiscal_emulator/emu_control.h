// The emulator's control commands: the fault switches and the interpreter of one
// control line (see emulator_harness.h for the commands).
#pragma once

#include "emu_controller.h"
#include "emu_wire.h"

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// One-shot switches apply to the next packet reply; the others stay until changed.
struct Faults {
    bool errorSet = false;
    unsigned errMain = 0, errSub = 0;
    bool noReply = false;
    int delayMs = 0;
    int splitPieces = 0, splitPauseMs = 0;
    bool half = false;
    bool oversize = false;
    bool badSum = false;
    bool lowerSum = false;
    bool otherCode = false;
    bool otherId = false;
    bool drop = false;             // executed, but neither print stream nor reply goes out
    // Control lines kept for the next request packet of a command code ("on HH ..."):
    // carried out just before that packet is handled.
    std::vector<std::pair<int, std::string>> onCode;
    // Control lines kept until a request packet of a command code has been handled
    // ("after HH ..."), then carried out just before the next request packet,
    // whatever its code: what a program does right after that command.
    std::vector<std::pair<int, std::string>> afterCode;
    std::vector<std::string> nextPacket; // armed by such a packet for the next one
    std::map<char, int> dleStatus; // one-shot status byte per DLE letter
    Bytes stray;                   // sent at the next idle moment
    bool powerOff = false;         // persistent: no answers at all
    long lineDelayMs = 10;         // pause between the lines of a long printout (a printer's pace)
    // A slow printout: a stream the terminal prints as soon as it ends (not one of a
    // receipt, which it prints on the closing reply) comes this long after the
    // answer instead of before it; 0 off.
    long printDelayMs = 0;
    int fwCorruptBlock = -1;       // firmware data block whose CRC is flipped on its way to the receiver

    std::string Describe() const {
        std::ostringstream o;
        if (errorSet) o << " error=" << HexB(errMain) << HexB(errSub);
        if (noReply) o << " noreply";
        if (delayMs) o << " delay=" << delayMs;
        if (splitPieces) o << " split=" << splitPieces << "/" << splitPauseMs;
        if (half) o << " half";
        if (oversize) o << " oversize";
        if (badSum) o << " badsum";
        if (lowerSum) o << " lowersum";
        if (otherCode) o << " othercode";
        if (otherId) o << " otherid";
        if (drop) o << " drop";
        for (auto& kv : onCode) o << " on" << HexB((unsigned)kv.first) << "=" << kv.second;
        for (auto& kv : afterCode) o << " after" << HexB((unsigned)kv.first) << "=" << kv.second;
        for (auto& line : nextPacket) o << " next=" << line;
        for (auto& kv : dleStatus) o << " dle" << kv.first << "=" << HexB((unsigned)kv.second);
        if (!stray.empty()) o << " stray=" << stray.size();
        if (powerOff) o << " power-off";
        if (printDelayMs) o << " print-delay=" << printDelayMs;
        if (fwCorruptBlock >= 0) o << " fw-corrupt=" << fwCorruptBlock;
        return o.str();
    }
};

// What a control command asks of the server beyond the state and switches it changed.
struct ControlEffects {
    bool save = false;  // the state file is to be written
    bool quit = false;  // the emulator is to end
    int firmware = -1;  // -1 nothing, 0 leave, 1 enter the firmware monitor
};

// Carries out one control line on the controller and the switches (the caller holds
// their lock); the answer line, "OK ..." or "ERR reason", without its line end.
std::string ControlCommand(Controller& ctl, Faults& faults, const std::string& line, ControlEffects* fx);

} // namespace emu
