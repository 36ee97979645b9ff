#include "register_requests.h"

#include "kfn.h"
#include "qmcommand.h"

namespace {

// One request without a wait screen; true when it was answered with main error 0.
bool Ask(QMCommand& cmd, int build) { return build > 0 && Kfn_Execute(nullptr, cmd, KFN_TIMEOUT_FNCMD) == 0; }

std::string Text(QMCommand& cmd, uint32_t i) {
    char v[1024] = "";
    cmd.GetFieldString(i, v, sizeof v);
    return v;
}

// A registration parameter's flag byte: bit 0 set.
bool RegFlag(unsigned short tag) {
    QMCommand c;
    return Ask(c, c.CmdGetRegParam(tag)) && c.GetMainError() == 0 && (c.GetFieldHexB(5) & 1);
}

} // namespace

bool Kfn_ReadSerialNo(std::string* serial) {
    QMCommand c;
    if (!Ask(c, c.CmdGetSerialNo())) return false;
    *serial = Text(c, 5);
    return true;
}

bool Kfn_ReadControllerInfo(KfnControllerInfo* info) {
    QMCommand c;
    if (!Ask(c, c.CmdGetInfo())) return false;
    info->type = Text(c, 5);
    info->model = Text(c, 6);
    info->regNumber = Text(c, 8);
    info->inn = Text(c, 9);
    info->firmware = Text(c, 10);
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
    for (const auto& f : flags)
        if (RegFlag(f.tag)) w |= f.bit;
    if (ffd > 3) {
        QMCommand c;
        if (Ask(c, c.CmdGetRegParam(1290)) && c.GetMainError() == 0) {
            uint32_t v = c.GetFieldHexDW(5);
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
    clock->date = Text(c, 5);
    clock->time = Text(c, 6);
    return true;
}

bool Kfn_ReadFnInfo(KfnFnInfo* fn) {
    QMCommand c;
    if (!Ask(c, c.CmdFNGetStatus())) return false;
    fn->phase = Text(c, 5);
    fn->warnings = c.GetFieldHexB(9);
    fn->dateTime = Text(c, 10);
    fn->number = Text(c, 11);
    fn->validity = Text(c, 13);
    fn->version = Text(c, 14);
    fn->ffdCode = c.GetFieldHexB(15);
    return true;
}

bool Kfn_ReadServerParams(KfnServer server, KfnServerParams* params) {
    QMCommand c;
    int build = server == KfnServer::Ofd ? c.CmdOFDGetParam() : c.CmdOFDGetParamExt(server == KfnServer::Oism ? 1 : 2);
    if (!Ask(c, build)) return false;
    params->host = Text(c, 9);
    params->port = c.GetFieldHexW(5);
    params->period = c.GetFieldHexW(6);
    params->receiveTimeout = c.GetFieldHexW(7);
    params->sendTimeout = c.GetFieldHexW(8);
    return true;
}

bool Kfn_ReadKeyUpdateState(uint8_t* state) {
    QMCommand c;
    if (!Ask(c, c.CmdServiceUpdateKeys(0))) return false;
    *state = c.GetFieldHexB(5);
    return true;
}

bool Kfn_ReadKeysDay(uint16_t* day) {
    QMCommand c;
    if (!Ask(c, c.CmdServiceUpdateKeys(5))) return false;
    *day = c.GetFieldHexW(5);
    return true;
}

bool Kfn_ReadOfdWaitDocs(uint16_t* count) {
    QMCommand c;
    if (!Ask(c, c.CmdGetWaitDocs())) return false;
    *count = c.GetFieldHexW(5);
    return true;
}

bool Kfn_ReadOismWaitNotifs(uint16_t* count) {
    QMCommand c;
    if (!Ask(c, c.CmdNotifGetStatusSend())) return false;
    *count = c.GetFieldHexW(6);
    return true;
}

bool Kfn_ReadNotifsToExport(uint16_t* count) {
    QMCommand c;
    if (!Ask(c, c.CmdNotifAutoReadStart(0))) return false;
    *count = c.GetFieldHexW(5);
    return true;
}

int Kfn_RefreshFnStatus() {
    QMCommand c;
    if (c.CmdFNGetStatus() < 0) return -1;
    return Kfn_Execute(nullptr, c, KFN_TIMEOUT_STATUS);
}

KfnShiftClose::KfnShiftClose() : cmd_(new QMCommand) {}

KfnShiftClose::~KfnShiftClose() = default;

bool KfnShiftClose::Prepare(gxUI* ui, const struct tm& at, const char* cashier, const char* inn) {
    int build = cmd_->CmdShiftClose(at, cashier, inn, "", "", 0);
    built_ = build >= 0;
    if (!built_) Kfn_ShowPrepareError(ui, *cmd_, build);
    return built_;
}

int KfnShiftClose::Run(gxUI* ui) { return built_ ? Kfn_ExecuteDocument(ui, *cmd_, KFN_TIMEOUT_DOCUMENT) : -1; }
