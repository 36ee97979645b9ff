/*
 * Runs one operation of an open protocol client with fixed remote names and two scratch files,
 * then judges the outcome. A broken rule calls abort, which the fuzzer reports as a crash. The
 * download file is removed before and after the operation, so one found in between was left by
 * this call.
 */
#include "net_clients.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "client_proto.h"
#include "app_support.h"
#include "fuzz_support.h"
#include "osal.h"
#include "terminal_root.h"

namespace fuzz {

namespace {

const char kLocal[] = "/data/tmp/fuzz_download.bin";
const char kUpload[] = "/data/tmp/fuzz_upload.bin";

// Zero and positive results pass as success or a count. A negative one must be in the list, so a
// new client error code has to be added here or the targets abort on it.
bool KnownCode(int rc) {
    static const int codes[] = {CLIENT_ERR_ARGUMENT,     CLIENT_ERR_MEMORY,    CLIENT_ERR_FILE_OPEN,
                                CLIENT_ERR_FILE_WRITE,   CLIENT_ERR_FILE_READ, CLIENT_ERR_FILE_EMPTY,
                                CLIENT_ERR_REMOTE_CLOSE, CLIENT_ERR_ABORTED,   CLIENT_ERR_NO_SESSION,
                                CLIENT_ERR_URL,          CLIENT_ERR_OPEN,      CLIENT_ERR_REQUEST,
                                CLIENT_ERR_TRANSPORT,    CLIENT_ERR_REFUSED,   CLIENT_ERR_RECEIVE,
                                CLIENT_ERR_SEND,         CLIENT_ERR_CA,        CLIENT_ERR_CLIENT_CERT,
                                CLIENT_ERR_CLIENT_KEY};
    if (rc >= 0) return true;
    for (int c : codes)
        if (rc == c) return true;
    return false;
}

// Returns -1 for a file that cannot be examined, which keeps a missing file apart from an empty
// one of size 0.
long LocalSize() {
    struct stat st;
    return OsStat(kLocal, &st) == 0 ? (long)st.st_size : -1;
}

} // namespace

void RunClientOp(ClientProto* c, int op, const char* error, int errorSize, void (*extra)(ClientProto*)) {
    OsUnlink(kLocal);
    int rc = 0;
    switch (op & 7) {
    case 0:
        rc = c->GetFile(nullptr, "r.xml", kLocal);
        // What a download reports is what it left; a failed one leaves nothing.
        if (rc >= 0 ? LocalSize() != rc : LocalSize() != -1) abort();
        break;
    case 1: {
        char buffer[64];
        rc = c->GetBuffer(nullptr, "answer.xml", buffer, sizeof buffer);
        // Error codes pass this test and are judged by KnownCode below.
        if (rc > (int)sizeof buffer) abort();
        break;
    }
    case 2: rc = c->GetSize(nullptr, "r.xml"); break;
    // 17 is the length of the text without its terminating zero.
    case 3: rc = c->PutBuffer(nullptr, "request.xml", "<request n=\"1\"/>\n", 17); break;
    case 4: rc = c->Delete(nullptr, "old.xml"); break;
    case 5: rc = c->Rename(nullptr, "a.tmp", "a.xml"); break;
    case 6: {
        static const uint8_t kBytes[] = "<package>fuzz</package>\n";
        if (!WriteTerminalFile(kUpload, kBytes, sizeof kBytes - 1)) abort();
        rc = c->PutFile(nullptr, "package.xml", kUpload);
        break;
    }
    // rc stays 0 here, so extra has to check its own results.
    default:
        if (extra) extra(c);
        break;
    }
    if (!KnownCode(rc)) abort();
    CheckTerminated(error, (size_t)errorSize);
    CheckTerminated(c->GetErrorText(), (size_t)errorSize);
    OsUnlink(kLocal);
}

} // namespace fuzz
