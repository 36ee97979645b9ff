// Test support for the fiscal-controller emulator (static library fiscal_emulator_harness).
//
// The emulator ("fiscal-emulator", tools/fiscal_emulator) plays the terminal's fiscal
// controller on a pseudo-terminal. It links the pty's slave at the serial device the
// library opens for the root's firmware text (property "ro.fw.version"): "2.9..." ->
// "/dev/osport22", "Q92_M06_P03" -> "/dev/ttyAMA4", anything else -> "/dev/ttyAMA2",
// mapped into the terminal root. Host-side files, all in "<root>/.host/":
//   fiscal-emulator.sock   control channel (Unix stream socket)
//   fiscal-emulator.wire   wire log
//   fiscal-emulator.state  controller state (unless --state names another file)
//   fiscal-emulator.out    the emulator's stdout/stderr when started by this harness
//
// CONTROL CHANNEL. One command per line; one answer line each: "OK[ details]" or
// "ERR reason". From a shell: `fiscal-emulator --root DIR --ctl "error 19"` or
// `socat - UNIX-CONNECT:DIR/.host/fiscal-emulator.sock`.
// One-shot switches act on the next answered request packet (the first packet with a
// correct check sum and password), then clear themselves:
//   error MM [SS]     next reply carries main error MM and sub error SS (hex); the
//                     command is not executed and the reply has no data fields
//   noreply           next request gets no reply at all (and is not executed)
//   drop              next request is executed, but its print stream and reply are
//                     never sent (a controller that lost its answer)
//   on HH LINE        keeps the control line LINE until the next request packet of
//                     command code HH (hex) and carries it out just before that packet
//                     is handled: "on 14 noreply" holds the close back, "on 14 drop"
//                     closes without answering, "on 8B power off" leaves that request
//                     unanswered; several may wait
//   after HH LINE     keeps LINE until a request packet of command code HH has been
//                     handled, then carries it out just before the next request packet,
//                     whatever its code: "after 14 noreply" answers the close and holds
//                     back the command the terminal sends next; several may wait
//   delay MS          next reply is sent MS ms late (its print stream is not delayed);
//                     "delay hold" keeps it back until the power goes off
//   split N MS        next reply is written in N pieces with MS ms pauses (wire kind "piece");
//                     "split N hold" keeps the pieces after the first until the power goes off
//   half              only the first half of the next reply is sent, then nothing ("half")
//   oversize          next reply carries an extra 5000-character field, so it is longer
//                     than 4095 bytes; valid check sum ("oversize")
//   badsum            next reply's last check-sum character is wrong
//   lowersum          next reply's check sum in lower case (field 4 is nudged so the
//                     sum holds a letter A-F)
//   othercode         next reply carries command code + 1
//   otherid           next reply carries packet id + 1 (0x7F -> 0x20)
//   dle L HH          next status byte answering DLE L (one character) is HH (hex)
// Immediate / lasting switches:
//   stray [HEX]       sends these bytes (default 55AA007F) at once while idle ("stray")
//   power off|on      off: nothing is answered (bytes are still logged as received),
//                     and a reply still to come (delay, split) is dropped ("dropped").
//                     The library's power file "/sys/devices/platform/misc/tax/power"
//                     holding "0" has the same effect.
//   mode normal|service|update
//                     service: DLE '9' answers 0x16, most commands main error 0x44 with
//                     the pending steps (state key service_steps) as sub error;
//                     update: DLE answers 0x43, packets other than 0x93 get no reply;
//                     0x93 then starts the firmware monitor (below)
//   sleep | wake      as after the sleep packet (0x9F with 01) / as DLE '9'
//   monitor on|off|firmware
//                     on: the bypass mode that 0x93 starts: bytes are echoed until a
//                     valid request packet comes, except the monitor's own requests:
//                     0x13 -> '>' and 'Q' -> 'Q', which enters the firmware monitor.
//                     firmware: the firmware monitor: 0x13 -> '>', 'Q' -> 'Q', ' ' -> 'C',
//                     then Debian's rb (lrzsz, "rb -U", on a pty of its own, working folder
//                     .host/firmware/) receives the YMODEM-1K transfer: its first 'C', its
//                     ACKs and NAKs go to the line; the header's file name reaches it
//                     without folders. When rb ends well the monitor sends a CP866 text
//                     (after the ACK when rb's own was lost) and leaves update mode (state
//                     keys fw_updates, fw_last_size); a request packet ends the transfer
//   fw-corrupt N      the CRC of firmware data block N is flipped on its way to rb
//   clock DDMMYYHHMM[SS] | clock real | clock offset SECONDS
//                     controller clock: fixed (does not run), host clock, or host + offset
//   ej-lines N        lines of a long journal printout (default 400)
//   line-delay MS     pause after each printout line of a long printout (default 10)
//   print-delay MS    a slow printout (0, the default, off; kept by "clear"): a print
//                     stream that the terminal prints as soon as it ends (any command but
//                     the receipt and non-fiscal ones, 0x10-0x1C, 0x50-0x52, 0x56, whose
//                     streams it prints on the closing reply and which therefore still
//                     come first; not a long journal printout) goes out MS ms after the
//                     command's reply, and DLE '7' repeats the last document MS ms after
//                     its status byte. Meanwhile the next request waits; a power cut
//                     drops the stream ("dropped")
//   set KEY VALUE     one state-file key (see the state file for the names), e.g.
//                     "set fn_phase 1", "set shift_open 0", "set header.0 ООО Ромашка"
//   get KEY           "OK value"
//   state             "OK hard=.. dyn=.. phase=.. shift=.. open=.. doc=.. ..." summary
//   faults            "OK" and the switches now armed
//   clear             disarm every one-shot switch (power, line-delay and print-delay stay)
//   reset             factory state (registered, shift closed, document 1)
//   save | ping | quit
//
// WIRE LOG. One line per frame or write, both directions, appended as it happens:
//   <monotonic seconds with 6 decimals> <rx|tx> <kind> <hex bytes...> # <printable>
// rx = terminal to controller, tx = controller to terminal. Kinds:
//   rx: packet (a whole frame STX..ETX+sum, whatever its validity), dle (DLE + letter),
//       nak, junk (bytes outside any frame), partial (frame abandoned after 3 s of
//       silence), overlong (frame over 8192 bytes), bypass (bytes or blocks in a monitor)
//   tx: reply, status (one status byte for a DLE), stream (a piece of a print stream,
//       the first starts with 1B 1B 1B, the last ends with it), piece, half, oversize,
//       stray, echo, monitor (answers of the firmware monitor), dropped (what was left
//       of a reply when the power went off; not written to the line)
// The time stamps use CLOCK_MONOTONIC, the same clock as emu::MonotonicNow().
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace emu {

// Path of the fiscal-emulator program built with this tree.
const char* EmulatorBinary();

struct WireEntry {
    double time = 0;         // CLOCK_MONOTONIC seconds
    bool fromTerminal = false; // "rx"
    std::string kind;
    std::vector<uint8_t> bytes;
};

double MonotonicNow();

// Reads and parses a wire log file (lines that do not parse are skipped).
std::vector<WireEntry> ReadWireLog(const std::string& path);

// The terminal's request packets of one command code in a wire log from entry
// `from` on, each split into its fields (the texts between field separators).
std::vector<std::vector<std::string>> RequestFields(const std::vector<WireEntry>& wire, int code, size_t from = 0);

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess(); // Stop()
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the emulator for the terminal root and waits (up to timeoutMs) until
    // its control channel answers and its serial link exists. The emulator also gets
    // SIGTERM when the thread that started it ends (so a crashed test leaves none behind).
    // Extra arguments are passed on (e.g. {"--clock", "0103251005", "--password", "ABCD"}).
    bool Start(const std::string& root, const std::vector<std::string>& extraArgs = {}, int timeoutMs = 30000);
    // SIGTERM, wait for the exit (SIGKILL after timeoutMs); no zombie is left.
    // Returns the exit status (or -1 when it had to be killed / was not running).
    int Stop(int timeoutMs = 10000);
    bool Running();
    pid_t Pid() const { return pid_; }

    const std::string& Root() const { return root_; }
    std::string SerialLink() const;   // host path of the link to the pty slave
    std::string ControlSocket() const;
    std::string WireLogPath() const;
    std::string StatePath() const;
    std::string OutputPath() const;   // the emulator's stdout/stderr

    // Sends one control command; returns the answer line ("OK ..." / "ERR ..."), or
    // "ERR no emulator" when the channel cannot be reached.
    std::string Control(const std::string& command, int timeoutMs = 10000);
    bool ControlOk(const std::string& command) { return Control(command).compare(0, 2, "OK") == 0; }

    std::vector<WireEntry> Wire() const { return ReadWireLog(WireLogPath()); }
    // Waits until the wire log holds an entry (at index >= from) matching pred;
    // returns its index or -1 after timeoutMs.
    int WaitWire(const std::function<bool(const WireEntry&)>& pred, size_t from = 0, int timeoutMs = 20000) const;

private:
    pid_t pid_ = -1;
    std::string root_;
    std::string serialTerminalPath_;
};

// The test side of the serial line: opens the link raw (8N1, no echo, reads never block).
class SerialPort {
public:
    ~SerialPort() { Close(); }
    bool Open(const std::string& hostPath);
    void Close();
    int Fd() const { return fd_; }
    bool Write(const std::vector<uint8_t>& bytes);
    bool Write(const std::string& bytes) { return Write(std::vector<uint8_t>(bytes.begin(), bytes.end())); }
    // Reads what arrives within timeoutMs (at least one byte is waited for; then it
    // keeps reading while more comes within quietMs).
    std::vector<uint8_t> Read(int timeoutMs, int quietMs = 100);
    // Reads until `done` says the bytes so far are complete, or timeoutMs.
    std::vector<uint8_t> ReadUntil(const std::function<bool(const std::vector<uint8_t>&)>& done, int timeoutMs);
    // Reads up to and including one reply frame (STX .. ETX + 4 sum characters),
    // keeping any print streams that come before it in `before`.
    std::vector<uint8_t> ReadReply(int timeoutMs, std::vector<uint8_t>* before = nullptr);
    void Drain();

private:
    int fd_ = -1;
    std::vector<uint8_t> pending_;
};

} // namespace emu
