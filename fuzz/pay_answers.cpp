// libFuzzer target: what the payment services and the bank applications answer.
// The first byte chooses the reader; the rest are answers split at NUL bytes (one
// per request or run):
//   0 Sendy's answers to its requests
//   1 the Sber QR service's answers to a cancellation (token, status, cancel, revoke)
//   2 a data block of the SA protocol (the UniPos bank application) and its fields
//   3 the Sber bank application's answer files (the first text: the record of an
//     interrupted operation) for a payment, a refund, a void and the terminal number
//   4 the OFD server's answer (header and body) to a message sent by the module
// Checks that the texts kept stay terminated within their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json-c/json.h>
#include <mxml.h>

#include "app_support.h"
#include "card_module.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "ofd.h"
#include "osal.h"
#include "payments.h"
#include "saproto.h"
#include "terminal_root.h"
#include "sber_qr.h"
#include "sendy_qr.h"

namespace {

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>"
    "<sberqr url=\"https://sber.test/api\" id=\"client1\" sec=\"secret1\" terminalid=\"T1\" member=\"M1\" "
    "idqr=\"Q1\"/><sendy server=\"https://sendy.test/pos/api\" uid=\"1234567890123456\"/></parvela>";

std::vector<std::string> g_runs;
size_t g_run = 0;

void Sendy() {
    json_object* r = json_object_new_object();
    json_object_object_add(r, "Method", json_object_new_string("pos/invoice/get"));
    json_object_object_add(r, "Invoice", json_object_new_uint64(7));
    json_object* answer = SendyQR_Call(nullptr, r);
    json_object_put(r);
    json_object_put(answer);
    char text[256];
    memset(text, 'x', sizeof text);
    SendyQR_ErrorText(SendyQR_LastErrno(), text, sizeof text);
    fuzz::CheckTerminated(text, sizeof text);
    SendyQR_Status(nullptr);
}

void SberQr() {
    if (!SberQR_ReadSettings(nullptr)) abort();
    SberQR_SetOrder("order-1", "1");
    SberQR_OperationRecord record;
    memset(&record, 0, sizeof record);
    SberQR_CancelOrRevoke(nullptr, "1000", &record);
    fuzz::CheckTerminated(record.operationId, sizeof record.operationId);
    fuzz::CheckTerminated(record.authCode, sizeof record.authCode);
    fuzz::CheckTerminated(record.rrn, sizeof record.rrn);
    fuzz::CheckTerminated(record.operationSum, sizeof record.operationSum);
    fuzz::CheckTerminated(record.operationDateTime, sizeof record.operationDateTime);
    SberQR_DeleteClient();
}

void SaBlock(const uint8_t* data, size_t size) {
    SAproto msg;
    if (msg.LoadBlock(data, size) != 0) return;
    for (int i = 0; i < msg.GetFieldCount(); i++) {
        int len = -1, tag = -1;
        const char* v = msg.GetField(i, &len, &tag);
        if (!v || len < 0 || tag < 0 || tag > 255) abort();
        volatile char sink = len ? v[len - 1] : 0;
        (void)sink;
        char out[40];
        memset(out, 'x', sizeof out);
        if (msg.CopyField((uint8_t)tag, out, sizeof out, 32) >= 0) fuzz::CheckTerminated(out, sizeof out);
    }
    msg.GetFieldInt(25);
}

void SberCard(const uint8_t* data, size_t size) {
    g_runs = fuzz::Split(data, size);
    g_run = 1;
    fuzz::WriteTerminalFile("/data/tmp/reqid", (const uint8_t*)g_runs[0].data(), g_runs[0].size());
    mxml_node_t* section = mxmlNewElement(nullptr, "sber");
    mxmlElementSetAttr(section, "use_request_id", g_runs[0].size() & 1 ? "1" : "0");
    mxmlElementSetAttr(section, "use_qselect", g_runs[0].size() & 2 ? "1" : "0");
    mxmlElementSetAttr(section, "no_print", "1");
    CardModule* module = CardModule_CreateSber(nullptr, section);
    char amount[CARD_AMOUNT_SIZE], comment[CARD_COMMENT_SIZE], card[CARD_DATA_SIZE], auth[CARD_AUTH_SIZE],
        rrn[CARD_RRN_SIZE], trx[CARD_TRX_SIZE], kind[8];
    for (int op : {CARD_OPER_PAY, CARD_OPER_REFUND}) {
        memset(card, 0, sizeof card);
        memset(rrn, 0, sizeof rrn);
        if (module->MakeCardOper(nullptr, "12.34", op, 0, amount, comment, card, auth, rrn, trx, kind) == 0) {
            fuzz::CheckTerminated(comment, sizeof comment);
            fuzz::CheckTerminated(card, sizeof card);
            fuzz::CheckTerminated(auth, sizeof auth);
            fuzz::CheckTerminated(rrn, sizeof rrn);
            fuzz::CheckTerminated(trx, sizeof trx);
        }
    }
    module->CancelCardOper(nullptr, "12.34", "1234", "A1", "R1", "");
    const char* id = module->GetTerminalId();
    if (id) (void)strlen(id);
    delete module;
    mxmlDelete(section);
    OsUnlink("/data/tmp/reqid");
    OsUnlink("/data/tmp/e");
}

void OfdAnswer(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
    int big = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (size && write(pair[1], data, size) != (ssize_t)size) abort();
    shutdown(pair[1], SHUT_WR);
    FnMsg* msg = (FnMsg*)calloc(1, sizeof(FnMsg));
    msg->body = (uint8_t*)calloc(1, 1);
    FnMsgLink link;
    memset(&link, 0, sizeof link);
    link.sock = pair[0];
    link.timeoutMs = 5000;
    int n = FnMsg_Exchange(nullptr, msg, &link, "OFD");
    if (n > 0) {
        if ((unsigned)n != FnMsg_Length(msg)) abort();
        volatile uint8_t sink = msg->body[n - 1];
        (void)sink;
    }
    FnMsg_Free(msg);
    if (link.sock >= 0) close(link.sock);
    close(pair[1]);
}

} // namespace

// The Sber bank application: each run leaves the input's next answer file.
extern "C" int __wrap_OsRunApp(const char*, char**, void*, void (*)(const char*, int), void (*)(const char*, int)) {
    if (g_run < g_runs.size()) {
        const std::string& a = g_runs[g_run++];
        fuzz::WriteTerminalFile("/data/tmp/e", (const uint8_t*)a.data(), a.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool started = false;
    if (!started) {
        started = true;
        fuzz::UseSettings(kSettings);
        OsRegSetValue("ro.fac.sn", "POS1");
        SendyQR_MakeKeys(nullptr);
    }
    fuzz::PeerAnswers(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: Sendy(); break;
    case 1: SberQr(); break;
    case 2: SaBlock(data + 1, size - 1); break;
    case 3: SberCard(data + 1, size - 1); break;
    default: OfdAnswer(data + 1, size - 1); break;
    }
    return 0;
}
