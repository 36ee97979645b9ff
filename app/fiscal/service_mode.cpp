// The register's service application, the controller clock with its dialog, and
// the alignment of the terminal clock with the controller clock.
#include "service_mode.h"

#include "app_info.h"
#include "dialogs.h"
#include "kfn.h"
#include "kfn_internal.h"
#include "message_box.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "settings.h"
#include "shared_services.h"
#include "status_line.h"
#include "text_helpers.h"
#include "login_dialog.h"
#include "users.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "osal.h"
#include "static.h"
#include "ui_kit.h"

#include <stdio.h>
#include <string.h>

namespace {

// The clocks as last read: texts DDMMYY and HHMM.
struct KfnClockSnapshot {
    // Six and four digits with their terminator. The term texts come from the terminal, fr from
    // the controller's clock reply and fn from the FN status; the texts are empty until first
    // filled.
    char termDate[7], termTime[5];
    char frDate[7], frTime[5];
    char fnDate[7], fnTime[5];
};
KfnClockSnapshot g_clock;

// The remainders keep each number at two digits, so the texts have their fixed lengths: 7 March
// 2025, 9:05 becomes "070325" and "0905".
void ReadTerminalClock() {
    LocalTime t;
    Sys_GetTime(&t);
    Str_Format(g_clock.termDate, sizeof g_clock.termDate, "%02u%02u%02u", (unsigned)t.day % 100, (unsigned)t.month % 100,
               (unsigned)(t.year % 100));
    Str_Format(g_clock.termTime, sizeof g_clock.termTime, "%02u%02u", (unsigned)t.hour % 100, (unsigned)t.minute % 100);
}

// Fields 5 and 6 of a clock reply, the terminal's texts when a field is not of its length.
void TakeControllerClock(QMCommand& cmd) {
    // The terminal's texts must be read before this call, as they are the fallback. A field
    // replaced this way shows no difference between the clocks.
    char v[16] = "";
    if (cmd.GetFieldValue(5, v, sizeof v) == 6)
        Str_Copy(g_clock.frDate, v, sizeof g_clock.frDate);
    else
        Str_Copy(g_clock.frDate, g_clock.termDate, sizeof g_clock.frDate);
    if (cmd.GetFieldValue(6, v, sizeof v) == 4)
        Str_Copy(g_clock.frTime, v, sizeof g_clock.frTime);
    else
        Str_Copy(g_clock.frTime, g_clock.termTime, sizeof g_clock.frTime);
}

int SetTerminalClock(unsigned yy, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    ST_TIME t;
    memset(&t, 0, sizeof t);
    // The year arrives as two digits and is taken to lie in 2000 to 2099.
    t.Year = 2000 + (int)yy;
    t.Month = (int)month;
    t.Day = (int)day;
    t.Hour = (int)hour;
    t.Minute = (int)minute;
    t.Second = (int)second;
    return OsSetTime(&t);
}

// Checks that the digits are there, not their ranges: "321399" parses as day 32, month 13. The
// outputs are written as parsing goes, so a good date with a bad time returns false with the day,
// month and year already set.
bool ParsePair(const char* date, const char* time, unsigned* d, unsigned* m, unsigned* y, unsigned* h, unsigned* mi) {
    return date && time && sscanf(date, "%02u%02u%02u", d, m, y) == 3 && sscanf(time, "%02u%02u", h, mi) == 2;
}

// Days since 1 January 2000 of a civil date, every leap day counted.
long DaysSince2000(long year, long month, long day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    year -= month <= 2;
    long era = (year >= 0 ? year : year - 399) / 400;
    long yoe = year - era * 400;
    long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the count to 1 January 1970 and 10957 on to 1 January 2000. For that day the
    // terms are 584388 + 146037 - 719468 - 10957 = 0.
    return era * 146097 + doe - 719468 - 10957;
}

// Null when the name is missing from the template or belongs to another kind of object, which
// makes the cast valid; callers test for it.
template <class T> T* Widget(gxForm* form, const char* name, int type) {
    gxViewObject* o = form->GetByName(name);
    return o && o->GetType() == type ? static_cast<T*>(o) : nullptr;
}

// Reads six characters of the date and four of the time without checking, so both texts must be
// full: "070325" and "0905" show as "07.03.25 09:05".
void ShowClock(gxStatic* s, const char* date, const char* time) {
    if (!s) return;
    char text[32];
    Str_Format(text, sizeof text, "%c%c.%c%c.%c%c %c%c:%c%c", date[0], date[1], date[2], date[3], date[4], date[5],
               time[0], time[1], time[2], time[3]);
    s->SetText(text);
}

// The build date of the program as day, month, year.
void BuildDate(unsigned* day, unsigned* month, unsigned* year) {
    // December is left out: m starts at 12 and keeps that value when none of the eleven names
    // matches.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNov";
    const char* b = App_GetBuildDate();
    unsigned m = 12;
    for (unsigned k = 0; k < 11; k++)
        if (strncmp(b, kMonths + 3 * k, 3) == 0) m = k + 1;
    unsigned d = 0, y = 0;
    // Expects the form "Jan  5 2024", where a one-digit day is padded with a space that counts as
    // 0. A shorter text leaves day and year 0.
    if (strlen(b) >= 11) {
        d = (unsigned)((b[4] == ' ' ? 0 : b[4] - '0') * 10 + (b[5] - '0'));
        sscanf(b + 7, "%u", &y);
    }
    *day = d, *month = m, *year = y;
}

// Years after the build year beyond which a new date needs the administrator's confirmation.
const unsigned kYearsAfterBuild = 15;

} // namespace

// Without a ui the answer is 0, which Kfn_DateTimeEntry, needing more than 1, takes as no
// confirmation.
int Kfn_AlarmBox(gxUI* ui, const char* title, const char* text) {
    if (!ui) return 0;
    return Kfn_HasBoxHook() ? Kfn_MessageBox(ui, title, text, MB_OK | MB_ALARM | KFN_BOX_ALARM) : Ui_AlarmBox(ui, title, text);
}

// Minutes on one scale, so that two moments can be subtracted across months and years; 1 January
// 2000, 00:00 is 1440.
unsigned Kfn_DateToMinutes(unsigned yy, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    // Day 1 of the year 2000 counts as day 1, as in the controller's own count.
    long days = DaysSince2000(2000 + (long)yy, (long)month, (long)day) + 1;
    return (unsigned)(days * 1440 + (long)hour * 60 + (long)minute);
}

// The distance in minutes, whichever moment is later: 31.12.24 23:50 and 01.01.25 00:10 give 20. A
// date that does not parse leaves month 0 and so returns -1.
int Kfn_DiffMinutes(const char* date1, const char* time1, const char* date2, const char* time2) {
    unsigned d1 = 0, m1 = 0, y1 = 0, h1 = 0, i1 = 0, d2 = 0, m2 = 0, y2 = 0, h2 = 0, i2 = 0;
    ParsePair(date1, time1, &d1, &m1, &y1, &h1, &i1);
    ParsePair(date2, time2, &d2, &m2, &y2, &h2, &i2);
    if (m1 < 1 || m1 > 12 || m2 < 1 || m2 > 12) return -1;
    long a = (long)Kfn_DateToMinutes(y1, m1, d1, h1, i1), b = (long)Kfn_DateToMinutes(y2, m2, d2, h2, i2);
    return (int)(a > b ? a - b : b - a);
}

// Uses the snapshot without asking the controller, so the clocks must have been read before. The
// -1 for an unusable month becomes the largest unsigned value and counts as a huge skew.
unsigned Kfn_ClockSkewMinutes() {
    return (unsigned)Kfn_DiffMinutes(g_clock.termDate, g_clock.termTime, g_clock.frDate, g_clock.frTime);
}

// Compares the given moment with the controller clock last stored, and returns -1 while none has
// been.
int Kfn_ClockSkewFrom(const char* date, const char* time) {
    return Kfn_DiffMinutes(date, time, g_clock.frDate, g_clock.frTime);
}

// Gives the dialog two extra ways to end: FR_SetDateTime takes KEY_2 as setting the controller
// from the terminal and KEY_3 as setting the terminal from the controller.
int Kfn_DateTimeKeyCallback(gxEvent* event, intptr_t) {
    if (!event) return 0;
    if (event->key == 1) return UI_STATE_KEY_2;
    if (event->key == 2) return UI_STATE_KEY_3;
    return 0;
}

// Returns -1 when the rights do not suffice or the service application did not run. Once it has
// run the result is 0, even if reading the register's data again fails.
int FR_InspectorService(gxUI* ui, int mode) {
    uint16_t rights = User_GetRights();
    // A login is offered only to a user without rights. One who is logged in with too few is
    // refused below and not asked to log in again.
    if (rights == 0 && ui) {
        User_LoginDialog(ui, "СЕРВИС-ИНЖЕНЕР");
        rights = User_GetRights();
        Status_ShowUser(ui);
    }
    // The service application registers the register and replaces the FN: the
    // rights it needs are a setting (the default lets any logged-in user in).
    const char* maskText = Settings_GetValue("qm", "servicemask");
    uint16_t demand = maskText && *maskText ? (uint16_t)Xml_ParseNumber(maskText) : 0xFFFF;
    if (!Rights_Allow(rights, demand)) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ",
                       "Недостаточно прав для перехода в режим сервисного обслуживания ККТ.\n\nНЕОБХОДИМЫ ПРАВА "
                       "СЕРВИС-ИНЖЕНЕРА.",
                       MB_OK);
        return -1;
    }
    // The ui is stopped and the lock held while the service application runs. Both are undone
    // before the result is examined, because the error box needs the ui running again.
    if (ui) ui->Stop();
    Kfn_Lock();
    int r = QMInterface::CallService(mode);
    Kfn_Unlock();
    if (ui) ui->Start();
    if (r != 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "ПРОГРАММА \"KKT\" НЕ ДОСТУПНА!\nУСТАНОВИТЕ ПРОГРАММУ.", MB_OK | MB_ALARM);
        return -1;
    }
    KfnStatus& c = Kfn_Cache();
    // The service application may have registered the register anew, so the cached numbers are
    // dropped first; if the read below fails they stay empty rather than out of date.
    c.id.serialNo[0] = 0;
    c.id.regNumber[0] = 0;
    QMCommand info;
    if (info.CmdGetInfo() > 0) {
        // The lock covers the exchange and the storing of its status, since Kfn_StoreStatusLocked
        // expects it to be held.
        Kfn_Lock();
        if (QMInterface::IO(info, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD)) == 0 && info.GetMainError() == 0) {
            info.GetFieldString(7, c.id.serialNo, sizeof c.id.serialNo);
            info.GetFieldString(8, c.id.regNumber, sizeof c.id.regNumber);
            Kfn_StoreStatusLocked((uint8_t)info.GetHardStatus(), (uint16_t)info.GetDinamicStatus());
        }
        Kfn_Unlock();
    }
    if (mode == 1) {
        QMCommand wait;
        if (wait.CmdGetWaitDocs() > 0 && Kfn_Execute(nullptr, wait, KFN_TIMEOUT_STATUS) == 0)
            Kfn_SetWaitDocs(wait.GetFieldHexW(5));
        Status_ShowWaitCount(ui);
        Status_ShowShiftState(ui);
    }
    return 0;
}

int Kfn_SetDateTime(gxUI* ui, const char* date, const char* time) {
    unsigned d, m, y, h, mi;
    // The lengths are checked apart from the parsing, because sscanf would accept shorter numbers
    // and ignore trailing characters.
    if (!date || !time || strlen(date) != 6 || strlen(time) != 4 || !ParsePair(date, time, &d, &m, &y, &h, &mi))
        return -1;
    // Set when the exchange itself fails, which leaves the terminal clock alone. An error answered
    // by the controller is shown, but the terminal clock is still set.
    bool clientError = false;
    // With a shift open the controller is not asked, and just the terminal clock changes.
    if (!Common_ShiftIsOpen()) {
        QMCommand cmd;
        int build = cmd.CmdSetDateTime(date, time);
        if (build <= 0) {
            Kfn_ShowPrepareError(ui, cmd, build);
            return -1;
        }
        char wait[64];
        Str_Format(wait, sizeof wait, "ВЫПОЛНЯЕТСЯ\n%02X КОМАНДА", cmd.GetCmdCode() & 0xFF);
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", wait, MB_DRAW_ONLY);
        Kfn_Lock();
        int r = QMInterface::IO(cmd, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
        if (r == 0 && cmd.GetMainError() == 8) {
            // The controller refuses a change of more than 24 hours once; it takes the same command again.
            cmd.CmdSetDateTime(date, time);
            r = QMInterface::IO(cmd, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
        }
        if (r == 0) Kfn_StoreStatusLocked((uint8_t)cmd.GetHardStatus(), (uint16_t)cmd.GetDinamicStatus());
        Kfn_Unlock();
        if (r != 0) {
            clientError = true;
            Kfn_ShowIoError(ui, 0x42, r);
        } else if (cmd.GetMainError() != 0) {
            Kfn_ShowCommandError(ui, cmd);
        }
    }
    int result = -1;
    // The result tells of the terminal clock alone: 0 when it was set. The texts carry no seconds,
    // so the minute starts at second 1.
    if (!clientError) result = SetTerminalClock(y, m, d, h, mi, 1) == 0 ? 0 : -1;
    Status_ShowShiftState(ui);
    return result;
}

// Repeats for as long as the operator agrees; without a ui there is one attempt. A command that
// cannot be built ends it at once, as trying again would not help.
int Kfn_ReadDateTime(gxUI* ui) {
    for (;;) {
        QMCommand cmd;
        int build = cmd.CmdGetDateTime();
        if (build <= 0) {
            Kfn_ShowIoError(ui, 0x43, build);
            return -1;
        }
        if (Kfn_Execute(ui, cmd, KFN_TIMEOUT_FNCMD) == 0) {
            // The terminal clock is read after the answer has come, so time spent waiting or on
            // the repeat question does not show up as skew.
            ReadTerminalClock();
            TakeControllerClock(cmd);
            return 0;
        }
        if (!ui || Kfn_MessageBox(ui, "ОШИБКА", "ВНИМАНИЕ!\n\nСБОЙ ЧТЕНИЯ ВРЕМЕНИ КОНТРОЛЛЕРА ФН\nПОВТОРИТЕ ПОПЫТКУ!",
                                  MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK)
            return -1;
    }
}

// Returns -1 when the clocks could not be read or parsed, 0 when they agree closely enough, and 1
// after a correction was attempted.
int Kfn_SyncTerminalTime(gxUI* ui) {
    if (Kfn_ReadDateTime(ui) != 0) return -1;
    // Up to 5 minutes of difference are left alone.
    if (Kfn_ClockSkewMinutes() < 6) return 0;
    unsigned d, m, y, h, mi;
    if (!ParsePair(g_clock.frDate, g_clock.frTime, &d, &m, &y, &h, &mi)) return -1;
    SetTerminalClock(y, m, d, h, mi, 15);
    char text[256];
    Str_Format(text, sizeof text,
               "ВРЕМЯ ТЕРМИНАЛА СИНХРОНИЗИРОВАНО ПО ВРЕМЕНИ КОНТРОЛЛЕРА ФН!\nТекущее время: %02u.%02u.%04u "
               "%02u:%02u\n\nУБЕДИТЕСЬ В КОРРЕКТНОСТИ ВРЕМЕНИ!",
               d, m, 2000 + y, h, mi);
    Kfn_AlarmBox(ui, "ВНИМАНИЕ", text);
    // Opens the clock dialog right after the message, so that the operator can check the time and
    // correct it.
    FR_SetDateTime(ui);
    return 1;
}

// Returns 1 when the entry should be repeated, -1 when it is refused for lack of rights, and 0
// once it was passed on, whatever Kfn_SetDateTime then answered.
int Kfn_DateTimeEntry(gxUI* ui, const char* date, const char* time) {
    unsigned d = 0, m = 0, y = 0, h = 0, mi = 0;
    // A text that does not parse leaves zeros, which the checks below refuse.
    if (date && time && Str_IsDigits(date) && Str_IsDigits(time)) ParsePair(date, time, &d, &m, &y, &h, &mi);
    char text[512];
    // The check knows no leap years: the controller decides about 29 February.
    if (m == 0 || m > 12 || d == 0 || d > 31 || (m == 2 && d > 29)) {
        Str_Format(text, sizeof text, "ДАТА %02u.%02u.%04u НЕ КОРРЕКTHА!\n\nПОВТОРИТЕ ВВОД", d, m, 2000 + y);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return 1;
    }
    if (mi > 59 || h > 23) {
        Str_Format(text, sizeof text, "ВРЕМЯ %02u:%02u НЕ КОРРЕКTHО!\n\nПОВТОРИТЕ ВВОД", h, mi);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return 1;
    }
    unsigned fd = 0, fm = 0, fy = 0, fh = 0, fmi = 0;
    // The comparisons below use the stored controller clock, so it must have been filled before
    // this call.
    ParsePair(g_clock.frDate, g_clock.frTime, &fd, &fm, &fy, &fh, &fmi);
    unsigned year = 2000 + y;
    if (Rights_IsAdmin(User_GetRights())) {
        unsigned bd, bm, by;
        BuildDate(&bd, &bm, &by);
        if (Str_CompareTriple(year, m, d, by, bm, bd) < 0) {
            Str_Format(text, sizeof text,
                       "ДАТА %02u.%02u.%04u НЕ КОРРЕКТНА!\n(меньше даты сборки программы)\n\nДЛЯ ВВОДА ЭТОЙ ДАТЫ "
                       "НАЖМИТЕ КЛАВИШУ 'MENU'!",
                       d, m, year);
            // The text asks for the MENU key to confirm; a result of 1 or less is not that
            // confirmation and sends the operator back to the entry.
            if (Kfn_AlarmBox(ui, "ВНИМАНИЕ", text) <= 1) return 1;
        }
        // With a build year of 2024, 2039 passes and 2040 has to be confirmed.
        if (year > by + kYearsAfterBuild) {
            Str_Format(text, sizeof text,
                       "ДАТА %02u.%02u.%04u НЕ КОРРЕКТНА!\n(больше чем на 15лет года сборки программы)\n\nДЛЯ ВВОДА "
                       "ЭТОЙ ДАТЫ НАЖМИТЕ КЛАВИШУ 'MENU'!",
                       d, m, year);
            if (Kfn_AlarmBox(ui, "ВНИМАНИЕ", text) <= 1) return 1;
        }
        // Whole months are compared and days ignored: March 2025 against February 2024 is 13 and
        // asks, February 2025 is 12 and does not.
        if ((long)(year * 12 + m) - (long)((2000 + fy) * 12 + fm) > 12) {
            Str_Format(text, sizeof text,
                       "ДАТА %02u.%02u.%04u НЕ КОРРЕКТНА!\n(больше чем на год текущей даты КФН %02u.%02u.%04u)\n\nДЛЯ "
                       "ВВОДА ЭТОЙ ДАТЫ НАЖМИТЕ КЛАВИШУ 'MENU'!",
                       d, m, year, fd, fm, 2000 + fy);
            if (Kfn_AlarmBox(ui, "ВНИМАНИЕ", text) <= 1) return 1;
        }
    } else {
        long a = (long)Kfn_DateToMinutes(y, m, d, h, mi), b = (long)Kfn_DateToMinutes(fy, fm, fd, fh, fmi);
        if ((a > b ? a - b : b - a) > 2879) {
            Str_Format(text, sizeof text,
                       "ДАТА %02u.%02u.%04u %02u:%02u отличается больше чем на сутки от текущей даты КФН "
                       "%02u.%02u.%04u %02u:%02u\n\nСМЕНИТЬ ВРЕМЯ БОЛЕЕ ЧЕМ НА СУТКИ МОЖЕТ ТОЛЬКО АДМИНИСТРАТОР!",
                       d, m, year, h, mi, fd, fm, 2000 + fy, fh, fmi);
            Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            // Unlike 1, this makes FR_SetDateTime close the dialog instead of offering another
            // entry.
            return -1;
        }
    }
    Kfn_SetDateTime(ui, date, time);
    return 0;
}

// Stores a clock the caller already has, without a request; it serves Kfn_ClockSkewFrom and the
// checks in Kfn_DateTimeEntry. The texts must be DDMMYY and HHMM.
void Kfn_SetControllerClockSnapshot(const char* date, const char* time) {
    Str_Copy(g_clock.frDate, date, sizeof g_clock.frDate);
    Str_Copy(g_clock.frTime, time, sizeof g_clock.frTime);
}

int FR_SetDateTime(gxUI* ui) {
    if (!ui) return -1;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_fr_set_date_time.xml");
    if (!form) return -1;
    gxInput* date = Widget<gxInput>(form, "date", GX_TYPE_INPUT);
    gxInput* time = Widget<gxInput>(form, "time", GX_TYPE_INPUT);
    gxStatic* term = Widget<gxStatic>(form, "term", GX_TYPE_STATIC);
    gxStatic* fr = Widget<gxStatic>(form, "fr", GX_TYPE_STATIC);
    gxStatic* fn = Widget<gxStatic>(form, "fn", GX_TYPE_STATIC);
    // The inputs cannot take the focus while a shift is open, as the controller's clock is not set
    // then.
    if (Common_ShiftIsOpen()) {
        if (date) date->SetFocusable(0);
        if (time) time->SetFocusable(0);
    }
    ui->Add(form);
    form->Reset();
    // Each pass reads the clocks again, so after a synchronisation or a refused entry the dialog
    // shows current values. The inputs are refilled as well, and a refused text is not kept.
    for (;;) {
        ReadTerminalClock();
        Str_Copy(g_clock.frDate, g_clock.termDate, sizeof g_clock.frDate);
        Str_Copy(g_clock.frTime, g_clock.termTime, sizeof g_clock.frTime);
        ShowClock(term, g_clock.termDate, g_clock.termTime);
        QMCommand clock;
        if (clock.CmdGetDateTime() <= 0 || Kfn_Execute(ui, clock, KFN_TIMEOUT_FNCMD) != 0) break;
        TakeControllerClock(clock);
        // Zeros stand for an FN time that the status does not carry, and ShowClock displays them
        // as "00.00.00 00:00".
        Str_Copy(g_clock.fnDate, "000000", sizeof g_clock.fnDate);
        Str_Copy(g_clock.fnTime, "0000", sizeof g_clock.fnTime);
        QMCommand status;
        if (status.CmdFNGetStatus() <= 0 || Kfn_Execute(ui, status, KFN_TIMEOUT_FNCMD) != 0) break;
        char v[16] = "";
        // Ten characters hold the date and then the time. The copies add no terminator; the ones
        // already behind the zero texts end the strings.
        if (status.GetFieldValue(10, v, sizeof v) == 10) {
            memcpy(g_clock.fnDate, v, 6);
            memcpy(g_clock.fnTime, v + 6, 4);
        }
        ShowClock(fr, g_clock.frDate, g_clock.frTime);
        ShowClock(fn, g_clock.fnDate, g_clock.fnTime);
        if (date) date->SetValue(g_clock.frDate);
        if (time) time->SetValue(g_clock.frTime);
        int state = Ui_RunModal(ui, form, Kfn_DateTimeKeyCallback);
        if (state == UI_STATE_KEY_2) {
            if (Common_ShiftIsOpen())
                Kfn_MessageBox(ui, "ОШИБКА",
                               "УСТАНОВКА ДАТЫ/ВРЕМЕНИ КОНТРОЛЛЕРА ФН ПРОВОДИТСЯ ТОЛЬКО ПРИ ЗАКРЫТОЙ СМЕНЕ!",
                               MB_OK | MB_ALARM);
            else if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "Синхронизировать время контроллера ФН по терминалу?",
                                    MB_OK | MB_CANCEL) == MB_RESULT_OK)
                Kfn_SetDateTime(ui, g_clock.termDate, g_clock.termTime);
            continue;
        }
        if (state == UI_STATE_KEY_3) {
            if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "Синхронизировать время терминала по контроллеру ФН?", MB_OK | MB_CANCEL) == MB_RESULT_OK)
                Kfn_SetDateTime(ui, g_clock.frDate, g_clock.frTime);
            continue;
        }
        if (state != UI_STATE_OK) break;
        char newDate[16], newTime[16];
        Str_Copy(newDate, date && date->GetValue() ? date->GetValue() : "", sizeof newDate);
        Str_Copy(newTime, time && time->GetValue() ? time->GetValue() : "", sizeof newTime);
        // Just the answer 1 leads to another pass; an accepted entry and one refused for lack of
        // rights both close the dialog.
        if (Kfn_DateTimeEntry(ui, newDate, newTime) != 1) break;
    }
    // The loop's exits all lead here, so the form is removed after a failed read too, and the
    // result is 0 in that case as well.
    ui->Del(form);
    return 0;
}
