// The application-core functions the connectivity modules call, played by the
// test (linked in their place with --wrap, see CMakeLists.txt): they record what
// they are asked to show and log, and answer for the settings.
#include "placeholders.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "checkbox.h"
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "dialogs.h"
#include "form.h"
#include "message_box.h"
#include "osal.h"
#include "static.h"

namespace {
std::mutex lock;
std::vector<CapturedBox> boxes;
std::vector<std::string> logLines;
std::map<std::string, std::string> settings;
bool ussdWithCode = true;
} // namespace

std::vector<CapturedBox> CapturedBoxes() {
    std::lock_guard<std::mutex> g(lock);
    return boxes;
}

std::vector<std::string> CapturedLogLines() {
    std::lock_guard<std::mutex> g(lock);
    return logLines;
}

void ClearCaptures() {
    std::lock_guard<std::mutex> g(lock);
    boxes.clear();
    logLines.clear();
}

int FindBox(const std::string& title, const std::string& text) {
    auto b = CapturedBoxes();
    for (size_t i = 0; i < b.size(); i++)
        if (b[i].title == title && b[i].text == text) return (int)i;
    return -1;
}

bool HasLogLine(const std::string& line) {
    for (auto& l : CapturedLogLines())
        if (l == line) return true;
    return false;
}

void SetSettingValue(const std::string& path, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(lock);
    settings[path + "/" + name] = value;
}

void ClearSettings() {
    std::lock_guard<std::mutex> g(lock);
    settings.clear();
}

void SetUssdDialogShape(bool withCode) { ussdWithCode = withCode; }

extern "C" int __wrap__Z13Ui_MessageBoxP4gxUIPKcS2_t(gxUI*, const char* title, const char* text, unsigned short flags) {
    std::lock_guard<std::mutex> g(lock);
    boxes.push_back({title ? title : "", text ? text : "", flags});
    return 1;
}

// Linked in place of the application's log line (--wrap, see CMakeLists.txt), so
// the tests read what the modules log.
extern "C" void __wrap__Z11Sys_LogLinePKcz(const char* format, ...) {
    if (!format) return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(lock);
    logLines.push_back(line);
}

extern "C" void __wrap__Z13Ui_WakeScreenv() {}

// The USSD screen as its template describes it: the code text "ussd", the SIM
// slot label "slotn" and radio "slot"; Enter and Escape end it.
extern "C" gxForm* __wrap__Z13Ui_LoadDialogP4gxUIPKc(gxUI*, const char* name) {
    if (std::string(name) != "common_dlg_ussd_request.xml") return nullptr;
    gxForm* form = new gxForm("USSD ЗАПРОС", nullptr);
    form->SetOption(GX_FORM_HEADER | GX_FORM_ENTER | GX_FORM_ESCAPE);
    gxStatic* label = new gxStatic(10, 10, 220, 30, "Код запроса:", nullptr);
    form->Add(label);
    if (ussdWithCode) {
        gxStatic* code = new gxStatic(10, 45, 220, 40, "*#", nullptr);
        code->SetName("ussd");
        form->Add(code);
    }
    gxStatic* slotn = new gxStatic(10, 100, 220, 25, "SIM карта:", nullptr);
    slotn->SetName("slotn");
    form->Add(slotn);
    gxRadio* slot = new gxRadio(10, 130, 220, 60);
    slot->SetName("slot");
    slot->AddItem("SIM 1", nullptr);
    slot->AddItem("SIM 2", nullptr);
    form->Add(slot);
    return form;
}

extern "C" const char* __wrap__Z17Settings_GetValuePKcS0_(const char* path, const char* name) {
    if (!path || !name) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    auto it = settings.find(std::string(path) + "/" + name);
    return it == settings.end() ? nullptr : it->second.c_str();
}

// As the common helpers define them: the property's number, at least 1.
extern "C" int __wrap__Z16Sys_SimSlotCountv() {
    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.simsocket", value);
    int n = atoi(value);
    return n < 1 ? 1 : n;
}

extern "C" const char* __wrap__Z15Sys_OsErrorTexti(int code) {
    switch (code) {
    case -3502: return "GPRS модуль выключен.";
    case -3509: return "SIM карта не найдена.";
    default: return "";
    }
}
