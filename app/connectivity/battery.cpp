// The battery monitor: a thread that measures the charge twice a second from the
// OS grade, the battery-management system or the battery voltage, and the status
// line's gauge that shows it.
#include "battery.h"

#include "dialogs.h"
#include "message_box.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "checkbox.h"
#include "form.h"
#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

// Battery_DetectSource picks one of these once, and each measuring pass may replace it for that
// pass only. A forced type of 1 or 2 selects the source of the same number, while 3, 4 and 5 all
// select the voltage source and differ only in the curve.
enum Source { kSourceOs = 1, kSourceBms = 2, kSourceVoltage = 3 };

const char kTypeFile[] = "battery.xml";
const char kVoltageMax[] = "/sys/class/power_supply/battery/voltage_max";
const char kVoltageMin[] = "/sys/class/power_supply/battery/voltage_min";
const char kVoltageNow[] = "/sys/class/power_supply/battery/voltage_now";

std::atomic<uint16_t>& level = Battery_LevelWord();
// Loaded afresh at the start of each measuring pass, so a new choice takes effect at the next pass
// without restarting the thread. A value outside 1..5 forces nothing and leaves the detected
// source in charge.
std::atomic<int> forcedType{0};
int powerIndicator = 0;
int detected = kSourceOs;
// Both stay 0 until Battery_DetectSource reads them. An empty range makes Battery_Measure fall
// back to the OS grade instead of dividing by a zero step.
long long voltageMax = 0, voltageMin = 0;
// The voltage estimate never rises while on battery.
uint32_t keptValue = 10000;
// False lets the next voltage reading through uncapped; once true, keptValue is the ceiling for
// the readings that follow.
bool kept = false;
std::atomic<unsigned long> normalColour{0xFFFFFF}, lowColour{0xFF8080};

gxProgressObject* item = nullptr;
pthread_t thread;
bool threadRuns = false;
sem_t stopSem;

// The integer on the first line of a power-supply file; 0 when unreadable.
long long ReadNumber(const char* path) {
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Starts empty so that a read that delivers nothing parses as 0, the same answer as a file
    // that cannot be opened.
    char line[16] = "";
    Sys_ReadLine(fd, line, sizeof line);
    close(fd);
    return atoll(line);
}

int OsGradePercent(int grade) {
    switch (grade) {
    case 0: return 5;
    case 1: return 15;
    case 2: return 40;
    case 3: return 70;
    case 4: return 95;
    case 6: return 100;
    default: return 0;
    }
}

// Percent of a voltage fraction x (0..10000) on one of the three curves; *low
// set when the curve's low threshold is reached.
unsigned CurvePercent(int curve, uint32_t x, bool* low) {
    *low = false;
    // Each segment is a straight line that starts at the constant added last. With x = 6500 the
    // product is 312000, the difference 0 and the result 52; x = 9300 gives 134400 / 2800 + 52 =
    // 100. The tests run from high to low, so the unsigned subtraction in a segment cannot go
    // below zero.
    if (curve == 1) {
        *low = x <= 4000;
        if (x > 9300) return 100;
        if (x >= 6500) return (48 * x - 312000) / 2800 + 52;
        if (x >= 5000) return (47 * x - 235000) / 1500 + 5;
        if (x >= 1000) return (4 * x - 4000) / 4000 + 1;
        return 0;
    }
    // Here the low mark lies well above the 4 % at which Battery_Measure raises the flag by
    // itself: x = 5400 gives 4600 / 900 + 5 = 10 %, already low.
    if (curve == 2) {
        *low = x <= 5400;
        if (x > 9300) return 100;
        if (x >= 6800) return (40 * x - 272000) / 2500 + 60;
        if (x >= 6100) return (32 * x - 195200) / 700 + 28;
        if (x >= 5200) return (23 * x - 119600) / 900 + 5;
        if (x >= 2400) return (4 * x - 9600) / 2800 + 1;
        return 0;
    }
    // Curve 0 is linear and leaves *low false, so only the 4 % rule of Battery_Measure can flag
    // it.
    return x / 100;
}

// Passes null to Battery_DetectSource so that the indicator setting stored by Battery_Start before
// the thread began is kept. The pause is cut into ten naps of 50 ms with a look at the semaphore
// before each, so that Battery_Stop does not wait out the whole half second.
void* Battery_Thread(void*) {
    Battery_DetectSource(nullptr);
    for (;;) {
        Battery_Measure();
        for (int i = 0; i < 10; i++) {
            if (!Sys_SemNotPosted(&stopSem)) return nullptr;
            OsSleep(50);
        }
    }
}

} // namespace

int Battery_DetectSource(const char* pwrindicator) {
    if (pwrindicator) powerIndicator = atoi(pwrindicator);
    voltageMax = ReadNumber(kVoltageMax);
    voltageMin = ReadNumber(kVoltageMin);
    int a, c, e, f;
    // A nonzero indicator setting overrules whatever the hardware offers. Otherwise the
    // battery-management system is preferred, and the voltage counts only when both of its limits
    // were read as positive; the OS grade is the last resort.
    if (powerIndicator != 0)
        detected = kSourceOs;
    else if (OsCheckBMSMode(&a, &c, &e, &f) >= 0)
        detected = kSourceBms;
    else if (voltageMax > 0 && voltageMin > 0)
        detected = kSourceVoltage;
    else
        detected = kSourceOs;
    return detected;
}

unsigned short Battery_Measure() {
    unsigned flags = 0;
    int type = forcedType.load();
    int source = detected;
    int curve = 0;
    if (type == 1) source = kSourceOs;
    if (type == 2) source = kSourceBms;
    if (type >= 3 && type <= 5) {
        source = kSourceVoltage;
        // Types 3, 4 and 5 become curves 0, 1 and 2.
        curve = type - 3;
    }
    int supply = OsCheckPowerSupply();
    if (supply == 1 || supply == 2) {
        flags |= 0x2000;
        // External power lifts the ceiling on the voltage estimate, so the first reading after
        // unplugging may be higher than the last one before. A source detected as voltage is
        // replaced by the OS grade while the supply is connected.
        kept = false;
        keptValue = 10000;
        if (detected == kSourceVoltage) source = kSourceOs;
    }
    // A source that cannot be read keeps the last level: one bad reading must not
    // pin the charge at 0 %, which blocks fiscal work.
    bool valid = true;
    bool low = false;
    unsigned percent = 0;
    // The step used below is a ten-thousandth of the range in whole units; a range under 10000
    // would make it 0 and the division would fail.
    if (source == kSourceVoltage && (voltageMax - voltageMin) / 10000 <= 0) source = kSourceOs;
    if (source == kSourceOs) {
        int grade = OsCheckBattery();
        if (grade < 0)
            valid = false;
        else
            percent = (unsigned)OsGradePercent(grade);
    } else if (source == kSourceBms) {
        int a = 0, c = 0, e = 0, f = 0;
        // A full value of 0 or less cannot be divided by and counts as unreadable. Otherwise c =
        // 1500 with f = 4000 gives 37 %; the product is taken in long long so that a large c does
        // not overflow.
        if (OsCheckBMSMode(&a, &c, &e, &f) < 0 || f <= 0 || c < 0)
            valid = false;
        else
            percent = c > f ? 100u : (unsigned)((long long)c * 100 / f);
    } else {
        long long now = ReadNumber(kVoltageNow);
        if (now == 0 || now < voltageMin || now > voltageMax) {
            valid = false;
        } else {
            // With limits 3400000 and 4200000 the step is 80, so a reading of 3800000 gives x =
            // 5000: 50 % on curve 0 but 5 % on curve 1. Because the step is rounded down, x can
            // pass 10000 near the top and is cut there.
            long long step = (voltageMax - voltageMin) / 10000;
            long long fraction = (now - voltageMin) / step;
            uint32_t x = fraction > 10000 ? 10000u : (uint32_t)fraction;
            if (kept && x > keptValue) x = keptValue;
            kept = true;
            keptValue = x;
            percent = CurvePercent(curve, x, &low);
        }
    }
    unsigned short word;
    if (!valid) {
        // Keeps the old percent and low flag but not the old power flag, which is always taken
        // from this pass; plugging in therefore shows even while the source fails.
        word = (unsigned short)((level.load() & 0x10FF) | flags);
    } else {
        if (percent > 100) percent = 100;
        if (low || percent <= 4) flags |= 0x1000;
        word = (unsigned short)(percent | flags);
    }
    level.store(word);
    return word;
}

int Battery_Start(gxUI* ui, const char* pwrindicator) {
    (void)ui;
    Battery_LoadType();
    powerIndicator = pwrindicator ? atoi(pwrindicator) : 0;
    gxStatusLine* line = gxUI::GetStatusLine();
    gxViewObject* o = line ? line->GetByName("batlevel") : nullptr;
    gxProgressObject* gauge = dynamic_cast<gxProgressObject*>(o);
    // Without the gauge, or with a monitor already running, the call still answers 0 and starts
    // nothing.
    if (!gauge || threadRuns) return 0;
    sem_init(&stopSem, 0, 0);
    int r = pthread_create(&thread, nullptr, Battery_Thread, gauge);
    if (r != 0) {
        sem_destroy(&stopSem);
        return r;
    }
    threadRuns = true;
    item = gauge;
    item->SetUserFunc(Battery_LevelCallback);
    return 0;
}

void Battery_Stop() {
    if (threadRuns) {
        // The join must come before the semaphore is destroyed, because the thread looks at it
        // until it returns. A second stop finds threadRuns false and item null and does nothing.
        sem_post(&stopSem);
        pthread_join(thread, nullptr);
        sem_destroy(&stopSem);
        threadRuns = false;
    }
    if (item) {
        item->SetUserFunc(nullptr);
        item = nullptr;
    }
}

// With external power the text is removed and the colour left alone. A null gauge only gets the
// word back.
unsigned short Battery_LevelCallback(intptr_t gauge) {
    unsigned short word = level.load();
    gxProgressObject* g = reinterpret_cast<gxProgressObject*>(gauge);
    if (!g) return word;
    if (word & 0x2000) {
        g->SetText(nullptr);
    } else {
        char text[8];
        Str_Format(text, sizeof text, "%u", (unsigned)(word & 0xFF));
        g->SetText(text);
        g->SetTextColor((word & 0x1000) ? lowColour.load() : normalColour.load());
    }
    return word;
}

int Battery_LoadType() {
    mxml_node_t* doc = Xml_LoadFile(kTypeFile);
    if (!doc) {
        forcedType = 0;
        return -1;
    }
    mxml_node_t* e = mxmlFindElement(doc, doc, "battery", nullptr, nullptr, MXML_DESCEND);
    const char* v = e ? mxmlElementGetAttr(e, "force_type") : nullptr;
    // A document without the element or the attribute means automatic and still counts as loaded;
    // only a file that cannot be loaded returns -1.
    forcedType = v ? atoi(v) : 0;
    mxmlDelete(doc);
    return 0;
}

int Battery_SaveType() {
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* e = mxmlNewElement(doc, "battery");
    mxmlElementSetAttrf(e, "force_type", "%u", (unsigned)forcedType.load());
    int r = Xml_SaveFile(doc, kTypeFile, 0644);
    mxmlDelete(doc);
    return r;
}

int Battery_GetType() { return forcedType.load(); }

void Battery_SetColors(unsigned long normal, unsigned long low) {
    normalColour = normal;
    lowColour = low;
}

void BatteryCheck_Menu(gxUI* ui) {
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "common_dlg_battery.xml"));
    if (!form) return;
    gxViewObject* o = form->GetByName("type");
    gxRadio* radio = o && o->GetType() == GX_TYPE_RADIO ? static_cast<gxRadio*>(o) : nullptr;
    if (!radio) return;
    Battery_LoadType();
    radio->AddItem("Автоматически", nullptr);
    radio->AddItem("Показания ОС", nullptr);
    radio->AddItem("Показания BMS", nullptr);
    radio->AddItem("Напряжение", nullptr);
    int current = forcedType.load();
    ui->Add(form.get());
    int state;
    do {
        form->Reset();
        // The voltage curves 1 and 2 have no entry: nothing is selected then.
        for (unsigned short i = 1; i <= radio->GetItemCount(); i++)
            if (gxBoxItem* it = radio->GetItem(i)) it->Check(current >= 0 && current <= 3 && i == current + 1);
        state = Ui_RunModal(form, nullptr, 0);
    } while (state != UI_STATE_OK && state != UI_STATE_ESCAPE);
    // Read before the form is closed, since the radio belongs to it. Entry 1 stands for type 0, so
    // entry 3 gives type 2, and no selection counts as automatic.
    unsigned selected = radio->GetSelected();
    form.Close();
    if (state != UI_STATE_OK) return;
    int chosen = selected > 0 ? (int)selected - 1 : 0;
    if (chosen != current) {
        forcedType = chosen;
        if (Battery_SaveType() != 0) Sys_LogLine("BatteryCheck_Menu: battery.xml not written");
    }
    Ui_MessageBox(ui, "УСПЕШНО", "ТИП БАТАРЕИ УСПЕШНО ИЗМЕНЁН", MB_OK);
}

int Common_ConfirmLowBattery(gxUI* ui) {
    if (!Common_BatteryTooLow(Battery_GetLevel(), Settings_GetLowChargeLevel())) return 0;
    int r = Ui_MessageBox(ui, "ВНИМАНИЕ",
                          "СЛИШКОМ CЛАБЫЙ ЗАРЯД БАТАРЕИ ДЛЯ ВЫПОЛНЕНИЯ ДЕЙСТВИЯ\nВСЕРАВНО ВЫПОЛНИТЬ КОМАНДУ?",
                          MB_OK | MB_CANCEL | MB_ALARM);
    return r == MB_RESULT_CANCEL ? 1 : 0;
}
