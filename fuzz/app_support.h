// What the application's fuzz targets share: its settings file, message boxes
// that go nowhere, and an input cut into its texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class gxUI;

namespace fuzz {

// Makes the application's data folders and loads xml (UTF-8) as settings.xml;
// aborts when it does not load (the target itself is then wrong).
void UseSettings(const std::string& xml);
// A UI pointer for functions that only show message boxes: every box goes to a
// hook that answers a question "cancel" (no retry loops) and the rest "OK".
gxUI* QuietUi();
// The bytes as text (a copy up to the first NUL, terminated).
std::string Text(const uint8_t* data, size_t size);
// The bytes split at each NUL.
std::vector<std::string> Split(const uint8_t* data, size_t size);
// Aborts unless the buffer holds a terminator.
void CheckTerminated(const char* text, size_t size);

} // namespace fuzz
