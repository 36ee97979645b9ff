#include "pay_fakes.h"

#include "pay_tables.h"
#include "payments.h"
#include "print_buffer.h"
#include "terminal_root.h"
#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

namespace payfake {

std::deque<int> cardResults, qrResults;
std::string lastCopyText;
unsigned requestId = 0;
std::deque<int> settleResults;
std::string recordAtCard;

namespace {

std::mutex logLock;
int references = 0;

std::string LogPath() {
    const char* root = getenv("TERMINAL_ROOT");
    return std::string(root ? root : ".") + "/payments.log";
}

void Append(const std::string& line) {
    std::lock_guard<std::mutex> g(logLock);
    FILE* f = fopen(LogPath().c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fflush(f);
    fsync(fileno(f));
    fclose(f);
}

int Next(std::deque<int>& results) {
    if (results.empty()) return 0;
    int r = results.front();
    results.pop_front();
    return r;
}

} // namespace

std::vector<std::string> Log() {
    std::vector<std::string> out;
    std::string all = tsupport::ReadFile(LogPath());
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void ClearLog() { unlink(LogPath().c_str()); }

std::string Settings(const std::string& shiftSettings, const std::string& round) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><common><workdir>orders</workdir></common>"
           "<shift>" +
           shiftSettings + round + "</shift></parvela>";
}

void PayTypes() {
    PayTypes_Reset();
    PayTypes_Add(0, 0, PAY_KIND_CASH, 0, "НАЛИЧНЫЕ", "");
    PayTypes_Add(0, 1, PAY_KIND_CARD, 0, "КАРТА", "");
    PayTypes_Add(0, 2, PAY_KIND_ONLINE, 0, "QR", "sbp");
    PayTypes_Add(0, PAY_INDEX_CANCEL, PAY_KIND_CANCEL, 0, "АННУЛИРОВАТЬ ЧЕК", "");
}

bool CopyTemplates(const std::string& root) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    if (!src) return false;
    for (const char* name : {"parvela_dlg_client_phone.xml", "parvela_dlg_make_sale.xml", "parvela_dlg_get_payment.xml",
                             "parvela_dlg_reverse.xml", "parvela_dlg_view_total.xml", "parvela_dlg_view_cheque.xml",
                             "common_dlg_qr.xml"})
        if (!tsupport::WriteFile(root + "/data/app/MAINAPP/res/" + name,
                                 tsupport::ReadFile(std::string(src) + "/res/" + name)))
            return false;
    return true;
}

} // namespace payfake

using namespace payfake;

extern "C" int __real__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(const char*, unsigned, QMPrintResult*);

// The test card module: approves unless told otherwise and gives each approval
// its own references; a cancellation or refund names the RRN it undoes.
extern "C" int __wrap__Z14CardModule_PayP4gxUIPKciiS2_S2_PcS3_S3_S3_S3_(gxUI*, const char* amount, int operation,
                                                                        int cancel, const char* sum, const char*,
                                                                        char* cardData, char* authCode, char* rrn,
                                                                        char* trxId, char* cardKind) {
    recordAtCard = tsupport::ReadFile(std::string(getenv("TERMINAL_ROOT") ? getenv("TERMINAL_ROOT") : ".") +
                                      "/data/app/MAINAPP/data/orders/tmp.cheque");
    int result = Next(cardResults);
    char line[256];
    snprintf(line, sizeof line, "card op=%d cancel=%d amount=%s sum=%s rrn=%s result=%d", operation, cancel,
             amount ? amount : "", sum ? sum : "", rrn ? rrn : "", result);
    Append(line);
    if (result == 0 && !cancel && operation == CARD_OPER_PAY) {
        int n = ++references;
        if (rrn) snprintf(rrn, 16, "R%d", n);
        if (trxId) snprintf(trxId, 16, "T%d", n);
        if (authCode) snprintf(authCode, 16, "A%d", n);
        if (cardData) snprintf(cardData, 72, "4111****%04d", n);
        if (cardKind) snprintf(cardKind, CARD_KIND_SIZE, "VISA");
    }
    return result;
}

extern "C" unsigned __wrap__Z27CardModule_ReserveRequestIdv() { return requestId; }

extern "C" int __wrap__Z24CardModule_SettleRequestP4gxUIjPKc(gxUI*, unsigned id, const char* amount) {
    int result = settleResults.empty() ? -2 : Next(settleResults);
    char line[128];
    snprintf(line, sizeof line, "settle id=%08X amount=%s result=%d", id, amount ? amount : "", result);
    Append(line);
    return result;
}

extern "C" void __wrap__Z20CardModule_PrintSlipP4gxUIiii(gxUI*, int copies, int keep, int) {
    char line[64];
    snprintf(line, sizeof line, "slip copies=%d keep=%d", copies, keep);
    Append(line);
}

// The test QR provider: the provider id comes back as the one used.
extern "C" int __wrap__Z13OnlinePay_PayP4gxUIPKcS2_S2_iiS2_PcS3_S3_S3_(gxUI*, const char* id, const char* order,
                                                                       const char* amount, int operation, int cancel,
                                                                       const char*, char* reference, char*, char* rrn,
                                                                       char* provider) {
    int result = Next(qrResults);
    char line[320];
    snprintf(line, sizeof line, "qr op=%d cancel=%d amount=%s rrn=%s provider=%s order=%s id=%s result=%d", operation,
             cancel, amount ? amount : "", rrn ? rrn : "", provider ? provider : "", order ? order : "", id ? id : "",
             result);
    Append(line);
    if (result == 0 && !cancel && operation == 0) {
        int n = ++references;
        if (rrn) snprintf(rrn, 16, "Q%d", n);
        if (reference) snprintf(reference, 72, "sbp-%d", n);
    }
    return result;
}

extern "C" int __wrap__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(const char* path, unsigned timeout,
                                                                  QMPrintResult* result) {
    char host[4096];
    if (OsMapPath(path, host, sizeof host)) lastCopyText = tsupport::ReadFile(host);
    return __real__Z17Kfn_PrintTextFilePKcjP13QMPrintResult(path, timeout, result);
}
