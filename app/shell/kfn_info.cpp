// The register information: the controller's identity, storage, OFD, OISM and
// key-update state with the marking services' addresses, shown with the
// caller's leading text and the card module's line; the key '0' prints it with
// its QR block.
#include "kfn_info.h"

#include "dialogs.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "print_buffer.h"
#include "qmcommand.h"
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

// One controller request without a wait screen; true when it was answered with main error 0.
bool Ask(QMCommand& cmd, int build) { return build > 0 && Kfn_Execute(nullptr, cmd, KFN_TIMEOUT_FNCMD) == 0; }

std::string Field(QMCommand& cmd, uint32_t i) {
    char v[1024] = "";
    cmd.GetFieldString(i, v, sizeof v);
    return v;
}

struct InfoText {
    char text[3072];
    char qr[1024];
    void Line(const char* fmt, const char* value) { Str_AppendFormat(text, sizeof text, fmt, value); }
    void Qr(const char* value) { Str_AppendFormat(qr, sizeof qr, "%s ", value); }
};

void OfdLines(InfoText& t, const char* name, QMCommand& cmd, bool printHost) {
    std::string host = Field(cmd, 9);
    if (printHost) {
        if (!host.empty())
            Str_AppendFormat(t.text, sizeof t.text, "%s: %s:%u\n", name, host.c_str(), (unsigned)cmd.GetFieldHexW(5));
        else
            Str_AppendFormat(t.text, sizeof t.text, "%s: не настроен\n", name);
    }
    Str_AppendFormat(t.text, sizeof t.text, "TIMEOUTS: %d/%d/%d\n", (int)cmd.GetFieldHexW(6), (int)cmd.GetFieldHexW(7),
                     (int)cmd.GetFieldHexW(8));
}

uint32_t RegistrationWord(unsigned ffd, uint8_t totalsMode) {
    uint32_t w = totalsMode;
    const struct {
        unsigned short tag;
        uint32_t bit;
    } flags[] = {{1207, 0x100}, {1193, 0x200}, {1126, 0x400}, {1221, 0x800}};
    for (const auto& f : flags) {
        QMCommand c;
        if (Ask(c, c.CmdGetRegParam(f.tag)) && c.GetMainError() == 0 && (c.GetFieldHexB(5) & 1)) w |= f.bit;
    }
    if (ffd > 3) {
        QMCommand c;
        if (Ask(c, c.CmdGetRegParam(1290)) && c.GetMainError() == 0) {
            uint32_t v = c.GetFieldHexDW(5);
            const uint32_t map[][2] = {{0x2, 0x4},     {0x4, 0x10},    {0x20, 0x20},    {0x40, 0x100},   {0x100, 0x1000},
                                       {0x200, 0x8},   {0x400, 0x200}, {0x800, 0x400}, {0x1000, 0x2000}, {0x2000, 0x4000}};
            for (const auto& m : map)
                if (v & m[0]) w |= m[1];
        }
    }
    return w;
}

void BuildInfo(InfoText& t) {
    QMCommand serial;
    if (Ask(serial, serial.CmdGetSerialNo())) {
        std::string v = Field(serial, 5);
        t.Line("ЗН: %s\n", v.c_str());
        t.Qr(v.c_str());
    }
    QMCommand info;
    if (Ask(info, info.CmdGetInfo())) {
        t.Line("ТИП: %s\n", Field(info, 5).c_str());
        t.Line("КФН: %s\n", Field(info, 6).c_str());
        t.Line("РЕГ: %s\n", Field(info, 8).c_str());
        t.Line("ИНН: %s\n", Field(info, 9).c_str());
        std::string fw = Field(info, 10);
        t.Line("КФН FW: %s\n", fw.c_str());
        t.Qr(fw.c_str());
    }
    unsigned ffd = Kfn_GetFfdVersion();
    Str_Append(t.text, "РЕГИСТРАЦИЯ: ФФД ", sizeof t.text);
    Str_Append(t.text, ffd == 2 ? "1.05" : ffd == 3 ? "1.1" : ffd == 4 ? "1.2" : "НЕИЗВЕСТЕН\n", sizeof t.text);
    if (ffd != 0) {
        QMCommand totals;
        if (Ask(totals, totals.CmdFNGetTotal()) && totals.GetMainError() == 0)
            Str_AppendFormat(t.text, sizeof t.text, " (%08X)\n", RegistrationWord(ffd, totals.GetFieldHexB(9)));
    }
    QMCommand clock;
    if (Ask(clock, clock.CmdGetDateTime())) t.Line("КФН DT: %s\n", (Field(clock, 5) + Field(clock, 6)).c_str());
    LocalTime now;
    Sys_GetTime(&now);
    Str_AppendFormat(t.text, sizeof t.text, "POS DT: %02d%02d%02d%02d%02d\n", now.day, now.month, now.year - 2000,
                     now.hour, now.minute);
    QMCommand fn;
    if (Ask(fn, fn.CmdFNGetStatus())) {
        t.Line("ФН DT: %s\n", Field(fn, 10).c_str());
        std::string number = Field(fn, 11);
        t.Line("ФН: %s\n", number.c_str());
        t.Qr(number.c_str());
        t.Line("СРОК ДЕЙСТВ.ФН: %s\n", Field(fn, 13).c_str());
        t.Line("ФН вер: %s\n", Field(fn, 14).c_str());
        unsigned b = fn.GetFieldHexB(15);
        if (b > 1) {
            Str_Append(t.text, "ВЕРСИЯ ФФД ФН: ", sizeof t.text);
            unsigned h = b / 2;
            if (h == 2) Str_Append(t.text, "1.05\n", sizeof t.text);
            if (h == 3) Str_Append(t.text, "1.1\n", sizeof t.text);
            if (h == 4) Str_Append(t.text, "1.2\n", sizeof t.text);
        }
        t.Line("ФН состояние: %s\n", Field(fn, 5).c_str());
        unsigned w = fn.GetFieldHexB(9);
        Str_AppendFormat(t.text, sizeof t.text, "ФН предупреждения: '%02X'\n", w);
        if (w & 1) Str_Append(t.text, "- до окончания срока действия 3 дня\n", sizeof t.text);
        if (w & 2) Str_Append(t.text, "- до окончания срока действия 30 дней\n", sizeof t.text);
        if (w & 4) Str_Append(t.text, "- архив ФН заполнен на 90%\n", sizeof t.text);
        if (w & 8) Str_Append(t.text, "- превышено время ожидания ответа ОФД\n", sizeof t.text);
    }
    QMCommand ofd;
    if (Ask(ofd, ofd.CmdOFDGetParam())) OfdLines(t, "ОФД", ofd, true);
    bool marked = Kfn_HasMarkedGoods() != 0;
    if (marked) {
        QMCommand oism;
        if (Ask(oism, oism.CmdOFDGetParamExt(1))) OfdLines(t, "ОИСМ", oism, true);
        Okp_LoadServerAddress();
        const char* host = Okp_GetHost();
        bool printed = host && *host && Okp_GetPort() != 0;
        if (printed) Str_AppendFormat(t.text, sizeof t.text, "АС ОКП: %s:%u\n", host, (unsigned)Okp_GetPort());
        QMCommand keys;
        if (Ask(keys, keys.CmdOFDGetParamExt(2))) OfdLines(t, "АС ОКП", keys, !printed);
        QMCommand status;
        if (Ask(status, status.CmdServiceUpdateKeys(0))) {
            static const char* const kStates[] = {
                "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ ВЫПОЛНЕНО.   ", "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.",
                "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ.",
                "ОБНОВЛЕНИЯ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОШИБКА СЕРВИСА ОБНОВЛЕНИЯ КЛЮЧЕЙ КМ."};
            unsigned k = status.GetFieldHexB(5);
            if (k < 4) Str_Append(t.text, kStates[k], sizeof t.text);
        } else {
            QMCommand date;
            if (Ask(date, date.CmdServiceUpdateKeys(5))) {
                unsigned keyDate = date.GetFieldHexW(5);
                if (keyDate == 0)
                    Str_Append(t.text, "КЛЮЧИ АС ОКП НЕ ЗАГРУЖЕНЫ\n", sizeof t.text);
                else
                    Str_AppendFormat(t.text, sizeof t.text, "КЛЮЧИ АС ОКП ОБНОВЛЕНЫ %d ДНЕЙ НАЗАД\n",
                                     (now.year - 1996) * 512 + now.month * 32 + now.day - (int)keyDate);
            }
        }
    }
    if (!Kfn_IsAutonomous()) {
        QMCommand wait;
        if (Ask(wait, wait.CmdGetWaitDocs()))
            Str_AppendFormat(t.text, sizeof t.text, "\nНЕОТПРАВЛЕННЫХ ДОКУМЕНТОВ:\nДЛЯ ОФД: %u\n", (unsigned)wait.GetFieldHexW(5));
        if (marked) {
            QMCommand notif;
            if (Ask(notif, notif.CmdNotifGetStatusSend()))
                Str_AppendFormat(t.text, sizeof t.text, "ДЛЯ ОИСМ: %u\n", (unsigned)notif.GetFieldHexW(6));
        }
        if (Crpt_EmergencyFlag(0)) Str_Append(t.text, "\nЦРПТ В АВАРИЙНОМ РЕЖИМЕ\n", sizeof t.text);
    } else {
        QMCommand notif;
        if (Ask(notif, notif.CmdNotifAutoReadStart(0)))
            Str_AppendFormat(t.text, sizeof t.text, "\nУВЕДОМЛЕНИЙ ДЛЯ ВЫГРУЗКИ: %u\n", (unsigned)notif.GetFieldHexW(5));
    }
    const char* region = Settings_GetValue("shift/settings", "timeregion");
    if (region && *region) t.Line("\nЧАСОВОЙ ПОЯС: %s\n", region);
    unsigned hard = Kfn_GetHardStatus();
    Str_AppendFormat(t.text, sizeof t.text, "\nПОСТОЯННЫЙ СТАТУС: %02X\n", hard);
    if (hard & 0x01) Str_Append(t.text, "КОНТРОЛЛЕР ФН НЕИСПРАВЕН\n", sizeof t.text);
    if (hard & 0x02) Str_Append(t.text, "СБОЙ ПАМЯТИ КОНТРОЛЛЕРА ФН\n", sizeof t.text);
    if (hard & 0x04) Str_Append(t.text, "СБОЙ ФН\n", sizeof t.text);
    if (hard & 0x10) Str_Append(t.text, "ФН БЛИЗОК К ЗАПОЛНЕНИЮ\n", sizeof t.text);
    if (hard & 0x20) Str_Append(t.text, "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН\n", sizeof t.text);
    if (hard & 0x40) Str_Append(t.text, "КОЛ-ВО ПЕРЕРЕГИСТР. ФН ИСЧЕРПАНО\n", sizeof t.text);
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
        char v[OS_PROP_VALUE_MAX] = "";
        OsRegGetValue(p.key, v);
        t.Line(p.fmt, v);
        t.Qr(v);
    }
}

} // namespace

int Service_InfoKeyCallback(gxEvent* event, intptr_t) { return event && event->key == '0' ? UI_STATE_KEY : 0; }

int Service_BuildKfnInfo(const char* leading, const char* cardText, char* text, size_t size, char* qr, size_t qrSize) {
    InfoText* t = new InfoText;
    Str_Copy(t->text, leading ? leading : "", sizeof t->text);
    Str_Copy(t->qr, "\n<QR>", sizeof t->qr);
    BuildInfo(*t);
    if (cardText && *cardText)
        Str_AppendFormat(t->text, sizeof t->text, "\nБ.МОД: %s", cardText);
    else
        Str_Append(t->text, "\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ", sizeof t->text);
    Str_Append(t->qr, "</QR>\n", sizeof t->qr);
    if (text) Str_Copy(text, t->text, size);
    if (qr) Str_Copy(qr, t->qr, qrSize);
    delete t;
    return 0;
}

int Service_PrintKfnInfo(gxUI* ui, const char* text, const char* qr) {
    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПEЧАТЬ ИНФОРМАЦИИ", MB_DRAW_ONLY);
    LocalTime now;
    Sys_GetTime(&now);
    std::string out = "         ИНФОРМАЦИЯ О КАССЕ\n========================================\n";
    char stamp[64];
    Str_Format(stamp, sizeof stamp, "\nДАТА: %02d.%02d.%04d %02d:%02d\n", now.day, now.month, now.year, now.hour,
               now.minute);
    out += stamp;
    out += text ? text : "";
    if (qr) out += qr;
    out += "\n\n\n\n";
    Kfn_PrintHeaderBefore();
    int r = Kfn_PrintCp1251(out.c_str(), nullptr);
    Kfn_PrintHeaderAfter();
    return r;
}

int Service_AppendKfnInfo(gxUI* ui, const char* leading, const char* cardText, const char* templ, int withQr) {
    if (!ui) return -1;
    std::vector<char> text(3072), qr(1024);
    Service_BuildKfnInfo(leading, cardText, text.data(), text.size(), qr.data(), qr.size());
    gxForm* form = Ui_LoadDialog(ui, templ);
    if (!form) return -1;
    ui->Add(form);
    gxViewObject* info = form->GetByName("info");
    if (info && info->GetType() == GX_TYPE_MULTILINE) static_cast<gxMultiLine*>(info)->SetValue(text.data());
    if (Ui_RunModal(ui, form, Service_InfoKeyCallback) == UI_STATE_KEY)
        Service_PrintKfnInfo(ui, text.data(), withQr ? qr.data() : nullptr);
    ui->Del(form);
    return 0;
}
