// Answers of the controller status cache while that module is not part of the
// program: the values a terminal reports when the controller cannot be read.
// The status-cache module replaces this file.
#include "kfn_status.h"

unsigned short Kfn_GetFfdVersion(void) { return 0; }
