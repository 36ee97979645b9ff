// The tender the receipt road pays through (payments/tender.h): the program's own
// drives the card module and the QR providers; a test puts its own in place for
// a while (RoleInUse).
#pragma once

#include "role.h"
#include "tender.h"

extern Role<Tender> Receipt_Tender;
