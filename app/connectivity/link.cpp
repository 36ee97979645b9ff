// Stand-in answers of the link module until it is built: IP over a link that the
// caller has brought up is taken as configured (the host has no link to set up).
// The link module replaces this file.
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "link.h"

int Conn_startTCPIP(gxUI*, int linkId, ConnParam*) {
    Sys_LogLine("Conn_startTCPIP: link %d (link module not built)", linkId);
    return 0;
}
