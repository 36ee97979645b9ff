/*
 * Turns a receipt kind into its cheque type text and compares node types with such texts exactly;
 * an absent type matches nothing.
 */
#include "order_views.h"

#include <string.h>

const char* ReceiptKind_ChequeType(unsigned kind) {
    return kind == RECEIPT_SALE ? "sale" : kind == RECEIPT_RETURN ? "reverse" : "unknown";
}

bool OrderDoc::IsReturn() const {
    const char* t = Type();
    return t && !strcmp(t, "reverse");
}

bool OrderCheque::Is(ReceiptKind kind) const {
    const char* t = Type();
    return t && !strcmp(t, ReceiptKind_ChequeType(kind));
}
