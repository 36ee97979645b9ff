#include "ui_loader.h"

#include "form.h"
#include "gxcolor.h"
#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "menubox.h"
#include "osal.h"
#include "static.h"
#include "statusline.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_attrs.h"
#include "ui_builder.h"
#include "ui_controls.h"
#include "xml_helpers.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

char resourcePath[256] = "./data/";

void ApplyUiChildren(gxUI* ui, mxml_node_t* e);
void ApplySizeVariant(gxUI* ui, const char* path);

// One COLORSCHEME row: the element, the toolkit's object kind and its colours.
struct ColourName {
    const char* attr;
    unsigned short index;
};
struct ColourKind {
    const char* element;
    _GX_TypeObject kind;
    ColourName colours[8];
};

const ColourKind kColourTable[] = {
    {"FORM", GX_TYPE_FORM, {{"header", 0}, {"headerback", 1}, {"body", 2}, {"bodyback", 3}}},
    {"STATIC", GX_TYPE_FORM, {{"color", 4}, {"backcolor", 5}}},
    {"BUTTON", GX_TYPE_FORM, {{"color", 6}, {"backcolor", 7}, {"selected", 8}, {"selback", 9}}},
    {"INPUT", GX_TYPE_FORM, {{"color", 10}, {"backcolor", 11}, {"selected", 12}, {"selback", 13}}},
    {"PATTERNINPUT", GX_TYPE_FORM, {{"color", 14}, {"backcolor", 15}, {"selected", 16}, {"selback", 17}}},
    {"SIGNBOX", GX_TYPE_FORM, {{"color", 18}, {"backcolor", 19}, {"selected", 20}, {"selback", 21}}},
    {"CHECKBOX", GX_TYPE_FORM, {{"color", 22}, {"backcolor", 23}, {"selected", 24}, {"selback", 25}}},
    {"RADIO", GX_TYPE_FORM, {{"color", 26}, {"backcolor", 27}, {"selected", 28}, {"selback", 29}}},
    {"MULTILINE", GX_TYPE_FORM, {{"color", 30}, {"backcolor", 31}, {"selected", 32}, {"selback", 33}}},
    {"PROGRESS", GX_TYPE_FORM, {{"color", 34}, {"backcolor", 35}}},
    {"MENUBOX", GX_TYPE_FORM, {{"color", 36}, {"backcolor", 37}, {"selected", 38}, {"selback", 39}}},
    {"MENU",
     GX_TYPE_MENU,
     {{"header", 0},
      {"headerback", 1},
      {"body", 2},
      {"bodyback", 3},
      {"color", 4},
      {"backcolor", 5},
      {"selected", 6},
      {"selback", 7}}},
    {"KEYBOARD", GX_TYPE_VKEYBOARD, {{"color", 0}, {"backcolor", 1}, {"selected", 2}, {"selback", 3}}},
    {"STATUSLINE", GX_TYPE_STATUSLINE, {{"bodyback", 0}, {"color", 1}, {"backcolor", 2}}},
    {"STATUSIMAGE", GX_TYPE_STATUSLINE, {{"color", 3}, {"backcolor", 4}}},
    {"STATUSPROGRESS",
     GX_TYPE_STATUSLINE,
     {{"color", 5}, {"backcolor", 6}, {"mask", 7}, {"warn", 8}, {"add", 9}, {"text", 10}}},
    {"CLOCK", GX_TYPE_STATUSLINE, {{"color", 11}, {"backcolor", 12}}},
};

// Applies the attributes of element e that row names (attribute names exactly).
void ApplyColours(const ColourKind& row, mxml_node_t* e) {
    for (const ColourName& c : row.colours) {
        if (!c.attr) break;
        unsigned colour;
        if (Ui_AttrColor(e, c.attr, &colour)) gxColor::SetColor(row.kind, c.index, colour);
    }
}

void ApplyColourScheme(mxml_node_t* scheme) {
    for (mxml_node_t* c = Xml_FirstChild(scheme); c; c = Xml_NextSibling(c)) {
        bool global = Ui_IsElement(c, "GLOBAL");
        for (const ColourKind& row : kColourTable)
            if (global || Ui_IsElement(c, row.element)) ApplyColours(row, c);
    }
}

void LoadFonts(mxml_node_t* fonts) {
    gxUI* ui = gxUI::GetUI();
    if (!ui) return;
    for (mxml_node_t* f = Xml_FirstChild(fonts); f; f = Xml_NextSibling(f)) {
        if (!Ui_IsElement(f, "FONT")) continue;
        const char* name = Ui_AttrText(f, "name");
        unsigned slot;
        if (!name || !Ui_AttrText(f, "type") || !Ui_AttrNumber(f, "type", &slot)) continue;
        unsigned w = 0, h = 0, px = 0, py = 0, size;
        Ui_AttrNumber(f, "w", &w);
        Ui_AttrNumber(f, "h", &h);
        Ui_AttrNumber(f, "pitch_x", &px);
        Ui_AttrNumber(f, "pitch_y", &py);
        if (Ui_AttrNumber(f, "size", &size)) w = h = size;
        ui->SetFileFontEx((unsigned short)slot, name, (int)w, (int)h, (int)px, (int)py);
    }
}

// Loads a whole XML file under a document node of its own, so that the search
// below it finds a root element too, with or without an XML declaration. 0, -1
// (cannot be opened) or -2 (not well-formed).
int LoadDocument(const char* path, mxml_node_t** doc) {
    *doc = nullptr;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    mxml_node_t* top = mxmlNewXML("1.0");
    mxml_node_t* loaded = top ? mxmlLoadFd(top, fd, MXML_OPAQUE_CALLBACK) : nullptr;
    close(fd);
    if (!loaded) {
        mxmlDelete(top);
        return -2;
    }
    *doc = top;
    return 0;
}

// The first element named exactly name anywhere below doc; the path search hands
// back an element's first text node in place of the element.
mxml_node_t* FindBelow(mxml_node_t* doc, const char* name) {
    char path[32];
    Str_Format(path, sizeof path, "*/%s", name);
    mxml_node_t* n = mxmlFindPath(doc, path);
    if (n && mxmlGetType(n) != MXML_ELEMENT) n = mxmlGetParent(n);
    return n;
}

} // namespace

const char* Ui_GetResourcePath() { return resourcePath; }

gxUI* Ui_InitFromXml(mxml_node_t* e) {
    Str_Copy(resourcePath, "./data/", sizeof resourcePath);
    if (!e) return nullptr;
    unsigned v;
    if (Ui_AttrColor(e, "color", &v)) gxColor::SetColor(GX_TYPE_FRAMEBUFFER, 0, v);
    if (const char* path = Ui_AttrText(e, "resourcepath"))
        if (strlen(path) <= 255) Str_Copy(resourcePath, path, sizeof resourcePath);
    unsigned options = 0;
    Ui_AttrNumber(e, "options", &options);
    gxUI* ui = gxUI::Init((unsigned short)options);
    if (!ui) return nullptr;
    if (Ui_AttrNumber(e, "blockmask", &v)) ui->SetBlockKbMask(v);
    ApplyUiChildren(ui, e);
    return ui;
}

namespace {

void ApplyUiChildren(gxUI* ui, mxml_node_t* e) {
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "STATUSLINE")) {
            if (gxStatusLine* line = Ui_BuildStatusLine(c)) ui->SetStatusLine(line);
        } else if (Ui_IsElement(c, "BLOCKFORM")) {
            if (gxForm* form = Ui_BuildForm(c)) ui->SetBlockForm(form);
        } else if (Ui_IsElement(c, "BACKIMAGE")) {
            if (gxImage* image = Ui_BuildImage(c)) ui->SetBackgroundImage(image);
        } else if (Ui_IsElement(c, "COLORSCHEME")) {
            ApplyColourScheme(c);
        } else if (Ui_IsElement(c, "FONTS")) {
            LoadFonts(c);
        }
    }
}

// The look of one panel size: "W-H<name>" beside the UI description file, as
// screen templates are chosen. It can only be known once the UI has opened the
// screen, so its UI element's children (fonts, colours, status line ...) are
// applied over the base file's; its attributes are not read. A variant that is
// missing or broken leaves the base look.
void ApplySizeVariant(gxUI* ui, const char* path) {
    const char* slash = strrchr(path, '/');
    const int dirLen = slash ? int(slash - path) : 0;
    const char* name = slash ? slash + 1 : path;
    char sized[512];
    int n = Str_Format(sized, sizeof sized, "%.*s%s%u-%u%s", dirLen, path, slash ? "/" : "",
                       (unsigned)gxUI::GetWidth(), (unsigned)gxUI::GetHeight(), name);
    if (n <= 0 || size_t(n) >= sizeof sized) return;
    mxml_node_t* doc = nullptr;
    if (LoadDocument(sized, &doc) != 0) return;
    if (mxml_node_t* e = mxmlFindElement(doc, doc, "UI", nullptr, nullptr, MXML_DESCEND)) ApplyUiChildren(ui, e);
    mxmlDelete(doc);
}

} // namespace

gxUI* Ui_LoadUiFile(const char* path, int* error) {
    int dummy;
    if (!error) error = &dummy;
    mxml_node_t* doc = nullptr;
    *error = path ? LoadDocument(path, &doc) : -1;
    if (*error != 0) return nullptr;
    gxUI* ui = nullptr;
    mxml_node_t* e = mxmlFindElement(doc, doc, "UI", nullptr, nullptr, MXML_DESCEND);
    if (e) ui = Ui_InitFromXml(e);
    mxmlDelete(doc);
    if (ui) ApplySizeVariant(ui, path);
    *error = ui ? 0 : -3;
    return ui;
}

namespace {
// A form of buttons alone (nothing else takes the focus) shows which one Enter
// takes, as a message box's question does: the button that posts Enter is
// focused at every reset and lit, Up and Down light another, and Enter presses
// the lit one (the form no longer takes Enter before its buttons).
void LightEnterButton(gxForm* form) {
    if (form->GetType() == GX_TYPE_MENU || !form->GetChildren()) return;
    std::vector<gxButton*> buttons;
    gxButton* enter = nullptr;
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (!w) continue;
        if (o->GetType() == GX_TYPE_BUTTON) {
            gxButton* b = static_cast<gxButton*>(o);
            buttons.push_back(b);
            if (!enter && b->GetKeyCode() == 13) enter = b;
        } else if (w->GetFlags() & GX_WF_FOCUSABLE) {
            return; // fields or lists: Enter stays the form's
        }
    }
    if (buttons.size() < 2 || !enter || !enter->IsVisible()) return;
    for (gxButton* b : buttons) b->SetFocusable(1);
    // the form focuses its first focusable child at a reset
    if (form->GetChildren()->Unlink(enter) == 0) form->Insert(enter);
    form->SetFocused(enter); // also for a caller that never resets the form
    form->ClearOption(GX_FORM_ENTER);
}
} // namespace

gxForm* Ui_LoadTemplate(const char* dir, const char* name, int* error) {
    int dummy;
    if (!error) error = &dummy;
    *error = -1;
    if (!dir || !name) return nullptr;
    // A path that does not fit is not tried: a cut one could name another file.
    char path[512];
    int n = Str_Format(path, sizeof path, "%s/%u-%u%s", dir, (unsigned)gxUI::GetWidth(), (unsigned)gxUI::GetHeight(),
                       name);
    mxml_node_t* doc = nullptr;
    int rc = -1;
    if (n > 0 && size_t(n) < sizeof path) rc = LoadDocument(path, &doc);
    const bool variant = rc == 0;
    if (rc == -1) {
        n = Str_Format(path, sizeof path, "%s/%s", dir, name);
        if (n > 0 && size_t(n) < sizeof path) rc = LoadDocument(path, &doc);
    }
    if (rc != 0) {
        *error = rc;
        return nullptr;
    }
    gxForm* form = nullptr;
    if (mxml_node_t* e = FindBelow(doc, "FORM"))
        form = Ui_BuildForm(e);
    else if (mxml_node_t* e = FindBelow(doc, "CHILDFORM"))
        form = Ui_BuildForm(e);
    else if (mxml_node_t* e = FindBelow(doc, "MENU"))
        form = Ui_BuildMenu(e);
    mxmlDelete(doc);
    // A template made for this panel sizes its list rows in the panel's pixels; a
    // design-screen one has them scaled with the panel (the toolkit's rule).
    if (form && variant) {
        if (gxMenu* menu = dynamic_cast<gxMenu*>(form)) menu->SetPanelRows(true);
        for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o))
            if (o->GetType() == GX_TYPE_MENUBOX) static_cast<gxMenuBox*>(o)->SetPanelRows(true);
    }
    if (form) LightEnterButton(form);
    *error = form ? 0 : -3;
    return form;
}
