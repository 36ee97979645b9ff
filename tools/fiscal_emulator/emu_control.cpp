// The control-command interpreter of the emulator.
#include "emu_control.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

namespace emu {
namespace {

// Blank input is caught first: with no first character to find there is no range to cut, so the
// result is empty.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x) w.push_back(x);
    return w;
}

// Succeeds only if the whole string is one number: strtol must stop at the terminating zero, so
// "12x" fails. errno is cleared beforehand because strtol sets it on overflow but never resets it.
// On failure *v keeps its old value.
bool Num(const std::string& s, long* v, int base = 10) {
    if (s.empty()) return false;
    char* end;
    errno = 0;
    long r = strtol(s.c_str(), &end, base);
    if (*end || errno) return false;
    *v = r;
    return true;
}

} // namespace

// Each branch tests the word count and usually the arguments along with the name, so a known
// command with a wrong argument mostly falls through to the last line and is reported as unknown.
// The save and quit flags in fx are set here but never cleared, so an fx reused between calls
// keeps the earlier requests.
std::string ControlCommand(Controller& ctl, Faults& faults, const std::string& lineIn, ControlEffects* fx) {
    std::string line = Trim(lineIn);
    std::vector<std::string> w = Words(line);
    if (w.empty()) return "ERR empty command";
    const std::string& c = w[0];
    State& s = ctl.st();
    long v, v2;
    // The number is stored before the range check, so "1FF" leaves 511 in the output although the
    // test fails. Use the value only after a true result.
    auto hex = [](const std::string& t, long* out) { return Num(t, out, 16) && *out >= 0 && *out <= 255; };
    if (c == "ping") return "OK pong";
    if (c == "error" && (w.size() == 2 || w.size() == 3) && hex(w[1], &v)) {
        v2 = 0;
        if (w.size() == 3 && !hex(w[2], &v2)) return "ERR sub error is a hex byte";
        faults.errorSet = true;
        faults.errMain = (unsigned)v;
        faults.errSub = (unsigned)v2;
        return "OK";
    }
    // The comma operator does the assignment first and then yields "OK" as the return value; the
    // other one-line branches work the same way.
    if (c == "noreply" && w.size() == 1) return faults.noReply = true, "OK";
    if (c == "drop" && w.size() == 1) return faults.drop = true, "OK";
    if (c == "on" && w.size() >= 3 && hex(w[1], &v)) {
        // Cuts the rest out of the line rather than joining the words, so inner spacing survives.
        // The search starts at 2, past "on": in "on 1B error 05" the code is found at 3, the rest
        // at 6, giving "error 05". Entries are appended, so one code can have several.
        size_t at = line.find(w[2], line.find(w[1], 2) + w[1].size());
        faults.onCode.emplace_back((int)v, line.substr(at));
        return "OK";
    }
    if (c == "after" && w.size() >= 3 && hex(w[1], &v)) {
        size_t at = line.find(w[2], line.find(w[1], 5) + w[1].size());
        faults.afterCode.emplace_back((int)v, line.substr(at));
        return "OK";
    }
    // "hold" keeps the reply (or its rest) back until the power goes off.
    if (c == "delay" && w.size() == 2 && w[1] == "hold") return faults.delayMs = -1, "OK";
    // Negative numbers are refused, which keeps -1 free as the mark for "hold".
    if (c == "delay" && w.size() == 2 && Num(w[1], &v) && v >= 0 && v <= 600000) return faults.delayMs = (int)v, "OK";
    if (c == "split" && w.size() == 3 && Num(w[1], &v) && v >= 2 && v <= 64 &&
        (w[2] == "hold" || (Num(w[2], &v2) && v2 >= 0 && v2 <= 60000))) {
        faults.splitPieces = (int)v;
        // With "hold" the condition above never parses v2, so it must not be read here in that
        // case.
        faults.splitPauseMs = w[2] == "hold" ? -1 : (int)v2;
        return "OK";
    }
    if (c == "half" && w.size() == 1) return faults.half = true, "OK";
    if (c == "oversize" && w.size() == 1) return faults.oversize = true, "OK";
    if (c == "badsum" && w.size() == 1) return faults.badSum = true, "OK";
    if (c == "lowersum" && w.size() == 1) return faults.lowerSum = true, "OK";
    if (c == "othercode" && w.size() == 1) return faults.otherCode = true, "OK";
    if (c == "otherid" && w.size() == 1) return faults.otherId = true, "OK";
    // The bytes must form one word: "stray 55 AA" has three words and does not match. They are
    // parsed into a local buffer first, so a bad string leaves the queue as it was, and repeated
    // commands add to it.
    if (c == "stray" && w.size() <= 2) {
        Bytes b;
        if (w.size() == 1)
            b = {0x55, 0xAA, 0x00, 0x7F};
        else if (!ParseHexBytes(w[1], &b) || b.empty())
            return "ERR stray takes hex bytes, e.g. stray 55AA";
        faults.stray.insert(faults.stray.end(), b.begin(), b.end());
        return "OK";
    }
    if (c == "dle" && w.size() == 3 && w[1].size() == 1 && hex(w[2], &v)) {
        faults.dleStatus[w[1][0]] = (int)v;
        return "OK";
    }
    if (c == "power" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        faults.powerOff = w[1] == "off";
        return "OK";
    }
    if (c == "clear" && w.size() == 1) {
        // Power and the two print-related delays are carried over the wipe; everything else in
        // Faults returns to its initial value.
        bool power = faults.powerOff;
        long delay = faults.lineDelayMs, printDelay = faults.printDelayMs;
        faults = Faults();
        faults.powerOff = power;
        faults.lineDelayMs = delay;
        faults.printDelayMs = printDelay;
        return "OK";
    }
    if (c == "faults" && w.size() == 1) return "OK" + faults.Describe();
    if (c == "mode" && w.size() == 2 && (w[1] == "normal" || w[1] == "service" || w[1] == "update")) {
        s.mode = w[1];
        fx->save = true;
        return "OK";
    }
    if (c == "sleep" && w.size() == 1) return s.asleep = true, "OK";
    if (c == "wake" && w.size() == 1) return s.asleep = false, "OK";
    if (c == "monitor" && w.size() == 2 && (w[1] == "on" || w[1] == "off" || w[1] == "firmware")) {
        // "firmware" switches the monitor flag off and raises the firmware effect; "on" and "off"
        // both set that effect to 0.
        s.monitor = w[1] == "on";
        fx->firmware = w[1] == "firmware" ? 1 : 0;
        return "OK";
    }
    if (c == "fw-corrupt" && w.size() == 2 && Num(w[1], &v)) {
        faults.fwCorruptBlock = (int)v;
        return "OK";
    }
    if (c == "clock" && w.size() == 2 && w[1] == "real") {
        s.clockFixed = false;
        s.clockOffset = 0;
        fx->save = true;
        return "OK";
    }
    if (c == "clock" && w.size() == 3 && w[1] == "offset" && Num(w[2], &v)) {
        s.clockFixed = false;
        s.clockOffset = v;
        fx->save = true;
        return "OK";
    }
    // Ten digits give date and time, twelve add seconds: "010203153045" splits into "010203",
    // "1530" and "45".
    if (c == "clock" && w.size() == 2 && (w[1].size() == 10 || w[1].size() == 12)) {
        const std::string& t = w[1];
        int64_t at = ParseDateTime(t.substr(0, 6), t.substr(6, 4));
        long sec = 0;
        // Num would accept a sign, as in "+5", so the seconds must be plain digits. With ten
        // characters nothing is left to scan and this is true.
        bool secOk = t.find_first_not_of("0123456789", 10) == std::string::npos;
        if (t.size() == 12 && (!secOk || !Num(t.substr(10), &sec) || sec > 59)) at = -1;
        if (at < 0) return "ERR clock DDMMYYHHMM[SS]";
        s.clockFixed = true;
        s.clockFixedAt = at + sec;
        fx->save = true;
        return "OK";
    }
    if (c == "ej-lines" && w.size() == 2 && Num(w[1], &v) && v >= 1 && v <= 10000000) return ctl.ejLines = v, "OK";
    if (c == "line-delay" && w.size() == 2 && Num(w[1], &v) && v >= 0 && v <= 10000)
        return faults.lineDelayMs = v, "OK";
    if (c == "print-delay" && w.size() == 2 && Num(w[1], &v) && v >= 0 && v <= 60000)
        return faults.printDelayMs = v, "OK";
    if (c == "set" && w.size() >= 2) {
        // The value is the rest of the line after the key (it may hold blanks).
        size_t at = line.find(w[1], 3) + w[1].size();
        std::string value = at < line.size() ? Trim(line.substr(at)) : "";
        if (!SetStateKey(&s, w[1], value)) return "ERR unknown key or bad value: " + w[1];
        fx->save = true;
        return "OK";
    }
    if (c == "get" && w.size() == 2) {
        // The "=" is part of the comparison, so asking for "doc" does not match a line that begins
        // "docopen=".
        std::istringstream in(DumpState(s));
        std::string l;
        while (std::getline(in, l))
            if (l.compare(0, w[1].size() + 1, w[1] + "=") == 0) return "OK " + l.substr(w[1].size() + 1);
        return "ERR unknown key: " + w[1];
    }
    if (c == "state" && w.size() == 1) {
        char b[512];
        snprintf(b, sizeof b,
                 "OK hard=%02X dyn=%04X phase=%u shift=%u open=%d doc=%u receipt=%u cash=%s docopen=%u mode=%s "
                 "asleep=%d monitor=%d session=%d clock=%s",
                 ctl.HardStatus(), ctl.DynStatus(), s.fnPhase, s.shiftNumber, s.shiftOpen ? 1 : 0,
                 (unsigned)s.docNumber, s.receiptCounter, Money(s.cash).c_str(), s.docOpen, s.mode.c_str(),
                 s.asleep ? 1 : 0, s.monitor ? 1 : 0, s.session ? 1 : 0, ctl.ClockField().c_str());
        return b;
    }
    if (c == "reset" && w.size() == 1) {
        // Only the state is reset; the faults stay as they are until "clear".
        DefaultState(&s);
        fx->save = true;
        return "OK";
    }
    if (c == "save" && w.size() == 1) return fx->save = true, "OK";
    if (c == "quit" && w.size() == 1) {
        fx->quit = true;
        return "OK";
    }
    return "ERR unknown command: " + line;
}

} // namespace emu
