// libFuzzer target: what the marking services answer. The first byte chooses the
// reader, the rest are the answers (split at NUL bytes, one per request, see
// fake_peer.h):
//   0 the TSPIoT authentication answer (challenge and container in Base64)
//   1 a TSPIoT registration or local-module activation answer (second byte: the
//     request type)
//   2 the TSPIoT configuration file the registration service's answer left
//   3 the marking API's CDN list and the hosts' health answers
//   4 the marking API's (or the local module's) answer to a code check of an order
//   5 the EGAIS transport module's answer to a cheque
// Checks that the texts kept stay terminated within their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <json-c/json.h>
#include <mxml.h>

#include "app_support.h"
#include "client_http.h"
#include "crpt_api.h"
#include "crpt_check.h"
#include "egais.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "kfn.h"
#include "tspiot.h"

// The fiscal module as the checks need it: marked goods registered, a production
// storage, the shift open (the wraps are named in CMakeLists.txt).
extern "C" {
int __wrap__Z18Kfn_HasMarkedGoodsv() { return 1; }
unsigned char __wrap__Z13Kfn_GetFnKindv() { return 1; }
unsigned short __wrap__Z16Kfn_GetDynStatusv() { return KFN_DYN_SHIFT_OPEN; }
const char* __wrap__Z15Kfn_GetFnNumberv() { return "9999078900012345"; }
const char* __wrap__Z10Kfn_GetInnv() { return "7700000000"; }
}

namespace {

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>"
    "<crptapi baseurl=\"https://crpt.test/prod\" xapikey=\"KEY-1\" lmurl=\"https://lm.test\" lmrepeat=\"1\">"
    "<cdns updtime=\"%ld\"><item host=\"https://cdn1.test\" ping=\"10\"/><item host=\"https://cdn2.test\" "
    "ping=\"20\"/></cdns></crptapi>"
    "<utm url=\"https://utm.test/utm\" id=\"030000123456\" inn=\"7700000000\" kpp=\"770001001\" name=\"N\" "
    "address=\"A\"/></parvela>";

const char kOrder[] =
    "<?xml version=\"1.0\"?><order order_num=\"7\"><goods>"
    "<item name=\"a\" article=\"A-a\" price=\"100.00\" quantity=\"1\" "
    "markcode=\"010460123456789321XpR5kc\\u001d93dGVz\"/>"
    "<item name=\"b\" price=\"189.50\" quantity=\"1\" markcode=\"010460620308662721SER1234567890\\u001d93Qk8z\"/>"
    "<item utm=\"1\" price=\"499.00\" volume=\"0.5000\" barcode=\"4600000000011\" "
    "markcode=\"22N00001ABCDEFGHIJ0123456789\"/>"
    "</goods></order>";

void Settings() {
    char xml[sizeof kSettings + 32];
    snprintf(xml, sizeof xml, kSettings, (long)time(nullptr));
    fuzz::UseSettings(xml);
}

void TspiotAuth(const std::string& text) {
    Tspiot_TakeChallenge(text.c_str(), "val");
    Tspiot_TakeContainer(text.c_str(), "dk_ctrl");
    const char* s = Tspiot_JsonGetString(text.c_str(), "er_desc");
    if (s) (void)strlen(s);
    Tspiot_JsonGetInt64(text.c_str(), "ts_utc_ms");
}

void TspiotRegistration(int type, const std::string& text) {
    static const int kTypes[] = {TSPIOT_REG_NEW, TSPIOT_REG_CHECK, TSPIOT_REG_FIN, TSPIOT_REG_CHANGE_FN,
                                 TSPIOT_REG_STATUS, TSPIOT_REG_REMOVE, TSPIOT_LM_ACTIVATE};
    size_t n = text.size() < TSPIOT_RESP_SIZE - 1 ? text.size() : TSPIOT_RESP_SIZE - 1;
    memcpy(Tspiot_Response(), text.data(), n);
    Tspiot_Response()[n] = 0;
    Tspiot_ReadRegAnswer(kTypes[type % (sizeof kTypes / sizeof kTypes[0])]);
    TspiotRegStatus* st = Tspiot_RegStatus();
    fuzz::CheckTerminated(st->op, sizeof st->op);
    fuzz::CheckTerminated(st->regTrnId, sizeof st->regTrnId);
    fuzz::CheckTerminated(st->regStateName, sizeof st->regStateName);
    fuzz::CheckTerminated(st->fn, sizeof st->fn);
    fuzz::CheckTerminated(st->tspId, sizeof st->tspId);
    if (st->erDesc) (void)strlen(st->erDesc);
    (void)strlen(Tspiot_AuxData());
    TspiotLmStatus* lm = Tspiot_LmStatusData();
    fuzz::CheckTerminated(lm->dbLogin, sizeof lm->dbLogin);
    fuzz::CheckTerminated(lm->instanceId, sizeof lm->instanceId);
    for (int i = 0; i < lm->dbUrlCount; i++) fuzz::CheckTerminated(lm->dbUrls[i], sizeof lm->dbUrls[i]);
}

void TspiotConfigFile(const std::string& text) {
    fuzz::WriteTerminalFile("/data/public/tspiot_current_config.json", (const uint8_t*)text.data(), text.size());
    TspiotConfig* c = Tspiot_LoadCurrentConfig();
    if (!c) return;
    fuzz::CheckTerminated(c->description, sizeof c->description);
    for (int i = 0; i < c->addressCount && i < TSPIOT_MAX_CDN; i++)
        fuzz::CheckTerminated(c->addresses[i], sizeof c->addresses[i]);
    if (c->addressCount < 0 || c->addressCount > TSPIOT_MAX_CDN) abort();
}

mxml_node_t* Order(mxml_node_t** doc) {
    *doc = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
    return mxmlFindElement(*doc, *doc, "order", nullptr, nullptr, MXML_DESCEND);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::Root();
    Settings();
    fuzz::PeerAnswers(data + 1, size - 1);
    std::string text = fuzz::Text(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0: TspiotAuth(text); break;
    case 1: TspiotRegistration(data[1], fuzz::Text(data + 2, size - 2)); break;
    case 2: TspiotConfigFile(text); break;
    case 3:
        Crpt_ResetClient();
        Crpt_LoadSettings(nullptr);
        Crpt_RefreshCdnList(nullptr);
        for (CrptCdn* c = Crpt_NextCdn(nullptr); c; c = Crpt_NextCdn(c)) (void)strlen(c->url);
        Crpt_ResetClient();
        break;
    case 4: {
        Crpt_ResetClient();
        Crpt_LoadSettings(nullptr);
        mxml_node_t* doc;
        mxml_node_t* order = Order(&doc);
        char message[512];
        memset(message, 'x', sizeof message);
        Crpt_CheckCodes(nullptr, nullptr, order, message, sizeof message);
        fuzz::CheckTerminated(message, sizeof message);
        mxmlDelete(doc);
        Crpt_ResetClient();
        break;
    }
    default: {
        Egais_LoadSettings(nullptr);
        mxml_node_t* doc;
        mxml_node_t* order = Order(&doc);
        ClientHttp* client = fuzz::PeerClient();
        Egais_SendCheque(nullptr, client, (data[0] / 6) & 1, "order_15", 34, 12, order);
        delete client;
        mxmlDelete(doc);
        Egais_DeleteResultFile();
        break;
    }
    }
    return 0;
}
