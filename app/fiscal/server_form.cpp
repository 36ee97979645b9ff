/*
 * Moves a server's parameters into a form and takes checked values back out. ServerForm_Fill runs
 * first, and its count goes to ServerForm_Run, which uses it to decide whether leaving the form
 * needs a question. Values are converted and checked after the operator confirms; a refused one
 * raises an alarm and shows the form again.
 */
#include "server_form.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdlib.h>
#include <string.h>

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "ui_kit.h"

namespace {

void Alarm(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM); }

} // namespace

int ServerForm_Fill(gxForm* form, const FnServerParams* read, mxml_node_t* node) {
    int present = 0;
    if (read) {
        if (read->host[0]) {
            Ui_SetInput(form, "addr", read->host);
            present++;
        }
        const struct {
            unsigned short value;
            const char* input;
            // Most digits the input takes. A receive time of 12000 has five, so it is not put in
            // the form, yet it still counts as present below.
            size_t most;
        } nums[] = {{read->port, "port", 5}, {read->period, "period", 5}, {read->recvTime, "recv", 4},
                    {read->sendTime, "send", 4}};
        for (const auto& n : nums) {
            char text[256];
            unsigned v = n.value;
            Str_Format(text, sizeof text, "%u", v);
            if (strlen(text) <= n.most) Ui_SetInput(form, n.input, text);
            // Zero counts as a value the controller lacks, though "0" is shown in the input.
            if (v) present++;
        }
    }
    if (node) {
        const struct {
            const char* attr;
            const char* input;
            bool nonEmpty;
        } over[] = {{"period", "period", false}, {"sendtime", "send", false}, {"recvtime", "recv", false},
                    {"port", "port", true},      {"host", "addr", true}};
        for (const auto& o : over) {
            char v[256] = "";
            // Tells a missing attribute from an empty one: a missing one keeps the controller's
            // value, while an empty period or time blanks its input. An empty port or host is
            // skipped.
            if (!mxmlElementGetAttr(node, o.attr)) continue;
            Xml_GetAttrCp1251(node, o.attr, v, sizeof v);
            if (o.nonEmpty && !v[0]) continue;
            Ui_SetInput(form, o.input, v);
        }
    }
    return present;
}

int ServerForm_Run(gxUI* ui, gxForm* form, int present, const char* noHost, const char* noPort,
                   ServerFormValues* out) {
    for (;;) {
        int state = Ui_RunModal(ui, form, nullptr, 0);
        if (state != UI_STATE_OK) {
            // OK on this question returns to the form; otherwise the form is left with 0. End
            // states other than escape leave without asking.
            if (state == UI_STATE_ESCAPE && present < 5 &&
                Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПАРАМЕТРЫ НЕ СОХРАНЕНЫ В КФН!!!\nПРОДОЛЖИТЬ?", MB_OK | MB_CANCEL) ==
                    MB_RESULT_OK)
                continue;
            return 0;
        }
        // A pointer into the form, not a copy: the caller must use it before deleting the form.
        out->addr = Ui_InputText(form, "addr");
        if (!out->addr[0]) {
            Alarm(ui, noHost);
            continue;
        }
        // A text without digits converts to 0, so the zero checks below also catch empty inputs.
        out->port = (unsigned short)atoi(Ui_InputText(form, "port"));
        out->period = (unsigned short)atoi(Ui_InputText(form, "period"));
        out->recv = (unsigned short)atoi(Ui_InputText(form, "recv"));
        out->send = (unsigned short)atoi(Ui_InputText(form, "send"));
        if (out->port == 0) {
            Alarm(ui, noPort);
            continue;
        }
        if (out->period == 0 || out->recv == 0 || out->send == 0) {
            Alarm(ui, "ТАЙМАУТ НЕ МОЖЕТ БЫТЬ НУЛЕВЫМ!");
            continue;
        }
        return 1;
    }
}
