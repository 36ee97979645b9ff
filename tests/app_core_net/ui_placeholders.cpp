// Screen calls the clients make with a ui (and while waiting for a host): the
// message-box module is not in this tree yet, so the test program links these
// placeholders. They are weak: the real ones win once they are built.
#include "dialogs.h"
#include "message_box.h"

__attribute__((weak)) int Ui_MessageBox(gxUI*, const char*, const char*, unsigned short) { return 0; }
__attribute__((weak)) void Ui_KeepAwake() {}
__attribute__((weak)) void Ui_WakeScreen() {}
