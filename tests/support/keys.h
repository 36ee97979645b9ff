// Linux key codes of the terminal's keypad, as the keypad FIFO carries them and
// inputctl sends them (the README's table). The toolkit turns each into a
// terminal key code; the names say which key of the terminal it is.
//
//   using namespace tsupport::keys;
//   feed.key(kEnter);
#pragma once

namespace tsupport {
namespace keys {

enum : int {
    kKey1 = 2, kKey2 = 3, kKey3 = 4, kKey4 = 5, kKey5 = 6, kKey6 = 7, kKey7 = 8, kKey8 = 9, kKey9 = 10, kKey0 = 11,
    kBackspace = 14, // held over a second it clears the field
    kClear = 15,     // long Backspace: clears the input at once (Tab on a PC keyboard)
    kEnter = 28,
    kF1 = 59, kF2 = 60,  // the up and down keys of the R200 model
    kAlpha = 69,         // Num Lock: the next symbol of a letter key; held, digits 1-3 give 103, 108, 139
    kHome = 102,         // the function key; held, Up and Down page
    kUp = 103, kDown = 108,
    kMenu = 139,
    kCancel = 223,       // Cancel (escape); Linux 1 is not a key of the terminal
};

// The key of a digit '0'..'9'.
constexpr int DigitKey(char digit) { return digit == '0' ? kKey0 : kKey1 + (digit - '1'); }

} // namespace keys
} // namespace tsupport
