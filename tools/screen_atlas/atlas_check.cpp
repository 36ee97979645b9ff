/*
 * Inspects a form and returns, as lines of text, what a person would find hard to read, reach or
 * tell apart: weak contrast, cut text, overlapping widgets, fields under the keyboard, cramped
 * lists, unclear default answers. An empty list means no finding. The checks walk the form's
 * children through GetFirst and GetNext, pass over hidden widgets and measure the live objects, so
 * the form must already have its size and colours and gxUI must be running. Those that involve the
 * virtual keyboard attach it to the framebuffer, activate it for a field, read its place and reset
 * it afterwards, which changes its state. The last check goes further and plays touches into the
 * form until it ends, resetting the form before and after.
 */
#include "atlas_check.h"

#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "gxcolor.h"
#include "image.h"
#include "menu.h"
#include "menubox.h"
#include "menuitem.h"
#include "multiline.h"
#include "static.h"
#include "textcut.h"
#include "vkeyboard.h"
#include "widget.h"

// Converts CP1251 text to UTF-8 for the findings. Null gives an empty string, and if the converter
// cannot be opened the bytes come back unchanged.
std::string Atlas_Utf8(const char* text) {
    if (!text) return "";
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == (iconv_t)-1) return text;
    std::string out;
    char buf[512];
    char* in = const_cast<char*>(text);
    size_t left = strlen(text);
    while (left > 0) {
        char* o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, (size_t)(o - buf));
        // E2BIG just means buf is full: iconv has already moved in and left past what it
        // converted, so the next round goes on from there. 600 Cyrillic letters take 1200 bytes
        // and so three rounds, of 256, 256 and 88 letters. On another error the byte is skipped
        // and '?' stands in for it; without the skip the loop would meet the same byte for ever.
        if (r == (size_t)-1 && errno != E2BIG) {
            ++in;
            --left;
            out += '?';
        }
    }
    iconv_close(cd);
    return out;
}

// Turns the cuts the toolkit has logged into findings and then empties the log, so a cut is
// reported once. Call it after the drawing it is meant to judge and before the next screen adds
// its own cuts.
std::vector<std::string> Atlas_TakeCuts() {
    static const char* kinds[] = {"", "wider than its box", "word broken", "more lines than the view",
                                  "text runs from edge to edge of its box"};
    std::vector<std::string> out;
    const unsigned n = gxTextCutCount();
    for (unsigned i = 0; i < n; ++i) {
        gxTextCut c;
        // The count can be larger than the number of cuts that can be fetched. The first failed
        // fetch ends the list with the remainder: with n = 70 and a failure at i = 64 the line
        // says 6 more cuts.
        if (!gxTextCutGet(i, &c)) {
            out.push_back("... " + std::to_string(n - i) + " more cuts");
            break;
        }
        char line[256];
        // A kind outside 1 to 4 falls back to the empty label at index 0, so an unknown value
        // cannot index past the table.
        snprintf(line, sizeof line, "cut, %s: \"%s\" (needs %d, has %d)", kinds[c.kind > 0 && c.kind < 5 ? c.kind : 0],
                 Atlas_Utf8(c.text).c_str(), c.need, c.have);
        out.push_back(line);
    }
    gxTextCutReset();
    return out;
}

namespace {

// Gathers the contrast findings of one form. formBack must be set before a widget is checked,
// because it is the colour that transparent widgets are measured against; its initial 0 would
// stand for black.
struct Checker {
    std::vector<std::string> out;
    uint32_t formBack = 0;

    // Adds a finding when two colours are closer than least. The 1e-9 lets a ratio that equals the
    // limit pass in spite of floating-point rounding. The pair need not be text and its
    // background: the selection tests also pass two backgrounds or two text colours.
    void pair(const std::string& what, uint32_t front, uint32_t back, double least) {
        const double r = gxContrastRatio(front, back);
        if (r + 1e-9 < least) {
            char line[256];
            snprintf(line, sizeof line, "contrast %.2f:1 below %.1f:1: %s (%06X on %06X)", r, least, what.c_str(),
                     (unsigned)front, (unsigned)back);
            out.push_back(line);
        }
    }
    // The colour behind a widget's text: its own back unless it is transparent
    // in that state, then the form's.
    uint32_t backOf(gxWidget* w, bool active) {
        const uint16_t f = w->GetFlags();
        bool transparent = (f & GX_WF_TRANSPARENT) != 0;
        // The active flag flips the transparency bit and does not simply set it. With both flags
        // the widget is see-through at rest and filled when active; with the active flag alone it
        // is the other way round.
        if (active && (f & GX_WF_ACTIVE_TRANSPARENCY)) transparent = !transparent;
        if (transparent) return formBack;
        return (uint32_t)(active ? w->GetActiveBackColor() : w->GetPassiveBackColor());
    }
    // Measures one row three ways: its text at rest, its text when selected, and the selected look
    // against the other rows. The item's own passive colours stand for those other rows, so one
    // item is enough to judge a list. A row without text is skipped.
    void item(const std::string& owner, gxMenuItem* it, uint32_t listBack) {
        if (!it || !it->GetText() || !*it->GetText()) return;
        const std::string name = owner + " row \"" + Atlas_Utf8(it->GetText()) + "\"";
        const uint16_t f = it->GetFlags();
        // Same rule as backOf, except that a see-through row shows the list's colour, which need
        // not be the form's.
        auto back = [&](bool active) {
            bool transparent = (f & GX_WF_TRANSPARENT) != 0;
            if (active && (f & GX_WF_ACTIVE_TRANSPARENCY)) transparent = !transparent;
            return transparent ? listBack : (uint32_t)(active ? it->GetActiveBackColor() : it->GetPassiveBackColor());
        };
        pair(name, (uint32_t)it->GetPassiveFrontColor(), back(false), kAtlasMinContrast);
        pair(name + " selected", (uint32_t)it->GetActiveFrontColor(), back(true), kAtlasMinContrast);
        bool border = (f & GX_WF_BORDER) != 0;
        // The active-border flag flips the border bit in the same way. A frame that appears on
        // selection is mark enough, and the colour test is then skipped. If the flip takes the
        // frame away instead, the selected row must still stand out by colour.
        bool activeBorder = (f & GX_WF_ACTIVE_BORDER) ? !border : border;
        if (activeBorder && !border) return;   // the selected row alone is framed
        if (back(true) == back(false)) {
            // rows on one background: the selected one shows by its text (and frame)
            pair(name + " selection against the other rows", (uint32_t)it->GetActiveFrontColor(),
                 (uint32_t)it->GetPassiveFrontColor(), kAtlasMinSelection);
        } else {
            // With two backgrounds the bar itself marks the selection, so the backgrounds are
            // compared and the text colours play no part.
            pair(name + " selection against the other rows", back(true), back(false), kAtlasMinSelection);
        }
    }
    // Picks the colour pairs that matter for the widget's type; a type without a case adds
    // nothing. Widgets that can be pressed or focused are measured in both states, static and
    // multiline text at rest only.
    void widget(gxWidget* w) {
        const std::string kind = std::to_string((int)w->GetType());
        const char* n = w->GetName();
        std::string name = std::string("widget ") + (n && *n ? n : "") + " (type " + kind + ")";
        switch (w->GetType()) {
        case GX_TYPE_BUTTON: {
            gxButton* b = static_cast<gxButton*>(w);
            const bool icon = dynamic_cast<gxMemIcon*>(w->GetPicture()) != nullptr; // drawn in the caption colour
            // Without a caption or a one-bit icon nothing is drawn in the caption colour, so there
            // is no pair to measure.
            if ((!b->GetText() || !*b->GetText()) && !icon) break;
            name = b->GetText() && *b->GetText() ? "button \"" + Atlas_Utf8(b->GetText()) + "\"" : "button picture of " + name;
            pair(name, (uint32_t)w->GetPassiveFrontColor(), backOf(w, false), kAtlasMinContrast);
            pair(name + " pressed", (uint32_t)w->GetActiveFrontColor(), backOf(w, true), kAtlasMinContrast);
            break;
        }
        case GX_TYPE_STATIC: {
            // A one-bit picture (an icon, a QR code) is drawn in the text colour and
            // must be read like text.
            if (dynamic_cast<gxMemIcon*>(w->GetPicture()))
                pair("picture of " + name, (uint32_t)w->GetPassiveFrontColor(), backOf(w, false), kAtlasMinContrast);
            const char* t = static_cast<gxStatic*>(w)->GetText();
            if (!t || !*t) break;
            pair("text \"" + Atlas_Utf8(t) + "\"", (uint32_t)w->GetPassiveFrontColor(), backOf(w, false), kAtlasMinContrast);
            break;
        }
        case GX_TYPE_MULTILINE: {
            const char* t = static_cast<gxMultiLine*>(w)->GetValue();
            if (t && *t) pair("text \"" + Atlas_Utf8(t).substr(0, 40) + "\"", (uint32_t)w->GetPassiveFrontColor(), backOf(w, false),
                              kAtlasMinContrast);
            break;
        }
        // Measured even when empty, since text will appear in these colours once it is typed. The
        // finding carries the widget's name and not the value entered.
        case GX_TYPE_INPUT:
        case GX_TYPE_PATTERNINPUT:
        case GX_TYPE_IPINPUT:
            pair(name, (uint32_t)w->GetPassiveFrontColor(), backOf(w, false), kAtlasMinContrast);
            pair(name + " focused", (uint32_t)w->GetActiveFrontColor(), backOf(w, true), kAtlasMinContrast);
            break;
        case GX_TYPE_CHECKBOX:
        case GX_TYPE_RADIO:
            pair(name, (uint32_t)w->GetPassiveFrontColor(), backOf(w, false), kAtlasMinContrast);
            pair(name + " focused", (uint32_t)w->GetActiveFrontColor(), backOf(w, true), kAtlasMinContrast);
            break;
        case GX_TYPE_MENUBOX: {
            gxMenuBox* box = static_cast<gxMenuBox*>(w);
            // The box's own background, or the form's if the box is transparent. Resolved here
            // because see-through rows are measured against it. A box with no selected entry adds
            // nothing.
            const uint32_t listBack = backOf(w, false);
            // the selected entry as the program shows it, and one other entry
            if (gxMenuItem* sel = box->GetSelectedObject()) item(name, sel, listBack);
            break;
        }
        default:
            break;
        }
    }
};

} // namespace

// Sets the form's background first, since the widget checks depend on it, then measures the title
// and the children. A null form gives an empty list.
std::vector<std::string> Atlas_CheckContrast(gxForm* form) {
    Checker c;
    if (!form) return c.out;
    const uint32_t uiBack = (uint32_t)gxColor::GetColor(GX_TYPE_FRAMEBUFFER, 0);
    // Without GX_FORM_FILL the form's own back colour does not count, and the framebuffer's
    // default colour is taken as what lies behind the widgets.
    c.formBack = (form->GetOptions() & GX_FORM_FILL) ? (uint32_t)form->GetBackColor() : uiBack;
    if ((form->GetOptions() & GX_FORM_HEADER) && form->GetHeaderText() && *form->GetHeaderText())
        c.pair("title \"" + Atlas_Utf8(form->GetHeaderText()) + "\"", (uint32_t)form->GetFrontHeaderColor(),
               (uint32_t)form->GetBackHeaderColor(), kAtlasMinContrast);
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        // A menu holds its rows directly as children, so they are caught here before the widget
        // test. The selected row alone is passed on, because item() also covers the look of the
        // unselected ones.
        if (o->GetType() == GX_TYPE_MENUITEM) {
            gxMenuItem* it = static_cast<gxMenuItem*>(o);
            if (it->IsSelect()) c.item("menu", it, c.formBack);
            continue;
        }
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (w && w->IsVisible()) c.widget(w);
    }
    return c.out;
}

// Brings the keyboard up for each visible field that uses it and compares the two vertical spans
// on the screen. Columns are not compared, so a field beside the keyboard would count as covered
// if their rows meet. A form without a keyboard gives an empty list.
std::vector<std::string> Atlas_CheckKeyboardCover(gxForm* form) {
    std::vector<std::string> out;
    gxVirtualKeyboard* kb = form ? form->GetVirtualKeyboard() : nullptr;
    if (!kb) return out;
    kb->SetParent(gxUI::getFB()); // as the modal loop places it
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (!w || !w->IsVisible() || !w->IsUseVirtualKeyboard()) continue;
        // Both calls come before the options, height and view port are read, and are repeated for
        // each field, since the keyboard may take another place for another field.
        kb->Activate(w);
        kb->UpdateCoordinates();
        gxViewPort wp{}, kp{};
        // After the two calls dy is the offset from the parent's coordinates to the screen, so
        // adding the widget's own Y gives its screen row. The keyboard's port is worked out the
        // same way.
        w->SetViewPort(&wp);
        if (w->GetParent()) w->GetParent()->GetViewPort(&wp);
        kb->SetViewPort(&kp);
        if (kb->GetParent()) kb->GetParent()->GetViewPort(&kp);
        const int top = wp.dy + w->GetY(), bottom = top + w->GetHeight();
        // at the top of its parent's client area, or ending at its bottom
        const int ph = kb->GetParent() ? kb->GetParent()->GetClientHeight() : gxUI::GetClientHeight();
        // Example for a keyboard at the bottom: dy 20, parent client height 300 and keyboard
        // height 120 give a top of 20 + 300 - 120 = 200 and a bottom of 320. With OPT_TOP the top
        // would be 20.
        const int kbTop = kp.dy + ((kb->GetOptions() & gxVirtualKeyboard::OPT_TOP) ? 0 : ph - kb->GetHeight());
        const int kbBottom = kbTop + kb->GetHeight();
        // The end rows are exclusive: a field over 180-200 is clear of a keyboard that starts at
        // 200, and covered by one that starts at 199.
        if (top < kbBottom && bottom > kbTop) {
            const char* n = w->GetName();
            char line[200];
            snprintf(line, sizeof line, "keyboard (%d-%d) covers the field %s (%d-%d) it is typing into", kbTop, kbBottom,
                     n ? n : "?", top, bottom);
            out.push_back(line);
        }
        kb->Reset();
    }
    return out;
}

namespace {
// Finds the best label for a finding: the widget's name, else the quoted caption of a static or
// button, else its type number. An unnamed button with the caption OK is reported as "OK" in
// quotes.
std::string widgetName(gxWidget* w) {
    const char* n = w->GetName();
    if (n && *n) return n;
    const char* t = nullptr;
    if (w->GetType() == GX_TYPE_STATIC) t = static_cast<gxStatic*>(w)->GetText();
    if (w->GetType() == GX_TYPE_BUTTON) t = static_cast<gxButton*>(w)->GetText();
    return t && *t ? "\"" + Atlas_Utf8(t) + "\"" : "(type " + std::to_string((int)w->GetType()) + ")";
}
} // namespace

// Works in the form's client coordinates, so neither the screen nor the keyboard matters here. It
// first collects the widgets that take up room, then tests each against the form's edges and
// against the ones after it.
std::vector<std::string> Atlas_CheckLayout(gxForm* form) {
    std::vector<std::string> out;
    if (!form || form->GetType() == GX_TYPE_MENU) return out;   // a menu lays its entries out itself
    std::vector<gxWidget*> shown;
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        // A widget with no area is left out. The overlap test below would otherwise report one
        // that lies inside another: width 0 at x = 50 still meets a widget spanning 0-100.
        if (w && w->IsVisible() && w->GetWidth() > 0 && w->GetHeight() > 0) shown.push_back(w);
    }
    const int cw = form->GetClientWidth(), ch = form->GetClientHeight();
    char line[300];
    for (size_t i = 0; i < shown.size(); ++i) {
        gxWidget* a = shown[i];
        const int ax = a->GetX(), ay = a->GetY(), aw = a->GetWidth(), ah = a->GetHeight();
        // Touching the edge is allowed. In a form 240 wide, x = 200 with width 40 fits and width
        // 41 is reported.
        if (ax < 0 || ay < 0 || ax + aw > cw || ay + ah > ch) {
            snprintf(line, sizeof line, "layout: %s (%d,%d %dx%d) reaches outside the form (%dx%d)",
                     widgetName(a).c_str(), ax, ay, aw, ah, cw, ch);
            out.push_back(line);
        }
        // Starting after i reports an overlapping pair once and keeps a widget from being compared
        // with itself.
        for (size_t j = i + 1; j < shown.size(); ++j) {
            gxWidget* b = shown[j];
            const int bx = b->GetX(), by = b->GetY(), bw = b->GetWidth(), bh = b->GetHeight();
            // Strict comparisons let neighbours share an edge: 10-50 and 50-90 do not overlap,
            // 10-51 and 50-90 do. Both axes must overlap for a finding.
            if (ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah) {
                snprintf(line, sizeof line, "layout: %s (%d,%d %dx%d) overlaps %s (%d,%d %dx%d)", widgetName(a).c_str(), ax,
                         ay, aw, ah, widgetName(b).c_str(), bx, by, bw, bh);
                out.push_back(line);
            }
        }
    }
    return out;
}

// Reports read-only multiline views that hold more lines than they can show.
std::vector<std::string> Atlas_CheckOverflow(gxForm* form) {
    std::vector<std::string> out;
    if (!form) return out;
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MULTILINE) continue;
        gxMultiLine* m = static_cast<gxMultiLine*>(o);
        // a view the user types into scrolls to its cursor; a read-only one that
        // keys never reach shows only what fits
        if (!m->IsVisible() || m->IsUseVirtualKeyboard()) continue;
        const int h = (int)gxUI::GetFontHeight(m->GetFontIndex());
        // Guards the division below against a face that reports no height.
        if (h <= 0) continue;
        // Four pixels of the height are not available to text, and a partly visible line does not
        // count. A view 100 high with a 16-pixel face holds (100 - 4) / 16 = 6 lines, so a seventh
        // brings a finding.
        const int fit = ((int)m->GetHeight() - 4) / h;
        if ((int)m->GetLines() > fit) {
            char line[300];
            snprintf(line, sizeof line, "cut, more lines than the view shows: %s needs %u lines, shows %d",
                     widgetName(m).c_str(), (unsigned)m->GetLines(), fit);
            out.push_back(line);
        }
    }
    return out;
}

namespace {

// A rectangle in screen pixels. meets() is strict, so boxes that share an edge do not meet. A box
// without area can still meet one around it, which is why callers test the keyboard's height
// before asking.
struct Box {
    int x, y, w, h;
    bool meets(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// The widget's whole rectangle on the screen and the part of it its containers
// let show.
void placeOf(gxWidget* w, Box* whole, Box* shown) {
    // The widget's port is passed through its parent's. dx and dy then place the parent's
    // coordinates on the screen, while x, y, w and h hold the part left visible, so a shown box
    // smaller than the whole one means the widget is cut.
    gxViewPort vp{};
    w->SetViewPort(&vp);
    if (w->GetParent()) w->GetParent()->GetViewPort(&vp);
    *whole = {vp.dx + w->GetX(), vp.dy + w->GetY(), (int)w->GetWidth(), (int)w->GetHeight()};
    *shown = {vp.x, vp.y, (int)vp.w, (int)vp.h};
}

// Takes the rows that the client area lacks as a status line at the top: 320 rows with 300 for
// clients put its end at row 20.
int statusBottom() { return (int)gxUI::GetHeight() - (int)gxUI::GetClientHeight(); }

std::string boxText(const Box& b) {
    char t[64];
    snprintf(t, sizeof t, "(%d,%d %dx%d)", b.x, b.y, b.w, b.h);
    return t;
}

// The keyboard's rectangle as the modal loop places it, shown for widget.
Box keyboardFor(gxVirtualKeyboard* kb, gxWidget* widget) {
    // The place is read after Activate and UpdateCoordinates, as it can depend on the widget. The
    // box spans the full screen width. The keyboard stays active on return, so the caller has to
    // reset it.
    kb->SetParent(gxUI::getFB());
    kb->Activate(widget);
    kb->UpdateCoordinates();
    gxViewPort kp{};
    kb->SetViewPort(&kp);
    if (kb->GetParent()) kb->GetParent()->GetViewPort(&kp);
    const int ph = kb->GetParent() ? kb->GetParent()->GetClientHeight() : gxUI::GetClientHeight();
    const int top = kp.dy + ((kb->GetOptions() & gxVirtualKeyboard::OPT_TOP) ? 0 : ph - kb->GetHeight());
    return {0, top, (int)gxUI::GetWidth(), (int)kb->GetHeight()};
}

} // namespace

// Checks the title bar, the buttons and the field being typed into against the screen, the status
// line and the keyboard. Other widgets are not reported. Without a keyboard or a typed widget the
// keys box keeps height 0, which switches the keyboard tests off and leaves those for the screen
// and the form's edge.
std::vector<std::string> Atlas_CheckCovered(gxForm* form, gxVirtualKeyboard* kb, gxWidget* typed) {
    std::vector<std::string> out;
    if (!form) return out;
    const int W = gxUI::GetWidth(), H = gxUI::GetHeight(), top = statusBottom();
    Box keys{0, 0, 0, 0};
    if (kb && typed) keys = keyboardFor(kb, typed);
    const std::string beside = typed ? std::string(" (keyboard up for ") + widgetName(typed) + ")" : "";
    // The title bar, with its close box at the right end.
    if (form->GetHeaderHeight() > 0) {
        gxViewPort fp{};
        form->SetViewPort(&fp);
        if (form->GetParent()) form->GetParent()->GetViewPort(&fp);
        // unclipped: the container's own port is clipped to its parent's client area
        const Box title{fp.dx + form->GetX() + form->GetCorrectionX(), fp.dy + form->GetY() + form->GetCorrectionY(),
                        (int)form->GetWidth(), (int)form->GetHeaderHeight()};
        const std::string name = form->GetHeaderText() ? "title \"" + Atlas_Utf8(form->GetHeaderText()) + "\"" : "title";
        // A title that starts exactly where the status line ends is fine: with top = 20, row 20
        // passes and row 19 is reported.
        if (title.y < top)
            out.push_back(name + " " + boxText(title) + " slides under the status line (ends at " + std::to_string(top) + ")" +
                          beside);
        if (title.y + title.h > H || title.x < 0 || title.x + title.w > W)
            out.push_back(name + " " + boxText(title) + " runs past the screen" + beside);
        if (keys.h > 0 && title.meets(keys))
            out.push_back("the keyboard " + boxText(keys) + " covers the " + name + " and its close box" + beside);
    }
    // Where the room beside the keyboard cannot hold the field and a row of buttons
    // (240 x 320: a title and one field), the keyboard's own Enter and hide keys
    // stand in for the form's buttons until it hides.
    int room = 0, buttonHeight = 0, fields = 0, fieldCount = 0;
    if (keys.h > 0) {
        gxViewPort cp{};
        form->SetViewPort(&cp);
        if (form->GetParent()) form->GetParent()->GetViewPort(&cp);
        const int clientTop = cp.dy + form->GetY() + form->GetCorrectionY() + form->GetHeaderHeight();
        // The height left between the bottom of the title bar and the top of the keyboard.
        room = keys.y - clientTop;
        // Adds up the heights as if the fields were stacked over one row of buttons; statics are
        // left out. The sum below adds 8 pixels for each field and 8 more. With room 160, buttons
        // 30 high and fields of 24, three fields need 72 + 30 + 32 = 134 and the buttons must stay
        // clear; four need 96 + 30 + 40 = 166, and covered buttons are then accepted.
        for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
            gxWidget* w = dynamic_cast<gxWidget*>(o);
            if (!w || !w->IsVisible()) continue;
            if (o->GetType() == GX_TYPE_BUTTON) buttonHeight = std::max(buttonHeight, (int)w->GetHeight());
            const int t = o->GetType();
            if (t != GX_TYPE_BUTTON && t != GX_TYPE_STATIC)
                fields += w->GetHeight(), ++fieldCount;
        }
    }
    // Room for every field (and choice) of the form and a row of buttons under them.
    const bool buttonsFit = keys.h == 0 || room >= fields + buttonHeight + 8 * (fieldCount + 1);
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (!w || !w->IsVisible() || w->GetWidth() == 0 || w->GetHeight() == 0) continue;
        Box whole, shown;
        placeOf(w, &whole, &shown);
        const bool isButton = w->GetType() == GX_TYPE_BUTTON;
        if (!isButton && w != typed) continue;
        const std::string name = (isButton ? "button " : "field ") + widgetName(w) + " " + boxText(whole);
        if (whole.x < 0 || whole.y < top || whole.x + whole.w > W || whole.y + whole.h > H)
            out.push_back(name + " runs past the screen" + beside);
        // Compares sizes: the view port of the containers has trimmed the visible part if it is
        // narrower or lower than the widget.
        const bool cut = shown.w < whole.w || shown.h < whole.h;
        const bool underKeys = keys.h > 0 && whole.meets(keys);
        // The typed field must be in full view whether or not the buttons have room, so it is
        // judged here and skips the button rules.
        if (w == typed) {
            if (cut || underKeys) out.push_back("the " + name + " is hidden while it is typed into" + beside);
            continue;
        }
        // A covered button counts only if the form had room to keep it clear. A button cut by the
        // form's edge is reported only while no keyboard is up.
        if (underKeys && buttonsFit)
            out.push_back("the keyboard " + boxText(keys) + " covers the " + name + beside);
        else if (cut && keys.h == 0)
            out.push_back("the " + name + " is cut by its form's edge, shows " + boxText(shown));
    }
    // Undoes the activation made by keyboardFor, so the keyboard is not left up for the next
    // check.
    if (kb) kb->Reset();
    return out;
}

// Runs the covering check once for each visible field that uses the keyboard. A fault of the title
// or a button can therefore appear once per field; the note about the field the keyboard is up for
// tells the lines apart.
std::vector<std::string> Atlas_CheckKeyboard(gxForm* form) {
    std::vector<std::string> out;
    gxVirtualKeyboard* kb = form ? form->GetVirtualKeyboard() : nullptr;
    if (!kb) return out;
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (!w || !w->IsVisible() || !w->IsUseVirtualKeyboard()) continue;
        for (auto& p : Atlas_CheckCovered(form, kb, w)) out.push_back(p);
    }
    return out;
}

namespace {
// A template because menus and menu boxes both offer GetRow(). The scroll range has a different
// getter in each, so the caller reads it and passes it in.
template <class L> void checkList(std::vector<std::string>& out, const std::string& name, L* list, unsigned options,
                                  int count, int range) {
    if (count == 0) return;
    char line[300];
    // Actions chosen by their digits must all be in sight.
    if ((options & (GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS)) && count <= 9 && range > 0) {
        // Up to nine entries can be picked by one digit without scrolling, so a range above 0
        // would leave some of those choices partly or wholly out of sight.
        snprintf(line, sizeof line, "%s: %d entries chosen by digits, %d pixels of them below the list's view", name.c_str(),
                 count, range);
        out.push_back(line);
    }
    // A row no smaller, for its screen, than the smallest row of the small panel
    // (a 16-pixel face and 4 pixels, 20 of 320).
    const int row = list->GetRow(), H = gxUI::GetHeight();
    // Compares row / H with the limit / 320 by cross-multiplying, which avoids the rounding of
    // integer division. With a limit of 20 on a screen 480 high, a row of 29 gives 9280 < 9600 and
    // is reported, while 30 gives 9600 and passes. A row height of 0 is not judged.
    if (row > 0 && row * 320 < kAtlasMinRow * H) {
        snprintf(line, sizeof line, "%s: rows of %d pixels, under %d of a %d-pixel screen (%d of 320)", name.c_str(), row,
                 kAtlasMinRow * H / 320, H, kAtlasMinRow);
        out.push_back(line);
    }
}
} // namespace

// The form can itself be a menu and can also hold menu boxes, so both are looked at.
std::vector<std::string> Atlas_CheckLists(gxForm* form) {
    std::vector<std::string> out;
    if (!form) return out;
    if (gxMenu* m = dynamic_cast<gxMenu*>(form))
        checkList(out, "menu", m, m->GetOptions(), m->GetCount(), m->GetScrollRange());
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MENUBOX) continue;
        gxMenuBox* b = static_cast<gxMenuBox*>(o);
        if (!b->IsVisible()) continue;
        checkList(out, "menu box " + widgetName(b), b, b->GetOptions(), b->GetCount(), b->GetScrollRangeY());
    }
    return out;
}

namespace {
// Digit marks against the faces of the entries they number.
void checkFaces(std::vector<std::string>& out, const std::string& name, unsigned options, unsigned accelFont,
                const std::vector<gxMenuItem*>& entries) {
    // Concerns lists with digit marks and one to nine entries; longer lists are left alone.
    if (!(options & GX_MENU_DIGIT_MARKS) || entries.empty() || entries.size() > 9) return;
    for (gxMenuItem* e : entries) {
        if (e->GetFontIndex() == accelFont) continue;
        char line[300];
        snprintf(line, sizeof line, "%s: the digit marks in face %u, the entry \"%s\" in face %u", name.c_str(), accelFont,
                 Atlas_Utf8(e->GetText()).c_str(), (unsigned)e->GetFontIndex());
        out.push_back(line);
        // One finding is enough for a list, so the first entry in another face ends the search.
        return;
    }
}
} // namespace

// Collects the entries from where they are kept, the children of a menu or the separate list of a
// menu box, and hands both kinds to the same test.
std::vector<std::string> Atlas_CheckFaces(gxForm* form) {
    std::vector<std::string> out;
    if (!form) return out;
    if (gxMenu* m = dynamic_cast<gxMenu*>(form)) {
        std::vector<gxMenuItem*> entries;
        for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o))
            if (o->GetType() == GX_TYPE_MENUITEM) entries.push_back(static_cast<gxMenuItem*>(o));
        checkFaces(out, "menu", m->GetOptions(), m->GetAccelFont(), entries);
    }
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MENUBOX) continue;
        gxMenuBox* b = static_cast<gxMenuBox*>(o);
        if (!b->IsVisible() || !b->GetEntries()) continue;
        std::vector<gxMenuItem*> entries;
        // The elements are cast without a type test, so the box's list must hold nothing but
        // gxMenuItem objects.
        for (gxObject* e = b->GetEntries()->GetFirst(); e; e = b->GetEntries()->GetNext(e))
            entries.push_back(static_cast<gxMenuItem*>(e));
        checkFaces(out, "menu box " + widgetName(b), b->GetOptions(), b->GetAccelFont(), entries);
    }
    return out;
}

// Treats a form as a question when it shows at least two buttons and no other focusable widget,
// then requires that the answer Enter takes can be seen. Menus and forms with fields give an empty
// list.
std::vector<std::string> Atlas_CheckDefault(gxForm* form) {
    std::vector<std::string> out;
    if (!form || form->GetType() == GX_TYPE_MENU) return out;
    std::vector<gxButton*> buttons;
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        gxWidget* w = dynamic_cast<gxWidget*>(o);
        if (!w || !w->IsVisible()) continue;
        if (o->GetType() == GX_TYPE_BUTTON)
            buttons.push_back(static_cast<gxButton*>(o));
        else if (w->IsFocusable())
            return out; // a form with fields or lists: not a question
    }
    if (buttons.size() < 2) return out;
    std::string names;
    for (gxButton* b : buttons) names += (names.empty() ? "" : ", ") + widgetName(b);
    // Null both when nothing has the focus and when the focus is on something other than a button;
    // in either case no answer is lit and there are no colours to compare.
    gxButton* lit = dynamic_cast<gxButton*>(form->GetFocused());
    if (!lit) {
        out.push_back("question (" + names + "): no answer is shown as the one Enter takes");
        return out;
    }
    // This finding does not end the check: the colours are still compared below.
    if (form->IsOption(GX_FORM_ENTER))
        out.push_back("question (" + names + "): the form takes Enter itself, whichever answer is lit");
    for (gxButton* b : buttons) {
        if (b == lit) continue;
        const double backs = gxContrastRatio((uint32_t)lit->GetActiveBackColor(), (uint32_t)b->GetPassiveBackColor());
        const double fronts = gxContrastRatio((uint32_t)lit->GetActiveFrontColor(), (uint32_t)b->GetPassiveFrontColor());
        // A difference in either the background or the text is enough to tell the lit button
        // apart. If the limit were 1.5, ratios of 1.0 and 4.0 would pass, while 1.0 and 1.2 would
        // be reported with the larger, 1.20.
        if (backs < kAtlasMinSelection && fronts < kAtlasMinSelection) {
            char line[300];
            snprintf(line, sizeof line, "question: the answer Enter takes, %s, looks like %s (%.2f:1)", widgetName(lit).c_str(),
                     widgetName(b).c_str(), backs > fronts ? backs : fronts);
            out.push_back(line);
        }
    }
    return out;
}

namespace {
// One touch record through the keyboard (when it is up) and the form, as the
// modal loop passes it; the form's result (0 while it goes on).
int touch(gxForm* form, gxVirtualKeyboard* kb, int x, int y, int state) {
    // The keyboard gets the event first and the form then receives the same struct, with whatever
    // the keyboard changed in it. The tap gesture is set on the release alone, so a full tap takes
    // a pressed call followed by a released one at the same point.
    gxEvent e{};
    e.x = x;
    e.y = y;
    e.state = state;
    e.gesture = state == GX_TOUCH_RELEASED ? GX_GESTURE_TAP : 0;
    if (kb && kb->IsActive()) kb->HandleEvent(&e);
    return form->HandleEvent(&e);
}

// The screen point of a point given in an object's own coordinates.
void toScreen(gxViewContainerObject* o, int& x, int& y) {
    // ConvertPoint goes from the screen to the object, so feeding it (0, 0) yields the object's
    // origin negated, and subtracting that goes the other way. For an object at (0, 200) it leaves
    // (0, -200), and a point at y = 15 becomes 215.
    short ox = 0, oy = 0;
    o->ConvertPoint(ox, oy);
    x -= ox;
    y -= oy;
}

// The screen point of the keyboard's Enter key, false when its layout has none.
bool enterKey(gxVirtualKeyboard* kb, int& x, int& y) {
    // Searches the rows of the shown layout in the code set now in force, where SHIFT takes
    // precedence over CAPS, and returns the centre of the key.
    gxVirtualKeyboardItem* l = kb->GetShownLayout();
    if (!l) return false;
    kb->UpdateCoordinates();
    int top = 0;
    // The row height is added in the loop's step, so rows passed over with continue still move top
    // down.
    for (unsigned short r = 0; r < l->GetRowCount(); top += l->GetRowHeight(r), ++r) {
        const char* t = (kb->GetStateBits() & gxVirtualKeyboard::SHIFT) ? l->GetShiftCodes(r)
                        : (kb->GetStateBits() & gxVirtualKeyboard::CAPS) ? l->GetCapsCodes(r)
                                                                          : l->GetCodes(r);
        const char* at = t ? strchr(t, GX_VK_ENTER) : nullptr;
        if (!at) continue;
        // A row holds one character per key, all keys equally wide, with half of the leftover
        // pixels as the left margin. For width 240 and 11 keys, c = 21 and m = 4, so Enter at
        // index 10 is tapped at x = 4 + 210 + 10 = 224.
        const int n = (int)strlen(t), c = kb->GetClientWidth() / n, m = (kb->GetClientWidth() % n) / 2;
        x = m + (int)(at - t) * c + c / 2;
        y = top + l->GetRowHeight(r) / 2;
        toScreen(kb, x, y);
        return true;
    }
    return false;
}
} // namespace

// Plays a person who only taps: the keyboard's Enter while it is up, otherwise the form's Enter
// button, until the form ends or 12 taps are used. The events go through the form's real handlers,
// so whatever those do happens. Result 1 counts as finished, and another ending is a finding.
// steps may be null; without a keyboard it receives 0 and the list is empty.
std::vector<std::string> Atlas_FinishByTouch(gxUI* ui, gxForm* form, int* steps) {
    std::vector<std::string> out;
    gxVirtualKeyboard* kb = form ? form->GetVirtualKeyboard() : nullptr;
    if (steps) *steps = 0;
    if (!ui || !kb) return out;
    kb->SetParent(gxUI::getFB()); // as the modal loop places it
    form->Reset();
    // Drains keys left over from before, which would otherwise be taken for ones posted by the
    // first tap.
    while (ui->getKeyCode() != 0) {
    }
    gxWidget* shownFor = nullptr;
    bool first = true;
    std::string path;
    const int kMaxTaps = 12;
    int state = 0, taps = 0;
    for (; taps < kMaxTaps && state == 0; ++taps) {
        // The loop's step: a new focus brings the keyboard up for it (or down).
        gxWidget* focused = form->GetFocused();
        // first is needed because shownFor starts as null: a form with nothing focused would look
        // unchanged, and a keyboard still up from earlier use would not be put down.
        if (first || focused != shownFor) {
            first = false;
            shownFor = focused;
            if (focused && focused->IsUseVirtualKeyboard())
                kb->Activate(focused);
            else
                kb->Reset();
        }
        int x = 0, y = 0;
        if (kb->IsActive()) {
            if (!enterKey(kb, x, y)) {
                out.push_back("the keyboard has no Enter key");
                break;
            }
            path += std::string(path.empty() ? "" : ", ") + "keyboard Enter on " + (focused ? widgetName(focused) : "?");
        } else {
            // Takes the first visible button, in child order, whose key code is 13, the code of
            // Enter.
            gxButton* ok = nullptr;
            for (gxViewObject* o = form->GetFirst(); o && !ok; o = form->GetNext(o))
                if (o->GetType() == GX_TYPE_BUTTON && static_cast<gxButton*>(o)->GetKeyCode() == 13 &&
                    static_cast<gxButton*>(o)->IsVisible())
                    ok = static_cast<gxButton*>(o);
            if (!ok) {
                out.push_back("the keyboard is down and no button posts Enter (" + path + ")");
                break;
            }
            // The button's centre is in the form's coordinates, while touch() needs a screen
            // point.
            x = ok->GetX() + ok->GetWidth() / 2;
            y = ok->GetY() + ok->GetHeight() / 2;
            toScreen(form, x, y);
            path += (path.empty() ? "" : ", ") + widgetName(ok);
        }
        state = touch(form, kb, x, y, GX_TOUCH_PRESSED);
        // The release is sent only if the press has not ended the form. Result 2 is treated as
        // going on, here and in the key loop, and is turned back into 0 so that the outer loop
        // continues.
        if (state == 0 || state == 2) state = touch(form, kb, x, y, GX_TOUCH_RELEASED);
        if (state == 2) state = 0;
        // A key the touch posted (the field's Enter walking on, or the form's
        // Enter) comes as the next cycle's key.
        for (int k = 0; k < 4 && state == 0; ++k) {
            // At most four posted keys are handled per tap, so a form that answers a key by
            // posting another cannot hold the loop here. Further keys wait for the next tap's
            // round.
            const unsigned char key = ui->getKeyCode();
            if (!key) break;
            gxEvent e{};
            e.key = key;
            if (kb->IsActive()) kb->HandleEvent(&e);
            state = form->HandleEvent(&e);
            if (state == 2) state = 0;
        }
    }
    // A break leaves the loop before its step, so a tap that could not be made is not counted.
    if (steps) *steps = taps;
    kb->Reset();
    // If a missing Enter key or button has already been reported, that explains the failure and no
    // second line is added. The ending is named when it is neither 0 nor 1: a result of 3 adds "it
    // ended with 3".
    if (out.empty() && state != 1) {
        char line[400];
        snprintf(line, sizeof line, "not finished by touches alone after %d taps (%s)%s", taps, path.c_str(),
                 state == 0 ? "" : (", it ended with " + std::to_string(state)).c_str());
        out.push_back(line);
    }
    form->Reset();
    return out;
}
