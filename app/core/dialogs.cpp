/*
 * Puts up the program's shared modal screens, fills amount inputs and log views, draws QR codes,
 * and wraps the terminal's clock, brightness, reboot and log calls. A screen is either built in
 * code or loaded by Ui_LoadDialog, then added to the UI and run by Ui_RunModal, which blocks until
 * it has a result. Log text reaches the library through Sys_LogRecord, directly or after
 * formatting in Sys_LogLine. The state kept between calls is the log tap, which is atomic, and a
 * few static text buffers that the next call of the same function overwrites.
 */
#include "dialogs.h"
#include "settings.h"

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "multiline.h"
#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "static.h"
#include "statusline.h"
#include "text_helpers.h"
#include "ui_loader.h"
#include "xml_helpers.h"

#include <errno.h>
#include <qrencode.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "decimal.h"
#include "ui_kit.h"

namespace {

// Sys_OsErrorText scans this from the top and returns the first match, so rows need no order.
// Codes may share a text: -3414 and -3405 both report a busy USB port.
const struct {
    int code;
    const char* text;
} kOsErrors[] = {
    {1, "Соединение активно."},
    {2, "Соединение потеряно."},
    {-3519, "Сбой операции с SIM картой."},
    {-3518, "Сбой GPRS модуля при переходе в режим энергосбережения."},
    {-3517, "GPRS модуль в режиме энергосбережения."},
    {-3516, "GPRS модуль занят."},
    {-3515, "GPRS модуль на связи - нельзя прервать операцию."},
    {-3514, "Неизвестный тип GPRS модуля."},
    {-3513, "Потерян несущий сигнал GPRS модулем."},
    {-3512, "Сбой памяти GPRS модуля."},
    {-3511, "Сбой GPRS модуля - автоматический сброс."},
    {-3510, "Не могу зарегистрироваться в сети."},
    {-3509, "SIM карта не найдена."},
    {-3508, "Введен неправильный PIN для SIM карты."},
    {-3507, "SIM карта требует ввода PUK."},
    {-3506, "Нет ответа от GPRS модуля."},
    {-3505, "Неправильный ответ GPRS модуля."},
    {-3504, "SIM карта требует ввода PIN."},
    {-3503, "Ошибка ининциализации GPRS модуля."},
    {-3502, "GPRS модуль выключен."},
    {-3501, "GPRS модуль включен."},
    {-3417, "Неверное состояние USB устройства."},
    {-3416, "USB устройство отсутствует."},
    {-3415, "Сбой при обнаружении USB устройства."},
    {-3414, "USB порт занят."},
    {-3405, "USB порт занят."},
    {-3413, "Сбой памяти при работе с USB."},
    {-3412, "Отсоединено от USB хоста."},
    {-3411, "Сбой конфигурирования USB порта."},
    {-3404, "Ошибка буфера USB."},
    {-3403, "USB порт не открыт."},
    {-3354, "WiFi сигнал слишком слабый."},
    {-3353, "Неправильный режим аутентификации или шифрации WiFi модуля."},
    {-3352, "WiFi AP не найдена."},
    {-3351, "WiFi модуль выключен."},
    {-3350, "Режим не поддерживается WiFi модулем."},
    {-3325, "Сервер не готов к соединению ppp_direc."},
    {-3324, "Не могу соединиться с RADIUS сервером."},
    {-3323, "Запрошенный ресурс не найден."},
    {-3322, "PPPoE сервер не найден."},
    {-3321, "Сбой PPP соединения."},
    {-3320, "Превышен таймаут соединения."},
    {-3319, "Не могу соединиться с указаным сервером."},
    {-3318, "Соединение сброшено сервером."},
    {-3317, "DN сервер не сконфигурирован."},
    {-3316, "Серверный порт уже используется."},
    {-3315, "Не найден DNS для домена."},
    {-3314, "DHCP не удалось начать."},
    {-3313, "Не могу получить адрес по DHCP."},
    {-3312, "DHCP сервер не найден."},
    {-3311, "Сбой инициализации соединения."},
    {-3310, "Соединение неактивно."},
    {-3309, "Неправильный пароль."},
    {-3308, "Сессия TCP|UDP завершена."},
    {-3307, "Соединение не может установлено (нет соответствующего устройства)."},
    {-3306, "Приложение не может открыть больше 20 соединений одновременно."},
    {-3305, "Роутер не сконфигурирован."},
    {-3302, "IP сервер занят (не может обслуживать больше 5 соединений)."},
    {-3301, "IP сервер в неизвестном состоянии."},
    {-2208, "Ключ PUK не найден на аппарате."},
    {-2207, "Недостаточно прав (только из MAINAPP)."},
    {-2205, "Нет места для установки."},
    {-2204, "Ошибка проверки подписи."},
    {-2201, "Файл не найден."},
    {-1019, "Файл не найден."},
    {-1024, "Заряд батареи слишком низок."},
    {-1023, "Батарея отсутствует."},
    {-1022, "Слишком старая версия."},
    {-1021, "Неверная кодировка шрифта."},
    {-1020, "Тачскрин не открыт."},
    {-1018, "Неверное состояние приложения (обновление не требуется)."},
    {-1017, "Слишком много открытых файлов/устройств."},
    {-1016, "Строка слишком длинная."},
    {-1015, "Система не поддерживает эту функцию."},
    {-1014, "Неправильная конфигурация системы."},
    {-1013, "Сбой памяти."},
    {-1012, "Нет соединения."},
    {-1011, "Нет коммуникационного порта (типа устройства)."},
    {-1010, "Отменено пользователем."},
    {-1009, "Ошибка формата файла."},
    {-1008, "Шрифт не найден."},
    {-1007, "Недостаточно прав."},
    {-1006, "Устройство не открыто."},
    {-1005, "Устройство занято."},
    {-1004, "Устройство не найдено."},
    {-1003, "Неправильный параметр."},
    {-1002, "Приложение не найдено."},
    {-1001, "Превышен таймаут."},
    {-1000, "Неправильный указатель устройства."},
};

} // namespace

// ------------------------------------------------------------------ dialogs

gxForm* Ui_LoadDialog(gxUI* ui, const char* name) {
    char dir[1024];
    App_GetResDir(dir, sizeof dir);
    int error = 0;
    gxForm* form = Ui_LoadTemplate(dir, name, &error);
    if (!form) {
        char text[256];
        // The loader's error number is shown to the operator; a null name becomes "" because %s
        // needs a string.
        Str_Format(text, sizeof text, "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (%i)\n\n%s", error, name ? name : "");
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
    }
    Ui_WakeScreen();
    return form;
}

int Ui_AlarmBox(gxUI* ui, const char* title, const char* text) {
    gxForm* form = Ui_CreateMessageForm(ui, title, text, MB_OK);
    // 0 tells the caller the box was never shown, as it is none of the states a closed box gives.
    if (!form) return 0;
    form->SetOption(GX_FORM_FILL);
    // Only the background changes; the form's own text colour is passed back in.
    form->SetColors(form->GetFrontColor(), 0x800000);
    form->SetCloseControlCode(0, 102);
    ui->Add(form);
    form->Reset();
    // The beep has to come before the modal run, which does not return until the box is closed.
    OsBeep(4, 200);
    // UI_RUN_DELETE leaves disposal of the form to the runner, so form must not be touched after
    // this call.
    int state = Ui_RunModal(ui, form, nullptr, UI_RUN_DELETE);
    return state;
}

void Ui_NetworkError(gxUI* ui, const char* detail) {
    if (!ui) return;
    gxForm* form = new gxForm("ОШИБКА СЕТИ", nullptr);
    form->SetOption(GX_FORM_FILL | GX_FORM_NO_CLOSEBOX);
    form->SetColors(form->GetFrontColor(), 0x800000);
    const int W = gxUI::GetClientWidth(), H = gxUI::GetClientHeight();
    const int header = form->GetHeaderHeight();
    // T is the height of the text area, and the button starts at T + 50. With H = 320 and a header
    // of 20, T is 150 and the button covers 200 to 260.
    int T = H - header - 150;
    // On a very low screen T would be negative, and the cast to unsigned short would turn it into
    // a huge height.
    if (T < 0) T = 0;
    form->Add(new gxMultiLine(2, 2, (unsigned short)(W - 6), (unsigned short)T, 1,
                              "ОШИБКА СЕТИ ИЛИ СОЕДИНЕНИЕ С СЕТЬЮ ОТСУТСТВУЕТ\n\n"));
    // The detail takes the last third of the text area, over the heading's widget. The height is T
    // - 2 * T / 3 so that the division loses no pixel: T = 100 gives 66 above and 34 here.
    gxMultiLine* view = new gxMultiLine((short)(W / 16), (short)(2 * T / 3 + 2), (unsigned short)(W - 2 * (W / 16)),
                                        (unsigned short)(T - 2 * T / 3), 1, detail);
    view->SetFont(0);
    view->SetBorder(0);
    form->Add(view);
    form->Add(new gxButton((short)(W / 4), (short)(H - header - 100), (unsigned short)(W / 2), 60, "OK", nullptr, 13));
    form->Reset();
    ui->Add(form);
    Ui_RunModal(ui, form, nullptr, UI_RUN_DELETE);
}

namespace {
// The part of text between "<QR>" and "</QR>", moved to the front in place.
void CutQrMark(char* text) {
    // "Pay <QR>abc</QR> now" becomes "abc". Without an opening mark the text stays as it is;
    // without a closing one everything after the opening mark is kept.
    char* start = strstr(text, "<QR>");
    if (!start) return;
    // Source and target overlap, hence memmove; the + 1 brings the terminator along. The closing
    // mark is looked for only after the move, so one standing before the opening mark is ignored.
    memmove(text, start + 4, strlen(start + 4) + 1);
    if (char* end = strstr(text, "</QR>")) *end = 0;
}
} // namespace

int Ui_SetQrImage(gxForm* form, const char* text) {
    if (!form || !text) return -1;
    gxStatic* qr = dynamic_cast<gxStatic*>(form->GetByName("qr"));
    // Version 0 lets the library choose the smallest symbol that holds the text, and the last
    // argument keeps upper and lower case apart. Encoding comes before any check of the widget, so
    // a text that cannot be encoded gives -1 even on a form without "qr".
    QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code) return -1;
    const int M = code->width;
    // The symbol is square, so the shorter side limits it. A missing widget counts as side 0,
    // which makes k 0 and skips the drawing.
    const int side = qr ? (qr->GetWidth() < qr->GetHeight() ? qr->GetWidth() : qr->GetHeight()) : 0;
    // A reader finds the symbol only with four light modules round it; they are
    // part of the widget, so the modules shrink to leave room for them.
    const int k = M > 0 ? side / (M + 2 * kQrQuietModules) : 0;
    int drawn = 0;
    if (qr && k > 0) {
        // P is the picture's side in pixels, without the quiet zone. A 21-module symbol in a
        // 200-pixel widget gives k = 200 / 29 = 6, P = 126 and 16 bytes a row, the last one partly
        // used.
        const int P = M * k;
        const int rowBytes = (P + 7) / 8;
        std::vector<unsigned char> bitmap((size_t)rowBytes * P, 0);
        for (int r = 0; r < M; r++) {
            // Each module row is drawn once, on the first of its k pixel lines, and then copied to
            // the k - 1 lines below.
            unsigned char* row = &bitmap[(size_t)r * k * rowBytes];
            for (int c = 0; c < M; c++) {
                // The lowest bit of a module byte means dark; the other bits carry the encoder's
                // own marks and must be masked off.
                if (!(code->data[r * M + c] & 1)) continue;
                // The highest bit is the leftmost pixel. With k = 6, module 1 covers pixels 6 to
                // 11: the low two bits of byte 0 and the high four of byte 1.
                for (int b = c * k; b < (c + 1) * k; b++) row[b / 8] |= (unsigned char)(0x80 >> (b % 8));
            }
            for (int copy = 1; copy < k; copy++) memcpy(row + (size_t)copy * rowBytes, row, rowBytes);
        }
        // Black on white whatever the look: a one-bit picture takes the widget's
        // text colour, which a dark look makes light.
        qr->SetPassiveColor(0x000000, 0xFFFFFF);
        qr->SetActiveColor(0x000000, 0xFFFFFF);
        qr->SetTransparency(0);
        qr->SetActiveTransparency(0);
        qr->SetJustify(0);
        qr->SetImage(gxImage::CreateMemDirect((unsigned)P, (unsigned)P, bitmap.data()));
        drawn = 1;
    }
    // The symbol is released only here, after the last read of code->data, whether or not anything
    // was drawn.
    QRcode_free(code);
    return drawn;
}

int Ui_ShowQr(gxUI* ui, const char* name, MessageBoxCallback callback, char* text) {
    if (!ui || !text) return 0;
    gxForm* form = Ui_LoadDialog(ui, name);
    if (!form) return 0;
    ui->Add(form);
    // A missing widget is only logged: Ui_SetQrImage then returns 0, not a negative value, and the
    // form still runs.
    if (!dynamic_cast<gxStatic*>(form->GetByName("qr"))) Sys_LogLine("Ui_ShowQr: %s has no static \"qr\"", name);
    // This must precede the encoding, or the marks and the text around them would end up in the
    // code.
    CutQrMark(text);
    if (Ui_SetQrImage(form, text) < 0) {
        ui->Del(form);
        return 0;
    }
    int state = Ui_RunModal(ui, form, callback, UI_RUN_RESET | UI_RUN_DELETE);
    return state;
}

int Ui_NoFnMenu(gxUI* ui, bool withMonitor) {
    gxForm* form = Ui_LoadDialog(ui, "common_menu_no_fn.xml");
    if (!form) return -1;
    gxMenu* menu = dynamic_cast<gxMenu*>(form);
    if (!menu) {
        Sys_LogLine("Ui_NoFnMenu: common_menu_no_fn.xml is not a menu");
        // The form has not been added to the UI yet, so it can be deleted directly.
        delete form;
        return -1;
    }
    if (withMonitor) {
        MENU_ITEM_EXT ext;
        // Fields of the item that are not set below must read as zero.
        memset(&ext, 0, sizeof ext);
        ext.text = "КОМАНДЫ ТЕРМИНАЛА";
        // The appended item looks like the template's own ones.
        gxWidget* first = dynamic_cast<gxWidget*>(menu->GetFirst());
        // A template without entries has no first item to copy the font from, so the default of
        // the menu's type is used.
        unsigned short font = first ? first->GetFontIndex() : gxMenuDefaultFont(menu->GetMenuType());
        menu->AddItemExt(&ext, nullptr, font, "cmd_monitor");
    }
    ui->Add(menu);
    int choice = -1;
    // Any result other than UI_STATE_OK, and any item without a known name, leaves choice at -1
    // and shows the menu again, so the operator cannot leave without choosing.
    while (choice < 0) {
        if (Ui_RunModal(ui, menu) != UI_STATE_OK) continue;
        gxMenuItem* item = menu->GetSelectedObject();
        const char* itemName = item ? item->GetName() : nullptr;
        if (!itemName) continue;
        // These names must match the item names in the template; "cmd_monitor" is accepted only
        // when withMonitor is set.
        if (!strcmp(itemName, "reboot"))
            choice = 0;
        else if (!strcmp(itemName, "fn_terminal"))
            choice = 1;
        else if (!strcmp(itemName, "card_module"))
            choice = 2;
        else if (withMonitor && !strcmp(itemName, "cmd_monitor"))
            choice = 3;
    }
    ui->Del(menu);
    return choice;
}

int Common_Reboot(gxUI* ui) {
    // With a null ui there is nobody to ask, and the reboot goes ahead without a question.
    if (ui && Ui_MessageBox(ui, "ВНИМАНИЕ", "Вы уверены, что терминал нужно перезагрузить?", MB_OK | MB_CANCEL) != MB_RESULT_OK)
        return 0;
    static const char kLine[] = "### OS reboot ###";
    // The length leaves out the terminating zero, which is not part of the record.
    Sys_LogRecord(kLine, sizeof kLine - 1);
    OsSleep(300);
    OsReboot();
    // The result is 0 here as well as after a refusal, so callers cannot tell the two apart by it.
    return 0;
}

// A count of zero or less skips the beeps and goes straight to the reboot.
void Sys_BeepAndReboot(int count) {
    for (int i = 0; i < count; i++) {
        OsBeep(4, 200);
        OsSleep(500);
    }
    // The null UI suppresses the confirmation.
    Common_Reboot(nullptr);
}

// ------------------------------------------------------------------ amount inputs

namespace {

// An amount text: an optional '-', digits, and at most one '.' followed by digits.
bool IsAmountText(const char* t) {
    if (*t == '-') t++;
    // At least one digit is required, on either side of the point: "-12.50", "5." and ".5" pass,
    // while "", "-", "." and "1.2.3" do not.
    bool digits = false, point = false;
    for (; *t; t++) {
        if (*t >= '0' && *t <= '9')
            digits = true;
        else if (*t == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}


// Turns an amount into the input's form: at radix 2, "12.50" becomes "1250". The rounding has to
// come first, since it needs the point that is then removed.
void RoundAmount(char* t, int n, size_t size) {
    Dec_Round(t, n, size);
    Dec_RemovePoint(t);
}

// The way back from RoundAmount: "1250" with n = 2 reads "12.50" again.
void InsertAmountPoint(char* t, int n, size_t size) {
    Dec_InsertPoint(t, n, size);
}

} // namespace

int Ui_SetAmount(gxInput* input, const char* amount) {
    if (!input || !amount) return -1;
    char text[36];
    // The copy may be cut to fit, so the check below measures the original: 36 characters or more
    // are refused even if the part that fits looks like an amount.
    Str_Copy(text, amount, sizeof text);
    // A text that is no amount, or more digits than the input holds, would reach
    // the screen as another amount: the input keeps what it had.
    if (strlen(amount) >= sizeof text || !IsAmountText(text)) {
        Sys_LogLine("Ui_SetAmount: \"%.40s\" is not an amount", amount);
        return -1;
    }
    RoundAmount(text, input->GetRadix(), sizeof text);
    // Measured after the point is gone, because that is what the input stores; a minus sign
    // counts, so "-12.50" at radix 2 needs five characters.
    if (strlen(text) > input->GetMaxLen()) {
        Sys_LogLine("Ui_SetAmount: %s does not fit %u characters", text, (unsigned)input->GetMaxLen());
        return -1;
    }
    input->SetValue(text);
    return 0;
}

const char* Ui_InputText(gxForm* form, const char* name) {
    gxViewObject* o = form ? form->GetByName(name) : nullptr;
    // The type check is what makes the static_cast below valid; a widget of another kind under
    // this name reads as "".
    if (!o || o->GetType() != GX_TYPE_INPUT) return "";
    return Ui_InputText(static_cast<gxInput*>(o));
}

const char* Ui_InputText(gxInput* input) {
    // The input itself must not be null here; only its value may be.
    const char* v = input->GetValue();
    return v ? v : "";
}

namespace {

// Drops the oldest lines of log until the view shows the rest whole, counting the
// lines as the view draws them (a long line wraps into several). The newest line
// stays even when it alone is taller than the view.
void KeepNewestThatFit(gxMultiLine* view, char* log, int lineHeight) {
    if (lineHeight <= 0) lineHeight = (int)gxUI::GetFontHeight(view->GetFontIndex());
    if (lineHeight <= 0) lineHeight = 8;
    // Example: a height of 100 with lines of 12 gives (100 - 4) / 12 = 8 rows.
    const int fit = ((int)view->GetHeight() - 4) / lineHeight;
    // Only the view knows how a line wraps, so each pass sets the text, asks for the row count and
    // drops one log line. Dropping a line that wrapped into three frees three rows. On return the
    // view already shows the final text.
    for (;;) {
        view->SetValue(log);
        // A count of zero from the view is taken as one row.
        const int shown = view->GetLines() > 0 ? (int)view->GetLines() : 1;
        char* nl = strchr(log, '\n');
        if (shown <= fit || !nl) return;
        // The regions overlap, and the terminator moves too, so log stays a valid string for the
        // next pass.
        memmove(log, nl + 1, strlen(nl + 1) + 1);
    }
}

} // namespace

void Ui_LogAppend(gxMultiLine* view, const char* text, int lineHeight) {
    if (!view || !text) return;
    char log[4096];
    Str_Copy(log, view->GetValue() ? view->GetValue() : "", sizeof log);
    size_t n = strlen(log);
    // The separator is added only when the old text lacks one, so the new text starts on its own
    // line and an empty log gets no blank first line.
    if (n > 0 && log[n - 1] != '\n') Str_Append(log, "\n", sizeof log);
    Str_Append(log, text, sizeof log);
    KeepNewestThatFit(view, log, lineHeight);
}

std::string Ui_LogForMessageBox(gxUI* ui, const char* title, const char* log, unsigned short flags) {
    std::string text = log ? log : "";
    // The box is built only to measure with its real "msg" widget and is never run. If there is no
    // ui, no box or no such widget, the whole log comes back.
    gxForm* box = ui ? Ui_CreateMessageBox(ui, title, text.c_str(), flags, 0) : nullptr;
    gxViewObject* o = box ? box->GetByName("msg") : nullptr;
    if (o && o->GetType() == GX_TYPE_MULTILINE) {
        char buf[4096];
        Str_Copy(buf, text.c_str(), sizeof buf);
        // A line height of 0 makes the helper take the height of the widget's own font.
        KeepNewestThatFit(static_cast<gxMultiLine*>(o), buf, 0);
        text = buf;
    }
    delete box;
    return text;
}

const char* Ui_GetAmount(gxInput* input) {
    // The next call overwrites this, so copy the result before reading a second amount.
    static char text[36];
    text[0] = 0;
    if (!input) return text;
    Str_Copy(text, input->GetValue() ? input->GetValue() : "", sizeof text);
    // At radix 0 the digits are already the amount and no point is inserted.
    if (input->GetRadix() != 0) InsertAmountPoint(text, input->GetRadix(), sizeof text);
    return text;
}

// ------------------------------------------------------------------ screen

void Ui_RunMenu(gxUI* ui, gxMenu* menu, void (*chosen)(gxUI* ui, MENU_ITEM_EXT* item, void* data), void* data) {
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    ui->Add(menu);
    menu->Reset();
    for (;;) {
        // Escape is the one result that ends the loop; after any other the menu is shown again,
        // even when no item was selected.
        if (Ui_RunModal(ui, menu, nullptr, UI_RUN_WAKE) == UI_STATE_ESCAPE) break;
        MENU_ITEM_EXT* item = menu->GetSelectedExt();
        // The handler runs while the menu is still on the UI and will be shown again, so it must
        // not delete the menu.
        if (item) chosen(ui, item, data);
    }
    ui->Del(menu);
}

void Ui_WakeScreen() {
    char value[OS_PROP_VALUE_MAX] = "";
    // Level 8 applies when the setting cannot be read.
    int level = 8;
    if (OsRegGetValue("persist.sys.lcd.brightness", value) >= 0) {
        level = (int)Xml_ParseNumber(value);
        // A stored 0 is raised to 1.
        if (level == 0) level = 1;
    }
    OsScrBrightness(level);
}

void Ui_KeepAwake() {
    OsSleep(0);
    Ui_WakeScreen();
}

gxViewObject* Status_GetNetLevel(gxUI*) {
    gxStatusLine* line = gxUI::GetStatusLine();
    return line ? line->GetByName("netlevel") : nullptr;
}

// ------------------------------------------------------------------ operating system

const char* Sys_OsErrorText(int code) {
    for (const auto& e : kOsErrors)
        if (e.code == code) return e.text;
    return "";
}

bool Sys_SemNotPosted(sem_t* sem) {
    if (!sem) return false;
    // A successful wait takes one post away, so after a single post the first call returns false
    // and the next one true again.
    if (sem_trywait(sem) == 0) return false;
    // EAGAIN alone means the count is zero. Any other failure, such as EINTR, returns false, the
    // same answer as a posted semaphore.
    return errno == EAGAIN;
}

int Sys_ReadLine(int fd, char* buffer, int size) {
    // A smaller buffer could not hold one character and the terminator.
    if (!buffer || size < 2) return 0;
    int n = 0;
    buffer[0] = 0;
    // A longer line comes back in pieces: with size 5, "abcdefg" gives "abcd" and then "efg". A
    // line of exactly four characters leaves its line end unread, and the next call returns 1 with
    // an empty buffer.
    while (n < size - 1) {
        char c;
        // A read error counts as the end of the file. Characters already collected are still
        // returned with 1, so a last line without a line end is not lost.
        if (read(fd, &c, 1) != 1) return n > 0 ? 1 : 0;
        if (c == '\n') return 1;
        // Carriage returns are dropped wherever they stand, not just before the line feed.
        if (c == '\r') continue;
        buffer[n++] = c;
        buffer[n] = 0;
    }
    return 1;
}

namespace {
const char* TimeText(char* out, size_t size, const struct tm* t, const char* format) {
    // Declared outside the if because t may point to it until strftime has run.
    struct tm now;
    if (!t) {
        time_t secs = time(nullptr);
        localtime_r(&secs, &now);
        t = &now;
    }
    // strftime returns 0 when the result does not fit and leaves the buffer's contents undefined,
    // so it is emptied.
    if (strftime(out, size, format, t) == 0) out[0] = 0;
    return out;
}
} // namespace

const char* Sys_DateText(const struct tm* t) {
    static char text[32];
    return TimeText(text, sizeof text, t, "%d.%m.%Y");
}

const char* Sys_TimeText(const struct tm* t) {
    // Separate from the buffer of Sys_DateText, so a date and a time can be used in one
    // expression.
    static char text[32];
    return TimeText(text, sizeof text, t, "%T");
}

int Sys_SimSlotCount() {
    // Starts empty so that atoi gives 0, and the function 1, when the property yields no text.
    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.simsocket", value);
    int n = atoi(value);
    return n < 1 ? 1 : n;
}

void Sys_GetTime(LocalTime* t) {
    if (!t) return;
    ST_TIME os;
    OsGetTime(&os);
    t->year = os.Year, t->month = os.Month, t->day = os.Day;
    t->hour = os.Hour, t->minute = os.Minute, t->second = os.Second, t->weekday = os.DayOfWeek;
    Sys_NormalizeTime(t);
}

// Runs from the smallest unit up, because each carry can overflow the next: 31 December 23:59:60
// passes through minute 60, hour 24, day 32 and month 13 to 1 January 00:00:00 of the next year.
// Negative fields are left as they are.
void Sys_NormalizeTime(LocalTime* t) {
    if (!t) return;
    // Carries in the OS record's own way: a day is carried only past 31.
    while (t->second >= 60) t->second -= 60, t->minute++;
    while (t->minute >= 60) t->minute -= 60, t->hour++;
    while (t->hour > 23) t->hour -= 24, t->day++, t->weekday++;
    while (t->day >= 32) t->day -= 31, t->month++;
    while (t->month > 12) t->month -= 12, t->year++;
    while (t->weekday > 6) t->weekday -= 7;
}

void Sys_LogLine(const char* format, ...) {
    if (!format) return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to 1023 characters.
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    line[sizeof line - 1] = 0;
    // Both code pages use one byte per character, so the length measured before the conversion
    // still holds after it.
    unsigned int n = (unsigned int)strlen(line);
    QMCommand::CP1251toCP866(line, n);
    Sys_LogRecord(line, n);
}

namespace {
// Atomic because one thread may change the tap while another is logging.
std::atomic<SysLogTap> g_logTap{nullptr};
} // namespace

void Sys_LogRecord(const char* data, unsigned int length) {
    // Loaded once into a local, so the tap cannot turn null between the test and the call. A tap
    // that logs through this function would call itself again.
    if (SysLogTap tap = g_logTap.load()) tap(data, length);
    QMInterface::Log(data, length, 30);
}

// A record being logged on another thread may still reach the old tap after this returns.
void Sys_SetLogTap(SysLogTap tap) { g_logTap.store(tap); }
