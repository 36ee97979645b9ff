// The headers of the modules the order store calls.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "barscan.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "receipt_record.h"
#include "settings.h"
#include "shared_services.h"
#include "users.h"

class gxUI;
struct gxEvent;

