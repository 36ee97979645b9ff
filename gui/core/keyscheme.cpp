// Multi-tap key schemes.
#include "keyscheme.h"

#include <mutex>
#include <new>
#include <string.h>

namespace {
// Schemes may be replaced from the application's thread while the UI thread
// looks symbols up; the lock keeps a lookup from reading a freed row. A row
// pointer handed out by getKeyScheme stays valid until its scheme is replaced.
std::recursive_mutex schemeLock;
} // namespace

gxKeyScheme* gxKeyScheme::handle = nullptr;

const char* gxKeyScheme::defKeysScheme[GX_KEYSCHEME_ROWS] = {
    "0-@_#+=\r", "1QZ.,qz*'\"", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl",
    "6MNOmno",   "7PRSprs",     "8TUVtuv", "9WXYwxy", "*,'\"",    "#+=_",
};

gxKeySchemeItem::gxKeySchemeItem(const char** table) : rows(new (std::nothrow) char*[GX_KEYSCHEME_ROWS]) {
    if (!rows) return;
    for (int i = 0; i < GX_KEYSCHEME_ROWS; ++i) {
        rows[i] = nullptr;
        if (!table || !table[i] || !*table[i]) continue;
        size_t n = strlen(table[i]) + 1;
        rows[i] = new (std::nothrow) char[n];
        if (rows[i]) memcpy(rows[i], table[i], n);
    }
}

gxKeySchemeItem::~gxKeySchemeItem() {
    if (!rows) return;
    for (int i = 0; i < GX_KEYSCHEME_ROWS; ++i) delete[] rows[i];
    delete[] rows;
}

gxKeyScheme::gxKeyScheme() {
    for (auto& s : slots) s = nullptr;
    slots[0] = new (std::nothrow) gxKeySchemeItem(defKeysScheme);
}

gxKeyScheme::~gxKeyScheme() {
    for (auto& s : slots) {
        delete s;
        s = nullptr;
    }
}

gxKeyScheme* gxKeyScheme::Init() {
    std::lock_guard<std::recursive_mutex> g(schemeLock);
    gxKeyScheme* table = new (std::nothrow) gxKeyScheme;
    delete handle; // a second Init replaces the table rather than leaking it
    handle = table;
    return handle;
}

void gxKeyScheme::Done() {
    std::lock_guard<std::recursive_mutex> g(schemeLock);
    delete handle;
    handle = nullptr;
}

void gxKeyScheme::setScheme(unsigned short index, const char** table) {
    std::lock_guard<std::recursive_mutex> g(schemeLock);
    if (index >= GX_KEYSCHEME_SLOTS || !handle) return;
    delete handle->slots[index];
    handle->slots[index] = table ? new (std::nothrow) gxKeySchemeItem(table) : nullptr;
}

void gxKeyScheme::setDefaultScheme(unsigned short index) { setScheme(index, defKeysScheme); }

const char* gxKeyScheme::getKeyScheme(unsigned short index, unsigned char key) {
    std::lock_guard<std::recursive_mutex> g(schemeLock);
    if (key < '0' || key > '9' || index >= GX_KEYSCHEME_SLOTS || !handle) return nullptr;
    gxKeySchemeItem* item = handle->slots[index];
    if (!item || !item->get()) return nullptr;
    return item->get()[key - '0'];
}

unsigned char gxKeyScheme::getKeySymbol(unsigned short index, unsigned char key, unsigned char count) {
    std::lock_guard<std::recursive_mutex> g(schemeLock);
    const char* row = getKeyScheme(index, key);
    if (!row || !*row) return 0;
    return (unsigned char)row[count % strlen(row)];
}
