// The card module of the "SBER" bank application: every operation runs the
// application to its end with an operation code on its command line; it answers
// in the text file /data/tmp/e and leaves the card receipt as /data/tmp/check.bmp.
// An optional request id lets an operation cut off by a power loss be found and
// voided at the next start.
#include "card_module.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "osal.h"
#include "print_buffer.h"
#include "qmcommand.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "gxui.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char kAnswerFile[] = "/data/tmp/e";
const char kSlipFile[] = "/data/tmp/check.bmp";
// Beside a slip image kept after its printing (a card paid in full): it is on
// paper already, so a start-up does not offer it as unprinted.
const char kSlipPrinted[] = "/data/tmp/check.bmp.printed";
const char kRequestFile[] = "/data/tmp/reqid";
const char kNoAnswer[] = "ФАЙЛ ОТВЕТА КАРТОЧНОГО МОДУЛЯ НЕ НАЙДЕН";

typedef std::vector<std::string> Args;

// The answer file's lines, numbered from 1 (index 0 unused): CR dropped, trailing
// control characters trimmed. False when the file cannot be opened.
bool ReadAnswer(std::vector<std::string>& lines) {
    lines.assign(1, std::string());
    FILE* f = OsFopen(kAnswerFile, "rb");
    if (!f) return false;
    std::string line;
    int c;
    auto flush = [&]() {
        std::string s;
        for (char ch : line)
            if (ch != '\r') s += ch;
        while (!s.empty() && (unsigned char)s.back() < 0x20) s.pop_back();
        lines.push_back(s);
        line.clear();
    };
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n')
            flush();
        else if (line.size() < 4096)
            line += (char)c;
    }
    if (!line.empty()) flush();
    fclose(f);
    return true;
}

const std::string& Line(const std::vector<std::string>& lines, size_t n) {
    static const std::string empty;
    return n < lines.size() ? lines[n] : empty;
}

// Line 1: "code,text". A line without a comma is code -1 with the whole line.
int ParseResult(const std::vector<std::string>& lines, bool convert, char* text, size_t size) {
    std::string first = Line(lines, 1);
    int code = -1;
    std::string rest = first;
    size_t comma = first.find(',');
    if (comma != std::string::npos) {
        code = atoi(first.substr(0, comma).c_str());
        rest = first.substr(comma + 1);
    }
    Str_Copy(text, rest.c_str(), size);
    if (convert) QMCommand::CP866toCP1251(text, (uint32_t)strlen(text));
    return code;
}

// Takes the line into out when it is not empty and shorter than limit.
void TakeLine(const std::vector<std::string>& lines, size_t n, size_t limit, char* out, size_t size) {
    if (!out) return;
    const std::string& v = Line(lines, n);
    if (!v.empty() && v.size() < limit) Str_Copy(out, v.c_str(), size);
}

long FileSize(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 ? (long)st.st_size : -1;
}

void ShowCode(gxUI* ui, int code, const char* text) {
    char msg[512];
    Str_Format(msg, sizeof msg, "КОД %i\n%s", code, text);
    Ui_MessageBox(ui, "ОТКЛОНЕНО", msg, MB_OK);
}

// The request id: the Unix time with the top bit set, never one given before in
// this run (two operations may start within a second).
unsigned NewRequestId() {
    static unsigned last = 0;
    unsigned id = (unsigned)((uint32_t)time(nullptr) | 0x80000000u);
    if (id <= last && last != 0xFFFFFFFFu) id = last + 1;
    last = id;
    return id;
}

void RequestIdText(unsigned id, char* hex, size_t size) { Str_Format(hex, size, "%08X", id); }

// Written before the run and kept until its answer is read: it survives a power
// loss during the run. Owner-only, flushed to the card.
void WriteRequestFile(const char* code, const char* amount, const char* id) {
    char text[320];
    int n = Str_Format(text, sizeof text, "%s\n%s\n%s", code, amount ? amount : "", id);
    int fd = OsOpen(kRequestFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (n > 0 && write(fd, text, (size_t)n) != n) { /* recovery will find a short file */
    }
    fsync(fd);
    close(fd);
    // Its name reaches the storage with the folder.
    Xml_SyncFolderOf(kRequestFile);
}

} // namespace

// ---------------------------------------------------------------- card.log entries

void SberCard_LogRequest(char** argv) {
    std::string entry = "REQ";
    for (char** a = argv; a && *a; a++) {
        entry += ' ';
        entry += *a;
    }
    entry += '\n';
    std::vector<char> buf(entry.begin(), entry.end());
    buf.push_back(0);
    Card_MaskNumbers(buf.data());
    CardModule_Log(1, buf.data(), (int)entry.size());
}

void SberCard_LogAnswer() {
    std::vector<std::string> lines;
    if (!ReadAnswer(lines)) {
        CardModule_Log(1, "RESP fail open response file\n", 29);
        return;
    }
    std::string entry = "RESP";
    for (size_t i = 1; i < lines.size(); i++) {
        entry += ' ';
        entry += lines[i];
    }
    entry += '\n';
    std::vector<char> buf(entry.begin(), entry.end());
    buf.push_back(0);
    // The card log holds no more of a card than its masked number.
    Card_MaskNumbers(buf.data());
    CardModule_Log(1, buf.data(), (int)entry.size());
}

namespace {

// One run of the bank application. Every run starts without an old answer file,
// so an application that leaves none is never taken for an answer of this run.
void Run(gxUI* ui, const Args& args, bool clearSlip, bool wake) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (ui) ui->Stop();
    SberCard_LogRequest(argv.data());
    if (clearSlip) {
        OsUnlink(kSlipFile);
        OsUnlink(kSlipPrinted);
    }
    OsUnlink(kAnswerFile);
    OsRunApp(CardModule_GetAppName(), argv.data(), nullptr, nullptr, nullptr);
    SberCard_LogAnswer();
    if (wake) Ui_WakeScreen();
    if (ui) ui->Start();
}

} // namespace

int SberCard_ReadTerminalId(gxUI* ui, const char* tag, char* out, size_t size) {
    Run(ui, {"10", tag}, false, true);
    std::vector<std::string> lines;
    if (!ReadAnswer(lines)) {
        Ui_MessageBox(ui, "ОТКЛОНЕНО", kNoAnswer, MB_OK);
        return -1;
    }
    char text[512];
    int code = ParseResult(lines, true, text, sizeof text);
    if (code != 0) {
        ShowCode(ui, code, text);
        return code;
    }
    Str_Trim(text);
    if (strlen(text) < 64) Str_Copy(out, text, size);
    return 0;
}

class CardModule_Sber : public CardModule {
public:
    CardModule_Sber(gxUI* ui, mxml_node_t* section);
    const char* GetTerminalId() override { return terminalId_[0] ? terminalId_ : nullptr; }
    int Service(gxUI* ui) override;
    int MakeBalance(gxUI* ui) override;
    int MakeCardOper(gxUI* ui, const char* amount, int operation, int cancel, char* amountOut, char* comment,
                     char* cardData, char* authCode, char* rrn, char* trxId, char* cardKind) override;
    int CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode, const char* rrn,
                       const char* trxId) override;
    int MakeTotal(gxUI* ui) override;
    int PrintSlip(gxUI* ui, int copies, int keep, int mode) override;
    int MakeExtraOper(gxUI* ui) override;
    int MakeReport(gxUI* ui, int full) override;
    virtual int RecoverOperation(gxUI* ui);

    // The id of the next payment or refund, fixed ahead (0: the module uses none).
    unsigned ReserveRequestId();
    bool SettledAtStart(unsigned id) const;
    int SettleRequest(gxUI* ui, unsigned id, const char* amount);

private:
    // The bank's answer to the look-up of an operation by its request id: the
    // operation went through (voided now), did not, or no answer came. 0 settled.
    int VoidIfApproved(gxUI* ui, const char* id, const char* amount, bool* answered);

    char terminalId_[64] = "";
    unsigned reservedId_ = 0;
    // Request ids of interrupted operations settled at this start (looked up and,
    // when they went through, voided).
    std::vector<unsigned> settled_;
    // Section cardmodule: use_request_id, use_qselect, no_print.
    int useRequestId_ = 0;
    int useQselect_ = 0;
    int noPrint_ = 0;
};

CardModule_Sber::CardModule_Sber(gxUI* ui, mxml_node_t* section) {
    if (section) {
        useRequestId_ = Xml_ParseNumber(mxmlElementGetAttr(section, "use_request_id")) != 0;
        useQselect_ = Xml_ParseNumber(mxmlElementGetAttr(section, "use_qselect")) != 0;
        noPrint_ = Xml_ParseNumber(mxmlElementGetAttr(section, "no_print")) != 0;
    }
    if (useRequestId_) RecoverOperation(ui);
    if (OsAccess(kSlipPrinted, F_OK) == 0) {
        OsUnlink(kSlipFile);
        OsUnlink(kSlipPrinted);
    }
    if (FileSize(kSlipFile) > 62 &&
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?", MB_OK | MB_CANCEL) ==
            MB_RESULT_OK)
        PrintSlip(ui, -1, 0, 1);
    SberCard_ReadTerminalId(ui, "40726", terminalId_, sizeof terminalId_);
}

int CardModule_Sber::Service(gxUI* ui) {
    Run(ui, {"11"}, false, true);
    PrintSlip(ui, -1, 0, 1);
    return 0;
}

int CardModule_Sber::MakeBalance(gxUI* ui) {
    Ui_MessageBox(ui, "ВНИМАНИЕ", "ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ КАРТОЧНЫМ МОДУЛЕМ", MB_OK | MB_ALARM);
    return -1;
}

int CardModule_Sber::MakeCardOper(gxUI* ui, const char* amount, int operation, int cancel, char* amountOut,
                                  char* comment, char* cardData, char* authCode, char* rrn, char* trxId,
                                  char* cardKind) {
    if (operation != CARD_OPER_PAY && operation != CARD_OPER_REFUND) {
        CardModule_LogFormat(1, "ERROR operation %i (%i) not support\n", operation, cancel);
        char msg[128];
        Str_Format(msg, sizeof msg, "Операция код %i (%i) не поддерживается карточным модулем", operation, cancel);
        Ui_MessageBox(ui, "ВНИМАНИЕ", msg, MB_OK);
        return -1;
    }
    char minor[32];
    if (Card_AmountToMinor(amount, minor, sizeof minor) < 0) {
        Ui_MessageBox(ui, "ОТКЛОНЕНО", "НЕВЕРНАЯ СУММА ОПЕРАЦИИ ПО КАРТЕ", MB_OK);
        return -1;
    }
    const char* data = cardData ? cardData : "";
    const char* ref = rrn ? rrn : "";
    Args args;
    const char* code;
    if (operation == CARD_OPER_PAY && !cancel) {
        code = "1";
        args = {code, minor};
    } else {
        bool qselect;
        if (operation == CARD_OPER_PAY)
            qselect = useQselect_ || data[0] == 0;
        else
            qselect = data[0] == 0 || (useQselect_ && cancel);
        code = cancel ? "8" : "3";
        args = {code, minor, "0", qselect ? "QSELECT" : data};
        if (ref[0]) args.push_back(ref);
    }
    char requestId[16] = "";
    if (useRequestId_) {
        RequestIdText(reservedId_ ? reservedId_ : NewRequestId(), requestId, sizeof requestId);
        reservedId_ = 0;
        args.push_back(std::string("/q=") + requestId);
        WriteRequestFile(code, amount, requestId);
    }
    Run(ui, args, true, true);

    std::vector<std::string> lines;
    if (!ReadAnswer(lines)) {
        char path[256];
        Str_Copy(path, kAnswerFile, sizeof path);
        CardModule_LogFormat(1, "ERROR not found response file from Sber UPOS (%s)\n", path);
        Ui_MessageBox(ui, "ОТКЛОНЕНО", kNoAnswer, MB_OK);
        return -1;
    }
    char text[512];
    int result = ParseResult(lines, true, text, sizeof text);
    if (result != 0) {
        ShowCode(ui, result, text);
    } else {
        if (rrn) rrn[0] = 0;
        if (trxId) trxId[0] = 0;
        if (cardData) cardData[0] = 0;
        if (comment) comment[0] = 0;
        if (authCode) authCode[0] = 0;
        if (cardKind) cardKind[0] = 0;
        if (amountOut) Str_Copy(amountOut, amount, CARD_AMOUNT_SIZE);
        TakeLine(lines, 2, 32, comment, CARD_COMMENT_SIZE);
        TakeLine(lines, 4, 16, authCode, CARD_AUTH_SIZE);
        TakeLine(lines, 10, 16, rrn, CARD_RRN_SIZE);
        TakeLine(lines, 11, 64, cardData, CARD_DATA_SIZE);
        if (useRequestId_) TakeLine(lines, 20, 16, trxId, CARD_TRX_SIZE);
        if (cardKind && Line(lines, 28).size() == 1) Str_Copy(cardKind, Line(lines, 28).c_str(), 2);
    }
    // Its removal reaches the storage: a request file back after a power loss
    // would have the next start void the payment its receipt holds.
    if (useRequestId_ && OsUnlink(kRequestFile) == 0) Xml_SyncFolderOf(kRequestFile);
    return result;
}

int CardModule_Sber::CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char*, const char* rrn,
                                    const char*) {
    char minor[32];
    if (Card_AmountToMinor(amount, minor, sizeof minor) < 0) return -1;
    Args args = {"8", minor, "0", useQselect_ ? "QSELECT" : (cardData ? cardData : ""), rrn ? rrn : ""};
    if (useRequestId_) {
        char requestId[16];
        RequestIdText(NewRequestId(), requestId, sizeof requestId);
        args.push_back(std::string("/q=") + requestId);
    }
    Run(ui, args, true, true);
    std::vector<std::string> lines;
    if (!ReadAnswer(lines)) return -1;
    char text[512];
    int code = ParseResult(lines, true, text, sizeof text);
    if (code != 0) ShowCode(ui, code, text);
    return code;
}

int CardModule_Sber::MakeTotal(gxUI* ui) {
    Run(ui, {"7"}, false, true);
    std::vector<std::string> lines;
    int code = -1;
    if (ReadAnswer(lines)) {
        char text[512];
        code = ParseResult(lines, false, text, sizeof text);
    }
    PrintSlip(ui, -1, 0, 1);
    return code;
}

int CardModule_Sber::PrintSlip(gxUI* ui, int copies, int keep, int mode) {
    int result = 0;
    if (!noPrint_) {
        if (FileSize(kSlipFile) < 63) return 0;
        bool printed = false;
        for (;;) {
            bool stop = false;
            Kfn_PrintHeaderBefore();
            for (;;) {
                int out = 0;
                int r = Kfn_PrintBitmap(ui, "ИДЕТ ПЕЧАТЬ ДОКУМЕНТА КАРТОЧНОГО МОДУЛЯ", kSlipFile, &out);
                result = r;
                if (r == 0) {
                    printed = true;
                    break;
                }
                if (r == -1000) {
                    stop = true;
                    break;
                }
                if (r == -6 && out == KFN_PRINTER_PAPER_OUT) {
                    Ui_MessageBox(ui, "ОШИБКА", "ЗАКОНЧИЛАСЬ БУМАГА!\nУСТАНОВИТЕ, ЧТОБЫ ПРОДОЛЖИТЬ!", MB_OK);
                    continue;
                }
                char msg[160];
                Str_Format(msg, sizeof msg, "ПРИ ПЕЧАТИ ДОКУМЕНТА ПРОИЗОШЛА ОШИБКА %i[%i]\nПОВТОРИТЬ ПОПЫТКУ ПЕЧАТИ?", r,
                           out);
                if (Ui_MessageBox(ui, "ОШИБКА", msg, MB_OK | MB_CANCEL) != MB_RESULT_OK) {
                    stop = true;
                    break;
                }
            }
            Kfn_PrintHeaderAfter();
            if (stop) break;
            if (copies < 1) {
                if (mode == 0) Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ", MB_OK);
                break;
            }
            if (mode != 2 && Ui_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                                           MB_OK | MB_CANCEL) != MB_RESULT_OK)
                break;
            copies--;
        }
        // The note outlives a power loss: a start-up would offer the slip again.
        if (printed && keep) Xml_WriteFileAtomic(kSlipPrinted, "", 0, 0644);
    }
    if (!keep) {
        OsUnlink(kSlipFile);
        OsUnlink(kSlipPrinted);
    }
    return result;
}

int CardModule_Sber::MakeExtraOper(gxUI* ui) {
    Run(ui, {"12"}, false, false);
    PrintSlip(ui, -1, 0, 1);
    return 0;
}

int CardModule_Sber::MakeReport(gxUI* ui, int full) {
    Run(ui, {"9", full ? "1" : "0"}, false, true);
    return PrintSlip(ui, -1, 0, 1);
}

int CardModule_Sber::VoidIfApproved(gxUI* ui, const char* id, const char* amount, bool* answered) {
    *answered = false;
    Run(ui, {"52", id}, false, true);
    std::vector<std::string> lines;
    char text[512];
    if (!ReadAnswer(lines)) return -1;
    *answered = true;
    if (ParseResult(lines, false, text, sizeof text) != 0) return 0; // it never went through
    // The interrupted operation went through: its receipt never got it, so void it,
    // again while that fails and the operator agrees.
    char auth[CARD_AUTH_SIZE] = "", rrn[CARD_RRN_SIZE] = "", card[CARD_DATA_SIZE] = "";
    TakeLine(lines, 4, 16, auth, sizeof auth);
    TakeLine(lines, 10, 16, rrn, sizeof rrn);
    TakeLine(lines, 11, 64, card, sizeof card);
    PrintSlip(ui, -1, 0, 1);
    int result;
    while ((result = CancelCardOper(ui, amount, card, auth, rrn, "")) != 0 &&
           Ui_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ ОТМЕНЫ ОПЕРАЦИИ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?", MB_OK | MB_CANCEL) ==
               MB_RESULT_OK) {
    }
    return result;
}

int CardModule_Sber::RecoverOperation(gxUI* ui) {
    FILE* f = OsFopen(kRequestFile, "rb");
    if (!f) return 0;
    char op[16] = "", amount[24] = "", id[256] = "";
    char line[512];
    char* fields[3] = {op, amount, id};
    const size_t sizes[3] = {sizeof op, sizeof amount, sizeof id};
    for (int i = 0; i < 3 && fgets(line, sizeof line, f); i++) {
        line[strcspn(line, "\r\n")] = 0;
        Str_Copy(fields[i], line, sizes[i]);
    }
    fclose(f);
    int result = 0;
    if (amount[0] && id[0] && (strcmp(op, "1") == 0 || strcmp(op, "3") == 0)) {
        bool answered = false;
        result = VoidIfApproved(ui, id, amount, &answered);
        if (answered) PrintSlip(ui, -1, 0, 1);
        // Settled: the receipt's own record of this operation must not void it
        // again. Without an answer it is left to that record.
        if (result == 0) settled_.push_back((unsigned)strtoul(id, nullptr, 16));
    }
    if (OsUnlink(kRequestFile) == 0) Xml_SyncFolderOf(kRequestFile);
    return result;
}

unsigned CardModule_Sber::ReserveRequestId() {
    if (!useRequestId_) return 0;
    reservedId_ = NewRequestId();
    return reservedId_;
}

bool CardModule_Sber::SettledAtStart(unsigned id) const {
    for (unsigned s : settled_)
        if (s == id) return true;
    return false;
}

int CardModule_Sber::SettleRequest(gxUI* ui, unsigned id, const char* amount) {
    if (!useRequestId_ || !id) return -2;
    if (SettledAtStart(id)) return 1;
    char hex[16];
    RequestIdText(id, hex, sizeof hex);
    bool answered = false;
    int result = VoidIfApproved(ui, hex, amount, &answered);
    if (result == 0) settled_.push_back(id);
    return result == 0 ? 0 : -1;
}

unsigned SberCard_ReserveRequestId(CardModule* module) {
    return module ? static_cast<CardModule_Sber*>(module)->ReserveRequestId() : 0;
}

bool SberCard_SettledAtStart(CardModule* module, unsigned id) {
    return module && static_cast<CardModule_Sber*>(module)->SettledAtStart(id);
}

int SberCard_SettleRequest(CardModule* module, gxUI* ui, unsigned id, const char* amount) {
    return module ? static_cast<CardModule_Sber*>(module)->SettleRequest(ui, id, amount) : -2;
}

CardModule* CardModule_CreateSber(gxUI* ui, mxml_node_t* section) { return new CardModule_Sber(ui, section); }
