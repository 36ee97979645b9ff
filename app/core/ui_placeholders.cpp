// Stand-ins for the UI description loader, the message box and the common dialogs
// until their real module is in the tree; the real module replaces this file.
// They do the least the start-up and the settings restore need: the UI manager
// from the file's options, a plain form for a template's header, texts and
// buttons, a plain message form, and log lines on standard error.
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "ui_loader.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "osal.h"
#include "static.h"
#include "terminal_root.h"
#include "text_helpers.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

// Every log line here passes through this conversion, since callers hold CP1251 text and standard
// error gets UTF-8. A null text logs as empty. 1023 Cyrillic letters become 2046 bytes and still
// fit; a longer result is cut at a whole character.
static void LogUtf8(const char* prefix, const char* cp1251) {
    char utf8[2048];
    Xml_Cp1251ToUtf8(cp1251 ? cp1251 : "", utf8, sizeof utf8);
    fprintf(stderr, "%s%s\n", prefix, utf8);
}

void Sys_LogLine(const char* format, ...) {
    // A null format logs nothing. Output past 1023 bytes is cut, and the finished line is later
    // printed through "%s", so a percent sign in it is not read as a format again.
    if (!format) return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    line[sizeof line - 1] = 0;
    LogUtf8("log: ", line);
}

// ui stays null on each failing path, so the returned pointer and the error code agree. The caller
// may pass a null error when only the pointer matters.
gxUI* Ui_LoadUiFile(const char* path, int* error) {
    int e = 0;
    gxUI* ui = nullptr;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        e = -1;
    } else {
        mxml_node_t* doc = Xml_LoadFd(fd);
        // Xml_LoadFd leaves the descriptor open for its caller, and the tree no longer needs it,
        // so it is closed before the result is looked at.
        close(fd);
        if (!doc) {
            e = -2;
        } else {
            mxml_node_t* el = mxmlFindElement(doc, doc, "UI", nullptr, nullptr, MXML_DESCEND);
            // A missing "options" reads as 0. Hexadecimal needs a leading x: "x1F" gives 31, while
            // "0x1F" stops after the zero and gives 0. The cast keeps the low 16 bits.
            if (el) ui = gxUI::Init((unsigned short)Xml_ParseNumber(mxmlElementGetAttr(el, "options")));
            if (!ui) e = -3;
            mxmlDelete(doc);
        }
    }
    if (error) *error = e;
    return ui;
}

static unsigned ToUnsigned(const char* text) { return Xml_ParseNumber(text); }

// The text of an element's TEXT child in CP1251.
static bool ChildText(mxml_node_t* node, char* out, size_t size) {
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
        // Tag names are compared without regard to case. A TEXT with no content does not end the
        // search; a later one may still supply the text.
        if (mxmlGetType(c) != MXML_ELEMENT || strcasecmp(mxmlGetElement(c), "TEXT") != 0) continue;
        mxml_node_t* t = mxmlGetFirstChild(c);
        if (t && mxmlGetType(t) == MXML_OPAQUE) return Xml_Utf8ToCp1251(mxmlGetOpaque(t), out, size) == 0;
    }
    return false;
}

// Builds the form from the first FORM element at any depth, taking only its direct STATIC and
// BUTTON children. A FORM without usable children still counts as success and gives an empty form.
// The caller owns the result.
static gxForm* LoadTemplate(const char* dir, const char* name, int* error) {
    char path[512];
    Str_Format(path, sizeof path, "%s/%s", dir ? dir : "", name ? name : "");
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = -1;
        return nullptr;
    }
    mxml_node_t* doc = Xml_LoadFd(fd);
    close(fd);
    if (!doc) {
        if (error) *error = -2;
        return nullptr;
    }
    mxml_node_t* el = mxmlFindElement(doc, doc, "FORM", nullptr, nullptr, MXML_DESCEND);
    gxForm* form = nullptr;
    if (el) {
        form = new gxForm();
        form->SetOption((unsigned short)ToUnsigned(mxmlElementGetAttr(el, "options")));
        // One buffer serves the header and then each widget in turn.
        char text[512];
        if (ChildText(el, text, sizeof text)) {
            form->SetHeaderText(text);
            form->SetOption(GX_FORM_HEADER);
        }
        for (mxml_node_t* c = mxmlGetFirstChild(el); c; c = mxmlGetNextSibling(c)) {
            if (mxmlGetType(c) != MXML_ELEMENT) continue;
            bool isStatic = strcasecmp(mxmlGetElement(c), "STATIC") == 0;
            bool isButton = strcasecmp(mxmlGetElement(c), "BUTTON") == 0;
            const char* frame = mxmlElementGetAttr(c, "frame");
            // Without a frame there is no position or size to build from, so such a child is
            // skipped like an unknown element.
            if ((!isStatic && !isButton) || !frame) continue;
            int16_t x, y;
            uint16_t w, h;
            // A nonzero "resize" scales the frame from a 240 by 320 layout: on a screen 480 wide,
            // x = 60 becomes 60 * 480 / 240 = 120.
            Xml_ParseFrameScaled(frame, (unsigned char)ToUnsigned(mxmlElementGetAttr(c, "resize")), &x, &y, &w, &h);
            // ChildText writes nothing when there is no TEXT child; without this reset the widget
            // would show the text of the one before it.
            text[0] = 0;
            ChildText(c, text, sizeof text);
            gxWidget* widget;
            if (isStatic)
                widget = new gxStatic(x, y, w, h, text, nullptr);
            else
                widget = new gxButton(x, y, w, h, text, nullptr, (unsigned char)ToUnsigned(mxmlElementGetAttr(c, "control")));
            if (const char* n = mxmlElementGetAttr(c, "name")) widget->SetName(n);
            if (const char* v = mxmlElementGetAttr(c, "visible")) widget->SetVisible((unsigned char)ToUnsigned(v));
            form->Add(widget);
        }
    }
    mxmlDelete(doc);
    // The file was read and parsed by now, so a null form can only mean that it holds no FORM
    // element.
    if (error) *error = form ? 0 : -3;
    return form;
}

gxForm* Ui_LoadDialog(gxUI* ui, const char* name) {
    int error = 0;
    char dir[1024];
    App_GetResDir(dir, sizeof dir);
    gxForm* form = LoadTemplate(dir, name, &error);
    // The failure is shown to the user with the template's error code and name, and the caller
    // still gets null and must check for it.
    if (!form) {
        char text[256];
        Str_Format(text, sizeof text, "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (%i)\n\n%s", error, name ? name : "");
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
    }
    Ui_WakeScreen();
    return form;
}

void Ui_WakeScreen() {}

int Common_Reboot(gxUI* ui) {
    // The question is asked only when there is a UI to ask it on; with a null ui the reboot goes
    // straight ahead. 0 means the user declined.
    if (ui && Ui_MessageBox(ui, "ВНИМАНИЕ", "Вы уверены, что терминал нужно перезагрузить?", MB_OK | MB_CANCEL) != MB_RESULT_OK)
        return 0;
    Sys_LogLine("### OS reboot ###");
    OsSleep(300);
    return OsReboot();
}

int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    char line[1024];
    Str_Format(line, sizeof line, "%s / %s", title ? title : "", text ? text : "");
    LogUtf8("message box: ", line);
    // The text is already logged, so a message raised before the UI exists still leaves a trace.
    // The 0 returned here is no button's answer.
    if (!ui) return 0;
    gxForm* form = new gxForm(title, nullptr);
    form->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_FILL);
    form->SetHeaderFont(0);
    gxStatic* body = new gxStatic(4, 4, (unsigned short)(gxUI::GetClientWidth() - 8),
                                  (unsigned short)(gxUI::GetClientHeight() / 2), text, nullptr);
    body->SetFont(0);
    body->SetJustify(1);
    form->Add(body);
    ui->Add(form);
    int result = 0;
    // Draw-only boxes are painted and dropped at once, with no wait and a result of 0.
    if (flags & MB_DRAW_ONLY) {
        ui->View(form);
    } else {
        form->Reset();
        ui->Show(form);
        // Blocks until the form is closed. Its state has to be read before Del below: 1 counts as
        // OK, any other value as Cancel.
        ui->WaitEndModal();
        result = form->GetState() == 1 ? MB_RESULT_OK : MB_RESULT_CANCEL;
    }
    ui->Del(form);
    return result;
}

// A plain wait or message form: the title as its header, the text in the widget
// "msg"; the caller adds, shows and deletes it.
gxForm* Ui_CreateMessageForm(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    char line[1024];
    // The flags appear only in this log line; they do not change the form that is built.
    Str_Format(line, sizeof line, "%s / %s (form %04X)", title ? title : "", text ? text : "", flags);
    LogUtf8("message form: ", line);
    if (!ui) return nullptr;
    gxForm* form = new gxForm(title, nullptr);
    form->SetOption(GX_FORM_HEADER | GX_FORM_FILL);
    form->SetHeaderFont(0);
    gxStatic* body = new gxStatic(4, 4, (unsigned short)(gxUI::GetClientWidth() - 8),
                                  (unsigned short)(gxUI::GetClientHeight() / 2), text, nullptr);
    body->SetName("msg");
    body->SetFont(0);
    body->SetJustify(1);
    form->Add(body);
    return form;
}

// Without the menu template there is no menu to choose from.
int Ui_NoFnMenu(gxUI*, bool) {
    // The call is logged, and -1 tells the caller that nothing was chosen.
    LogUtf8("menu: ", "Ui_NoFnMenu: the terminal-command menu is not built");
    return -1;
}
