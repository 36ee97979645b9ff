// Host-name lookup of every network client: DNS and the terminal's own host table
// (settings section "hosts").
#pragma once

struct hostent;

// Builds the host table from the settings section "hosts" once: a later call,
// after the settings were reloaded, keeps the first table. Called when the
// terminal section of the settings is applied.
void Conn_LoadHosts();

// The IPv4 addresses of a host name (or a dotted address): a host entry of
// address type AF_INET and length 4, or null when the name cannot be resolved.
// With the table's "priority" 1 the table is asked before DNS, else after it.
// A DNS answer belongs to the calling thread and stays valid until its next
// lookup, so threads looking names up at the same time never share one result;
// a table entry is never changed or freed.
struct hostent* Conn_GetHostByName(const char* name);
