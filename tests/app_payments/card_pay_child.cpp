// A card payment of 100.00 in a process of its own, without a screen: the test
// kills it while the bank application runs, as a power loss would.
#include "card_module.h"
#include "settings.h"

#include <stdio.h>

int main() {
    if (!Settings_Load(nullptr)) {
        fprintf(stderr, "card_pay_child: no settings\n");
        return 2;
    }
    if (CardModule_Init(nullptr) != CARD_STATE_SBER) {
        fprintf(stderr, "card_pay_child: no card module\n");
        return 3;
    }
    char data[72] = "", auth[16] = "", rrn[16] = "", trx[16] = "", kind[32] = "";
    return CardModule_Pay(nullptr, "100.00", CARD_OPER_PAY, 0, "100.00", "", data, auth, rrn, trx, kind) == 0 ? 0 : 1;
}
