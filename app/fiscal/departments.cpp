/*
 * Gathers department numbers and names from an XML tree into batches of up to 16 and sends a batch
 * to the controller as one command. Dep_SendNames loads the file if no list is held, then keeps
 * the list lock while Dep_CollectNames walks the nodes, because Dep_LoadList and Dep_FreeList
 * delete that same tree under the lock. A batch that fills up is sent from inside the walk, and
 * the remainder after it. Names are heap copies owned by the batch.
 */
#include "departments.h"

#include "kfn.h"
#include "message_box.h"
#include "osal.h"
#include "terminal_root.h"
#include "qminterface.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"
#include "fr_errors.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

namespace {

const char kDepFile[] = "/data/app/MAINAPP/data/deplist.xml";

// The list parsed from the file, kept for the life of the process. The settings
// section is looked up afresh each time instead of being remembered: the settings
// tree may be reloaded under it.
struct LoadedList {
    // Owns the whole tree: root and level point into it, so only doc is ever passed to mxmlDelete.
    mxml_node_t* doc;
    mxml_node_t* root;
    mxml_node_t* level;
    time_t mtime;
};
LoadedList g_list;
std::mutex g_listLock;

bool Named(mxml_node_t* node, const char* name) {
    const char* el = mxmlGetElement(node);
    return el && strcmp(el, name) == 0;
}

// Reads g_list without locking, so the caller must hold g_listLock for as long as it uses the
// node.
mxml_node_t* ListRoot() {
    if (g_list.root) return g_list.root;
    return Settings_GetNode("deplist");
}

// Goes through all 16 slots whatever the count says, so the array must start out filled with
// nulls.
void FreeEntries(DepEntry** batch, unsigned* count) {
    for (unsigned i = 0; i < DEP_BATCH_MAX; i++) {
        if (!batch[i]) continue;
        free(const_cast<char*>(batch[i]->name));
        free(batch[i]);
        batch[i] = nullptr;
    }
    *count = 0;
}

} // namespace

int Dep_LoadList() {
    std::lock_guard<std::mutex> g(g_listLock);
    if (g_list.doc) mxmlDelete(g_list.doc);
    // Cleared before the new load, so a failed load leaves no dangling pointers and ListRoot falls
    // back to the settings.
    g_list = LoadedList{};
    mxml_node_t* doc = Xml_LoadFile(kDepFile);
    if (!doc) return -1;
    // mxmlFindElement does not test the node it starts from, so a document whose top node is
    // deplist itself is checked first.
    mxml_node_t* root = Named(doc, "deplist") ? doc : mxmlFindElement(doc, doc, "deplist", nullptr, nullptr, MXML_DESCEND);
    if (!root) {
        mxmlDelete(doc);
        return -1;
    }
    struct stat st;
    g_list.doc = doc;
    g_list.root = root;
    g_list.level = root;
    g_list.mtime = OsStat(kDepFile, &st) == 0 ? st.st_mtime : 0;
    return 0;
}

void Dep_FreeList() {
    std::lock_guard<std::mutex> g(g_listLock);
    if (g_list.doc) mxmlDelete(g_list.doc);
    g_list = LoadedList{};
}

int Dep_IsLoaded() {
    std::lock_guard<std::mutex> g(g_listLock);
    return g_list.doc != nullptr;
}

int Dep_SendBatch(gxUI* ui, DepEntry** batch, unsigned* count) {
    if (*count == 0) return 0;
    QMCommand cmd;
    int result;
    if (cmd.CmdSetDepNames(batch, *count) < 0) {
        if (ui) Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды SetDepNames.", MB_OK | MB_ALARM);
        result = -1;
    } else {
        result = Kfn_Execute(nullptr, cmd, KFN_TIMEOUT_FNCMD);
        if (result < 0 && ui) {
            Kfn_MessageBox(ui, "ОШИБКА", QMInterface::GetErrorText(result), MB_OK | MB_ALARM);
        } else if (result > 0 && ui) {
            char text[512];
            FR_ErrorFmtText(text, "%02X:%02X %s", cmd.GetMainError(), cmd.GetSubError());
            Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        }
    }
    FreeEntries(batch, count);
    return result;
}

int Dep_CollectNames(gxUI* ui, DepEntry** batch, unsigned* count, mxml_node_t* element) {
    if (!element) element = ListRoot();
    if (!element) return 0;
    for (mxml_node_t* n = mxmlGetFirstChild(element); n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) != MXML_ELEMENT) continue;
        if (Named(n, "menu")) {
            // Nested menus fill the same batch and count; a nonzero result ends the walk at every
            // level.
            int r = Dep_CollectNames(ui, batch, count, n);
            if (r != 0) return r;
            continue;
        }
        if (!Named(n, "item")) continue;
        const char* num = mxmlElementGetAttr(n, "depnum");
        if (!num || !mxmlElementGetAttr(n, "depname")) continue;
        long number = strtol(num, nullptr, 10);
        // Text without digits parses as 0 and drops out here; the range also makes the cast to
        // unsigned char lossless.
        if (number < 1 || number > DEP_NUMBER_MAX) continue;
        bool present = false;
        // Within the batch being filled, the first item with a given number wins.
        for (unsigned i = 0; i < *count; i++) present = present || batch[i]->number == number;
        if (present) continue;
        DepEntry* e = static_cast<DepEntry*>(calloc(1, sizeof *e));
        char* name = static_cast<char*>(calloc(1, DEP_NAME_MAX + 1));
        if (!e || !name) {
            free(e);
            free(name);
            return -1;
        }
        Xml_GetAttrCp1251(n, "depname", name, DEP_NAME_MAX + 1);
        e->number = static_cast<unsigned char>(number);
        e->name = name;
        batch[(*count)++] = e;
        // Sending at 16 keeps the count at 15 or less before the next store, inside the array.
        if (*count == DEP_BATCH_MAX) {
            int r = Dep_SendBatch(ui, batch, count);
            if (r != 0) return r;
        }
    }
    return 0;
}

void Dep_SendNames(gxUI* ui) {
    // Done before locking: both calls take g_listLock themselves, and std::mutex must not be
    // locked twice by one thread.
    if (!Dep_IsLoaded()) Dep_LoadList();
    std::lock_guard<std::mutex> g(g_listLock);
    if (!ListRoot()) return;
    DepEntry* batch[DEP_BATCH_MAX] = {};
    unsigned count = 0;
    int r = Dep_CollectNames(ui, batch, &count, nullptr);
    if (r == 0 && count) r = Dep_SendBatch(ui, batch, &count);
    // Releases what a walk that stopped early has left in the batch.
    FreeEntries(batch, &count);
}
