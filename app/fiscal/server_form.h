// The form of a server's parameters kept in the controller (the OFD's and the
// OISM's): address, port, period and the receive and send times.
#pragma once

#include <mxml.h>

#include "fn_link.h"

class gxUI;
class gxForm;

struct ServerFormValues {
    const char* addr; // the form's own text: valid while the form lives
    unsigned short port;
    unsigned short period;
    unsigned short recv;
    unsigned short send;
};

// Fills the inputs "addr", "port", "period", "recv", "send" from the parameters
// the controller answered (null when the read failed), then from the node's
// overrides; the number of values the controller holds (5 when it has them all).
int ServerForm_Fill(gxForm* form, const FnServerParams* read, mxml_node_t* node);
// Shows the form until the operator confirms complete values (1, out filled) or
// leaves it (0); leaving while the controller lacks values asks first. noHost
// and noPort are the server's own texts of a missing address and port.
int ServerForm_Run(gxUI* ui, gxForm* form, int present, const char* noHost, const char* noPort,
                   ServerFormValues* out);
