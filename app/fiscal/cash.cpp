#include "cash.h"

#include "decimal.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_state.h"
#include "kfn.h"
#include "message_box.h"
#include "qmcommand.h"
#include "receipt_record.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include "qminterface.h"
#include "terminal_root.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "menubox.h"
#include "static.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

char g_amount[64];

gxViewObject* Named(gxForm* form, const char* name, int type) {
    gxViewObject* o = form->GetByName(name);
    return o && o->GetType() == type ? o : nullptr;
}

// The cash the controller counts in the drawer (a sum of at most 20
// characters): 0, or the runner's result (shown with a ui), -1 when none came.
int ReadDrawer(gxUI* ui, char* out, size_t size) {
    char cash[21];
    int r = Fn_CashInDrawer(ui, cash, sizeof cash);
    Str_Copy(out, cash, size);
    return r == FN_NOT_BUILT ? -1 : r;
}

// The cash the controller counts in the drawer into the static text; on failure
// the text stays as it was.
void ShowDrawer(gxForm* form) {
    gxStatic* text = static_cast<gxStatic*>(Named(form, "stsumm", GX_TYPE_STATIC));
    char cash[21];
    if (ReadDrawer(nullptr, cash, sizeof cash) != 0) return;
    if (text) text->SetText(cash);
}

// ---------------------------------------------------------------- the document's fate

// A cash document is no fiscal-storage document: the controller's only record of
// it is the cash it counts in the drawer. Before the command goes out, the record
// of the operation and the drawer it starts from are kept in this file (a tag
// line with the drawer, then the raw record), so that an answer lost on the line
// or a process ended in between is settled from the drawer the controller counts
// afterwards: moved by the amount, the document was made. That holds only while
// nothing else moves the drawer: until the state is settled no other document
// starts (the command runners ask CashBox_SettlePending first).
const char kStateFile[] = "tmp.cashbox";
const char kStateTag[] = "CASHBOX ";

std::string StatePath() {
    char path[512];
    App_CopyDataDir(path, sizeof path);
    Str_Append(path, kStateFile, sizeof path);
    return path;
}

int SaveState(const ReceiptState& rec, const char* drawer) {
    std::string data = std::string(kStateTag) + drawer + "\n";
    data.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    return Xml_WriteFileAtomic(StatePath().c_str(), data.data(), data.size(), 0600);
}

void RemoveState() { OsUnlink(StatePath().c_str()); }

// The made document's event-log line, written once whatever stops the program:
// the state first keeps where the log ends, so that a settle finding it sees
// whether the line went in (the log grew past the mark) and writes it only when
// it did not. The state goes after the line.
void LogMade(ReceiptState& rec, const char* drawer) {
    if (!EventLog_GrownSince(rec.eventLogMark)) {
        rec.eventLogMark = EventLog_Mark();
        SaveState(rec, drawer);
        EventLog_CashBox(&rec);
    }
    RemoveState();
}

// False when there is no state; a state that does not read back whole cannot be
// settled and is removed.
bool LoadState(ReceiptState* rec, char* drawer, size_t size) {
    int fd = OsOpen(StatePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) data.append(block, (size_t)n);
    close(fd);
    size_t eol = data.find('\n');
    size_t tag = sizeof kStateTag - 1;
    if (data.compare(0, tag, kStateTag) != 0 || eol == std::string::npos || eol - tag >= size ||
        data.size() - eol - 1 != sizeof *rec) {
        Sys_LogLine("Cash box: %s unreadable (%u bytes), removed", kStateFile, (unsigned)data.size());
        RemoveState();
        return false;
    }
    Str_Copy(drawer, data.substr(tag, eol - tag).c_str(), size);
    memcpy(rec, data.data() + eol + 1, sizeof *rec);
    rec->topay[sizeof rec->topay - 1] = 0;
    return true;
}

// "ВНЕСЕНИЯ 500.00" / "ВЫПЛАТЫ 500.00": the document in the messages.
std::string DocumentName(const ReceiptState& rec) {
    return std::string(rec.kind == CASHBOX_OUT ? "ВЫПЛАТЫ " : "ВНЕСЕНИЯ ") + rec.topay;
}

// Whether the library printed the document's stream although the answer went
// wrong (the stream comes before the answer); the first request after the
// command clears this record, so it is read first.
bool PrintedAlready() {
    Kfn_Lock();
    int r = QMInterface::GetPrnStatus(1000);
    QMPrintResult rec = *QMInterface::GetPrnResponse();
    Kfn_Unlock();
    return r == 0 && rec.done && rec.printed && rec.mainError == 0;
}

// The document the controller made reached no paper: on the operator's word its
// own copy of it is printed, whole, again while that fails and the operator agrees.
void PrintMadeDocument(gxUI* ui, const ReceiptState& rec) {
    char text[256];
    Str_Format(text, sizeof text, "ДОКУМЕНТ %s\nЗАРЕГИСТРИРОВАН В КФН.\n\nНАПЕЧАТАТЬ ДОКУМЕНТ?",
               DocumentName(rec).c_str());
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL) != MB_RESULT_OK) return;
    for (;;) {
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПЕЧАТЬ ДОКУМЕНТА", MB_DRAW_ONLY);
        int r = Kfn_PrintControllerLast();
        Sys_LogLine("Cash box: the controller's copy of the document printed: %d", r);
        if (r == 0) return;
        if (Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                           MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK)
            return;
    }
}

enum Settled { SETTLED_NONE, SETTLED_MADE, SETTLED_NOT_MADE, SETTLED_UNKNOWN };

// The way out when the controller answers but will not tell its drawer: the
// operator, who sees whether the document came out on paper, may count it as not
// made. Asked at start-up only, after the operator gave up asking the controller
// again; the decision goes to the log and the event log, and the state is
// removed. True when the operator so decided.
bool CountedNotMadeByOperator(gxUI* ui, const ReceiptState& rec) {
    char text[320];
    Str_Format(text, sizeof text,
               "ДОКУМЕНТ %s\nНЕ ПРОВЕРЕН: ПОКА ОН НЕ\nПРОВЕРЕН, ДРУГИЕ ДОКУМЕНТЫ\nНЕВОЗМОЖНЫ.\n\n"
               "СЧИТАТЬ ДОКУМЕНТ\nНЕ ЗАРЕГИСТРИРОВАННЫМ?",
               DocumentName(rec).c_str());
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK) return false;
    Sys_LogLine("Cash box: the drawer not read at start-up; %s %s counted as not made on the operator's word, "
                "%s removed",
                rec.kind == CASHBOX_OUT ? "out" : "in", rec.topay, kStateFile);
    EventLog_Text(rec.kind == CASHBOX_OUT ? "cashboxout" : "cashboxin",
                  "ДОКУМЕНТ %s НЕ ПРОВЕРЕН ПО КФН: СЧИТАЕТСЯ НЕ ЗАРЕГИСТРИРОВАННЫМ ПО РЕШЕНИЮ ОПЕРАТОРА",
                  DocumentName(rec).c_str());
    RemoveState();
    return true;
}

// When a kept operation is settled: right after its command, before another
// document, at start-up.
enum SettleWhen { AFTER_COMMAND, BEFORE_DOCUMENT, AT_STARTUP };

// Settles the kept operation from the drawer the controller counts now. At
// start-up a silent controller is asked again while the operator agrees; else
// one try, and the state stays for the next. printed: the library printed the
// document already (known only right after the command).
Settled Settle(gxUI* ui, SettleWhen when, bool printed) {
    ReceiptState rec;
    char before[32];
    if (!LoadState(&rec, before, sizeof before)) return SETTLED_NONE;
    char now[32];
    while (ReadDrawer(nullptr, now, sizeof now) != 0) {
        char text[256];
        if (when != AT_STARTUP) {
            Sys_LogLine("Cash box: the drawer not read, %s kept", kStateFile);
            if (when == BEFORE_DOCUMENT)
                Str_Format(text, sizeof text,
                           "НЕ ПОЛУЧЕН ОТВЕТ КФН!\nДОКУМЕНТ %s\nНЕ ПРОВЕРЕН: ДРУГИЕ\n"
                           "ДОКУМЕНТЫ ДО ТЕХ ПОР\nНЕВОЗМОЖНЫ.\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!",
                           DocumentName(rec).c_str());
            else
                Str_Format(text, sizeof text,
                           "НЕ ПОЛУЧЕН ОТВЕТ КФН!\nДОКУМЕНТ %s\nПРОВЕРИТСЯ ПРИ ЗАПУСКЕ.\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!",
                           DocumentName(rec).c_str());
            Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            return SETTLED_UNKNOWN;
        }
        if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "НЕ ПОЛУЧЕНА ИНФОРМАЦИЯ О КАССЕ ИЗ КФН\n\nПОВТОРИТЬ ПОПЫТКУ?",
                           MB_OK | MB_CANCEL) != MB_RESULT_OK) {
            if (CountedNotMadeByOperator(ui, rec)) return SETTLED_NOT_MADE;
            Sys_LogLine("Cash box: the drawer not read at start-up, %s kept", kStateFile);
            return SETTLED_UNKNOWN;
        }
    }
    char made[40];
    int sum = rec.kind == CASHBOX_OUT ? Dec_Sub(before, rec.topay, made, sizeof made)
                                      : Dec_Add(before, rec.topay, made, sizeof made);
    Sys_LogLine("Cash box: %s %s, drawer %s before, %s now", rec.kind == CASHBOX_OUT ? "out" : "in", rec.topay,
                before, now);
    char text[320];
    if (sum >= 0 && Dec_Compare(now, made) == 0) {
        LogMade(rec, before);
        if (printed) {
            Str_Format(text, sizeof text, "ДОКУМЕНТ %s\nЗАРЕГИСТРИРОВАН В КФН.", DocumentName(rec).c_str());
            Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
        } else {
            PrintMadeDocument(ui, rec);
        }
        return SETTLED_MADE;
    }
    RemoveState();
    if (Dec_Compare(now, before) == 0)
        Str_Format(text, sizeof text, "ДОКУМЕНТ %s\nНЕ ЗАРЕГИСТРИРОВАН.\nВ КАССЕ: %s", DocumentName(rec).c_str(),
                   now);
    else // moved by another sum: nothing to print, the operator checks the shift's figures
        Str_Format(text, sizeof text, "ДОКУМЕНТ %s\nНЕ ОПРЕДЕЛЕН! В КАССЕ\nБЫЛО %s,\nСТАЛО %s",
                   DocumentName(rec).c_str(), before, now);
    Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
    return SETTLED_NOT_MADE;
}

} // namespace

void Seller_CashBox(gxUI* ui) {
    if (!ui) return;
    gxForm* form = Ui_LoadDialog(ui, "common_menu_cashbox.xml");
    if (!form) return;
    gxMenuBox* menu = static_cast<gxMenuBox*>(Named(form, "menu", GX_TYPE_MENUBOX));
    if (!menu || !Named(form, "stsumm", GX_TYPE_STATIC)) {
        delete form;
        return;
    }
    ui->Add(form);
    for (;;) {
        ShowDrawer(form);
        if (Ui_RunModal(ui, form) == UI_STATE_ESCAPE) break;
        unsigned short item = menu->GetSelected();
        if (item == 1) CashBox_Run(ui, CASHBOX_IN);
        else if (item == 2) CashBox_Run(ui, CASHBOX_OUT);
    }
    ui->Del(form);
}

const char* CashBox_AmountDialog(gxUI* ui, int operation) {
    Str_Copy(g_amount, "0.00", sizeof g_amount);
    if (!ui) return nullptr;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_cashbox_oper.xml");
    if (!form) return nullptr;
    gxInput* sum = static_cast<gxInput*>(Named(form, "sum", GX_TYPE_INPUT));
    ui->Add(form);
    form->SetHeaderText(operation == CASHBOX_OUT ? "ВЫПЛАТА" : "ВНЕСЕНИЕ");
    ShowDrawer(form);
    const char* result = nullptr;
    for (;;) {
        form->Reset();
        if (sum) sum->SetValue("");
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        const char* typed = sum ? sum->GetValue() : nullptr;
        Str_Copy(g_amount, typed ? typed : "", sizeof g_amount);
        Dec_DigitsOnly(g_amount);
        if (Dec_InsertPoint(g_amount, 2, sizeof g_amount) < 0 || Dec_IsZero(g_amount)) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕННАЯ СУММА НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ", MB_OK);
            continue;
        }
        if (Kfn_CheckPrinter(ui) != 0) continue;
        result = g_amount;
        break;
    }
    ui->Del(form);
    return result;
}

int CashBox_Operation(gxUI* ui, int operation, const char* amount) {
    if (!amount || Dec_IsZero(amount)) return -1;
    // A document of unknown fate first: the drawer the next one starts from must
    // be one the controller counts after it.
    if (CashBox_SettlePending(ui) != 0) return -1;
    Receipt_Reset();
    ReceiptState* rec = Receipt_Current();
    rec->kind = static_cast<uint8_t>(operation);
    Str_Copy(rec->topay, amount, sizeof rec->topay);
    QMCommand cmd;
    int build = operation == CASHBOX_OUT ? cmd.CmdFromCash(rec->topay, rec->opername)
                                         : cmd.CmdToCash(rec->topay, rec->opername);
    if (build < 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return -1;
    }
    // What settles the document when its answer is lost, kept before it goes
    // out; without it the document is not made.
    char drawer[32];
    int r = ReadDrawer(ui, drawer, sizeof drawer);
    if (r != 0) return r;
    rec->eventLogMark = 0; // the event log's line not begun
    if (SaveState(*rec, drawer) != 0) {
        Sys_LogLine("Cash box: %s not written", kStateFile);
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА СОХРАНЕНИЯ ДАННЫХ ОПЕРАЦИИ!\n\nДОКУМЕНТ НЕ ЗАРЕГИСТРИРОВАН",
                       MB_OK | MB_ALARM);
        return -1;
    }
    r = Kfn_ExecuteDocument(ui, cmd, KFN_TIMEOUT_DOCUMENT);
    if (r == 0) {
        LogMade(*rec, drawer);
        Kfn_CheckPrintResult(ui, 0, 0);
        return 0;
    }
    if (r > 0) { // refused: nothing made
        RemoveState();
        return r;
    }
    // No answer the program could read: the controller's drawer tells.
    bool printed = PrintedAlready();
    return Settle(ui, AFTER_COMMAND, printed) == SETTLED_MADE ? 0 : r;
}

int CashBox_SettleAtStartup(gxUI* ui) { return Settle(ui, AT_STARTUP, false) == SETTLED_UNKNOWN ? -1 : 0; }

int CashBox_SettlePending(gxUI* ui) { return Settle(ui, BEFORE_DOCUMENT, false) == SETTLED_UNKNOWN ? -1 : 0; }

int CashBox_Run(gxUI* ui, int operation) {
    const char* amount = CashBox_AmountDialog(ui, operation);
    if (!amount) return -1;
    return CashBox_Operation(ui, operation, amount);
}
