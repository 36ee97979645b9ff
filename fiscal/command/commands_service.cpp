// Controller commands of identity and service: serial number and information,
// the service monitor and service-mode commands, sleep mode, the scanner and
// system commands.
#include "commands_common.h"

using namespace qmcmd;

int QMCommand::CmdGetSerialNo() { return NoFields(*this, 0x96); }

int QMCommand::CmdGetInfo() { return NoFields(*this, 0x97); }

int QMCommand::CmdStartMonitor() { return NoFields(*this, 0x93); }

int QMCommand::CmdCommandServiceMode(unsigned char b, const char* text) {
    return ByteAndString(*this, 0x9C, b, text);
}

int QMCommand::CmdCommandServiceMode(unsigned char b) { return OneByte(*this, 0x9C, b); }

int QMCommand::CmdSleepMode(unsigned char b) { return OneByte(*this, 0x9F, b); }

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
