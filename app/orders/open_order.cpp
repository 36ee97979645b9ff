// The open order of the order screens. Only the application thread runs them,
// so it has no lock.
#include "open_order.h"

#include "text_helpers.h"

namespace {
OpenOrder g_open;
}

OpenOrder& Order_Opened() { return g_open; }

void OpenOrder::Open(const char* orderName, uint32_t stateFlags) {
    *this = OpenOrder();
    Str_Copy(name, orderName ? orderName : "", sizeof name);
    flags = stateFlags;
}

void OpenOrder::SetTotals(const char* goods, const char* all, const char* pay) {
    Str_Copy(totalgoods, goods ? goods : "", sizeof totalgoods);
    Str_Copy(total, all ? all : "", sizeof total);
    Str_Copy(topay, pay ? pay : "", sizeof topay);
}
