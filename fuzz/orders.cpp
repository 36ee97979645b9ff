// libFuzzer target: the back office's files. The first byte chooses the file:
//   0 the order registry (r.xml) as the store loads it, with the look-ups and the
//     additions a loaded route sheet gets
//   1 an order file, loaded as an order is opened, its marks checked and its
//     state read and saved
//   2 a downloaded single order or registry walked as the loading does (the entry
//     names checked for the work directory)
//   3 the goods catalogue (goodlist.xml) with look-ups of the codes that follow
//     the catalogue after a NUL byte
//   4 the answer file of a route-sheet, order or access request (second byte: the
//     request kind)
// Checks that texts kept stay terminated within their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <mxml.h>

#include "app_support.h"
#include "client_http.h"
#include "exchange.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "goodlist.h"
#include "order_file.h"
#include "order_marks.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "settings.h"
#include "xml_helpers.h"

// The linker's wrap option redirects calls by symbol name, so this mangled name must keep matching
// the wrapped function's name and empty parameter list.
extern "C" int __wrap__Z18Kfn_HasMarkedGoodsv() { return 1; }

namespace {

const char kSettings[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela dt=\"2025-03-01 10:00:00\">"
                         "<common><workdir>orders</workdir></common><shift><settings/></shift></parvela>";

// Runs once per process, so inputs share the settings and the work state. The settings go in first
// because they name the work directory. The order Z-1 matches the file OrderFile stores, and ML-1
// is the list_id Downloaded sets.
void Start() {
    static bool done = false;
    if (done) return;
    done = true;
    fuzz::UseSettings(kSettings);
    if (Order_InitWorkDir(nullptr) != 0) abort();
    OrderWorkState* ws = Order_WorkState();
    strcpy(ws->routeSheet, "ML-1");
    strcpy(ws->employee, "E1");
    strcpy(ws->order, "Z-1");
}

// Stores the input under the path OrderStore_Path builds, where the loaders called afterwards look
// for it. The callers pass fixed short names, so a path that cannot be built is a failure of the
// set-up and aborts.
void Put(const char* name, const std::string& bytes) {
    char path[1280];
    if (OrderStore_Path(path, sizeof path, name, nullptr) != 0) abort();
    fuzz::WriteTerminalFile(path, (const uint8_t*)bytes.data(), bytes.size());
}

void Registry(const std::string& bytes) {
    Put("r.xml", bytes);
    mxml_node_t* registry = Order_LoadRegistry(fuzz::QuietUi());
    if (!registry) return;
    // Order_GetListId and Order_IsDone take no registry argument, so the loaded tree has to be
    // made current before they are called.
    Order_SetRegistry(registry);
    if (const char* id = Order_GetListId()) (void)strlen(id);
    mxml_node_t* files = mxmlFindElement(registry, registry, "orderfiles", nullptr, nullptr, MXML_DESCEND);
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = Xml_Attr(f, "name");
        if (name) {
            Client_FindRegistryOrder(registry, name);
            Order_IsDone(name);
        }
    }
    char err[256];
    // The filler is not zero, so an error text written without its terminator shows up. In a
    // zeroed buffer it would go unnoticed.
    memset(err, 'x', sizeof err);
    if (Order_Register(registry, "Z-2.xml", err, sizeof err) != 0) fuzz::CheckTerminated(err, sizeof err);
    if (files) Order_SetDeviceInfo(files);
    Order_SaveRegistry(registry);
    // The current registry is cleared before the tree is deleted, otherwise the store would keep a
    // pointer to freed memory for the next input.
    Order_SetRegistry(nullptr);
    mxmlDelete(registry);
}

void OrderFile(const std::string& bytes) {
    Put("Z-1.xml", bytes);
    gxUI* ui = fuzz::QuietUi();
    // The state flags are first read by file name alone, then once more below from the loaded
    // order element.
    Order_LoadStateFlags(ui, "Z-1.xml");
    mxml_node_t* doc = Order_LoadFile(ui, "Z-1.xml");
    if (!doc) return;
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    // XML that loads but holds no order element skips to the clean-up.
    if (order) {
        OrderMark_CheckOrder(ui, order);
        int flags = Order_StateFlags(order);
        (void)strlen(Order_StateIcon(flags));
        OrderStore_HoldsOwnCheque(order, flags);
        Order_FindCheque(order, "sale");
        Order_FindCheque(order, "return");
        mxml_node_t* goods = Xml_FirstChild(order, "goods");
        Order_CountItems(goods);
        for (mxml_node_t* it = Xml_FirstChild(goods, "item"); it; it = Xml_NextSibling(it, "item")) {
            Order_ItemMarkKind(it);
            Order_ItemAge(it);
            Order_ItemNoFiscal(it);
            Order_ItemNoDownPrice(it);
            OrderMark_ItemHasMark(it);
        }
        Order_CountAgeItems(order);
        // Withdrawal comes after the count and before the save, so the count sees the order as
        // loaded and the save sees what the withdrawal changed.
        Order_WithdrawAgeItems(order);
        Order_SaveState(ui, order, "Z-1.xml", 0);
    }
    mxmlDelete(doc);
    // Clears the temporary file kept under this name, so it does not carry over to the next input.
    Order_DeleteTemp("Z-1.xml");
}

void Downloaded(const std::string& bytes) {
    Put("download.tmp", bytes);
    char path[1280];
    OrderStore_Path(path, sizeof path, "download.tmp", nullptr);
    int failure = 0;
    mxml_node_t* doc = OrderStore_Load(path, &failure);
    if (!doc) return;
    mxml_node_t* files = mxmlFindElement(doc, doc, "orderfiles", nullptr, nullptr, MXML_DESCEND);
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = Xml_Attr(f, "name");
        char local[1280];
        // The order of the tests matters: a name from the input is used to build a path only after
        // Client_LocalNameAllowed accepts it.
        if (name && Client_LocalNameAllowed(name) && OrderStore_Path(local, sizeof local, name, "") == 0) {
            OrderStore_BaseName(name);
            Order_IsProcessed(name);
        }
    }
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    if (order) {
        // Replaces any list_id the input carried, so the order belongs to the route sheet set in
        // Start.
        mxmlElementSetAttr(order, "list_id", "ML-1");
        OrderMark_CheckOrder(nullptr, order);
        // Writes over the stored input. The next Put replaces the file, so nothing accumulates.
        OrderStore_Write(doc, path);
    }
    mxmlDelete(doc);
}

// For example, the bytes of a catalogue, NUL, "A1", NUL, "B2" give three parts: parts[0] becomes
// the file, and "A1" and "B2" are looked up. Without a NUL the catalogue is only loaded and
// queried.
void Catalogue(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzz::Split(data, size);
    fuzz::WriteTerminalFile(GOODLIST_FILE, (const uint8_t*)parts[0].data(), parts[0].size());
    if (GoodList_Load() == 0) {
        GoodList_ScannerEnabled();
        GoodList_WeightRule();
        // One element outside the catalogue tree receives every copied item, so later copies land
        // on an element that already has attributes. It needs its own mxmlDelete.
        mxml_node_t* line = mxmlNewElement(nullptr, "item");
        for (size_t i = 1; i < parts.size(); i++) {
            char weight[16];
            // Refilled for each code, so a terminator left by an earlier look-up cannot hide a
            // missing one.
            memset(weight, 'x', sizeof weight);
            mxml_node_t* item = GoodList_Find(GoodList_Root(), parts[i].c_str(), weight, sizeof weight);
            if (item) {
                fuzz::CheckTerminated(weight, sizeof weight);
                int service = 0, mark = 0, weighted = 0;
                GoodList_CopyItem(item, line, &service, &mark, &weighted);
            }
        }
        mxmlDelete(line);
        (void)GoodList_LastMinimum();
    }
    // Also runs after a failed load, so each input starts without the previous catalogue.
    GoodList_Free();
}

// The answers are queued before the exchange that consumes them. The kind is reduced to 0-2, so a
// second byte of 7 selects kind 1.
void AnswerFile(int kind, const uint8_t* data, size_t size) {
    fuzz::PeerAnswers(data, size);
    fuzz::PeerEchoStamp(true);
    ClientHttp* client = fuzz::PeerClient();
    ClientAnswer answer;
    memset(&answer, 'x', sizeof answer);
    int r = Client_Exchange(nullptr, client, kind % 3, "123-ML-1", "login", "check", 10, 1000, &answer);
    // The answer starts filled with 'x', and its text is checked only on success. The last error
    // text must be terminated whatever the result.
    if (r == 0) fuzz::CheckTerminated(answer.info, sizeof answer.info);
    fuzz::CheckTerminated(Client_LastError(), CLIENT_LAST_ERROR_SIZE);
    delete client;
    // Switched off again so that the echo does not stay on for later inputs.
    fuzz::PeerEchoStamp(false);
}

} // namespace

// Two bytes are the minimum because the last reader takes data[1] as its request kind. A first
// byte of 9 selects it (9 % 5 = 4), and its answers start at the third byte, possibly with none
// left. For the other readers the second byte already belongs to the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Start();
    std::string bytes((const char*)data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: Registry(bytes); break;
    case 1: OrderFile(bytes); break;
    case 2: Downloaded(bytes); break;
    case 3: Catalogue(data + 1, size - 1); break;
    default: AnswerFile(data[1], data + 2, size - 2); break;
    }
    return 0;
}
