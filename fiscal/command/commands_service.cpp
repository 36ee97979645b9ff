// Controller commands of identity and service: serial number and information,
// the service monitor and service-mode commands, sleep mode, the scanner and
// system commands.
#include "qmcommand.h"

namespace {

inline int Tail(QMCommand& c, int r) { return r > 0 ? c.MakeTail() : r; }

} // namespace

int QMCommand::CmdGetSerialNo() { return Tail(*this, MakeHeader(0x96)); }

int QMCommand::CmdGetInfo() { return Tail(*this, MakeHeader(0x97)); }

int QMCommand::CmdStartMonitor() { return Tail(*this, MakeHeader(0x93)); }

int QMCommand::CmdCommandServiceMode(unsigned char b, const char* text) {
    int r = MakeHeader(0x9C);
    if (r > 0) r = MakeHexB(b);
    if (r > 0) r = MakeString(text);
    return Tail(*this, r);
}

int QMCommand::CmdCommandServiceMode(unsigned char b) {
    int r = MakeHeader(0x9C);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdSleepMode(unsigned char b) {
    int r = MakeHeader(0x9F);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdScanner(scanner_commands cmd, unsigned short w) {
    int r = MakeHeader(0xB0);
    if (r > 0) r = MakeHexB((unsigned char)cmd);
    if (r > 0) r = MakeHexW(w);
    return Tail(*this, r);
}

// The system command's text goes to the controller as it is, without the
// CP866 conversion (control bytes still become blanks).
int QMCommand::CmdSystem(unsigned char b, unsigned short w, const char* text) {
    int r = MakeHeader(0xC0);
    if (r > 0) r = MakeHexB(b);
    if (r > 0) r = MakeHexW(w);
    if (r > 0) r = MakeString(text, 1);
    return Tail(*this, r);
}
