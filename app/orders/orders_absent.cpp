// The delivery orders and the back-office exchange as the terminal has them while
// that subsystem is not in the build. The subsystem's building issues replace this
// file; what is left here has not been built yet.
#include "orders.h"

void Client_ClearLastLogin() {}
