// Host-name lookup of every network client.
#pragma once

struct hostent;

// The IPv4 addresses of a host name (or a dotted address): a host entry of
// address type AF_INET and length 4, or null when the name cannot be resolved.
// The entry belongs to the calling thread and stays valid until its next lookup,
// so threads looking names up at the same time never share one result.
struct hostent* Conn_GetHostByName(const char* name);
