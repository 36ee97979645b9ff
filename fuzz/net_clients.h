// What the targets of the real network clients share: the operations a byte
// of the input chooses, run on an open client with the checks that hold
// whatever the peer answers.
#pragma once

#include <stdint.h>

class ClientProto;

namespace fuzz {

// Runs the operation of number op (0-7: GetFile, GetBuffer, GetSize, PutBuffer,
// Delete, Rename, PutFile, and a protocol's own eighth, passed as extra) and
// aborts when a result breaks the clients' contract: a code that is none of
// theirs, an error text without its terminator, a buffer count past the
// capacity, a downloaded file that is not exactly what was counted, or one left
// behind by a failed download.
void RunClientOp(ClientProto* client, int op, const char* error, int errorSize, void (*extra)(ClientProto*));

} // namespace fuzz
