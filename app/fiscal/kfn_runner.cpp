// The command runner: every exchange of the program with the fiscal controller,
// under the single fiscal lock, with the time-out classes, the wait screens, the
// printer checks, the reprint and the three error boxes.
#include "kfn.h"
#include "cash.h"
#include "form_options.h"
#include "kfn_internal.h"

#include "shared_services.h"
#include "battery.h"
#include "status_line.h"
#include "dialogs.h"
#include "message_box.h"
#include "shift_settings.h"
#include "text_helpers.h"

#include "form.h"
#include "fr_errors.h"
#include "gxui.h"
#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"

#include <atomic>
#include <string.h>

namespace {

// The four class values: written at start-up before any other thread exists.
unsigned timeouts[4] = {3000, 5000, 20000, 60000};

std::atomic<KfnBoxHook> boxHook{nullptr};

// Two-byte service requests of the fiscal-module server.
const unsigned char kAbort[2] = {QM_DLE, '6'};
const unsigned char kPrintCopy[2] = {QM_DLE, 'C'};
const unsigned char kPrintAgain[2] = {QM_DLE, '8'};
const unsigned char kControllerAgain[2] = {QM_DLE, '7'};

// Receive buffer of every poll: a whole queue message, so no longer answer can
// stay stuck at the head of the queue.
struct Answer {
    unsigned char kind = 0;
    unsigned char data[QM_PAYLOAD];
};

const char kPaperText[] = "В ПРИНТЕРЕ НЕТ БУМАГИ\n\nУСТАНОВИТЕ НОВЫЙ РУЛОН И НАЖМИТЕ КНОПКУ ОК\n\n";

uint32_t Since(uint32_t t0) { return OsGetTickCount() - t0; }

unsigned Resolve(int timeout) { return timeout < 0 ? Kfn_GetTimeout(timeout) : (unsigned)timeout; }

// The command line of the wait screens ("ПОДОЖДИТЕ" alone when the settings hide it).
void WaitText(char* text, size_t size, int code, bool hide) {
    if (hide)
        Str_Copy(text, "ПОДОЖДИТЕ", size);
    else
        Str_Format(text, size, "ВЫПОЛНЯЕТСЯ\n%02X КОМАНДА", code & 0xFF);
}

// After the paper question: the receipt header, when the controller prints it
// after a document, goes out now so the next document starts with it.
void HeaderAfterPaper() {
    if (Kfn_GetParam1() & KFN_PARAM1_HEADER_BEFORE) return;
    QMCommand h;
    if (h.CmdPrintHeader() <= 0) return;
    Kfn_Lock();
    QMInterface::IO(h, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    Kfn_Unlock();
}

// A message form of the wait kind, added to the ui; null when it cannot be made.
gxForm* WaitForm(gxUI* ui, const char* text, unsigned short flags, unsigned short set, unsigned short clear) {
    gxForm* form = Ui_CreateMessageForm(ui, "ПОДОЖДИТЕ", text, flags);
    if (!form) return nullptr;
    // Keys typed while the controller works wait for the next screen.
    form->SetOption((unsigned short)(set | GX_FORM_WAIT));
    form->ClearOption(clear);
    if (ui->Add(form) < 0) {
        delete form;
        return nullptr;
    }
    return form;
}

void EndWaitForm(gxUI* ui, gxForm* form) {
    ui->EndModal(form);
    ui->WaitEndModal();
}

// Polls every 100 ms for the server's answer of the kind; the data length, -1
// when the operator closed the modal form, -4 when the time-out (if any) passed.
int PollAnswer(Answer* a, unsigned char kind, bool useForm, unsigned timeoutMs) {
    uint32_t t0 = OsGetTickCount();
    for (;;) {
        int n = QMInterface::RecvResponse(&a->kind, a->data, sizeof a->data, 0);
        if (n >= 0 && a->kind == kind) return n;
        if (n >= 0) continue; // another kind of answer: dropped
        if (useForm && !gxUI::IsModal()) return -1;
        if (timeoutMs && Since(t0) > timeoutMs) return QM_ERR_NO_REPLY;
        OsSleep(100);
    }
}

// With the fiscal lock held: the line emptied, so that no stale answer is taken
// for this request's, then the packet sent; 0, or the send's error.
int SendFresh(const void* packet, unsigned len) {
    QMInterface::Flush();
    return QMInterface::SendCmdRequest(const_cast<void*>(packet), len);
}

// A two-byte server request whose answer is awaited behind the wait form, which
// is taken off the UI at the end. The answer's length, or negative when it was
// not sent, the operator closed the form or timeoutMs (0: none) passed.
int RequestBehindForm(gxUI* ui, gxForm* form, const unsigned char (&request)[2], unsigned timeoutMs) {
    Answer a;
    Kfn_Lock();
    int sent = SendFresh(request, sizeof request);
    form->Reset();
    ui->Show(form);
    int n = sent == 0 ? PollAnswer(&a, QM_SUB_PACKET, true, timeoutMs) : -1;
    Kfn_Unlock();
    EndWaitForm(ui, form);
    ui->Del(form);
    return n;
}

// The parsed answer of a document command: status, shift indicator, error box.
int TakeDocumentAnswer(gxUI* ui, QMCommand& cmd, int code, const Answer& a, int n) {
    if (cmd.SetPacket(a.data, (uint32_t)n) < 1) {
        Kfn_ShowIoError(ui, code, QM_ERR_BAD_REPLY);
        return QM_ERR_BAD_REPLY;
    }
    Kfn_SetStatus((unsigned char)cmd.GetHardStatus(), (unsigned short)cmd.GetDinamicStatus());
    Status_ShowShiftState(ui);
    int main = cmd.GetMainError();
    if (main != 0) Kfn_ShowCommandError(ui, cmd);
    return main;
}

// Commands that start a document or a printout of the controller. None starts
// while a cash document's fate is unknown: it is settled from the drawer, which
// another document would move, and its copy is the controller's last document,
// which another would replace. (A cash document's own command settles first by
// itself.)
bool StartsDocument(int code) {
    switch (code) {
    case 0x02: // shift opening
    case 0x10: // receipt
    case 0x30: // X report
    case 0x31: // Z report
    case 0x50: // non-fiscal document
    case 0x7C: case 0x7D: case 0x7E: case 0x7F: case 0x84: // journal printouts
        return true;
    default: return false;
    }
}

// 0, or -1 when the command must not go out (the operator has been told why).
int DocumentGate(gxUI* ui, int code) { return StartsDocument(code) ? CashBox_SettlePending(ui) : 0; }

} // namespace

// ---------------------------------------------------------------- time-outs

unsigned Kfn_GetTimeout(int timeoutClass) {
    if (timeoutClass < KFN_TIMEOUT_NETWORK || timeoutClass > KFN_TIMEOUT_STATUS) return 0;
    return timeouts[-timeoutClass - 1];
}

void Kfn_SetTimeout(int timeoutClass, int ms) {
    if (timeoutClass < KFN_TIMEOUT_NETWORK || timeoutClass > KFN_TIMEOUT_STATUS) return;
    unsigned v = (unsigned)ms;
    if (v < 1000) v = 1000;
    if (v > 180000) v = 180000;
    timeouts[-timeoutClass - 1] = v;
}

// ---------------------------------------------------------------- boxes

int Kfn_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    if (!ui) return 0;
    KfnBoxHook hook = boxHook.load(std::memory_order_acquire);
    return hook ? hook(ui, title, text, flags) : Ui_MessageBox(ui, title, text, flags);
}

int Kfn_MessageBoxTimed(gxUI* ui, const char* title, const char* text, unsigned short flags, unsigned timeoutMs) {
    if (!ui) return 0;
    KfnBoxHook hook = boxHook.load(std::memory_order_acquire);
    return hook ? hook(ui, title, text, flags) : Ui_MessageBoxEx(ui, title, text, flags, timeoutMs, nullptr);
}

void Kfn_SetBoxHook(KfnBoxHook hook) { boxHook.store(hook, std::memory_order_release); }

bool Kfn_HasBoxHook() { return boxHook.load(std::memory_order_acquire) != nullptr; }

void Kfn_ShowPrepareError(gxUI* ui, QMCommand& cmd, int build) {
    if (!ui) return;
    char text[128];
    Str_Format(text, sizeof text, "ОШИБКА %i подготовки команды %02X", build, cmd.GetCmdCode() & 0xFF);
    Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Kfn_ShowCommandError(gxUI* ui, QMCommand& cmd) {
    if (!ui) return;
    // The longest error text is a constant far below this size.
    char line[512];
    FR_ErrorFmtText(line, "%02X:%02X %s", cmd.GetMainError(), cmd.GetSubError());
    char text[512];
    Str_Format(text, sizeof text, "ОШИБКА при выполнении команды %02X:\n%s\n\nСТАТУСЫ: %02X %04X",
               cmd.GetCmdCode() & 0xFF, line, cmd.GetHardStatus() & 0xFF, cmd.GetDinamicStatus() & 0xFFFF);
    Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Kfn_ShowIoError(gxUI* ui, int commandCode, int clientCode) {
    if (!ui) return;
    char text[512];
    Str_Format(text, sizeof text, "ОШИБКА %i при обращении к КФН (команда %02X)\n\n%s", clientCode,
               commandCode & 0xFF, QMInterface::GetErrorText(clientCode));
    Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

// ---------------------------------------------------------------- runners

int Kfn_Execute(gxUI* ui, QMCommand& cmd, int timeout) {
    int code = cmd.GetCmdCode();
    if (DocumentGate(ui, code) != 0) return -1;
    unsigned ms = Resolve(timeout);
    if (ui && !Settings_HideFrCommands()) {
        char text[64];
        WaitText(text, sizeof text, code, false);
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", text, MB_DRAW_ONLY);
    }
    Kfn_Lock();
    int r = QMInterface::IO(cmd, ms);
    Kfn_Unlock();
    if (r != 0) {
        Kfn_ShowIoError(ui, code, r);
        return r;
    }
    Kfn_SetStatus((unsigned char)cmd.GetHardStatus(), (unsigned short)cmd.GetDinamicStatus());
    int main = cmd.GetMainError();
    if (ui) {
        if (code < 0x10 || code > 0x1F) Status_ShowShiftState(ui);
        if (main != 0) Kfn_ShowCommandError(ui, cmd);
    }
    return main;
}

int Kfn_ExecuteDocument(gxUI* ui, QMCommand& cmd, unsigned timeoutMs) {
    int code = cmd.GetCmdCode();
    if (DocumentGate(ui, code) != 0) return -1;
    if (code != 0x14 && Common_ConfirmLowBattery(ui)) return -1;
    bool hide = Settings_HideFrCommands() != 0;
    Answer a;
    int result;
    for (;;) {
        char text[64];
        WaitText(text, sizeof text, code, hide);
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", text, MB_DRAW_ONLY);

        Kfn_Lock();
        int r = SendFresh(cmd.GetCmdBuf(), cmd.GetCmdBufLen());
        if (r != 0) {
            Kfn_Unlock();
            Kfn_ShowIoError(ui, code, r);
            result = r;
            break;
        }
        int n = PollAnswer(&a, QM_SUB_PACKET, false, timeoutMs);
        Kfn_Unlock();
        if (n < 0) {
            Kfn_ShowIoError(ui, code, n);
            result = n;
            break;
        }
        // Without an operator nobody can put paper in: the refusal is the result.
        if (QMCommand::GetPacketMainError(a.data, (uint32_t)n) == KFN_ERR_NO_PAPER && ui) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", kPaperText, MB_OK);
            HeaderAfterPaper();
            continue; // the same packet again
        }
        result = TakeDocumentAnswer(ui, cmd, code, a, n);
        break;
    }
    return result;
}

int Kfn_ExecuteModal(gxUI* ui, QMCommand& cmd, int cancellable) {
    int code = cmd.GetCmdCode();
    if (DocumentGate(ui, code) != 0) return -1;
    if (Common_ConfirmLowBattery(ui)) return -1;
    if (!ui) return -1;
    char text[64];
    WaitText(text, sizeof text, code, Settings_HideFrCommands() != 0);
    gxForm* form = cancellable ? WaitForm(ui, text, MB_CANCEL, UI_CLOSE_BY_ESCAPE, GX_FORM_ENTER)
                                : WaitForm(ui, text, MB_NO_BUTTONS, GX_FORM_NO_CLOSEBOX, GX_FORM_ENTER);
    if (!form) return -1;
    form->Reset();
    ui->View(form);

    Answer a;
    int result;
    for (;;) {
        Kfn_Lock();
        int r = SendFresh(cmd.GetCmdBuf(), cmd.GetCmdBufLen());
        if (r != 0) {
            Kfn_Unlock();
            Kfn_ShowIoError(ui, code, r);
            result = r;
            break;
        }
        form->Reset();
        ui->Show(form);
        int n = PollAnswer(&a, QM_SUB_PACKET, true, 0);
        if (n < 0 && cancellable) QMInterface::SendCmdRequest((void*)kAbort, sizeof kAbort);
        Kfn_Unlock();
        EndWaitForm(ui, form);

        if (n < 0) {
            char msg[64];
            Str_Format(msg, sizeof msg, "Выполнение команды %02X прервано", code & 0xFF);
            Kfn_MessageBox(ui, "ОШИБКА", msg, MB_OK | MB_ALARM);
            result = -1;
            break;
        }
        if (QMCommand::GetPacketMainError(a.data, (uint32_t)n) == KFN_ERR_NO_PAPER) {
            int answer = Kfn_MessageBox(ui, "ВНИМАНИЕ", kPaperText, cancellable ? MB_OK | MB_CANCEL : MB_OK);
            if (cancellable && answer != MB_RESULT_OK) {
                result = KFN_ERR_NO_PAPER;
                break;
            }
            HeaderAfterPaper();
            continue;
        }
        result = TakeDocumentAnswer(ui, cmd, code, a, n);
        if (result == 0) Kfn_CheckPrintResult(ui, 0, 0);
        break;
    }
    ui->Del(form);
    return result;
}

// ---------------------------------------------------------------- printer

int Kfn_CheckPrinter(gxUI* ui) {
    int result = -1;
    for (;;) {
        if (ui) Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПРОВЕРКА СОСТОЯНИЯ ПРИНТЕРА", MB_DRAW_ONLY);
        Answer a;
        int n = -1;
        Kfn_Lock();
        QMInterface::Flush();
        if (QMInterface::SendPrnRequest() == 0) {
            uint32_t t0 = OsGetTickCount();
            for (;;) {
                n = QMInterface::RecvResponse(&a.kind, a.data, sizeof a.data, 0);
                if (n >= 0 && a.kind == QM_SUB_PRN) break;
                if (n >= 0) continue;
                if (Since(t0) > 999) break;
                OsSleep(50);
            }
        }
        Kfn_Unlock();
        if (n <= 0 || a.kind != QM_SUB_PRN) return result;

        QMPrintResult rec{};
        memcpy(&rec, a.data, (size_t)n < sizeof rec ? (size_t)n : sizeof rec);
        result = rec.first;
        if (result == KFN_PRINTER_READY || !ui) return result;
        char text[128];
        switch (result) {
        case KFN_PRINTER_BUSY: Str_Copy(text, "ПРИНТЕР ЗАНЯТ\n\nПОВТОРИТЬ ПОПЫТКУ", sizeof text); break;
        case KFN_PRINTER_PAPER_OUT: Str_Copy(text, "ЗАКОНЧИЛАСЬ БУМАГА\n\nУСТАНОВИТЕ НОВЫЙ РУЛОН", sizeof text); break;
        case KFN_PRINTER_OVERHEATED: Str_Copy(text, "ПРИНТЕР ПЕРЕГРЕЛСЯ\n\nПОВТОРИТЬ ПОПЫТКУ", sizeof text); break;
        default: Str_Format(text, sizeof text, "СТАТУС ПРИНТЕРА %i\nПОВТОРИТЬ ПОПЫТКУ", result); break;
        }
        if (Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_CANCEL) != MB_RESULT_OK) return result;
    }
}

int Kfn_CheckPrinterAlias(gxUI* ui) { return Kfn_CheckPrinter(ui); }

int Kfn_TakePrintResult(QMPrintResult* rec) {
    // A printout still running (or a status request the busy server has not yet
    // answered) is waited for: the result of a job not yet done is no success.
    uint32_t t0 = OsGetTickCount();
    unsigned limit = Kfn_GetTimeout(KFN_TIMEOUT_PRINT);
    for (;;) {
        Kfn_Lock();
        int r = QMInterface::GetPrnStatus(1000);
        *rec = *QMInterface::GetPrnResponse();
        Kfn_Unlock();
        if (r == 0 && rec->done) return 0;
        if (Since(t0) > limit) return r != 0 ? r : QM_ERR_NO_REPLY;
        OsSleep(100);
    }
}

int Kfn_AskReprint(gxUI* ui, int quiet, int copy, int status, const QMPrintResult& rec) {
    if (!ui) return 0;
    if (status == 0 && rec.mainError == 0) return 0;
    char text[128];
    if (status != 0) {
        // No finished printout was seen: asked as a print error of its own code.
        Str_Format(text, sizeof text, "ОШИБКА %i[%i] ПРИ ПЕЧАТИ\nПОВТОРИТЬ ПЕЧАТЬ?", status, 0);
    } else if (rec.mainError == -7 || rec.mainError == -6) {
        switch (rec.first) {
        case KFN_PRINTER_BUSY: Str_Copy(text, "ПРИНТЕР ЗАНЯТ\nПОВТОРИТЬ ПЕЧАТЬ?", sizeof text); break;
        case KFN_PRINTER_PAPER_OUT: Str_Copy(text, "ЗАКОНЧИЛАСЬ БУМАГА\nПОВТОРИТЬ ПЕЧАТЬ?", sizeof text); break;
        case KFN_PRINTER_OVERHEATED: Str_Copy(text, "ПРИНТЕР ПЕРЕГРЕЛСЯ\nПОВТОРИТЬ ПЕЧАТЬ?", sizeof text); break;
        default: Str_Format(text, sizeof text, "СТАТУС ПРИНТЕРА %i\nПОВТОРИТЬ ПЕЧАТЬ?", rec.first); break;
        }
    } else {
        Str_Format(text, sizeof text, "ОШИБКА %i[%i] ПРИ ПЕЧАТИ\nПОВТОРИТЬ ПЕЧАТЬ?", rec.mainError, rec.extError);
    }
    int answer = Kfn_MessageBox(ui, "ОШИБКА", text, quiet ? MB_OK : MB_OK | MB_CANCEL);
    if (!quiet && answer != MB_RESULT_OK) return 0;

    // The reprint, behind a wait form the operator may close unless quiet. A long
    // printout takes more than a second: its answer is awaited for the print
    // time-out, so that its own result is looked at afterwards.
    const char* note = copy ? "ИДЕТ ПЕЧАТЬ КОПИИ" : "ИДЕТ ПЕЧАТЬ";
    gxForm* form = quiet ? WaitForm(ui, note, MB_NO_BUTTONS, GX_FORM_NO_CLOSEBOX, GX_FORM_ENTER | GX_FORM_ESCAPE)
                          : WaitForm(ui, note, MB_CANCEL, UI_CLOSE_BY_ESCAPE, GX_FORM_ENTER);
    if (!form) return 0;
    int n = RequestBehindForm(ui, form, copy ? kPrintCopy : kPrintAgain, Kfn_GetTimeout(KFN_TIMEOUT_PRINT));
    return n < 0 ? 0 : 1; // no answer in time, or the form was closed: the end
}

void Kfn_CheckPrintResult(gxUI* ui, int quiet, int copy) {
    if (!ui) return;
    for (;;) {
        QMPrintResult rec{};
        int status = Kfn_TakePrintResult(&rec);
        if (status == 0 && rec.mainError == -3) quiet = 0;
        if (!Kfn_AskReprint(ui, quiet, copy, status, rec)) return;
    }
}

int Kfn_PrintControllerCopy(unsigned number, unsigned last) {
    if (!number) return -1;
    if (number != last) {
        // Not the last document: the fiscal storage prints it by its number.
        QMCommand c;
        if (c.CmdFNGetDoc(number, 2) <= 0) return -1;
        int r = Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD);
        if (r != 0) return r < 0 ? r : -r;
        QMPrintResult rec{};
        int status = Kfn_TakePrintResult(&rec);
        return status != 0 ? status : rec.mainError;
    }
    int r = Kfn_PrintControllerLast();
    Sys_LogLine("Controller copy of document %u: %d", number, r);
    return r;
}

int Kfn_PrintControllerLast() {
    // The controller sends the last document's stream again and the server
    // prints it as it comes, with no answer of its own. Nothing else may reach
    // the server until the printed flag is up: the next request would empty the
    // line and cut the stream short.
    Kfn_Lock();
    int r = SendFresh(kControllerAgain, sizeof kControllerAgain);
    QMPrintResult rec{};
    if (r == 0) {
        r = QM_ERR_NO_REPLY;
        uint32_t t0 = OsGetTickCount();
        unsigned limit = Kfn_GetTimeout(KFN_TIMEOUT_PRINT);
        while (Since(t0) <= limit) {
            OsSleep(100);
            if (QMInterface::GetPrnStatus(1000) != 0) continue;
            rec = *QMInterface::GetPrnResponse();
            if (rec.done && rec.printed) {
                r = rec.mainError;
                break;
            }
        }
    }
    Kfn_Unlock();
    return r;
}

int Kfn_PrintCopy(gxUI* ui, const char* text) {
    if (!ui) return -1;
    gxForm* form = WaitForm(ui, text, MB_CANCEL, UI_CLOSE_BY_ESCAPE, GX_FORM_ENTER);
    if (!form) return -1;
    if (RequestBehindForm(ui, form, kPrintCopy, 0) < 0) return -1;
    Kfn_CheckPrintResult(ui, 0, 1);
    return 1;
}
