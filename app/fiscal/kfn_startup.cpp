// The controller's start-up: the library connected, the controller woken and
// activated, a left-over firmware image flashed in update mode, the reprint of an
// interrupted document offered, the start-up checks that fill the status cache,
// the FN warnings and the sleep mode.
#include "kfn.h"
#include "fiscal_roles.h"
#include "kfn_internal.h"

#include "shared_services.h"
#include "status_line.h"
#include "cash.h"
#include "controller_settings.h"
#include "dialogs.h"
#include "firmware.h"
#include "fn_state.h"
#include "message_box.h"
#include "service_mode.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"

#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <optional>

namespace {

KfnStartupCalls& ProgramCalls() {
    struct Program final : KfnStartupCalls {};
    static Program calls;
    return calls;
}

const unsigned char kPrintAgain[2] = {QM_DLE, '8'};

const char kRebootQuestion[] = "БУДЕТ СДЕЛАНА ПЕРЕЗАГРУЗКА\nИЛИ В СЛУЧАЕ ОТМЕНЫ\nВЫХОД В СЕРВИС ОБСЛУЖИВАНИЯ";
const char kNotInitialised[] = "КОНТРОЛЛЕР ФН НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ!";

void Error(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM); }
void Warning(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM); }

void FieldText(QMCommand& c, uint32_t field, char* out, size_t size) {
    out[0] = 0;
    if (c.GetFieldString(field, out, (uint32_t)size) < 0) out[0] = 0;
}

void TimeoutsFromSettings() {
    Kfn_SetTimeout(KFN_TIMEOUT_STATUS, 3000);
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, 5000);
    Kfn_SetTimeout(KFN_TIMEOUT_PRINT, 20000);
    Kfn_SetTimeout(KFN_TIMEOUT_NETWORK, 60000);
    static const struct {
        const char* key;
        int timeoutClass;
    } keys[] = {{"timeout_status", KFN_TIMEOUT_STATUS},
                {"timeout_fncmd", KFN_TIMEOUT_FNCMD},
                {"timeout_print", KFN_TIMEOUT_PRINT},
                {"timeout_network", KFN_TIMEOUT_NETWORK}};
    for (const auto& k : keys)
        if (const char* v = Settings_GetValue("qm", k.key)) Kfn_SetTimeout(k.timeoutClass, atoi(v));
}

// The server's version; an old one gets a note.
void CheckServerVersion(gxUI* ui) {
    if (QMInterface::SendVerRequest() != 0) return;
    unsigned char kind = 0;
    unsigned char b[128];
    for (;;) {
        int n = QMInterface::RecvResponse(&kind, b, sizeof b, 500);
        if (n < 0) return;
        if (kind != QM_SUB_VERSION) continue;
        if (n >= 16) {
            uint32_t v[4];
            memcpy(v, b, sizeof v);
            if (v[0] <= 1) {
                char text[256];
                Str_Format(text, sizeof text,
                           "УСТАРЕВШАЯ ВЕРСИЯ СЛУЖБЫ КОНТРОЛЛЕРА ФН:\n%u.%u.%u.%u\n\nРЕКОМЕНДУЕТСЯ ОБНОВИТЬ ОПЕРАЦИОННУЮ СИСТЕМУ!",
                           v[0], v[1], v[2], v[3]);
                Warning(ui, text);
            }
        }
        return;
    }
}

// A firmware image left in the data folder is written while the controller waits
// for one; the activation then runs again.
int FlashLeftImage(gxUI* ui, int activation) {
    char path[512];
    App_CopyDataDir(path, sizeof path);
    Str_Append(path, "update.bin", sizeof path);
    struct stat st;
    if (OsStat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return activation;
    char report[1024];
    report[0] = 0;
    if (Kfn_StartupCalls().Flash(ui, path, (unsigned)st.st_size, 3, report, sizeof report) != 1) return activation;
    OsUnlink(path);
    return QMInterface::Activate(3, 20000);
}

// The document whose printing was interrupted, printed again on the operator's
// word. When the marker names the number the document was to get, it is offered
// only when the controller confirms it registered it (a close never executed has
// nothing to print: the library's gathered lines would look like a receipt for a
// sale that does not exist), and printed from the controller's own copy, whole.
// A marker without a number (a cash operation) keeps the server's reprint. The
// raw requests need no fiscal lock: no other thread exists yet. wakePrinted: the
// wake-up had the controller finish its document, which printed the controller's
// last document; when that is the marked one it is on paper already.
void OfferReprint(gxUI* ui, bool wakePrinted) {
    if (!Common_IsFiscalFlag()) return;
    unsigned expected = Common_FiscalFlagDocument();
    unsigned last = 0;
    if (expected) {
        FnDocument d;
        bool read = Fn_ReadDocument(0, &d, KFN_TIMEOUT_STATUS) == 0;
        if (read) last = d.number;
        if (!read || last < expected) {
            Sys_LogLine("Start-up: document %u %s, nothing to reprint", expected,
                        read ? "is not in the FN" : "not confirmed by the controller");
            Common_ClearFiscalFlag();
            return;
        }
        if (wakePrinted && last == expected) {
            Sys_LogLine("Start-up: document %u printed by the controller's wake-up, not again", expected);
            Common_ClearFiscalFlag();
            return;
        }
    }
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ ЧЕК!\n\nНАПЕЧАТАТЬ?", MB_OK | MB_CANCEL) ==
        MB_RESULT_OK) {
        for (;;) {
            Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПЕЧАТЬ ДОКУМЕНТА", MB_DRAW_ONLY);
            int outcome = -1;
            if (expected) {
                outcome = Kfn_PrintControllerCopy(expected, last);
            } else {
                QMInterface::Flush();
                if (QMInterface::SendCmdRequest((void*)kPrintAgain, sizeof kPrintAgain) == 0) {
                    unsigned char kind = 0;
                    unsigned char b[QM_PAYLOAD];
                    int n = QMInterface::RecvResponse(&kind, b, sizeof b, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
                    if (n >= 1 && kind == QM_SUB_PACKET) outcome = b[0];
                }
            }
            if (outcome == 0) break;
            if (Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                               MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK)
                break;
        }
    }
    Common_ClearFiscalFlag();
}

// One attempt of the start-up; the flags tell the failure's kind.
int Attempt(gxUI* ui, bool* serviceMode, bool* updateMode) {
    Kfn_SetStatus(0, 0);
    QMInterface::Init();
    if (QMInterface::GetMsqQueue() == -1) {
        // "НET": the second and third letters are Latin, as the terminal shows them.
        Error(ui, "НET ДОСТУПА К МОДУЛЮ РАБОТЫ С КОНТРОЛЛЕРОМ ФН!");
        return -1;
    }
    Settings_ApplyPrinter();
    CheckServerVersion(ui);

    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ИНИЦИАЛИЗАЦИЯ КОНТРОЛЛЕРА ФН", MB_DRAW_ONLY);
    int r = QMInterface::Activate(3, 20000);
    if (r == QM_ERR_UPDATE_MODE) r = FlashLeftImage(ui, r);
    bool activated = false;
    if (r < 0) {
        char text[256];
        Str_Format(text, sizeof text, "ОШИБКА %i ИНИЦИАЛИЗАЦИИ КОНТРОЛЛЕРА ФН!\n\n%s", r, QMInterface::GetErrorText(r));
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK);
        if (r == QM_ERR_SERVICE_MODE) *serviceMode = true;
        if (r == QM_ERR_UPDATE_MODE) *updateMode = true;
    } else {
        activated = r == 1;
    }
    if (!activated) {
        Error(ui, kNotInitialised);
        return -1;
    }
    // Whether the wake-up had the controller finish its document and that printed:
    // the server clears its print record at each service command it forwards, so
    // a finished print of the controller's stream is one that came after the
    // wake-up's last command.
    bool wakePrinted = QMInterface::GetPrnStatus(1000) == 0 && QMInterface::GetPrnResponse()->done &&
                       QMInterface::GetPrnResponse()->printed;
    if (wakePrinted) Sys_LogLine("Start-up: the controller's wake-up printed its last document");
    OfferReprint(ui, wakePrinted);
    return Kfn_StartupChecks(ui);
}

// After a failed attempt: the reboot question when the controller is in a mode
// the program cannot leave by itself, then the terminal-command menu.
void AfterFailure(gxUI* ui, int result, bool serviceMode, bool updateMode) {
    bool ask;
    if (updateMode)
        ask = true;
    else if (((result >> 8) & 0xFF) == KFN_ERR_SERVICE_MODE)
        ask = Kfn_StartupCalls().RecoveryDialog(ui) != 0;
    else
        ask = serviceMode;
    if (!ask) return;
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", kRebootQuestion, MB_OK | MB_CANCEL) == MB_RESULT_OK) {
        Kfn_StartupCalls().Reboot(nullptr);
        return;
    }
    switch (Kfn_StartupCalls().NoFnMenu(ui, false)) {
    case 0: Kfn_StartupCalls().Reboot(nullptr); break;
    case 1: Kfn_StartupCalls().InspectorService(ui, 2); break;
    case 2: Kfn_StartupCalls().CardModuleSettings(ui); break;
    default: break;
    }
}

} // namespace

int KfnStartupCalls::NoFnMenu(gxUI* ui, bool withMonitor) { return Ui_NoFnMenu(ui, withMonitor); }
int KfnStartupCalls::Reboot(gxUI* ui) { return Common_Reboot(ui); }
int KfnStartupCalls::InspectorService(gxUI* ui, int mode) { return FR_InspectorService(ui, mode); }
int KfnStartupCalls::SetDateTime(gxUI* ui) { return FR_SetDateTime(ui); }
// Through the role at call time: the floor above plays it.
void KfnStartupCalls::CardModuleSettings(gxUI* ui) { Fiscal_NoControllerMenu().CardModuleSettings(ui); }
int KfnStartupCalls::RecoveryDialog(gxUI* ui) { return KfnFw_RecoveryDialog(ui); }
int KfnStartupCalls::RestoreSettings(gxUI* ui) { return Kfn_RestoreSettings(ui); }
int KfnStartupCalls::Flash(gxUI* ui, const char* path, unsigned size, int mode, char* report, unsigned reportSize) {
    return KfnFw_Flash(ui, path, size, mode, report, reportSize);
}

Role<KfnStartupCalls> Kfn_StartupCalls{"the controller start-up's calls", ProgramCalls};

int Kfn_Init(gxUI* ui) {
    TimeoutsFromSettings();
    int result;
    do {
        bool serviceMode = false, updateMode = false;
        result = Attempt(ui, &serviceMode, &updateMode);
        if (result != 0) {
            Sys_LogLine("Kfn_Init: controller not usable (%d), trying again", result);
            AfterFailure(ui, result, serviceMode, updateMode);
        }
    } while (result != 0);
    Sys_LogLine("Kfn_Init: controller ready, serial %s, firmware %s", Kfn_GetSerialNo(), Kfn_GetFwVersion());
    // Before anything else prints: the copy offered is the controller's last document.
    CashBox_SettleAtStartup(ui);
    return Kfn_StartupCalls().RestoreSettings(ui);
}

namespace {

// The steps of the start-up checks. A step that may end them gives the result to
// return, or nothing to go on; a step whose exchange result becomes the checks'
// result gives it, or nothing when its command was not run.

// A session start answered with service mode ends the checks.
std::optional<int> ServiceModeAtStart() {
    QMCommand c;
    if (c.CmdStart() > 0 && Kfn_Execute(nullptr, c, KFN_TIMEOUT_PRINT) == KFN_ERR_SERVICE_MODE)
        return KFN_ERR_SERVICE_MODE * 256 + c.GetSubError();
    return std::nullopt;
}

// The FN's status: service mode, an FN of version 1, a failed exchange or an FN
// phase the program cannot work in ends the checks.
std::optional<int> CheckFnPhase(gxUI* ui) {
    QMCommand c;
    if (c.CmdFNGetStatus() <= 0) return std::nullopt;
    int r = Kfn_Execute(nullptr, c, KFN_TIMEOUT_PRINT);
    if (r == KFN_ERR_SERVICE_MODE) return KFN_ERR_SERVICE_MODE * 256 + c.GetSubError();
    if (r == KFN_ERR_FN_VERSION) {
        Error(ui, "ФН ВЕРСИИ 1 НЕ ПОДДЕРЖИВАЕТСЯ\nНА ПРОШИВКАХ КФН\nВЕРСИИ 400 И ВЫШЕ!");
        return -1;
    }
    if (r < 0) {
        Kfn_ShowIoError(ui, 0x29, r);
        return r;
    }
    if (r == 0) {
        switch (c.GetFieldHexB(5) & 0x0F) {
        case 1:
            Warning(ui, "ФН НЕ ЗАРЕГИСТРИРОВАН, ДЛЯ РАБОТЫ ТРЕБУЕТСЯ РЕГИСТРАЦИЯ!!!");
            Kfn_StartupCalls().SetDateTime(ui);
            Kfn_StartupCalls().InspectorService(ui, 1);
            return -1;
        case 7:
            Warning(ui, "ФН ЗАКРЫТ\n\nЕсть неотправленные в ОФД документы!!!");
            Kfn_StartupCalls().SetDateTime(ui);
            Kfn_StartupCalls().InspectorService(ui, 1);
            return -1;
        case 15: Warning(ui, "ФН ЗАКРЫТ, РАБОТА НЕВОЗМОЖНА!!!"); return -1;
        default: break;
        }
    }
    return std::nullopt;
}

// The identity and the firmware build are forgotten until read again.
void ForgetIdentity(KfnStatus& s) {
    s.id.fwBuild = 0;
    s.id.fwFfd = 0;
    s.id.serialNo[0] = 0;
    s.id.inn[0] = 0;
    s.id.regNumber[0] = 0;
    s.id.fnNumber[0] = 0;
}

// The identity and the firmware: a failed exchange, a controller error or the
// firmware of a controller with an EKLZ ends the checks; an old firmware is only
// warned of.
std::optional<int> ReadIdentity(gxUI* ui, KfnStatus& s, bool* refreshed) {
    QMCommand c;
    if (c.CmdGetInfo() <= 0) return std::nullopt;
    int r = Kfn_Execute(nullptr, c, KFN_TIMEOUT_PRINT);
    if (r < 0) {
        Kfn_ShowIoError(ui, 0x97, r);
        return r;
    }
    *refreshed = true;
    if (r > 0) {
        Kfn_ShowCommandError(ui, c);
        return r;
    }
    FieldText(c, 10, s.id.fwVersion, sizeof s.id.fwVersion);
    Kfn_SplitFwVersion(s.id.fwVersion, &s.id.fwBuild, &s.id.fwFfd);
    FieldText(c, 7, s.id.serialNo, sizeof s.id.serialNo);
    FieldText(c, 8, s.id.regNumber, sizeof s.id.regNumber);
    FieldText(c, 9, s.id.inn, sizeof s.id.inn);
    char text[256];
    if (s.id.fwBuild <= 199) {
        Str_Format(text, sizeof text,
                   "ПРОГРАММА ПРЕДНАЗНАЧЕНА ДЛЯ РАБОТЫ С ФН.\nЗАМЕНИТЕ, УСТАНОВЛЕН КОНТРОЛЛЕР С ЭКЛЗ (%u)!",
                   (unsigned)s.id.fwBuild);
        Warning(ui, text);
        return -1;
    }
    if (s.id.fwBuild <= 300) {
        Str_Format(text, sizeof text,
                   "ВЕРСИЯ ПРОШИВКИ КОНТРОЛЛЕРА ФН: %u.\nОБНОВИТЕ ДО ВЕРСИИ %u ДЛЯ УСТОЙЧИВОЙ РАБОТЫ!",
                   (unsigned)s.id.fwBuild, 301u);
        Warning(ui, text);
    } else if (s.id.fwBuild > 339) {
        // The server's power management: its answer is taken and not examined.
        unsigned char on = 1;
        if (QMInterface::SendRequest(QM_SUB_PM, &on, 1) == 0) {
            unsigned char kind = 0;
            unsigned char b[256];
            QMInterface::RecvResponse(&kind, b, sizeof b, 500);
        }
    }
    return std::nullopt;
}

// Session start, unless the controller has one and the settings say not to.
std::optional<int> StartSession(gxUI* ui, bool* refreshed) {
    const char* startSession = Settings_GetValue("shift/settings", "startsession");
    if ((Kfn_GetDynStatus() & KFN_DYN_SESSION) && startSession && atoi(startSession) == 0) return std::nullopt;
    QMCommand c;
    int built = c.CmdStart();
    if (built <= 0) {
        Kfn_ShowPrepareError(ui, c, built);
        return std::nullopt;
    }
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_PRINT));
    if (r == 0) Kfn_StoreStatusLocked((uint8_t)c.GetHardStatus(), (uint16_t)c.GetDinamicStatus());
    Kfn_Unlock();
    if (r != 0)
        Kfn_ShowIoError(ui, 0x01, r);
    else
        *refreshed = true;
    return r;
}

// Device parameters 1, 2 and 4.
std::optional<int> ReadDeviceParams(KfnStatus& s, bool* refreshed) {
    QMCommand c;
    if (c.CmdGetParams() <= 0) return std::nullopt;
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    if (r == 0) {
        Kfn_StoreStatusLocked((uint8_t)c.GetHardStatus(), (uint16_t)c.GetDinamicStatus());
        *refreshed = true;
        if (c.GetMainError() == 0) {
            s.param1 = c.GetFieldHexW(5);
            s.param2 = c.GetFieldHexW(6);
            s.param4 = c.GetFieldHexW(8);
        }
    }
    Kfn_Unlock();
    return r;
}

// The tax systems and the agent flags of the registration.
void ReadRegistration(KfnStatus& s) {
    FnRegParam taxSystems = Fn_ReadRegParam(nullptr, KFN_TIMEOUT_STATUS, 1062);
    if (taxSystems.Ok()) s.taxSystems = taxSystems.byte;
    s.agentFlags = 0;
    FnRegParam agents = Fn_ReadRegParam(nullptr, KFN_TIMEOUT_STATUS, 1057);
    if (agents.Ok()) s.agentFlags = agents.byte;
}

// The FFD version and the marked-goods flag, read afresh.
void RereadFfdAndMarks(KfnStatus& s) {
    {
        std::lock_guard<std::mutex> g(Kfn_IdentityLock());
        s.id.ffdVersion = -1;
        s.id.markedGoods = -1;
    }
    Kfn_GetFfdVersion();
    Kfn_HasMarkedGoods();
}

// The FN's mode byte.
void ReadFnMode(KfnStatus& s) {
    QMCommand c;
    if (c.CmdFNGetTotal() > 0 && Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD) == 0) {
        char mode[16];
        FieldText(c, 9, mode, sizeof mode);
        if (strlen(mode) > 1) s.fnMode = QMCommand::HexToByte(mode);
    }
}

// A document left open is cancelled.
std::optional<int> CancelOpenDocument() {
    if (!(Kfn_GetDynStatus() & KFN_DYN_DOCUMENT_OPEN)) return std::nullopt;
    QMCommand c;
    if (c.CmdReceiptCancel() <= 0) return std::nullopt;
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    if (r == 0) Kfn_StoreStatusLocked((uint8_t)c.GetHardStatus(), (uint16_t)c.GetDinamicStatus());
    Kfn_Unlock();
    return r;
}

} // namespace

int Kfn_StartupChecks(gxUI* ui) {
    KfnStatus& s = Kfn_Cache();
    bool refreshed = false;
    if (auto stop = ServiceModeAtStart()) return *stop;
    if (auto stop = CheckFnPhase(ui)) return *stop;
    int result = -1;
    ForgetIdentity(s);
    if (auto stop = ReadIdentity(ui, s, &refreshed)) return *stop;
    if (auto r = StartSession(ui, &refreshed)) result = *r;
    if (auto r = ReadDeviceParams(s, &refreshed)) result = *r;
    Kfn_ShowFnWarnings(ui);
    ReadRegistration(s);
    RereadFfdAndMarks(s);
    ReadFnMode(s);
    if (auto r = CancelOpenDocument()) result = *r;
    if (refreshed) Status_ShowWaitCount(ui);
    if (result == 0 && (!s.id.serialNo[0] || !s.id.regNumber[0] || !s.id.inn[0])) result = -1;
    return result;
}

void Kfn_ShowFnWarnings(gxUI* ui) {
    KfnStatus& s = Kfn_Cache();
    s.id.fnNumber[0] = 0;
    unsigned warnings = 0;
    {
        QMCommand c;
        if (c.CmdFNGetStatus() > 0) {
            Kfn_Lock();
            if (QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD)) == 0) {
                Kfn_StoreStatusLocked((uint8_t)c.GetHardStatus(), (uint16_t)c.GetDinamicStatus());
                if (c.GetFieldLen(9) > 0) warnings = c.GetFieldHexB(9);
                if (c.GetMainError() == 0) {
                    s.id.fnKind = c.GetFieldHexB(15);
                    FieldText(c, 11, s.id.fnNumber, sizeof s.id.fnNumber);
                }
            }
            Kfn_Unlock();
        }
    }
    if (warnings & 0x01)
        Warning(ui, "ОСТАЛОСЬ ТРИ ДНЯ ДО ОКОНЧАНИЯ СРОКА ДЕЙСТВИЯ ФН!");
    else if (warnings & 0x02)
        Warning(ui, "ОСТАЛОСЬ 30 ДНЕЙ ДО ОКОНЧАНИЯ СРОКА ДЕЙСТВИЯ ФН!");
    if (warnings & 0x04) Warning(ui, "АРХИВ ФН ЗАПОЛНЕН НА 99%!");
    unsigned hard = Kfn_GetHardStatus();
    if (hard & KFN_HARD_FN_FULL)
        Warning(ui, "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН!\n\nОБРАТИТЕСЬ В ЦТО");
    else if (hard & KFN_HARD_REREG_EXHAUSTED)
        Warning(ui, "КОЛИЧЕСТВО ПЕРЕРЕГИСТРАЦИЙ ФН ИСЧЕРПАНО!\n\nОБРАТИТЕСЬ В ЦТО");
    else if (hard & KFN_HARD_FN_NEARLY_FULL)
        Warning(ui, "ФН БЛИЗОК К ЗАПОЛНЕНИЮ!\n\nОБРАТИТЕСЬ В ЦТО");
    else if (Kfn_GetDynStatus() & KFN_DYN_FN_FULL)
        Warning(ui, "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН!\n\nОБРАТИТЕСЬ В ЦТО");
}

int Kfn_SleepMode(gxUI* ui) {
    if (atoi(Kfn_GetFwVersion()) < 120519) return 0;
    QMCommand c;
    int built = c.CmdSleepMode(2);
    if (built <= 0) return built;
    return Kfn_Execute(ui, c, KFN_TIMEOUT_STATUS);
}

int Kfn_OnStart(int value) { return value; }

int Kfn_OnExit(int value) {
    // The fiscal server's threads are stopped and joined before the process tears
    // its statics down: left running into the exit they read what it frees.
    QMInterface::Stop();
    return value;
}
