// What the order store calls in modules that are not in the tree yet (the
// receipt record's current record). Each section stands in for the header of its
// module and gives way to an #include of that header once the module is in the
// tree; the rest comes from the real headers.
//
// The declarations are weak references so that the program links while a module
// is still missing; nothing in the program reaches the order store before they
// land. The test program of the store gives its own definitions.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "barscan.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "settings.h"
#include "shared_services.h"
#include "users.h"

class gxUI;
struct gxEvent;

// ---- from the receipt record
struct ReceiptState;
ReceiptState* Receipt_Current() __attribute__((weak));
