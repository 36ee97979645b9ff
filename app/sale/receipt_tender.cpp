#include "receipt_tender.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

Tender* g_tender = nullptr;

[[noreturn]] void Missing() {
    fprintf(stderr, "cashapp: the receipt's tender was never handed in\n");
    abort();
}

} // namespace

void Receipt_SetTender(Tender* tender) {
    if (!tender) Missing();
    g_tender = tender;
}

Tender& Receipt_Tender() {
    if (!g_tender) Missing();
    return *g_tender;
}

bool Receipt_TenderSet() { return g_tender != nullptr; }
