// Small helpers every test program shares: running a command for its output
// (decoders, ImageMagick) and whole-file reads and writes on the host.
#pragma once

#include <functional>
#include <string>

namespace tsupport {

// Runs a shell command and returns its standard output; *status gets its exit
// status (-1 when it could not run or did not exit normally).
std::string Shell(const std::string& command, int* status = nullptr);

// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& hostPath);

// Writes the whole file (created or truncated); false when it cannot.
bool WriteFile(const std::string& hostPath, const std::string& data);

// Polls cond every 10 ms for up to ms (a bound for a hung run, not a measurement);
// true once it holds.
bool WaitUntil(const std::function<bool()>& cond, int ms);

// The bytes as upper-case hex digits, two a byte (as the controller's fields carry codes).
std::string HexOf(const std::string& bytes);

// Text in a terminal charset ("CP866" of the printer, "CP1251" of the screens)
// as UTF-8, for comparing with what a test expects; what cannot be converted is cut.
std::string ToUtf8(const std::string& text, const char* charset);

// Ends the process at once with the tests' verdict (exit status 0 when passed,
// else 1), after the leak check: for programs whose server threads run until the
// end, before the statics those threads use are destroyed under them.
[[noreturn]] void LeaveNow(bool passed);

} // namespace tsupport
