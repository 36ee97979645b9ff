// The register information: the controller's identity, storage, OFD, OISM and
// key-update state with the marking services' addresses, shown with the
// caller's leading text and the card module's line; the key '0' prints it with
// its QR block.
#include "kfn_info.h"

#include "dialogs.h"
#include "fn_marking.h"
#include "fn_state.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "print_buffer.h"
#include "register_requests.h"
#include "settings.h"
#include "text_helpers.h"

#include "form.h"
#include "gxui.h"
#include "multiline.h"
#include "osal.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The two texts gathered side by side: text for the screen and the paper, qr for the values of the
// QR block, each followed by a space. The arrays are not initialised here, so both must be given a
// first string before Line or Qr appends to them.
struct InfoText {
    char text[3072];
    char qr[1024];
    void Line(const char* fmt, const char* value) { Str_AppendFormat(text, sizeof text, fmt, value); }
    void Qr(const char* value) { Str_AppendFormat(qr, sizeof qr, "%s ", value); }
};

// With printHost false only the time-outs are added, for a caller that has already written the
// host line itself. An empty host is reported as not configured, and its time-outs still follow.
void ServerLines(InfoText& t, const char* name, const FnServerParams& p, bool printHost) {
    if (printHost) {
        if (p.host[0])
            Str_AppendFormat(t.text, sizeof t.text, "%s: %s:%u\n", name, p.host, (unsigned)p.port);
        else
            Str_AppendFormat(t.text, sizeof t.text, "%s: не настроен\n", name);
    }
    Str_AppendFormat(t.text, sizeof t.text, "TIMEOUTS: %d/%d/%d\n", (int)p.period, (int)p.recvTime,
                     (int)p.sendTime);
}

// Asks the controller section by section, and a section whose read fails is left out without
// stopping the rest. The QR values go in the order serial number, controller firmware, fiscal
// storage number, then the terminal's properties; they carry no labels, so a reader can tell them
// apart only by place, and a failed read moves the later ones up.
void BuildInfo(InfoText& t) {
    std::string serial;
    if (Kfn_ReadSerialNo(&serial)) {
        t.Line("ЗН: %s\n", serial.c_str());
        t.Qr(serial.c_str());
    }
    FnControllerInfo info = Fn_ReadControllerInfo(nullptr, KFN_TIMEOUT_FNCMD);
    if (info.Ok()) {
        t.Line("ТИП: %s\n", info.type.c_str());
        t.Line("КФН: %s\n", info.model.c_str());
        t.Line("РЕГ: %s\n", info.regNumber.c_str());
        t.Line("ИНН: %s\n", info.inn.c_str());
        t.Line("КФН FW: %s\n", info.firmware.c_str());
        t.Qr(info.firmware.c_str());
    }
    unsigned ffd = Kfn_GetFfdVersion();
    Str_Append(t.text, "РЕГИСТРАЦИЯ: ФФД ", sizeof t.text);
    Str_Append(t.text, ffd == 2 ? "1.05" : ffd == 3 ? "1.1" : ffd == 4 ? "1.2" : "НЕИЗВЕСТЕН\n", sizeof t.text);
    uint32_t word = 0;
    if (ffd != 0 && Kfn_ReadRegistrationWord(ffd, &word)) Str_AppendFormat(t.text, sizeof t.text, " (%08X)\n", word);
    KfnClockText clock;
    if (Kfn_ReadClockText(&clock)) t.Line("КФН DT: %s\n", (clock.date + clock.time).c_str());
    LocalTime now;
    Sys_GetTime(&now);
    // Two digits each for day, month, year, hour and minute, run together: 5 March 2024, 14:07
    // gives 0503241407.
    Str_AppendFormat(t.text, sizeof t.text, "POS DT: %02d%02d%02d%02d%02d\n", now.day, now.month, now.year - 2000,
                     now.hour, now.minute);
    FnStatus fn;
    if (Fn_ReadStatus(nullptr, KFN_TIMEOUT_FNCMD, &fn) == 0) {
        t.Line("ФН DT: %s\n", fn.dateTime);
        t.Line("ФН: %s\n", fn.number);
        t.Qr(fn.number);
        t.Line("СРОК ДЕЙСТВ.ФН: %s\n", fn.validity);
        t.Line("ФН вер: %s\n", fn.version);
        unsigned b = fn.kind;
        if (b > 1) {
            Str_Append(t.text, "ВЕРСИЯ ФФД ФН: ", sizeof t.text);
            // Halving drops the lowest bit, so 4 and 5 show 1.05, 6 and 7 show 1.1, 8 and 9 show
            // 1.2.
            unsigned h = b / 2;
            if (h == 2) Str_Append(t.text, "1.05\n", sizeof t.text);
            if (h == 3) Str_Append(t.text, "1.1\n", sizeof t.text);
            if (h == 4) Str_Append(t.text, "1.2\n", sizeof t.text);
        }
        t.Line("ФН состояние: %s\n", fn.phaseText);
        unsigned w = fn.warnings;
        Str_AppendFormat(t.text, sizeof t.text, "ФН предупреждения: '%02X'\n", w);
        // The warnings are separate bits, so several of these lines can follow one another.
        if (w & FN_WARN_3_DAYS) Str_Append(t.text, "- до окончания срока действия 3 дня\n", sizeof t.text);
        if (w & FN_WARN_30_DAYS) Str_Append(t.text, "- до окончания срока действия 30 дней\n", sizeof t.text);
        if (w & FN_WARN_ARCHIVE_90) Str_Append(t.text, "- архив ФН заполнен на 90%\n", sizeof t.text);
        if (w & FN_WARN_OFD_OVERDUE) Str_Append(t.text, "- превышено время ожидания ответа ОФД\n", sizeof t.text);
    }
    FnServerRead ofd = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_FNCMD, FnServer::Ofd);
    if (ofd.Ok()) ServerLines(t, "ОФД", ofd.params, true);
    // Read once and used twice: it decides here whether the marking servers and keys are asked
    // about, and further down whether the waiting notifications are.
    bool marked = Kfn_HasMarkedGoods() != 0;
    if (marked) {
        FnServerRead oism = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_FNCMD, FnServer::Oism);
        if (oism.Ok()) ServerLines(t, "ОИСМ", oism.params, true);
        Okp_LoadServerAddress();
        const char* host = Okp_GetHost();
        // The address the program has loaded is shown when it has both a host and a port; the
        // controller's own record then adds only its time-outs. Without such an address the host
        // line comes from the controller's record instead, so the host is not shown twice.
        bool printed = host && *host && Okp_GetPort() != 0;
        if (printed) Str_AppendFormat(t.text, sizeof t.text, "АС ОКП: %s:%u\n", host, (unsigned)Okp_GetPort());
        FnServerRead keys = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_FNCMD, FnServer::Okp);
        if (keys.Ok()) ServerLines(t, "АС ОКП", keys.params, !printed);
        FnKeysStatus status = FnMark_KeysStatus(nullptr, KFN_TIMEOUT_FNCMD);
        if (status.Ok()) {
            unsigned k = status.due;
            static const char* const kStates[] = {
                "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ ВЫПОЛНЕНО.   ", "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.",
                "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ.",
                "ОБНОВЛЕНИЯ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОШИБКА СЕРВИСА ОБНОВЛЕНИЯ КЛЮЧЕЙ КМ."};
            // The code comes from the controller and indexes the table, so it is checked against
            // the four texts; a code of 4 or more prints nothing.
            if (k < 4) Str_Append(t.text, kStates[k], sizeof t.text);
        } else {
            // Asked only when the key status could not be read: the age of the keys then stands in
            // for it. A date of 0 means no keys are loaded and must not reach the day count.
            FnKeysDate keyDate = FnMark_KeysDate(nullptr, KFN_TIMEOUT_FNCMD);
            if (keyDate.Ok()) {
                if (keyDate.date == 0)
                    Str_Append(t.text, "КЛЮЧИ АС ОКП НЕ ЗАГРУЖЕНЫ\n", sizeof t.text);
                else
                    Str_AppendFormat(t.text, sizeof t.text, "КЛЮЧИ АС ОКП ОБНОВЛЕНЫ %d ДНЕЙ НАЗАД\n",
                                     FnKeys_DaysSince(keyDate.date, now.year, now.month, now.day));
            }
        }
    }
    // A register working with the OFD shows the documents and notifications still to be sent; an
    // autonomous one shows the notifications left for export instead.
    if (!Kfn_IsAutonomous()) {
        uint16_t wait = 0;
        if (Kfn_ReadOfdWaitDocs(&wait))
            Str_AppendFormat(t.text, sizeof t.text, "\nНЕОТПРАВЛЕННЫХ ДОКУМЕНТОВ:\nДЛЯ ОФД: %u\n", (unsigned)wait);
        // Without marked goods the controller is not asked, and the default-made status stands in
        // for the answer.
        FnNotifStatus notifs = marked ? FnMark_NotifStatus(nullptr, KFN_TIMEOUT_FNCMD) : FnNotifStatus();
        if (notifs.Ok()) Str_AppendFormat(t.text, sizeof t.text, "ДЛЯ ОИСМ: %u\n", (unsigned)notifs.waiting);
        if (Crpt_EmergencyFlag(0)) Str_Append(t.text, "\nЦРПТ В АВАРИЙНОМ РЕЖИМЕ\n", sizeof t.text);
    } else {
        // The export's first step tells how many are left to export.
        FnAutoStart notifs = FnMark_AutoReadStart(nullptr, KFN_TIMEOUT_FNCMD, 0);
        if (notifs.Ok())
            Str_AppendFormat(t.text, sizeof t.text, "\nУВЕДОМЛЕНИЙ ДЛЯ ВЫГРУЗКИ: %u\n", (unsigned)notifs.count);
    }
    const char* region = Settings_GetValue("shift/settings", "timeregion");
    if (region && *region) t.Line("\nЧАСОВОЙ ПОЯС: %s\n", region);
    unsigned hard = Kfn_GetHardStatus();
    Str_AppendFormat(t.text, sizeof t.text, "\nПОСТОЯННЫЙ СТАТУС: %02X\n", hard);
    // Each bit adds its own line, and registration (0x08) is told either way at the end: 0x18
    // gives the line about the storage being nearly full and then the registered one.
    if (hard & 0x01) Str_Append(t.text, "КОНТРОЛЛЕР ФН НЕИСПРАВЕН\n", sizeof t.text);
    if (hard & 0x02) Str_Append(t.text, "СБОЙ ПАМЯТИ КОНТРОЛЛЕРА ФН\n", sizeof t.text);
    if (hard & 0x04) Str_Append(t.text, "СБОЙ ФН\n", sizeof t.text);
    if (hard & 0x10) Str_Append(t.text, "ФН БЛИЗОК К ЗАПОЛНЕНИЮ\n", sizeof t.text);
    if (hard & 0x20) Str_Append(t.text, "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН\n", sizeof t.text);
    if (hard & 0x40) Str_Append(t.text, "КОЛ-ВО ПЕРЕРЕГИСТР. ФН ИСЧЕРПАНО\n", sizeof t.text);
    // The text for an unregistered storage has no line end; the heading of the current status
    // below begins with one.
    Str_Append(t.text, (hard & 0x08) ? "ФН ЗАРЕГИСТРИРОВАН\n" : "ФН НЕ ЗАРЕГИСТРИРОВАН", sizeof t.text);
    unsigned dyn = Kfn_GetDynStatus();
    Str_AppendFormat(t.text, sizeof t.text, "\nТЕКУЩИЙ СТАТУС: %04X\n", dyn);
    if (dyn & KFN_DYN_DOCUMENT_OPEN) Str_Append(t.text, "ОТКРЫТЫЙ ЧЕК\n", sizeof t.text);
    if (dyn & KFN_DYN_SHIFT_OPEN) Str_Append(t.text, "СМЕНА ОТКРЫТА\n", sizeof t.text);
    if (dyn & KFN_DYN_FN_FULL) Str_Append(t.text, "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН\n", sizeof t.text);
    const struct {
        const char* key;
        const char* fmt;
    } props[] = {{"ro.fac.pn", "\nPOS PN: %s\n"}, {"ro.fac.sn", "POS SN: %s\n"}, {"persist.sys.prolin", "POS OS: %s\n"}};
    for (const auto& p : props) {
        // Cleared for each property, so a value from the round before cannot show under the next
        // label if the call leaves the buffer untouched.
        char v[OS_PROP_VALUE_MAX] = "";
        OsRegGetValue(p.key, v);
        t.Line(p.fmt, v);
        t.Qr(v);
    }
}

} // namespace

// Only the key '0' yields UI_STATE_KEY, the result by which Service_AppendKfnInfo knows that
// printing is wanted. A null event and other keys give 0.
int Service_InfoKeyCallback(gxEvent* event, intptr_t) { return event && event->key == '0' ? UI_STATE_KEY : 0; }

// Puts the caller's leading text first, then the controller's information, then the card line.
// Either output may be null and is then skipped. Null or empty card text is shown as cards not
// being supported. The result is 0 even when reads fail, as those only shorten the text.
int Service_BuildKfnInfo(const char* leading, const char* cardText, char* text, size_t size, char* qr, size_t qrSize) {
    InfoText* t = new InfoText;
    // These two copies must come before BuildInfo: they start both strings, which new leaves
    // unset, and the opening QR tag has to stand ahead of the values.
    Str_Copy(t->text, leading ? leading : "", sizeof t->text);
    Str_Copy(t->qr, "\n<QR>", sizeof t->qr);
    BuildInfo(*t);
    if (cardText && *cardText)
        Str_AppendFormat(t->text, sizeof t->text, "\nБ.МОД: %s", cardText);
    else
        Str_Append(t->text, "\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ", sizeof t->text);
    // Closes the block only after BuildInfo has added its last value.
    Str_Append(t->qr, "</QR>\n", sizeof t->qr);
    if (text) Str_Copy(text, t->text, size);
    if (qr) Str_Copy(qr, t->qr, qrSize);
    delete t;
    return 0;
}

// Prints the text already gathered, without asking the controller again, so the paper matches the
// screen; only the date and time at the top are new. A null qr leaves the QR block out.
int Service_PrintKfnInfo(gxUI* ui, const char* text, const char* qr) {
    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПEЧАТЬ ИНФОРМАЦИИ", MB_DRAW_ONLY);
    LocalTime now;
    Sys_GetTime(&now);
    std::string out = "         ИНФОРМАЦИЯ О КАССЕ\n========================================\n";
    char stamp[64];
    Str_Format(stamp, sizeof stamp, "\nДАТА: %02d.%02d.%04d %02d:%02d\n", now.day, now.month, now.year, now.hour,
               now.minute);
    out += stamp;
    // The paper holds a little more than the 40 columns of the rule above; a longer
    // line (the settings' description) breaks between words, not where it ends.
    out += Str_WrapWords(text, 40);
    // Added after the wrapping, so that the tags and the values between them are not broken into
    // lines.
    if (qr) out += qr;
    out += "\n\n\n\n";
    Kfn_PrintHeaderBefore();
    // The result is kept rather than returned at once, because the step after the header has to
    // run after a failed print too.
    int r = Kfn_PrintCp1251(out.c_str(), nullptr);
    Kfn_PrintHeaderAfter();
    return r;
}

// Gathers everything before the dialog is loaded, so the form opens with its text complete.
// Returns -1 without a ui or when the template does not load, otherwise 0, whatever the printing
// gave. With withQr at 0 the QR text is still built but not printed.
int Service_AppendKfnInfo(gxUI* ui, const char* leading, const char* cardText, const char* templ, int withQr) {
    if (!ui) return -1;
    // The sizes equal those of InfoText's arrays, so the copies out of it have room for the whole
    // text and QR block.
    std::vector<char> text(3072), qr(1024);
    Service_BuildKfnInfo(leading, cardText, text.data(), text.size(), qr.data(), qr.size());
    gxForm* form = Ui_LoadDialog(ui, templ);
    // Nothing has been added to the ui yet, so there is nothing to take back on this way out.
    if (!form) return -1;
    ui->Add(form);
    gxViewObject* info = form->GetByName("info");
    // The type is checked before the cast because the form comes from a template file, where
    // "info" could be missing or be another kind of control.
    if (info && info->GetType() == GX_TYPE_MULTILINE) static_cast<gxMultiLine*>(info)->SetValue(text.data());
    if (Ui_RunModal(ui, form, Service_InfoKeyCallback) == UI_STATE_KEY)
        Service_PrintKfnInfo(ui, text.data(), withQr ? qr.data() : nullptr);
    // Removed only after the printing, so the form stays in the ui while the paper comes out.
    ui->Del(form);
    return 0;
}
