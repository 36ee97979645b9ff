// Payment-type and tax index tables of the fiscal module, and the payment types
// the payment dialog offers.
#pragma once

#include <stdint.h>

class gxUI;

// ---- index tables: identifiers of the order data <-> indexes of the fiscal module
enum { FN_INDEX_TABLE_MAX = 16, FN_INDEX_ID_SIZE = 8 };

// Each empties its table and reads "shift/paysfn" / "shift/taxesfn"; the count read.
int Settings_LoadPaysFn();
int Settings_LoadTaxesFn();
// The index of the first entry with exactly this id; else the id read as a
// decimal number, low 8 bits.
unsigned char Settings_PayFnIndex(const char* id);
// The id of the first entry with this index; else the index as decimal text in
// one static buffer that the next such call overwrites.
const char* Settings_PayFnId(int index);
// The index of the first entry with exactly this id; 0 when none.
unsigned char Settings_TaxFnIndex(const char* id);
// The id of the first entry with this index, or null.
const char* Settings_TaxFnId(int index);
bool Settings_HasTaxesFn();
bool Settings_HasPaysFn();

// ---- payment types of the payment dialog
enum { PAY_TYPES_MAX = 16, PAY_TYPE_TEXT_SIZE = 32, PAY_INDEX_CANCEL = 255 };
// Kinds of payment as the payment loops handle them.
enum { PAY_KIND_CANCEL = 0, PAY_KIND_CASH = 1, PAY_KIND_CARD = 2, PAY_KIND_OTHER = 3, PAY_KIND_ONLINE = 5 };

struct PayType {
    uint16_t auth;        // rights mask: 0 for everyone, else users sharing a bit
    unsigned char index;  // payment index in the fiscal module; 255 cancels the receipt
    unsigned char type;   // PAY_KIND_*
    unsigned char round;  // rounding flag, kept only for index 0
    char name[PAY_TYPE_TEXT_SIZE];  // CP1251 caption
    char param[PAY_TYPE_TEXT_SIZE]; // CP1251 parameter (card module or mode)
};

void PayTypes_Reset();
// Appends one entry; nothing when the table is full. A name or param of 32
// characters or more (or null) is stored empty.
void PayTypes_Add(uint16_t auth, unsigned char index, unsigned char type, unsigned char round, const char* name,
                  const char* param);
int PayTypes_Count();
const PayType* PayTypes_Get(int position);
// Replaces the entry's name (truncated to the field); nothing for a position
// outside the table. The unnamed entries are named from the controller by
// PayTypes_Init (the fiscal floor's, controller_params.h).
void PayTypes_SetName(int position, const char* name);
// For a card request (two bytes: index, type 2) and a non-empty param: the index
// of the first card entry with that param goes into request[0]; 0 when found.
int PayTypes_FindCard(unsigned char* request, const char* param);
