// The controller's settings saved before a firmware update (OFD and OISM
// connection, device parameters, receipt header and tail) and loaded back after
// it, and the recovery of a controller that an update left in service mode.
#include "controller_settings.h"
#include "fiscal_roles.h"
#include "fn_state.h"

#include "kfn.h"
#include "message_box.h"
#include "ofd.h"
#include "qmcommand.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Kfn_SaveSettings writes this file; Kfn_RestoreSettings deletes it once it is loaded, found
// unusable or given up by the operator. A file that is still there therefore means settings
// waiting to be loaded.
const char kSavedSets[] = "/data/app/MAINAPP/data/kfn_saved_sets";
const char kSaveError[] = "ОШИБКА СОХРАНЕНИЯ НАСТРОЕК КФН\n\nОШИБКА ПАМЯТИ";

void PrepareError(gxUI* ui, const char* name, unsigned short flags) {
    char text[96];
    Str_Format(text, sizeof text, "Ошибка подготовки команды %s", name);
    Kfn_MessageBox(ui, "ОШИБКА", text, flags);
}

void SetUtf8(mxml_node_t* e, const char* name, const char* cp1251) { Xml_SetAttrUtf8(e, name, cp1251); }

void SetNumber(mxml_node_t* e, const char* name, unsigned v) {
    char t[16];
    Str_Format(t, sizeof t, "%u", v);
    mxmlElementSetAttr(e, name, t);
}

// The five OFD attributes of a reply (host field 9, port 5, period 6, receive 7, send 8).
bool AddOfd(mxml_node_t* root, const char* name, QMCommand& c) {
    mxml_node_t* e = mxmlNewElement(root, name);
    if (!e) return false;
    char host[256] = "";
    c.GetFieldString(9, host, sizeof host);
    // An empty host is left out. On loading, the server's values are then incomplete and
    // RestorePass sends no command for them.
    if (host[0]) SetUtf8(e, "host", host);
    SetNumber(e, "port", c.GetFieldHexW(5));
    SetNumber(e, "period", c.GetFieldHexW(6));
    SetNumber(e, "recvtime", c.GetFieldHexW(7));
    SetNumber(e, "sendtime", c.GetFieldHexW(8));
    return true;
}

bool AddLines(mxml_node_t* root, const char* name, QMCommand& c) {
    mxml_node_t* e = mxmlNewElement(root, name);
    if (!e) return false;
    uint32_t n = c.CalcFields();
    // The text lines start at reply field 5. An empty line still gets its item, so the lines after
    // it keep their places when loaded back.
    for (uint32_t i = 5; i < n; i++) {
        char line[1024] = "", utf8[2048] = "";
        c.GetFieldString(i, line, sizeof line);
        Xml_Cp1251ToUtf8(line, utf8, sizeof utf8);
        mxml_node_t* item = mxmlNewElement(e, "item");
        if (!item) return false;
        mxmlNewOpaque(item, utf8);
    }
    return true;
}

unsigned Num(mxml_node_t* e, const char* name) {
    const char* v = e ? mxmlElementGetAttr(e, name) : nullptr;
    return v ? Xml_ParseNumber(v) : 0;
}

// Time values go to the controller as 16-bit words: a larger value is clamped, never wrapped.
unsigned short Word(unsigned v) { return (unsigned short)(v > 0xFFFF ? 0xFFFF : v); }

// Zero or an empty host stands for a value that is not known. Complete() asks for all five, and
// the callers send a set command only then, so a half-known connection never overwrites the
// controller's.
struct OfdValues {
    char host[256] = "";
    unsigned port = 0, period = 0, recv = 0, send = 0;
    bool Complete() const { return host[0] && port && period && recv && send; }
};

void ReadOfd(mxml_node_t* e, OfdValues* v) {
    if (!e) return;
    const char* h = mxmlElementGetAttr(e, "host");
    if (h) Xml_Utf8ToCp1251(h, v->host, sizeof v->host);
    v->port = Num(e, "port");
    v->period = Num(e, "period");
    v->recv = Num(e, "recvtime");
    v->send = Num(e, "sendtime");
}

std::vector<std::string> Lines(mxml_node_t* e, size_t max) {
    std::vector<std::string> out;
    // Items beyond max are dropped. An item without text still becomes an empty line, so the order
    // of the header or tail is kept; a missing element gives an empty list.
    for (mxml_node_t* c = e ? mxmlGetFirstChild(e) : nullptr; c && out.size() < max; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "item") != 0) continue;
        const char* text = mxmlGetOpaque(c);
        char cp[1024] = "";
        if (text) Xml_Utf8ToCp1251(text, cp, sizeof cp);
        out.push_back(cp);
    }
    return out;
}

// Runs one restore command: 0, -2 for a controller error or time-out, or the
// negative build result.
int RestoreStep(gxUI* ui, QMCommand& c, int build, const char* name) {
    // A build result of 0 is turned into -1, so that a command that was not built cannot pass for
    // success. A null name selects the fixed SetParams message.
    if (build <= 0) {
        if (name) PrepareError(ui, name, MB_OK | MB_ALARM);
        else Kfn_MessageBox(ui, "ОШИБКА", "Ошибка подготовки команды SetParams", MB_OK | MB_ALARM);
        return build < 0 ? build : -1;
    }
    return Kfn_Execute(ui, c, KFN_TIMEOUT_STATUS) == 0 ? 0 : -2;
}

// Sends the saved sections in a fixed order: OFD, OISM, parameters, header, tail. A section that
// is missing or incomplete is skipped and counts as success, while the first command that fails
// stops those after it. A repeated pass starts from the beginning and sends again what had already
// been accepted.
int RestorePass(gxUI* ui, mxml_node_t* root) {
    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ВОССТАНОВЛЕНИЕ НАСТРОЕК КФН", MB_DRAW_ONLY);
    int r = 0;
    OfdValues ofd;
    ReadOfd(mxmlFindElement(root, root, "ofd", nullptr, nullptr, MXML_DESCEND_FIRST), &ofd);
    if (ofd.Complete()) {
        QMCommand c;
        r = RestoreStep(ui, c, c.CmdOFDSetParam(ofd.host, Word(ofd.port), Word(ofd.period), Word(ofd.recv), Word(ofd.send)),
                        "OFDSetParam");
    }
    if (r == 0) {
        OfdValues oism;
        ReadOfd(mxmlFindElement(root, root, "oism", nullptr, nullptr, MXML_DESCEND_FIRST), &oism);
        if (oism.Complete()) {
            QMCommand c;
            r = RestoreStep(ui, c,
                            c.CmdOFDSetParamExt(oism.host, Word(oism.port), Word(oism.period), Word(oism.recv),
                                                Word(oism.send), 1),
                            "OFDSetParamExt");
        }
    }
    // The saved names count from 0: param0 is reply field 5, which the shift settings call
    // "param1". The two sets of names must not be mixed.
    mxml_node_t* params = mxmlFindElement(root, root, "params", nullptr, nullptr, MXML_DESCEND_FIRST);
    if (r == 0 && params) {
        QMCommand c;
        r = RestoreStep(ui, c,
                        c.CmdSetParams(Word(Num(params, "param0")), Word(Num(params, "param1")), Word(Num(params, "param2"))),
                        nullptr);
    }
    const struct {
        const char* element;
        size_t max;
        const char* name;
    } texts[] = {{"header", 6, "SetHeaderExt"}, {"tail", 4, "SetTail"}};
    for (const auto& t : texts) {
        if (r != 0) break;
        std::vector<std::string> lines = Lines(mxmlFindElement(root, root, t.element, nullptr, nullptr, MXML_DESCEND_FIRST), t.max);
        if (lines.empty()) continue;
        std::vector<const char*> ptrs;
        // The pointers lead into the strings of lines, which must stay unchanged until the command
        // is built.
        for (const std::string& l : lines) ptrs.push_back(l.c_str());
        QMCommand c;
        // The limit doubles as the selector: 6 means the header, anything else the tail. Changing
        // the header's limit in the table means changing this test as well.
        int build = t.max == 6 ? c.CmdSetHeaderExt(ptrs.data(), (uint32_t)ptrs.size())
                               : c.CmdSetTail(ptrs.data(), (uint32_t)ptrs.size());
        r = RestoreStep(ui, c, build, t.name);
    }
    return r;
}

// Settings values of "shift/ofd" or "shift/oism" over the controller's; times up
// to 999 are seconds.
void FromSettings(mxml_node_t* node, OfdValues* v) {
    if (!node) return;
    auto time = [](const char* text) {
        unsigned n = Xml_ParseNumber(text);
        // 30 becomes 30000 and 999 becomes 999000, while 1000 stays 1000. Word() later limits the
        // result, so 66, turned into 66000, is sent as 65535.
        return n <= 999 ? n * 1000 : n;
    };
    if (const char* p = mxmlElementGetAttr(node, "period")) v->period = time(p);
    if (const char* p = mxmlElementGetAttr(node, "sendtime")) v->send = time(p);
    if (const char* p = mxmlElementGetAttr(node, "recvtime")) v->recv = time(p);
    if (const char* p = mxmlElementGetAttr(node, "port")) v->port = Xml_ParseNumber(p);
    char host[256] = "";
    if (Xml_GetAttrCp1251(node, "host", host, sizeof host) >= 0 && host[0]) Str_Copy(v->host, host, sizeof v->host);
}

// Makes sure one server's connection is set, asking the operator last. A complete set read from
// the controller ends the check. Otherwise the settings are laid over what was read, and a set
// that becomes complete is sent without a question; only if something is still missing does a
// dialog open.
void CheckConnection(gxUI* ui, bool oism) {
    OfdValues v;
    FnServerRead read = Fn_ReadServerParams(nullptr, KFN_TIMEOUT_STATUS, oism ? FnServer::Oism : FnServer::Ofd);
    if (read.Ok()) {
        Str_Copy(v.host, read.params.host, sizeof v.host);
        v.port = read.params.port;
        v.period = read.params.period;
        v.recv = read.params.recvTime;
        v.send = read.params.sendTime;
    }
    if (v.Complete()) return;
    mxml_node_t* node = oism ? Settings_GetOism() : Settings_GetOfd();
    FromSettings(node, &v);
    if (v.Complete()) {
        QMCommand set;
        int b = oism ? set.CmdOFDSetParamExt(v.host, Word(v.port), Word(v.period), Word(v.recv), Word(v.send), 1)
                     : set.CmdOFDSetParam(v.host, Word(v.port), Word(v.period), Word(v.recv), Word(v.send));
        if (b > 0) Kfn_Execute(nullptr, set, KFN_TIMEOUT_STATUS);
        return;
    }
    if (oism)
        Fiscal_OismQuestion().AskParams(ui, node);
    else
        Ofd_ParamsDialog(ui, 1, node);
}

} // namespace

// Runs the table of read commands, each adding its section to one XML tree, and writes the file
// only after the last of them. A failure on the way therefore leaves an earlier saved file as it
// was. Each exit after the tree is created deletes doc, which frees root and the sections with it.
int Kfn_SaveSettings(gxUI* ui) {
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* root = doc ? mxmlNewElement(doc, "kfn") : nullptr;
    if (!root) {
        if (doc) mxmlDelete(doc);
        Kfn_MessageBox(ui, "ОШИБКА", kSaveError, MB_OK | MB_ALARM);
        return -1;
    }
    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ СОХРАНЕНИЕ НАСТРОЕК КФН", MB_DRAW_ONLY);
    struct Step {
        const char* name;
        unsigned short flags;
        bool required;
        int (*build)(QMCommand&);
        bool (*add)(mxml_node_t*, QMCommand&);
    };
    const Step steps[] = {
        {"OFDGetParam", MB_OK, true, [](QMCommand& c) { return c.CmdOFDGetParam(); },
         [](mxml_node_t* r, QMCommand& c) { return AddOfd(r, "ofd", c); }},
        {"OFDGetParamExt", MB_OK | MB_ALARM, false, [](QMCommand& c) { return c.CmdOFDGetParamExt(1); },
         [](mxml_node_t* r, QMCommand& c) { return AddOfd(r, "oism", c); }},
        {"GetParams", MB_OK | MB_ALARM, true, [](QMCommand& c) { return c.CmdGetParams(); },
         [](mxml_node_t* r, QMCommand& c) {
             mxml_node_t* e = mxmlNewElement(r, "params");
             if (!e) return false;
             uint32_t n = c.CalcFields();
             for (uint32_t i = 5; i < n; i++) {
                 char name[16];
                 Str_Format(name, sizeof name, "param%u", (unsigned)(i - 5));
                 SetNumber(e, name, c.GetFieldHexW(i));
             }
             return true;
         }},
        {"GetHeader", MB_OK | MB_ALARM, false, [](QMCommand& c) { return c.CmdGetHeader(); },
         [](mxml_node_t* r, QMCommand& c) { return AddLines(r, "header", c); }},
        {"GetTail", MB_OK | MB_ALARM, false, [](QMCommand& c) { return c.CmdGetTail(); },
         [](mxml_node_t* r, QMCommand& c) { return AddLines(r, "tail", c); }},
    };
    for (const Step& s : steps) {
        QMCommand c;
        int build = s.build(c);
        // A command that cannot be built ends the saving even for a step that is not required; the
        // required flag excuses only a failed exchange.
        if (build <= 0) {
            PrepareError(ui, s.name, s.flags);
            mxmlDelete(doc);
            return build < 0 ? build : -1;
        }
        if (Kfn_Execute(ui, c, KFN_TIMEOUT_STATUS) != 0) {
            // The section is simply absent from the file, and RestorePass later skips it.
            if (!s.required) continue;
            mxmlDelete(doc);
            return -1;
        }
        if (!s.add(root, c)) {
            Kfn_MessageBox(ui, "ОШИБКА", kSaveError, MB_OK | MB_ALARM);
            mxmlDelete(doc);
            return -1;
        }
    }
    // Plain data (the OFD host and the receipt texts): 0644.
    int r = Xml_SaveFile(doc, kSavedSets, 0644);
    mxmlDelete(doc);
    if (r != 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА СОХРАНЕНИЯ НАСТРОЕК КФН\n\nОШИБКА ЗАПИСИ В ФАЙЛ", MB_OK | MB_ALARM);
        return -1;
    }
    return 0;
}

int Kfn_RestoreSettings(gxUI* ui) {
    struct stat st;
    // No file, or an empty one, means there is nothing to load and counts as success. stat() needs
    // the mapped path, while the project's own calls below are given the plain one.
    if (stat(OsMapPath(std::string(kSavedSets)).c_str(), &st) != 0 || st.st_size == 0) return 0;
    mxml_node_t* doc = Xml_LoadFile(kSavedSets);
    mxml_node_t* root = doc ? mxmlFindElement(doc, doc, "kfn", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
    if (!root) {
        if (doc) mxmlDelete(doc);
        OsUnlink(kSavedSets);
        return 0;
    }
    int r;
    for (;;) {
        r = RestorePass(ui, root);
        // Without a ui there is nobody to ask, so a single pass is made and its error goes back to
        // the caller.
        if (r == 0 || !ui) break;
        if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПРИ ЗАГРУЗКЕ КОНФИГУРАЦИИ В КФН ВОЗНИКЛИ ОШИБКИ\n\nПОВТОРИТЬ ЗАГРУЗКУ",
                           MB_OK | MB_CANCEL) != MB_RESULT_OK) {
            // Refusing the repeat counts as finished: the result becomes 0, so the file is deleted
            // below and the settings are not offered again.
            r = 0;
            break;
        }
    }
    mxmlDelete(doc);
    // Only a negative result keeps the file, so a failed pass without a ui can be tried again by a
    // later call.
    if (r >= 0) OsUnlink(kSavedSets);
    return r;
}

namespace {
// The recovery gives up after this many rounds that clear nothing, so a controller
// that keeps refusing sends the operator to its service application.
const int kRecoveryRounds = 5;
} // namespace

// Returns 0 when the controller starts and 1 when it does not or gives an error other than service
// mode. In service mode each round sends the service commands that the sub-error calls for, then
// repeats the start command, whose answer decides whether to finish, go on or give up.
int KfnFw_RecoveryDialog(gxUI* ui) {
    QMCommand start;
    if (start.CmdStart() <= 0) return 1;
    int r = Kfn_Execute(nullptr, start, KFN_TIMEOUT_FNCMD);
    if (r == 0) return 0;
    if (r != KFN_ERR_SERVICE_MODE) return 1;
    int sub = start.GetSubError();
    bool ffdDone = false, step1Done = false;
    for (int round = 0; round < kRecoveryRounds; round++) {
        Kfn_MessageBox(ui, "ПОСЛЕ ОБНОВЛЕНИЯ", "ВОССТАНОВЛЕНИЕ ПАРАМЕТРОВ", MB_DRAW_ONLY);
        if (Kfn_GetFfdChangeFlag() && !ffdDone) {
            QMCommand c;
            if (c.CmdCommandServiceMode(0) > 0) {
                Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD);
                if (c.GetMainError() == 0) {
                    ffdDone = true;
                    // Clearing sub makes the two tests below skip their commands in this round, so
                    // the next start command supplies a fresh sub-error first. With ffdDone set,
                    // the step is not sent again.
                    sub = 0;
                } else {
                    sub = c.GetSubError();
                }
            }
        }
        // Any of the bits in 0x17 calls for command 1: 0x04 does, 0x08 does not. Once it has
        // succeeded it is not repeated, whatever later sub-errors say.
        if ((sub & 0x17) && !step1Done) {
            QMCommand c;
            if (c.CmdCommandServiceMode(1) > 0) {
                if (Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD) == 0) step1Done = true;
                sub = c.GetSubError();
            }
        }
        // Both low bits must be set: 0x03 and 0x13 qualify, 0x01 does not. If command 1 was sent
        // just above, its sub-error is the one tested here.
        if ((sub & 0x03) == 0x03) {
            QMCommand c;
            if (c.CmdCommandServiceMode(0, "") > 0) {
                Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD);
                sub = c.GetSubError();
            }
        }
        QMCommand again;
        if (again.CmdStart() <= 0) return 1;
        Kfn_Execute(nullptr, again, KFN_TIMEOUT_FNCMD);
        int main = again.GetMainError();
        sub = again.GetSubError();
        if (main == 0 && sub == 0) {
            // The saved settings go in first, so that CheckConnection turns to the settings file
            // or the operator only for what is still missing. The null ui makes this one pass
            // without the repeat question, and its failure does not change the result. OISM is
            // checked only for a controller with marked goods.
            Kfn_RestoreSettings(nullptr);
            CheckConnection(ui, false);
            if (Kfn_HasMarkedGoods()) CheckConnection(ui, true);
            return 0;
        }
        if (main != KFN_ERR_SERVICE_MODE) return 1;
    }
    return 1;
}
