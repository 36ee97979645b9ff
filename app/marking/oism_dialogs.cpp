// The online check of one marking code through the FN with its single OISM
// exchange, the link bracket around it, the dialog that sends every waiting
// notification by hand, and the dialog that puts the OISM server parameters back
// into the FN.
#include "oism.h"

#include "connections.h"
#include "dialogs.h"
#include "fiscal_roles.h"
#include "fn_marking.h"
#include "kfn.h"
#include "mark_codes.h"
#include "ofd.h"
#include "shift_settings.h"
#include "sockets.h"
#include "server_form.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "multiline.h"
#include "osal.h"
#include "ui_kit.h"

namespace {

enum { kKeyEscape = 27, kInfoSize = 4096 };

int acquired = -1; // Conn_Acquire's result for Oism_Close

gxMultiLine* InfoView(gxForm* form) {
    gxViewObject* o = form ? form->GetByName("info") : nullptr;
    return o && o->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(o) : nullptr;
}

void Add(gxMultiLine* view, const char* text) {
    if (view) Oism_InfoAddLine(view, text);
}

void AddError(gxMultiLine* view, const char* text) {
    Add(view, text);
    OsBeep(4, 200);
}

void Alarm(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM); }

} // namespace

// ---------------------------------------------------------------- link bracket

void Oism_Open(gxUI* ui) {
    // The link is taken before its state is asked, and the thread starts only on a live
    // connection. Automatic 0 makes the thread wait for a hand-over; the start also loads the
    // server parameters that Oism_ExchangeKm reads through the getters.
    acquired = Conn_Acquire(ui);
    if (Conn_IsConnected()) Oism_StartThread(ui, 0, Settings_GetOism());
}

void Oism_Close() {
    // The thread is stopped before the link under it is released. Setting acquired back to -1
    // keeps a second close from handing the same result to Conn_Release again.
    Oism_StopThread(nullptr);
    Conn_Release(acquired);
    acquired = -1;
}

// ---------------------------------------------------------------- online check

int Oism_ExchangeKm(gxUI* ui, FnMsg* message) {
    FnMsgLink link;
    memset(&link, 0, sizeof link);
    link.sock = -1;
    Str_Copy(link.host, Oism_GetHost(), 129); // at most 128 characters
    link.port = Oism_GetPort();
    uint32_t timeout = Oism_GetSendTimeout();
    // Over GPRS a short timeout is raised to ten seconds: 3000 becomes 10000, while 10000 and
    // above stay as set.
    if (timeout <= 9999 && Conn_IsGprs()) timeout = 10000;
    link.timeoutMs = timeout;
    int r = FnMsg_Exchange(ui, message, &link, "Проверка КМ");
    if (link.sock >= 0) Conn_SockClose(&link.sock);
    return r;
}

// Takes one mark through the status request, the check in the FN, the notification, the optional
// OISM exchange and the save. Returns -1 after a failure the operator has been shown, -4 when the
// operator refuses the item, otherwise the check result the FN gives in answer to the save.
int Oism_CheckMarkCode(gxUI* ui, const char* code, unsigned char plannedStatus, unsigned char unitCode,
                       const char* quantity, const char* lotSize, const char* itemName, unsigned char gs1Kind,
                       int online) {
    const bool byFn = (Kfn_GetDynStatus() & KFN_DYN_EXCHANGE_BY_FN) != 0;
    int result = -1;
    if (!FnMark_KmStatus(ui, KFN_TIMEOUT_FNCMD).Ok()) {
        Alarm(ui, "Ошибка запроса статуса КМ");
        return -1;
    }
    {
        FnKmCheckRequest request = {gs1Kind, code, (uint32_t)strlen(code),
                                    (unsigned char)Mark_GetGroup91Offset(code),
                                    (unsigned char)Mark_GetGroup92Offset(code)};
        FnKmCheckAnswer a = FnMark_KmCheck(ui, KFN_TIMEOUT_FNCMD, request);
        if (!a.Ok())
            Alarm(ui, "Ошибка передачи КМ");
        else
            result = a.checkResult;
    }
    if (result == -1) return -1;
    // In autonomous work there is no notification, no exchange and no question; the result of the
    // check in the FN goes straight to the save.
    const bool autonomous = Kfn_IsAutonomous() != 0;
    if (!autonomous) {
        FnMsg* message = nullptr;
        {
            // When the FN does the exchange itself, the network time falls into this call, hence
            // the network timeout, and its answer already carries the new check result.
            FnKmNotifAnswer a = FnMark_KmCreateNotif(ui, byFn ? KFN_TIMEOUT_NETWORK : KFN_TIMEOUT_PRINT,
                                                     {plannedStatus, unitCode, quantity, lotSize, byFn});
            int r = a.result;
            // Main error 0x81 is let through: the check goes on with the result obtained earlier
            // instead of ending in an alarm.
            if (r != 0 && !(r > 0 && a.mainError == 0x81)) {
                FnMsg_Free(a.message);
                Alarm(ui, "Ошибка создания уведомления КМ");
                return -1;
            }
            // From here `message` owns the notification; the failure exit below and the end of the
            // block both free it. It stays null when the FN exchanges by itself, which skips the
            // exchange here.
            if (!byFn)
                message = a.message;
            else if (r == 0)
                result = a.checkResult;
        }
        if (!byFn && online && message) {
            int n = Oism_ExchangeKm(ui, message);
            if (n > 0) {
                // n is the length of the answer now in message->body. The FN judges it, and its
                // verdict replaces the earlier result.
                FnKmCheckAnswer a = FnMark_KmSendOismAnswer(ui, KFN_TIMEOUT_FNCMD, message->body, n);
                if (!a.Ok()) {
                    FnMsg_Free(message);
                    Alarm(ui, "Ошибка сохранения ответа ОИСМ в ФН");
                    return -1;
                }
                result = a.checkResult;
            } else {
                Alarm(ui, "Ошибка обмена с сервером ОИСМ");
            }
        }
        FnMsg_Free(message);
        // With 15 nothing is asked. Otherwise bit 0x04 picks the text: 5 (0101) has it and reads
        // as a negative result, 3 (0011) lacks it and reads as no answer from the server. Without
        // an item name there is no question either.
        if (online && result != 15 && itemName) {
            char text[512];
            if (result & 0x04)
                Str_Format(text, sizeof text,
                           "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ '%s' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?", itemName);
            else
                Str_Format(text, sizeof text, "СЕРВЕР ОИСМ НЕ ОТВЕТИЛ\n\nДЛЯ ПОЗИЦИИ '%s'\n\nОСТАВИТЬ В ЧЕКЕ?",
                           itemName);
            // НЕТ is the answer a refused mark should get: Enter takes it, and ДА
            // must be chosen.
            if (Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL | MB_YES_NO | MB_DEFAULT_NO) != MB_RESULT_OK)
                result = -4;
        }
    }
    // A refusal goes to the FN as well, as false in the last argument; returning without this call
    // would leave the checked mark without a decision.
    FnKmCheckAnswer saved = FnMark_KmSaveCheckResult(ui, KFN_TIMEOUT_FNCMD, result != -4);
    if (!saved.Ok()) {
        Alarm(ui, "Ошибка сохранения результатов проверки КМ");
        return -1;
    }
    if (result != -4) result = saved.checkResult;
    return result;
}

// ---------------------------------------------------------------- exchange dialog

void Oism_InfoAddLine(gxMultiLine* view, const char* text) { Ui_LogAppend(view, text, 0); }

// Returns 0 while there is nothing to do, 2 after starting a document, 1 when none is left, and -1
// on Escape or when the FN side fails.
int Oism_DialogTimer(gxEvent* event, intptr_t formWord) {
    gxForm* form = reinterpret_cast<gxForm*>(formWord);
    if (event && (event->key == kKeyEscape || event->vkey == kKeyEscape)) return -1;
    gxMultiLine* view = InfoView(form);
    char line[512];
    int p = Oism_PollResult(nullptr);
    if (p == 0 || !view) return 0;
    if (p == 1) {
        // On the first call the thread is idle, so the poll gives 1 with nothing sent; pending is
        // still 0 then and no line is added.
        if (Oism_GetPending() != 0) Add(view, "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА");
    } else {
        // A failed exchange does not end the dialog: after these two lines the code asks the FN
        // again and starts a new attempt.
        Str_Format(line, sizeof line, "ОШИБКА: %s", Oism_GetErrorText());
        Add(view, line);
        struct in_addr a;
        a.s_addr = Oism_GetServerAddr();
        Str_Format(line, sizeof line, "СЕРВЕР: %s:%u", inet_ntoa(a), (unsigned)Oism_GetPort());
        AddError(view, line);
    }
    int result = 2;
    FnNotifStatus status = FnMark_NotifStatus(nullptr, KFN_TIMEOUT_STATUS);
    if (!status.built) {
        AddError(view, "ОШИБКА: Cmd_GetStatusSendNotif fail");
        return -1;
    }
    if (status.result != 0) {
        Str_Format(line, sizeof line, "ОШИБКА: Cmd_GetStatusSendNotif IO код %i", status.result);
        AddError(view, line);
        return -1;
    }
    uint16_t pending = status.waiting;
    Oism_SetPending(pending);
    if (pending == 0) {
        Add(view, "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ");
        return 1;
    }
    // The notification is read from the FN here, in the dialog's thread; the exchange thread then
    // takes over connect, send and receive.
    int length = Oism_BeginExchange(nullptr, 1);
    if (length < 0) {
        Str_Format(line, sizeof line, "ОШИБКА: %s", Oism_GetErrorText());
        AddError(view, line);
        return -1;
    }
    Str_Format(line, sizeof line, "НАЧАТА ОТПРАВКА ДОКУМЕНТА %u [%u]", (unsigned)pending, (unsigned)length);
    Add(view, line);
    return result;
}

int Oism_ExchangeDialog(gxUI* ui, int run, mxml_node_t* node) {
    int marked = Kfn_HasMarkedGoods();
    if (marked == 0 || run == 0) return marked;
    if (Oism_StartThread(ui, 0, node) != 0) return -1;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_oism.xml");
    if (!form) {
        Oism_StopThread(ui);
        return 0;
    }
    gxMultiLine* view = InfoView(form);
    ui->Add(form);
    // Mode 1 makes Oism_PollResult pass receipts to the FN; pending 0 keeps the first tick from
    // reporting a document as sent.
    Oism_SetMode(1);
    Oism_SetPending(0);
    int state = Ui_RunModal(ui, form, Oism_DialogTimer);
    Kfn_GetNotifCount();
    Ofd_UpdateStatusLine(ui);
    char text[kInfoSize];
    Str_Copy(text, view && view->GetValue() ? view->GetValue() : "", sizeof text);
    // The box is smaller than the dialog's log: it shows the newest lines whole.
    if (state == UI_STATE_ESCAPE) {
        // The FN is told to drop the notification read, as nobody will poll for its receipt after
        // Escape.
        Oism_CancelRead();
        const unsigned short flags = MB_OK | MB_ALARM | MB_FONT0 | MB_JUSTIFY1;
        Kfn_MessageBox(ui, "ОБМЕН ПРЕРВАН", Ui_LogForMessageBox(ui, "ОБМЕН ПРЕРВАН", text, flags).c_str(), flags);
    } else if (state != UI_STATE_TIMEOUT) {
        const unsigned short flags = MB_OK | MB_FONT0 | MB_JUSTIFY1;
        Kfn_MessageBox(ui, "ОБМЕН ЗАВЕРШЕН", Ui_LogForMessageBox(ui, "ОБМЕН ЗАВЕРШЕН", text, flags).c_str(), flags);
    }
    ui->Del(form);
    Oism_StopThread(ui);
    return 0;
}

// ---------------------------------------------------------------- parameters dialog

void Oism_ParamDialog(gxUI* ui, mxml_node_t* node) {
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_oism_param.xml");
    if (!form) return;
    ui->Add(form);
    form->Reset();
    int present;
    {
        FnServerRead read = Fn_ReadServerParams(ui, KFN_TIMEOUT_FNCMD, FnServer::Oism);
        present = ServerForm_Fill(form, read.Ok() ? &read.params : nullptr, node);
    }
    ServerFormValues v;
    if (ServerForm_Run(ui, form, present, "НЕ ВВЕДЕН АДРЕС ХОСТА ОИСМ!", "НЕ ВВЕДЕН ПОРТ ХОСТА ОИСМ!", &v)) {
        FnAnswer set = FnMark_SetOismServer(ui, KFN_TIMEOUT_FNCMD, v.addr, v.port, v.period, v.recv, v.send);
        if (!set.built)
            Alarm(ui, "Ошибка создания команды.");
        else if (set.result == 0)
            Oism_ResetParams(); // the next start reads the new values
    }
    ui->Del(form);
}

OismQuestion& Oism_Question() {
    struct Question final : OismQuestion {
        void AskParams(gxUI* ui, mxml_node_t* oism) override { Oism_ParamDialog(ui, oism); }
    };
    // Built on the first call and alive until the program ends, so callers may keep the reference.
    static Question question;
    return question;
}
