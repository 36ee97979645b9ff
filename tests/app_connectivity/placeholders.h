// What the placeholder application-core functions of this test program saw: the
// message boxes and log lines the code under test produced, and the values the
// tests give the settings store and the dialog loader.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CapturedBox {
    std::string title, text; // CP1251, as the program passes them
    unsigned flags;
};

std::vector<CapturedBox> CapturedBoxes();
std::vector<std::string> CapturedLogLines();
void ClearCaptures();
// Index of the first captured box with this title and text, -1 when none.
int FindBox(const std::string& title, const std::string& text);
bool HasLogLine(const std::string& line);

// Attributes Settings_GetValue answers, by "path/name".
void SetSettingValue(const std::string& path, const std::string& name, const std::string& value);
void ClearSettings();
// The USSD dialog built in place of the screen template (without "ussd" when
// withCode is false).
void SetUssdDialogShape(bool withCode);
