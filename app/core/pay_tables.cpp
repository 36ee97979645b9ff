// Payment-type and tax index tables, and the payment types of the payment dialog.
// The tables are filled by the application thread at start-up and at the start of
// a work mode and only read afterwards, so they carry no lock.
#include "pay_tables.h"

#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"


#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct FnIndexEntry {
    unsigned char index;
    char id[FN_INDEX_ID_SIZE];
};

struct FnIndexTable {
    int count;
    FnIndexEntry entries[FN_INDEX_TABLE_MAX];
};

FnIndexTable pays;
FnIndexTable taxes;

// The count drops to zero before the section is looked up, so a missing section leaves an empty
// table, not the previous one. Matching children fill it in document order, and those after the
// sixteenth are ignored.
int LoadTable(FnIndexTable& table, const char* section, const char* child) {
    table.count = 0;
    mxml_node_t* node = Settings_GetNode(section);
    if (!node) return 0;
    memset(table.entries, 0, sizeof table.entries);
    for (mxml_node_t* c = mxmlGetFirstChild(node); c && table.count < FN_INDEX_TABLE_MAX; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), child) != 0) continue;
        const char* index = mxmlElementGetAttr(c, "index");
        const char* id = mxmlElementGetAttr(c, "id");
        if (!index || !id) continue;
        FnIndexEntry& e = table.entries[table.count++];
        e.index = (unsigned char)Xml_ParseNumber(index);
        // Ids are kept in CP1251 and FindById compares bytes, so a caller's id must be in CP1251
        // as well.
        Xml_Utf8ToCp1251(id, e.id, sizeof e.id);
    }
    return table.count;
}

const FnIndexEntry* FindById(const FnIndexTable& table, const char* id) {
    if (!id) return nullptr;
    for (int i = 0; i < table.count; i++)
        if (strcmp(table.entries[i].id, id) == 0) return &table.entries[i];
    return nullptr;
}

// Only the low byte of the argument counts: 257 finds an entry with index 1, and -1 finds 255.
const FnIndexEntry* FindByIndex(const FnIndexTable& table, int index) {
    for (int i = 0; i < table.count; i++)
        if (table.entries[i].index == (unsigned char)index) return &table.entries[i];
    return nullptr;
}

int payCount;
PayType payTypes[PAY_TYPES_MAX];

// Text that does not fit is dropped whole: 31 characters are kept, 32 give an empty string.
void CopyText(char* out, const char* text) {
    if (text && strlen(text) < PAY_TYPE_TEXT_SIZE)
        Str_Copy(out, text, PAY_TYPE_TEXT_SIZE);
    else
        out[0] = 0;
}

} // namespace

int Settings_LoadPaysFn() { return LoadTable(pays, "shift/paysfn", "pay"); }

int Settings_LoadTaxesFn() { return LoadTable(taxes, "shift/taxesfn", "tax"); }

unsigned char Settings_PayFnIndex(const char* id) {
    const FnIndexEntry* e = FindById(pays, id);
    if (e) return e->index;
    // With no entry for it, id "300" becomes 44 (300 - 256); null and non-numeric text give 0.
    return (unsigned char)(id ? atoi(id) : 0);
}

const char* Settings_PayFnId(int index) {
    const FnIndexEntry* e = FindByIndex(pays, index);
    if (e) return e->id;
    static char text[8];
    // Prints the whole number although the search used its low byte: 257 with no entry for 1 gives
    // "257". More than seven characters are cut.
    snprintf(text, sizeof text, "%i", index);
    return text;
}

unsigned char Settings_TaxFnIndex(const char* id) {
    const FnIndexEntry* e = FindById(taxes, id);
    // An unknown id and an entry whose index is 0 look the same to the caller.
    return e ? e->index : 0;
}

const char* Settings_TaxFnId(int index) {
    const FnIndexEntry* e = FindByIndex(taxes, index);
    return e ? e->id : nullptr;
}

bool Settings_HasTaxesFn() { return taxes.count > 0; }
bool Settings_HasPaysFn() { return pays.count > 0; }

// The slots keep their contents until PayTypes_Add reuses them; a pointer got earlier from
// PayTypes_Get then shows the new entry.
void PayTypes_Reset() { payCount = 0; }

void PayTypes_Add(uint16_t auth, unsigned char index, unsigned char type, unsigned char round, const char* name,
                  const char* param) {
    if (payCount >= PAY_TYPES_MAX) return;
    PayType& p = payTypes[payCount++];
    p.auth = auth;
    p.index = index;
    p.type = type;
    p.round = index == 0 ? round : 0;
    CopyText(p.name, name);
    CopyText(p.param, param);
}

int PayTypes_Count() { return payCount; }

const PayType* PayTypes_Get(int position) {
    if (position < 0 || position >= payCount) return nullptr;
    return &payTypes[position];
}

void PayTypes_SetName(int position, const char* name) {
    if (position < 0 || position >= payCount) return;
    Str_Copy(payTypes[position].name, name ? name : "", sizeof payTypes[position].name);
}

int PayTypes_FindCard(unsigned char* request, const char* param) {
    // An empty param is refused because PayTypes_Add stores a missing or overlong one as empty,
    // and such a card entry would otherwise match.
    if (!request || request[1] != PAY_KIND_CARD || !param || !*param) return -1;
    for (int i = 0; i < payCount; i++) {
        const PayType& p = payTypes[i];
        if (p.type == PAY_KIND_CARD && strncmp(p.param, param, PAY_TYPE_TEXT_SIZE) == 0) {
            // The index byte is written only on a match, so after -1 the request is unchanged.
            request[0] = p.index;
            return 0;
        }
    }
    return -1;
}
