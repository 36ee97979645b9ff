// The marking-code check of a receipt through the marking operator's API (one
// POST of every code to a CDN, with failover over the CDN list), the fallback to
// the local marking module, and the verdicts written onto the goods items:
// tags126x (the industry requisite of the check), kmwarn (the verdict code, and
// on the order the number of failed codes) and crpterr (why no check was made).
//
// Results: 0 passed (or the failure does not block), -1 failed or refused, 1 the
// check could not be made and does not block (or the operator kept the item), 2
// nothing was checked (no API settings or emergency mode). Callers sell at 0 and
// above.
#pragma once

#include <json-c/json.h>
#include <mxml.h>
#include <stddef.h>

class gxUI;

// Verdict codes of one code.
enum {
    CRPT_VERDICT_NOT_FOUND = 1,     // also: not applied
    CRPT_VERDICT_NOT_VERIFIED = 2,
    CRPT_VERDICT_SOLD = 3,
    CRPT_VERDICT_BLOCKED = 4,
    CRPT_VERDICT_NOT_REALIZABLE = 5,
    CRPT_VERDICT_EXPIRED = 6,
    CRPT_VERDICT_PRICE = 7,
};

#define CRPT_PATH_LM_OUTCHECK "api/v1/cis/outCheck"

// goods: a goods element, or one item (single-item mode); null: the order's goods.
int Crpt_CheckReceiptCodes(gxUI* ui, mxml_node_t* goods, mxml_node_t* order, char* message, size_t size);
int Crpt_CheckCodes(gxUI* ui, mxml_node_t* goods, mxml_node_t* order, char* message, size_t size);
// Removes tags126x from every item of the goods when force is set or the settings
// ask for a fresh check of every receipt (noprecheck).
void Crpt_DropItemTags(mxml_node_t* goods, int force);
// tags126x from an answer's header: 0 built, 1 no value (reqId or reqTimestamp
// missing).
int Crpt_BuildTags126x(json_object* header, char* out, size_t size);
// The local module's answer to the codes (an array of unescaped codes), or null.
// The caller releases it with json_object_put.
json_object* Crpt_LmOutCheck(gxUI* ui, json_object* codes);
// The verdict of one answer entry for an item (its unescaped and stored code,
// its price): 0 passed, else the code above.
int Crpt_EntryVerdict(json_object* entry, const char* storedCode, const char* price);
const char* Crpt_VerdictText(json_object* entry, int verdict);
