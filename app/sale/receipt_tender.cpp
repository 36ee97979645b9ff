/*
 * Binds the receipt road's tender role to the payments module's tender.
 */
#include "receipt_tender.h"

Role<Tender> Receipt_Tender{"the receipt's tender", Payments_Tender};
