// The exchange menu (menu function "Client_Menu") and the automatic update
// ("Client_AutoUpdate"): the rows the work state, the shift and the settings allow.
#pragma once

#include <stdint.h>

class gxUI;

struct ClientMenuRow {
    const char* title;    // CP1251; rows without a title are not offered
    const char* element;  // offered only when section client has this child (null: always)
    int code;             // what the menu returns for the row
    uint32_t stateMask, stateValue;
    uint32_t optionMask, optionValue;
};

enum {
    CLIENT_STATE_NO_DIR = 1,
    CLIENT_STATE_REGISTRY = 2,
    CLIENT_STATE_CLOSED = 4,
    CLIENT_STATE_SHIFT_OPEN = 8,
};

// The program's table of rows, in menu order, and its length.
const ClientMenuRow* Client_MenuTable(int* count);
// The state word: the work-state bits, plus 8 while the shift is open (and the
// work directory usable).
uint32_t Client_MenuStateWord();
// The option word from section client (automode's low three bits, the switches)
// and the shift setting usegoodlist.
uint32_t Client_MenuOptionWord();
// The rows offered for these words, in table order, into out (at most max); their count.
int Client_MenuRows(const ClientMenuRow* rows, int count, uint32_t state, uint32_t options,
                    const ClientMenuRow** out, int max);
// The menu: the chosen code for Client_Menu to run, or -1 when nothing is left to do.
int Client_ShowMenu(gxUI* ui, const ClientMenuRow* rows, int count, uint32_t* state, uint32_t* options);
