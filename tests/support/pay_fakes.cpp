/*
 * Stands in for the card module and the QR provider with scripted results. A test fills the result
 * queues and installs the tender with TenderInUse; each payment call then takes a snapshot of
 * tmp.cheque, pops its result, logs one line and, when approved, returns references. Tests read
 * the outcome from the log file and from the global snapshots.
 */
#include "pay_fakes.h"

#include "pay_tables.h"
#include "receipt_record.h"
#include "receipt_tender.h"
#include "terminal_root.h"
#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

namespace payfake {

// Plain globals shared by the tests and the tender. Nothing here resets them, so a test that needs
// a known start has to set or clear them itself.
std::deque<int> cardResults, qrResults;
unsigned requestId = 0;
int cardState = CARD_STATE_NONE;
std::deque<int> settleResults;
std::string recordAtCard;
std::string recordAtOnline;
std::vector<bool> heldAtHandOver;

namespace {

std::mutex logLock;
// Counts approved new payments, card and QR together, so no two in one process share a number. A
// restarted process counts from 1 again.
int references = 0;
std::string lastOnline; // the payment id of the last QR payment made

std::string LogPath() {
    const char* root = getenv("TERMINAL_ROOT");
    return std::string(root ? root : ".") + "/payments.log";
}

// Reads the file anew at every call, so the result is what is on disk at that moment, not what the
// program holds in memory.
std::string Record() {
    const char* root = getenv("TERMINAL_ROOT");
    return tsupport::ReadFile(std::string(root ? root : ".") + "/data/app/MAINAPP/data/orders/tmp.cheque");
}

// The file is opened, synced and closed for every line, so a line once appended survives the death
// of the process. The lock orders threads of one process only.
void Append(const std::string& line) {
    std::lock_guard<std::mutex> g(logLock);
    FILE* f = fopen(LogPath().c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fflush(f);
    fsync(fileno(f));
    fclose(f);
}

// An empty queue means 0, approved; otherwise the front result is used up, so {5, 0} refuses the
// first call with 5 and approves the second.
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
        // A last line without a newline still counts, while a closing newline adds no empty entry:
        // "a\nb\n" gives two lines.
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
    // Reset first, so that a repeated call does not add to an earlier list. The rows count from 0
    // here: cash is 0, card 1, QR 2.
    PayTypes_Reset();
    PayTypes_Add(0, 0, PAY_KIND_CASH, 0, "НАЛИЧНЫЕ", "");
    PayTypes_Add(0, 1, PAY_KIND_CARD, 0, "КАРТА", "");
    PayTypes_Add(0, 2, PAY_KIND_ONLINE, 0, "QR", "sbp");
    PayTypes_Add(0, PAY_INDEX_CANCEL, PAY_KIND_CANCEL, 0, "АННУЛИРОВАТЬ ЧЕК", "");
}

// Stops at the first template that cannot be written; those copied before it stay in the root.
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

namespace {

// The test card module approves unless told otherwise and gives each approval
// its own references; a cancellation or refund names the RRN it undoes. The
// test QR provider does the same; the provider asked comes back as the one used.
class TestTender final : public Tender {
public:
    int CardState() override { return cardState; }

    unsigned ReserveRequestId() override { return requestId; }

    TenderResult PayCard(gxUI*, const TenderRequest& q) override {
        // Taken before the result is decided, so a test can check what was already recorded when
        // the operation began.
        recordAtCard = Record();
        TenderResult out;
        out.code = Next(cardResults);
        char line[256];
        snprintf(line, sizeof line, "card op=%d cancel=%d amount=%s sum=%s rrn=%s result=%d", q.operation,
                 q.cancel ? 1 : 0, q.amount.c_str(), q.sum.c_str(), q.refs.rrn.c_str(), out.code);
        // Logged before the result is looked at, so refused operations appear too.
        Append(line);
        if (out.code != 0) return out;
        // A cancellation or refund hands back the references it came with; only a new payment
        // replaces them below. The third approval, for example, gets card data 4111****0003 and
        // A3, R3 and T3.
        out.refs = q.refs;
        if (!q.cancel && q.operation == CARD_OPER_PAY) {
            std::string n = std::to_string(++references);
            char data[32];
            snprintf(data, sizeof data, "4111****%04d", references);
            out.refs = {data, "A" + n, "R" + n, "T" + n};
            out.cardKind = "VISA";
        }
        return out;
    }

    TenderResult PayOnline(gxUI*, const TenderRequest& q) override {
        recordAtOnline = Record();
        TenderResult out;
        out.code = Next(qrResults);
        // Set ahead of the check of the code, so a refused payment also names its provider.
        out.provider = q.provider;
        char line[320];
        // In this line order= carries the request's description and id= its orderId.
        snprintf(line, sizeof line, "qr op=%d cancel=%d amount=%s rrn=%s provider=%s order=%s id=%s result=%d",
                 q.operation, q.cancel ? 1 : 0, q.amount.c_str(), q.refs.rrn.c_str(), q.provider.c_str(),
                 q.description.c_str(), q.orderId.c_str(), out.code);
        Append(line);
        if (out.code != 0) return out;
        out.refs = q.refs;
        if (!q.cancel && q.operation == CARD_OPER_PAY) {
            std::string n = std::to_string(++references);
            out.refs.rrn = "Q" + n;
            out.refs.cardData = "sbp-" + n;
            // Kept for OnlineRecorded, which is told the provider but not the payment. Refusals,
            // cancellations and refunds leave it unchanged.
            lastOnline = out.refs.cardData;
        }
        return out;
    }

    void OnlineRecorded(const std::string& provider) override {
        heldAtHandOver.push_back(Receipt_RecordHoldsOnline(provider.c_str(), lastOnline.c_str()));
    }

    void PrintSlip(gxUI*, int copies, int keep, int) override {
        char line[64];
        snprintf(line, sizeof line, "slip copies=%d keep=%d", copies, keep);
        Append(line);
    }

    int SettleRequest(gxUI*, unsigned id, const std::string& amount) override {
        // An empty queue means -2 here, unlike Next, whose 0 would report an approval. The id is
        // logged as eight hex digits, so 0x1A2B appears as 00001A2B.
        int result = settleResults.empty() ? -2 : Next(settleResults);
        char line[128];
        snprintf(line, sizeof line, "settle id=%08X amount=%s result=%d", id, amount.c_str(), result);
        Append(line);
        return result;
    }
};

TestTender testTender;

} // namespace

TenderInUse::TenderInUse() : inUse(Receipt_Tender, testTender) {}

} // namespace payfake
