/*
 * Turns single register requests into plain values, and keeps a shift close built in advance until
 * it is run. The reads go through Ask and touch the caller's output only after a good answer, so a
 * failed read leaves the old value there. The shift close holds its command between Prepare and
 * Run, and Prepare must succeed first.
 */
#include "register_requests.h"

#include "fn_state.h"
#include "kfn.h"
#include "kfn_internal.h"
#include "qmcommand.h"

namespace {

// One request without a wait screen; true when it was answered with main error 0.
bool Ask(QMCommand& cmd, int build) { return Fn_Run(nullptr, cmd, build, KFN_TIMEOUT_FNCMD) == 0; }

// A registration parameter answered without an error.
bool ReadRegParam(unsigned short tag, FnRegParam* p) {
    *p = Fn_ReadRegParam(nullptr, KFN_TIMEOUT_FNCMD, tag);
    return p->Ok() && p->mainError == 0;
}

// A registration parameter's flag byte: bit 0 set.
bool RegFlag(unsigned short tag) {
    FnRegParam p;
    return ReadRegParam(tag, &p) && (p.byte & 1);
}

} // namespace

bool Kfn_ReadSerialNo(std::string* serial) {
    QMCommand c;
    if (!Ask(c, c.CmdGetSerialNo())) return false;
    *serial = Fn_FieldText(c, 5);
    return true;
}

bool Kfn_ReadRegistrationWord(unsigned ffd, uint32_t* word) {
    QMCommand totals;
    if (!Ask(totals, totals.CmdFNGetTotal()) || totals.GetMainError() != 0) return false;
    uint32_t w = totals.GetFieldHexB(9);
    // Excise goods, gambling, lottery, installed in an automaton.
    const struct {
        unsigned short tag;
        uint32_t bit;
    } flags[] = {{1207, 0x100}, {1193, 0x200}, {1126, 0x400}, {1221, 0x800}};
    // A parameter that cannot be read counts as a flag not set: its bit is not added and the whole
    // read still succeeds.
    for (const auto& f : flags)
        if (RegFlag(f.tag)) w |= f.bit;
    if (ffd > 3) {
        FnRegParam p;
        if (ReadRegParam(1290, &p)) {
            uint32_t v = p.word;
            // Pairs of a bit in parameter 1290 and the bit it sets in the word; the positions
            // differ, so the value cannot be or-ed in directly. For example 0x22 gives 0x4 | 0x20
            // = 0x24.
            const uint32_t map[][2] = {{0x2, 0x4},     {0x4, 0x10},    {0x20, 0x20},    {0x40, 0x100},   {0x100, 0x1000},
                                       {0x200, 0x8},   {0x400, 0x200}, {0x800, 0x400}, {0x1000, 0x2000}, {0x2000, 0x4000}};
            for (const auto& m : map)
                if (v & m[0]) w |= m[1];
        }
    }
    *word = w;
    return true;
}

bool Kfn_ReadClockText(KfnClockText* clock) {
    QMCommand c;
    if (!Ask(c, c.CmdGetDateTime())) return false;
    clock->date = Fn_FieldText(c, 5);
    clock->time = Fn_FieldText(c, 6);
    return true;
}

bool Kfn_ReadOfdWaitDocs(uint16_t* count) {
    QMCommand c;
    if (!Ask(c, c.CmdGetWaitDocs())) return false;
    *count = c.GetFieldHexW(5);
    return true;
}

KfnShiftClose::KfnShiftClose() : cmd_(new QMCommand) {}

KfnShiftClose::~KfnShiftClose() = default;

bool KfnShiftClose::Prepare(gxUI* ui, const struct tm& at, const char* cashier, const char* inn) {
    int build = cmd_->CmdShiftClose(at, cashier, inn, "", "", 0);
    // Run relies on this flag, so a report that failed to build is never sent.
    built_ = build >= 0;
    if (!built_) Kfn_ShowPrepareError(ui, *cmd_, build);
    return built_;
}

int KfnShiftClose::Run(gxUI* ui) { return built_ ? Kfn_ExecuteDocument(ui, *cmd_, KFN_TIMEOUT_DOCUMENT) : -1; }
