// The records of fn_state.h, each read from one answer of the controller.
#include "fn_state.h"

#include "kfn_internal.h"
#include "text_helpers.h"

#include <stdlib.h>
#include <string.h>

#include "qmcommand.h"

namespace {

// A text field into a bounded buffer; "" when the answer lacks it.
void Text(QMCommand& c, unsigned field, char* out, size_t size) {
    // A negative length means the field is absent; the terminator written then also covers callers
    // that pass an uninitialised buffer, as Fn_ReadDocument does with its type text. size must be
    // at least 1.
    if (c.GetFieldString(field, out, (uint32_t)size) < 0) out[0] = 0;
}

} // namespace

// An absent field and an empty one both come back as "". Where the difference matters,
// GetFieldString's result is tested directly, as Fn_ReadControllerInfo does for fields 9 and 11.
std::string Fn_FieldText(QMCommand& c, unsigned field) {
    char v[1024] = "";
    Text(c, field, v, sizeof v);
    return v;
}

// The builder has already run in the caller's argument list, so c holds the packet on entry and
// the parsed reply on return. A build result of 0 counts as a failure too.
int Fn_Run(gxUI* ui, QMCommand& c, int built, int timeout) {
    if (built <= 0) return FN_NOT_BUILT;
    return Kfn_Execute(ui, c, timeout);
}

// The error and status bytes are copied whatever the result, because c is usually a local of the
// reader and is gone when the caller words its message. When nothing was built, only the built
// flag is written and the other members keep their defaults.
void Fn_Exchange(gxUI* ui, int timeout, QMCommand& c, int built, FnAnswer* a) {
    a->built = built > 0;
    if (!a->built) return;
    a->result = Kfn_Execute(ui, c, timeout);
    a->command = c.GetCmdCode();
    a->mainError = c.GetMainError();
    a->subError = c.GetSubError();
    a->hardStatus = c.GetHardStatus();
    a->dynStatus = c.GetDinamicStatus();
}

int Fn_ReadStatus(gxUI* ui, int timeout, FnStatus* status) {
    QMCommand c;
    int r = Fn_Run(ui, c, c.CmdFNGetStatus(), timeout);
    if (r != 0) return r;
    // Filled locally and copied out last, so a failed read leaves the caller's record as it was
    // and a null status still runs the exchange.
    FnStatus s;
    s.phase = c.GetFieldHexB(5);
    Text(c, 5, s.phaseText, sizeof s.phaseText);
    s.warnings = c.GetFieldHexB(9);
    Text(c, 10, s.dateTime, sizeof s.dateTime);
    Text(c, 11, s.number, sizeof s.number);
    s.lastDocument = c.GetFieldHexDW(12);
    Text(c, 13, s.validity, sizeof s.validity);
    Text(c, 14, s.version, sizeof s.version);
    s.kind = c.GetFieldHexB(15);
    if (status) *status = s;
    return 0;
}

int Fn_NextDocument(uint32_t* next, int timeout) {
    FnStatus s;
    int r = Fn_ReadStatus(nullptr, timeout, &s);
    // With 41 as the last document the next is 42; a last number of 0 gives 1.
    if (r == 0 && next) *next = s.lastDocument + 1;
    return r;
}

int Fn_ReadCounters(gxUI* ui, FnCounters* counters) {
    QMCommand c;
    int r = Fn_Run(ui, c, c.CmdGetCurCounters(), KFN_TIMEOUT_FNCMD);
    if (r != 0) return r;
    FnCounters n;
    // A word travels as four hexadecimal characters, low byte first.
    n.hasLastReceipt = c.GetFieldLen(5) == 4;
    // The flag lets a caller tell a counter that is really 0 from one the answer lacks.
    if (n.hasLastReceipt) n.lastReceipt = c.GetFieldHexW(5);
    if (counters) *counters = n;
    return 0;
}

int Fn_CashInDrawer(gxUI* ui, char* out, size_t size) {
    if (!out || !size) return -1;
    out[0] = 0;
    QMCommand c;
    int r = Fn_Run(ui, c, c.CmdGetReportExt(), KFN_TIMEOUT_FNCMD);
    if (r != 0) return r;
    Text(c, 13, out, size);
    // An empty field counts as no sum, while a drawer answered as "0" is a success.
    return out[0] ? 0 : -1;
}

int Fn_ReadDocument(uint32_t number, FnDocument* document, int timeout) {
    QMCommand c;
    int r = Fn_Run(nullptr, c, c.CmdFNGetDoc(number, 0), timeout);
    if (r != 0) return r;
    FnDocument d;
    char type[32];
    Text(c, 5, type, sizeof type);
    // The type arrives as hexadecimal text: "05" gives 5, "10" would give 16, and an absent field
    // gives 0.
    d.type = (unsigned)strtoul(type, nullptr, 16);
    Text(c, 7, d.when, sizeof d.when);
    d.number = c.GetFieldHexDW(8);
    d.fiscalSign = c.GetFieldHexDW(9);
    if (document) *document = d;
    return 0;
}

int Fn_PaymentTypeName(unsigned char index, char* out, size_t size) {
    QMCommand c;
    int r = Fn_Run(nullptr, c, c.CmdGetPayment(index), KFN_TIMEOUT_FNCMD);
    if (r != 0) return r;
    char name[64] = "";
    if (c.GetFieldString(6, name, sizeof name) < 0) return -1;
    // The limit is the smaller buffer: a size of 20 copies at most 19 characters, a size of 200 is
    // cut to the 64 of name.
    if (out && size) Str_Copy(out, name, size < sizeof name ? size : sizeof name);
    return 0;
}

FnControllerInfo Fn_ReadControllerInfo(gxUI* ui, int timeout) {
    QMCommand c;
    FnControllerInfo a;
    Fn_Exchange(ui, timeout, c, c.CmdGetInfo(), &a);
    if (!a.Ok()) return a;
    a.type = Fn_FieldText(c, 5);
    a.model = Fn_FieldText(c, 6);
    a.regNumber = Fn_FieldText(c, 8);
    char v[1024] = "";
    a.hasInn = c.GetFieldString(9, v, sizeof v) >= 0;
    if (a.hasInn) a.inn = v;
    // The buffer is shared by both optional fields; the first value is already copied into its
    // string, so clearing it loses nothing.
    v[0] = 0;
    a.hasFnNumber = c.GetFieldString(11, v, sizeof v) >= 0;
    if (a.hasFnNumber) a.fnNumber = v;
    a.firmware = Fn_FieldText(c, 10);
    return a;
}

FnRegParam Fn_ReadRegParam(gxUI* ui, int timeout, unsigned short tag) {
    QMCommand c;
    FnRegParam a;
    Fn_Exchange(ui, timeout, c, c.CmdGetRegParam(tag), &a);
    if (a.Ok()) {
        // One field is read in three forms because its encoding depends on the tag; the caller
        // picks the form that fits the tag it asked for.
        c.GetFieldString(5, a.text, sizeof a.text);
        a.byte = c.GetFieldHexB(5);
        a.word = c.GetFieldHexDW(5);
    }
    return a;
}

FnServerRead Fn_ReadServerParams(gxUI* ui, int timeout, FnServer server) {
    QMCommand c;
    FnServerRead a;
    // The OFD's set has a command of its own; the others are numbered sets of
    // the extended one.
    int built = server == FnServer::Ofd ? c.CmdOFDGetParam() : c.CmdOFDGetParamExt(server == FnServer::Oism ? 1 : 2);
    // Either command's answer is decoded with the same field numbers below, so a new server kind
    // needs only its choice of command above.
    Fn_Exchange(ui, timeout, c, built, &a);
    if (!a.Ok()) return a;
    FnServerParams& p = a.params;
    p.hasHost = c.GetFieldString(9, p.host, sizeof p.host) >= 0;
    if (!p.hasHost) p.host[0] = 0;
    p.port = c.GetFieldHexW(5);
    p.period = c.GetFieldHexW(6);
    p.recvTime = c.GetFieldHexW(7);
    p.sendTime = c.GetFieldHexW(8);
    return a;
}
