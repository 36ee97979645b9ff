/*
 * Builds forms and menus from template elements, fills them with items and keyboards, and moves
 * widget state to and from XML by name. A form or menu is created first, then gets its shared
 * attributes, then its children in document order, with controls and images left to
 * Ui_BuildControl and Ui_BuildImage. The child handlers used while building serve a second time in
 * Ui_ApplyByName and Ui_StatusLineApplyByName, which pass them objects that already exist. Saving
 * goes the other way, choosing by the object's type which child elements to write. Texts are
 * CP1251 on the toolkit side and UTF-8 in the XML.
 */
#include "ui_builder.h"

#include "checkbox.h"
#include "form.h"
#include "gxui.h"
#include "input.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "pattern_input.h"
#include "static.h"
#include "statusline.h"
#include "text_helpers.h"
#include "ui_attrs.h"
#include "ui_controls.h"
#include "vkeyboard.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

template <class T> T* As(gxViewObject* o) { return o ? dynamic_cast<T*>(o) : nullptr; }

// Any non-zero number becomes 1; an absent or malformed attribute leaves v at 0, which means no
// scaling.
unsigned char ResizeFlag(mxml_node_t* e) {
    unsigned v = 0;
    Ui_AttrNumber(e, "resize", &v);
    return v ? 1 : 0;
}

// The element's text in CP1251 (null when the element has none).
const char* TextOf(mxml_node_t* e, char* buf, size_t size) {
    const char* utf8 = Ui_ElementText(e);
    if (!utf8) return nullptr;
    // The result is the caller's own buffer, so a text lasts only until that buffer is filled
    // again or goes out of scope.
    Xml_Utf8ToCp1251(utf8, buf, size);
    return buf;
}

// One key row: normal, caps and shift cells, 12 each.
struct KeyRow {
    const char* normal;
    const char* caps;
    const char* shift;
};

// Shared rows of both layouts. '|' is a key of its own; 0x7F is typed as a character.
const char kShift1[] = "!@#$%^&*()_=";
const char kShift2[] = "~`\"№;|:?{}[]";
const char kShift3[] = " <>,./\\-+\x7F' ";
const char kShift4[] = "          \x08\x08";
// Shift takes two cells: its picture does not fit one cell of a 240-pixel keyboard.
const char kRow5[] = "\x11\x11     \x0D\x0D\x12\x12\x01";

// The fourth row is made of 1 + 9 + 2 cells and the last of 2 + 5 + 2 + 2 + 1, which gives 12 like
// the others. A changed key has to keep that sum in all three strings of its row.
const KeyRow kLatin[5] = {
    {"1234567890-+", "1234567890-+", kShift1},
    {"qwertyuiop[]", "QWERTYUIOP{}", kShift2},
    {"asdfghjkl;'@", "ASDFGHJKL:\"~", kShift3},
    {"\x10" "zxcvbnm,.\x08\x08", "\x10" "ZXCVBNM<>\x08\x08", kShift4},
    {kRow5, kRow5, kRow5},
};

// The letter rows are 12 bytes long only while a Cyrillic letter takes one byte, as in CP1251.
// Compiled as UTF-8 literals, a row of 12 letters would take 24.
const KeyRow kRussian[5] = {
    {"1234567890,.", "1234567890,.", kShift1},
    {"йцукенгшщзхъ", "ЙЦУКЕНГШЩЗХЪ", kShift2},
    {"фывапролджэё", "ФЫВАПРОЛДЖЭЁ", kShift3},
    {"\x10" "ячсмитьбю\x08\x08", "\x10" "ЯЧСМИТЬБЮ\x08\x08", kShift4},
    {kRow5, kRow5, kRow5},
};

gxVirtualKeyboardItem* Layout(const char* name, const KeyRow* rows) {
    gxVirtualKeyboardItem* item = new gxVirtualKeyboardItem(0, name);
    for (int r = 0; r < 5; r++) item->AddRow(rows[r].normal, rows[r].caps, rows[r].shift);
    return item;
}

// The Latin layout is added in both cases; the Russian one goes in front of it, so the order of
// the AddItem calls is the order of the layouts.
void Attach(gxForm* form, bool russian) {
    if (!form) return;
    gxVirtualKeyboard* kb = new gxVirtualKeyboard();
    kb->SetOption(gxVirtualKeyboard::OPT_FILL_KEYS);
    if (russian) kb->AddItem(Layout("РУС", kRussian));
    kb->AddItem(Layout("LAT", kLatin));
    form->SetVirtualKeyboard(kb);
}

// A null text still leaves an empty element behind, whereas AddUtf8Child with a null text adds no
// element at all.
void AddChild(mxml_node_t* parent, const char* name, const char* text) {
    mxml_node_t* c = mxmlNewElement(parent, name);
    if (c && text) mxmlNewOpaque(c, text);
}

void AddUtf8Child(mxml_node_t* parent, const char* name, const char* cp1251) {
    if (!cp1251) return;
    // A Cyrillic letter takes two bytes in UTF-8, so this buffer has room for at most 511 of them
    // and the terminator.
    char utf8[1024];
    Xml_Cp1251ToUtf8(cp1251, utf8, sizeof utf8);
    AddChild(parent, name, utf8);
}

// The choice of a menu or menu box: its 1-based row, the chosen item's text and value.
template <class M> void SaveChoice(M* menu, mxml_node_t* e) {
    char number[24];
    snprintf(number, sizeof number, "%i", (int)menu->GetSelected());
    AddChild(e, "SELECTED", number);
    gxMenuItem* item = menu->GetSelectedObject();
    // Without a chosen item the saved state consists of SELECTED alone.
    if (!item) return;
    AddUtf8Child(e, "TEXT", item->GetText());
    MENU_ITEM_EXT* ext = item->GetExtData();
    // The tag is the number Ui_AddMenuItem took from the item's "value" attribute, so the
    // template's own value comes back here; an item without extended data is saved as 0.
    snprintf(number, sizeof number, "%li", ext ? (long)ext->tag : 0L);
    AddChild(e, "VALUE", number);
}

} // namespace

// ------------------------------------------------------------------ attributes

void Ui_ApplyFormAttrs(gxForm* form, mxml_node_t* e, unsigned char resize) {
    if (!form || !e) return;
    unsigned v;
    int p;
    // "options" is applied before "clearoptions", so the clearing has the last word on a bit named
    // in both.
    if (Ui_AttrNumber(e, "options", &v)) form->SetOption((unsigned short)v);
    if (Ui_AttrNumber(e, "clearoptions", &v)) form->ClearOption((unsigned short)v);
    if (Ui_AttrNumber(e, "font", &v)) form->SetHeaderFont((unsigned short)v);
    if (Ui_AttrPercent(e, "height", gxUI::GetHeight(), &p)) {
        unsigned h = unsigned(p) & 0xFFFF;
        // Multiplying before dividing keeps the fraction of the scale: on a screen 480 high a
        // header of 40 becomes 40 * 480 / 320 = 60, while 480 / 320 taken first would give 1 and
        // leave 40.
        if (resize) h = h * gxUI::GetHeight() / 320u;
        form->SetHeaderHeight((unsigned short)h);
    }
    if (Ui_AttrNumber(e, "timeout", &v)) form->SetTimeOut(v);
    // The setter takes both colours at once, so the one not named in the attribute is read back
    // from the form. This way "color" and "back" work alone or together, the second call keeping
    // what the first has set.
    if (Ui_AttrColor(e, "color", &v)) form->SetColors(v, form->GetBackColor());
    if (Ui_AttrColor(e, "back", &v)) form->SetColors(form->GetFrontColor(), v);
    if (Ui_AttrColor(e, "hcolor", &v)) form->SetHeaderColors(v, form->GetBackHeaderColor());
    if (Ui_AttrColor(e, "hbackcolor", &v)) form->SetHeaderColors(form->GetFrontHeaderColor(), v);
    unsigned codes[8];
    // One valid item is enough to set all four codes, since the list reader puts 0 in the places
    // left out: "13,27" gives 13, 27, 0, 0. Without the attribute the form keeps its codes.
    if (Ui_AttrNumberList(e, "ccodes", codes, 4) >= 0)
        form->SetControlCodes((unsigned char)codes[0], (unsigned char)codes[1], (unsigned char)codes[2],
                              (unsigned char)codes[3]);
    if (Ui_AttrNumberList(e, "scodes", codes, 8) >= 0)
        for (unsigned i = 0; i < 8; i++) form->SetCloseControlCode(i, (unsigned char)codes[i]);
    // Only the all-lower and all-upper spellings select a keyboard; other texts are passed over
    // without a diagnostic line.
    if (const char* kb = Ui_AttrText(e, "virtkb")) {
        if (!strcmp(kb, "rus") || !strcmp(kb, "RUS"))
            Ui_AttachRussianKeyboard(form);
        else if (!strcmp(kb, "eng") || !strcmp(kb, "ENG"))
            Ui_AttachLatinKeyboard(form);
    }
}

void Ui_ApplyListAttrs(gxViewObject* list, mxml_node_t* e) {
    if (!list || !e) return;
    // The type number picks the candidate class and the cast confirms it, so at most one of the
    // two pointers is set. An object that is neither kind of list is left alone.
    gxMenu* menu = list->GetType() == GX_TYPE_MENU ? As<gxMenu>(list) : nullptr;
    gxMenuBox* box = list->GetType() == GX_TYPE_MENUBOX ? As<gxMenuBox>(list) : nullptr;
    if (!menu && !box) return;
    // Each setter has the same name and meaning on both list owners.
#define UI_LIST_ATTR(attr, call, type)                                                                              \
    do {                                                                                                           \
        unsigned v_;                                                                                               \
        if (Ui_AttrNumber(e, attr, &v_)) {                                                                         \
            if (menu) menu->call((type)v_);                                                                        \
            if (box) box->call((type)v_);                                                                          \
        }                                                                                                          \
    } while (0)
    UI_LIST_ATTR("rowdelta", SetRowDelta, unsigned short);
    UI_LIST_ATTR("rowinterval", SetRowInterval, unsigned short);
    UI_LIST_ATTR("accelfont", SetAccelFont, unsigned short);
    UI_LIST_ATTR("columns", SetColumns, unsigned short);
    UI_LIST_ATTR("columninterval", SetColumnInterval, unsigned short);
    UI_LIST_ATTR("maxlines", SetMaxLines, unsigned short);
    UI_LIST_ATTR("itransparency", SetItemsTransparency, unsigned char);
    UI_LIST_ATTR("iactivetransparency", SetItemsActiveTransparency, unsigned char);
    UI_LIST_ATTR("iborder", SetItemsBorder, unsigned char);
    UI_LIST_ATTR("iactiveborder", SetItemsActiveBorder, unsigned char);
#undef UI_LIST_ATTR
}

void Ui_AddMenuItem(gxViewObject* owner, unsigned ownerType, mxml_node_t* item) {
    if (!owner || !item) return;
    gxMenu* menu = owner->GetType() == GX_TYPE_MENU ? As<gxMenu>(owner) : nullptr;
    gxMenuBox* box = owner->GetType() == GX_TYPE_MENUBOX ? As<gxMenuBox>(owner) : nullptr;
    if (!menu && !box) return;
    MENU_ITEM_EXT ext;
    memset(&ext, 0, sizeof ext);
    char text[128];
    mxml_node_t* image = nullptr;
    for (mxml_node_t* c = Xml_FirstChild(item); c; c = Xml_NextSibling(c)) {
        // The first TEXT that holds a text wins; an empty element leaves ext.text null and lets a
        // later one fill it. The pointer leads into the local buffer, which ends with this call.
        if (Ui_IsElement(c, "TEXT") && !ext.text) ext.text = TextOf(c, text, sizeof text);
        if (Ui_IsElement(c, "IMAGE") && !image) image = c;
    }
    unsigned v;
    if (Ui_AttrNumber(item, "value", &v)) ext.tag = (intptr_t)v;
    if (Ui_AttrNumber(item, "select", &v)) ext.select = (uint8_t)v;
    if (Ui_AttrNumber(item, "code", &v)) ext.code = (uint8_t)v;
    // Preset that only a valid "font" replaces: 2 for an owner of style 0, otherwise 0. The caller
    // therefore has to pass the same style number the owner was built with.
    unsigned font = ownerType != 0 ? 0 : 2;
    Ui_AttrNumber(item, "font", &font);
    const char* name = Ui_AttrText(item, "name");
    // A picture that cannot be built is passed on as null, and the item is added all the same.
    gxImage* picture = image ? Ui_BuildImage(image) : nullptr;
    if (menu)
        menu->AddItemExt(&ext, picture, (unsigned short)font, name);
    else
        box->AddItemExt(&ext, picture, (unsigned short)font, name);
}

void Ui_AttachLatinKeyboard(gxForm* form) { Attach(form, false); }
void Ui_AttachRussianKeyboard(gxForm* form) { Attach(form, true); }

// ------------------------------------------------------------------ forms and menus

gxForm* Ui_BuildForm(mxml_node_t* e) {
    if (!e) return nullptr;
    // Read before anything else because the frame, the header height and the frames of all
    // controls are scaled by the same flag.
    unsigned char resize = ResizeFlag(e);
    int16_t x, y;
    uint16_t w, h;
    gxForm* form;
    // A malformed frame is reported and then treated like an absent one, so the result is a
    // full-screen form, not null.
    if (Ui_AttrFrame(e, "frame", true, resize, &x, &y, &w, &h))
        form = new gxChildForm((unsigned short)x, (unsigned short)y, w, h);
    else
        form = new gxForm();
    Ui_ApplyFormAttrs(form, e, resize);
    char text[512];
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "TEXT")) {
            // A TEXT element without content sets an empty header, which differs from having no
            // TEXT element, where the header is not touched.
            form->SetHeaderText(TextOf(c, text, sizeof text) ? text : "");
        } else if (Ui_IsElement(c, "IMAGE")) {
            if (gxImage* img = Ui_BuildImage(c)) form->SetHeaderImage(img);
        } else if (gxWidget* widget = Ui_BuildControl(c, resize, form)) {
            // Each widget joins the form before the next element is built, because a BUTTON looks
            // up its "slave" in the form by name. A slave has to stand before its button in the
            // template.
            form->Add(widget);
        }
    }
    return form;
}

gxMenu* Ui_BuildMenu(mxml_node_t* e) {
    if (!e) return nullptr;
    unsigned type = 0;
    Ui_AttrNumber(e, "type", &type);
    // Cut to one byte here, so the constructor and Ui_AddMenuItem see the same style: 256 becomes
    // 0 in both and gives the items font 2.
    type &= 0xFF;
    unsigned char resize = ResizeFlag(e);
    gxMenu* menu = new gxMenu(nullptr, nullptr, (unsigned char)type);
    Ui_ApplyFormAttrs(menu, e, resize);
    char text[512];
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "TEXT")) {
            menu->SetHeaderText(TextOf(c, text, sizeof text) ? text : "");
        } else if (Ui_IsElement(c, "IMAGE")) {
            if (gxImage* img = Ui_BuildImage(c)) menu->SetHeaderImage(img);
        } else if (Ui_IsElement(c, "ITEM")) {
            Ui_AddMenuItem(menu, type, c);
        }
    }
    Ui_ApplyListAttrs(menu, e);
    return menu;
}

// ------------------------------------------------------------------ state by name

void Ui_ApplyByName(gxForm* form, mxml_node_t* e) {
    if (!form || !e) return;
    // The child's element name is the widget's name. Only its children (texts, images, values) are
    // applied, not its attributes, and a name that leads to no widget is skipped.
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c))
        if (gxWidget* w = As<gxWidget>(form->GetByName(mxmlGetElement(c)))) Ui_ApplyWidgetChildren(w, c);
}

void Ui_StatusLineApplyByName(gxStatusLine* line, mxml_node_t* e) {
    if (!line || !e) return;
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c))
        if (gxStatusObject* o = As<gxStatusObject>(line->GetByName(mxmlGetElement(c)))) Ui_ApplyStatusChildren(o, c);
}

void Ui_SaveWidget(gxWidget* w, mxml_node_t* e) {
    if (!w || !e) return;
    char number[24];
    // The casts are used without a null test, so a type number must belong to an object of the
    // matching class. A type not listed writes nothing.
    switch (w->GetType()) {
    case GX_TYPE_STATIC: AddUtf8Child(e, "TEXT", As<gxStatic>(w)->GetText()); break;
    case GX_TYPE_INPUT:
    case GX_TYPE_PATTERNINPUT: AddUtf8Child(e, "TEXT", As<gxInput>(w)->GetValue()); break;
    case GX_TYPE_CHECKBOX:
    case GX_TYPE_RADIO:
        snprintf(number, sizeof number, "%u", As<gxBox>(w)->GetSelected());
        AddChild(e, "SELECTED", number);
        break;
    case GX_TYPE_MULTILINE: AddUtf8Child(e, "TEXT", As<gxMultiLine>(w)->GetValue()); break;
    case GX_TYPE_MENUBOX: SaveChoice(As<gxMenuBox>(w), e); break;
    default: break;
    }
}

void Ui_SaveForm(gxForm* form, mxml_node_t* e) {
    if (!form || !e) return;
    // A menu writes its choice straight into e, with no element per widget as for other forms.
    if (form->GetType() == GX_TYPE_MENU) {
        SaveChoice(As<gxMenu>(form), e);
        return;
    }
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = As<gxWidget>(o);
        const char* name = o->GetName();
        // The name becomes the element's name, so an object without one cannot be saved; buttons
        // are left out even when named.
        if (!w || !name || !*name || w->GetType() == GX_TYPE_BUTTON) continue;
        if (mxml_node_t* c = mxmlNewElement(e, name)) Ui_SaveWidget(w, c);
    }
}
