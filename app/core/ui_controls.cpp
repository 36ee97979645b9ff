/*
 * Creates the widgets, images and status line objects that template elements describe. A builder
 * first reads the frame, without which it returns null, then constructs the object, applies
 * attributes and finally children; the place of each further setting in that order matters where
 * one depends on another. The appliers for attributes and children are shared by the builders, and
 * the children appliers also update existing objects by name. Images come from Ui_BuildImage,
 * which yields null when none can be made, so each setter that takes one is called only after a
 * test or is given null on purpose. Ui_BuildControl and Ui_BuildStatusLine choose the builder by
 * element name.
 */
#include "ui_controls.h"

#include "checkbox.h"
#include "form.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menubox.h"
#include "multiline.h"
#include "pattern_input.h"
#include "static.h"
#include "statusline.h"
#include "ui_attrs.h"
#include "ui_builder.h"
#include "ui_loader.h"
#include "xml_helpers.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Element texts reach the toolkit in CP1251, cut to the buffer.
struct Cp1251Text {
    char text[512];
    // A smaller size cuts the text earlier, and a larger one is held to the buffer. A null source
    // gives an empty text, never a null pointer, so the result can go straight to a setter.
    Cp1251Text(const char* utf8, size_t size = sizeof text) {
        text[0] = 0;
        if (utf8) Xml_Utf8ToCp1251(utf8, text, size < sizeof text ? size : sizeof text);
    }
};

struct Frame {
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
};

// Control frames are given for the design screen and follow the resize flag, while StatusFrame
// takes its numbers as screen pixels without scaling.
bool ControlFrame(mxml_node_t* e, unsigned char resize, Frame& f) {
    return Ui_AttrFrame(e, "frame", true, resize, &f.x, &f.y, &f.w, &f.h);
}

bool StatusFrame(mxml_node_t* e, Frame& f) { return Ui_AttrFrame(e, "frame", false, 0, &f.x, &f.y, &f.w, &f.h); }

// The fallback survives both an absent attribute and a malformed one, the latter after a
// diagnostic line.
unsigned NumberOr(mxml_node_t* e, const char* name, unsigned fallback) {
    unsigned v = fallback;
    Ui_AttrNumber(e, name, &v);
    return v;
}

// "fillsymbol" (its first character) and "fillsymbolcode" (a number).
void ApplyFillSymbol(gxPatternInput* input, mxml_node_t* e) {
    // The symbol is taken after conversion, since a Cyrillic letter is two bytes in the template
    // but one in CP1251. An empty value is ignored, and "fillsymbolcode" is applied second, so it
    // wins when both are given.
    if (const char* v = Ui_AttrText(e, "fillsymbol")) {
        Cp1251Text t(v);
        if (t.text[0]) input->SetFillSymbol(t.text[0]);
    }
    unsigned code;
    if (Ui_AttrNumber(e, "fillsymbolcode", &code)) input->SetFillSymbol(char(code & 0xFF));
}

template <class T> T* As(gxViewObject* o) { return o ? dynamic_cast<T*>(o) : nullptr; }

} // namespace

// ------------------------------------------------------------------ common parts

void Ui_ApplyWidgetAttrs(gxWidget* w, mxml_node_t* e) {
    // Only attributes that are present and valid reach a setter, so the widget keeps its
    // constructor's settings for the rest.
    if (!w || !e) return;
    unsigned v;
    if (Ui_AttrNumber(e, "font", &v)) w->SetFont((unsigned short)v);
    if (Ui_AttrNumber(e, "justify", &v)) w->SetJustify((unsigned char)v);
    if (const char* name = Ui_AttrText(e, "name")) w->SetName(name);
    if (Ui_AttrNumber(e, "visible", &v)) w->SetVisible((unsigned char)v);
    if (Ui_AttrNumber(e, "transparency", &v)) w->SetTransparency((unsigned char)v);
    if (Ui_AttrNumber(e, "activetransparency", &v)) w->SetActiveTransparency((unsigned char)v);
    if (Ui_AttrNumber(e, "border", &v)) w->SetBorder((unsigned char)v);
    if (Ui_AttrNumber(e, "activeborder", &v)) w->SetActiveBorder((unsigned char)v);
    // Each colour setter takes a front and back pair, so the partner is read back from the widget.
    // Because "back" runs after "color", it picks up the new front colour and both attributes take
    // effect.
    if (Ui_AttrColor(e, "color", &v)) w->SetPassiveColor(v, w->GetBackColor());
    if (Ui_AttrColor(e, "back", &v)) w->SetPassiveColor(w->GetFrontColor(), v);
    if (Ui_AttrColor(e, "activecolor", &v)) w->SetActiveColor(v, w->GetActiveBackColor());
    if (Ui_AttrColor(e, "activeback", &v)) w->SetActiveColor(w->GetActiveFrontColor(), v);
}

void Ui_ApplyWidgetChildren(gxWidget* w, mxml_node_t* e) {
    if (!w || !e) return;
    // The type number guards each cast below, which is then used without a null test. A new type
    // in this function needs a class that really matches its number.
    const int type = w->GetType();
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "BACKIMAGE")) {
            if (gxImage* img = Ui_BuildImage(c)) w->SetPassiveBackImage(img);
        } else if (Ui_IsElement(c, "ACTIVEBACKIMAGE")) {
            if (gxImage* img = Ui_BuildImage(c)) w->SetActiveBackImage(img);
        } else if (Ui_IsElement(c, "IMAGE")) {
            // Built only for the types that take it, so no picture is left unowned.
            if (type == GX_TYPE_STATIC) {
                if (gxImage* img = Ui_BuildImage(c)) As<gxStatic>(w)->SetImage(img);
            } else if (type == GX_TYPE_BUTTON) {
                if (gxImage* img = Ui_BuildImage(c)) As<gxButton>(w)->SetImage(img);
            }
        } else if (Ui_IsElement(c, "TEXT")) {
            Cp1251Text t(Ui_ElementText(c));
            switch (type) {
            case GX_TYPE_STATIC: As<gxStatic>(w)->SetText(t.text); break;
            case GX_TYPE_BUTTON: As<gxButton>(w)->SetText(t.text); break;
            case GX_TYPE_INPUT:
            // Pattern inputs take their text through gxInput, so the cast relies on the pattern
            // class being derived from it.
            case GX_TYPE_PATTERNINPUT: As<gxInput>(w)->SetValue(t.text); break;
            case GX_TYPE_MULTILINE: As<gxMultiLine>(w)->SetValue(t.text); break;
            case GX_TYPE_IPINPUT:
                // A non-zero result means the text was refused; the line logged then carries the
                // template's own text, not the CP1251 copy.
                if (As<gxIPInput>(w)->SetIPtext(t.text) != 0) Ui_ReportBadValue(c, "TEXT", Ui_ElementText(c), "an address");
                break;
            default: break;
            }
        } else if (Ui_IsElement(c, "PATTERN")) {
            // Children are applied in document order, so a TEXT standing before PATTERN is set
            // while the earlier pattern is still in force. The converted temporary lives until the
            // end of this statement, long enough for the call.
            if (type == GX_TYPE_PATTERNINPUT) As<gxPatternInput>(w)->SetPattern(Cp1251Text(Ui_ElementText(c)).text);
        } else if (Ui_IsElement(c, "VALUE")) {
            const char* raw = Ui_ElementText(c);
            // VALUE has two meanings: for a button it is the text meant for its slave widget, for
            // a check box or radio it is a number. Other types ignore it.
            if (type == GX_TYPE_BUTTON) {
                As<gxButton>(w)->SetSlaveValue(Cp1251Text(raw).text);
            } else if (type == GX_TYPE_CHECKBOX || type == GX_TYPE_RADIO) {
                // An empty VALUE element gives a null text, which fails this check and is reported
                // like any other malformed number.
                if (Ui_IsNumberText(raw))
                    As<gxBox>(w)->SetValue(Xml_ParseNumber(raw));
                else
                    Ui_ReportBadValue(c, "VALUE", raw, "a number");
            }
        }
    }
}

// Only the element pointers are gathered in the loop. The image is built once afterwards, so with
// several IMAGE children no picture is created and then dropped.
void Ui_AddBoxItem(gxBox* box, mxml_node_t* item) {
    if (!box || !item) return;
    mxml_node_t* text = nullptr;
    mxml_node_t* image = nullptr;
    for (mxml_node_t* c = Xml_FirstChild(item); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "TEXT") && !text) text = c;
        if (Ui_IsElement(c, "IMAGE")) image = c; // the last one counts
    }
    // An item without TEXT gets an empty text, not null. The limit of 128 bytes, terminator
    // included, is the one Ui_AddMenuItem sets for menu items.
    Cp1251Text t(text ? Ui_ElementText(text) : nullptr, 128);
    box->AddItem(t.text, image ? Ui_BuildImage(image) : nullptr);
}

// ------------------------------------------------------------------ controls

gxWidget* Ui_BuildStatic(mxml_node_t* e, unsigned char resize) {
    // Without a valid "frame" there is no control, and the caller skips the element. The test
    // comes before the new, so nothing has to be released on that path.
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    gxStatic* w = new gxStatic(f.x, f.y, f.w, f.h, nullptr, nullptr);
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    return w;
}

gxWidget* Ui_BuildButton(mxml_node_t* e, unsigned char resize, gxForm* form) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    gxButton* w = new gxButton(f.x, f.y, f.w, f.h, nullptr, nullptr, (unsigned char)NumberOr(e, "control", 0));
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    unsigned v;
    // The option bits are applied after the common parts, and the clearing after the setting, so
    // "clearoptions" decides for a bit named in both.
    if (Ui_AttrNumber(e, "options", &v)) w->SetOption((unsigned short)v);
    if (Ui_AttrNumber(e, "clearoptions", &v)) w->ClearOption((unsigned short)v);
    if (Ui_AttrNumber(e, "accelcode", &v)) w->SetAccelCode(char(v & 0xFF));
    // The lookup sees only widgets already added to the form, and Ui_BuildForm adds them in
    // document order. With no form, or with a name not found yet, the slave is set to null.
    if (const char* slave = Ui_AttrText(e, "slave"))
        w->SetSlaveWidget(form ? As<gxWidget>(form->GetByName(slave)) : nullptr);
    return w;
}

gxWidget* Ui_BuildInput(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    gxInput* w = new gxInput(f.x, f.y, f.w, f.h, (unsigned short)NumberOr(e, "length", 0),
                             (unsigned short)NumberOr(e, "options", 0));
    unsigned v;
    // Set before the children, so the radix is already in force when a TEXT child sets the value.
    if (Ui_AttrNumber(e, "radix", &v)) w->SetRadix((unsigned short)v);
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    // SetFonts takes both fonts, and the main one is read back from the widget, so this has to
    // follow the common attributes, where "font" is applied. Done earlier, it would pass on the
    // constructor's font.
    if (Ui_AttrNumber(e, "extfont", &v)) w->SetFonts(w->GetFontIndex(), (unsigned short)v);
    return w;
}

gxWidget* Ui_BuildIpInput(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    gxIPInput* w = new gxIPInput(f.x, f.y, f.w, f.h, (unsigned short)NumberOr(e, "options", 0));
    // The fill symbol is in place before the children bring the address text. The call compiles
    // because the address input is a kind of pattern input.
    ApplyFillSymbol(w, e);
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    return w;
}

gxWidget* Ui_BuildPatternInput(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    // Created without a pattern; one arrives only through a PATTERN child.
    gxPatternInput* w = new gxPatternInput(f.x, f.y, f.w, f.h, (unsigned short)NumberOr(e, "options", 0), nullptr);
    unsigned v;
    // The length limit and fill symbol go in before the children, so a TEXT child is set under
    // both.
    if (Ui_AttrNumber(e, "length", &v)) w->SetMaxLen((unsigned short)v);
    ApplyFillSymbol(w, e);
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    return w;
}

gxWidget* Ui_BuildMultiLine(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    gxMultiLine* w = new gxMultiLine(f.x, f.y, f.w, f.h, (unsigned short)NumberOr(e, "options", 0), nullptr);
    unsigned v;
    // The limit is passed at full width here, while the other inputs cut it to 16 bits.
    if (Ui_AttrNumber(e, "length", &v)) w->SetMaxLen(v);
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    return w;
}

gxWidget* Ui_BuildMenuBox(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    // One byte is kept for both the box and its items. Ui_AddMenuItem picks the default item font
    // by this number, so the two must not differ.
    unsigned type = NumberOr(e, "type", 0) & 0xFF;
    gxMenuBox* w = new gxMenuBox(f.x, f.y, f.w, f.h, (unsigned char)type, (unsigned short)NumberOr(e, "options", 0));
    Ui_ApplyWidgetAttrs(w, e);
    Ui_ApplyWidgetChildren(w, e);
    // A second walk over the same children: Ui_ApplyWidgetChildren has passed over the ITEM
    // elements, and this loop takes nothing else.
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c))
        if (Ui_IsElement(c, "ITEM")) Ui_AddMenuItem(w, type, c);
    unsigned codes[4];
    // The reader fills all four places even for a shorter list, so "13" gives 13, 0, 0, 0. Absent
    // or malformed, the attribute leaves the box's own codes in place.
    if (Ui_AttrNumberList(e, "ccodes", codes, 4) >= 0)
        w->SetControlCodes((unsigned char)codes[0], (unsigned char)codes[1], (unsigned char)codes[2],
                           (unsigned char)codes[3]);
    Ui_ApplyListAttrs(w, e);
    return w;
}

namespace {
// Check box and radio: the items come before the common children, so that a
// VALUE child finds the items it checks wherever it stands in the element.
gxWidget* FinishBox(gxBox* w, mxml_node_t* e) {
    Ui_ApplyWidgetAttrs(w, e);
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c))
        if (Ui_IsElement(c, "ITEM")) Ui_AddBoxItem(w, c);
    // An ITEM is not known to this call, so the items added above are not added twice.
    Ui_ApplyWidgetChildren(w, e);
    unsigned codes[4];
    if (Ui_AttrNumberList(e, "ccodes", codes, 4) >= 0)
        w->SetControlCodes((unsigned char)codes[0], (unsigned char)codes[1], (unsigned char)codes[2],
                           (unsigned char)codes[3]);
    unsigned v;
    if (Ui_AttrNumber(e, "maxlines", &v)) w->SetMaxLines((unsigned short)v);
    return w;
}
} // namespace

gxWidget* Ui_BuildCheckBox(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    // Check box and radio differ only in the class created here; FinishBox treats both through
    // their common base.
    return FinishBox(new gxCheckBox(f.x, f.y, f.w, f.h), e);
}

gxWidget* Ui_BuildRadio(mxml_node_t* e, unsigned char resize) {
    Frame f;
    if (!e || !ControlFrame(e, resize, f)) return nullptr;
    return FinishBox(new gxRadio(f.x, f.y, f.w, f.h), e);
}

// A null element matches no name and gives null, like an unknown name. Ui_BuildForm then goes on
// to the next child, so an unknown element costs only itself.
gxWidget* Ui_BuildControl(mxml_node_t* e, unsigned char resize, gxForm* form) {
    if (Ui_IsElement(e, "STATIC")) return Ui_BuildStatic(e, resize);
    if (Ui_IsElement(e, "BUTTON")) return Ui_BuildButton(e, resize, form);
    if (Ui_IsElement(e, "INPUT")) return Ui_BuildInput(e, resize);
    if (Ui_IsElement(e, "IPINPUT")) return Ui_BuildIpInput(e, resize);
    if (Ui_IsElement(e, "PATTERNINPUT")) return Ui_BuildPatternInput(e, resize);
    if (Ui_IsElement(e, "MULTILINE")) return Ui_BuildMultiLine(e, resize);
    if (Ui_IsElement(e, "MENUBOX")) return Ui_BuildMenuBox(e, resize);
    if (Ui_IsElement(e, "CHECKBOX")) return Ui_BuildCheckBox(e, resize);
    if (Ui_IsElement(e, "RADIO")) return Ui_BuildRadio(e, resize);
    return nullptr;
}

// ------------------------------------------------------------------ images

size_t Xml_Base64Decode(const char* text, unsigned char* out, size_t size) {
    if (!text || !out || size == 0) return 0;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string clean;
    // Line breaks, blanks and '=' are dropped, so wrapped text decodes as well. The limit counts
    // the characters read, dropped ones included, which keeps the cleaned length well inside an
    // int.
    for (size_t i = 0; text[i] && i < 65535; i++)
        if (text[i] != '=' && strchr(alphabet, text[i])) clean += text[i];
    // A last group of one character carries no byte; two or three carry one or two.
    size_t rest = clean.size() % 4;
    // A text whose kept characters number 5 loses the last one and decodes as 4, giving 3 bytes.
    if (rest == 1) clean.pop_back(), rest = 0;
    // With 6 characters kept, rest is 2 and two '=' are added to make 8. EVP_DecodeBlock then
    // reports 6 bytes, counting those that stand for padding, and taking off missing leaves the 4
    // real ones.
    size_t missing = rest ? 4 - rest : 0;
    clean.append(missing, '=');
    if (clean.empty()) return 0;
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, so it needs
    // this full size. Decoding goes to a buffer of its own because out may be smaller.
    std::string decoded(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                            reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0) return 0;
    size_t count = size_t(n) - missing;
    if (count > 65535) count = 65535;
    // Bytes beyond the caller's buffer are dropped without a sign; a result equal to size may be a
    // cut one.
    if (count > size) count = size;
    memcpy(out, decoded.data(), count);
    return count;
}

gxImage* Ui_BuildImage(mxml_node_t* e) {
    // A null element has no text, so it ends here too and the caller gets null.
    const char* content = Ui_ElementText(e);
    if (!content || !*content) return nullptr;
    const char* type = Ui_AttrText(e, "type");
    gxImage* image = nullptr;
    // A missing "type" means a file. Unlike element names, the type is compared with regard to
    // case, and an unknown one gives null without a diagnostic line.
    if (!type || strcmp(type, "file") == 0) {
        const char* dir = Ui_GetResourcePath();
        // The directory must not be null, and nothing is put between it and the name, so one of
        // the two has to bring the separator. Together they may have at most 1022 characters.
        if (strlen(dir) + strlen(content) > 1022) {
            Ui_ReportBadValue(e, "IMAGE", content, "a file name that fits");
            return nullptr;
        }
        std::string path = std::string(dir) + content;
        image = gxImage::CreateFromFile(path.c_str());
    } else if (strcmp(type, "base64") == 0) {
        // Decoding gives at most three bytes for four characters, so a buffer as long as the text
        // is enough, and the text is not empty here.
        size_t n = strlen(content);
        unsigned char* bytes = static_cast<unsigned char*>(malloc(n));
        if (!bytes) return nullptr;
        size_t count = Xml_Base64Decode(content, bytes, n);
        // The decoders keep a copy of their own, so the bytes go when the image is made.
        if (count > 0) image = gxImage::CreateFromData(bytes, (unsigned int)count, Ui_AttrText(e, "ext"));
        free(bytes);
    } else if (strcmp(type, "memicon") == 0) {
        // The range is tested before the cast, so only numbers below GX_ICON_COUNT become an icon
        // type. The syntax test stands first because the parser expects a valid number.
        if (!Ui_IsNumberText(content) || Xml_ParseNumber(content) >= GX_ICON_COUNT) {
            Ui_ReportBadValue(e, "IMAGE", content, "a built-in icon number");
            return nullptr;
        }
        image = gxImage::CreateMemIcon(static_cast<_GX_TypeMemIcon>(Xml_ParseNumber(content)));
    }
    if (!image) return nullptr;
    unsigned colour;
    // Applied to images of all three sources, and only once an image exists.
    if (Ui_AttrColor(e, "transparent", &colour)) image->SetTransparentColor(colour);
    if (Ui_AttrColor(e, "color", &colour)) image->SetColor(colour);
    return image;
}

// ------------------------------------------------------------------ status line

void Ui_ApplyStatusAttrs(gxStatusObject* o, mxml_node_t* e) {
    if (!o || !e) return;
    unsigned v;
    if (Ui_AttrNumber(e, "font", &v)) o->SetFont((unsigned short)v);
    if (Ui_AttrNumber(e, "justify", &v)) o->SetJustify((unsigned char)v);
    if (const char* name = Ui_AttrText(e, "name")) o->SetName(name);
    if (Ui_AttrNumber(e, "visible", &v)) o->SetVisible((unsigned char)v);
    if (Ui_AttrNumber(e, "transparency", &v)) o->SetTransparency((unsigned char)v);
    if (Ui_AttrNumber(e, "border", &v)) o->SetBorder((unsigned char)v);
    // The pair works as for widgets: the colour not named is read back from the object, so either
    // attribute may stand alone.
    if (Ui_AttrColor(e, "color", &v)) o->SetColor(v, o->GetBackColor());
    if (Ui_AttrColor(e, "back", &v)) o->SetColor(o->GetFrontColor(), v);
}

namespace {
// These three types share gxProgressObject as their base, which lets one set of image and text
// setters serve them all. A new gauge type has to be listed here to receive those children.
bool IsGauge(int type) {
    return type == GX_TYPE_PROGRESSOBJECT || type == GX_TYPE_BATLEVEL || type == GX_TYPE_NETLEVEL;
}
} // namespace

void Ui_ApplyStatusChildren(gxStatusObject* o, mxml_node_t* e) {
    if (!o || !e) return;
    const int type = o->GetType();
    // Null for anything that is not a gauge, so the branches below test this pointer in place of
    // the type.
    gxProgressObject* gauge = IsGauge(type) ? As<gxProgressObject>(o) : nullptr;
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        if (Ui_IsElement(c, "BACKIMAGE")) {
            if (gxImage* img = Ui_BuildImage(c)) o->SetBackImage(img);
        } else if (Ui_IsElement(c, "IMAGE")) {
            if (type == GX_TYPE_IMAGESOBJECT) {
                // An images object collects: each IMAGE child is added in document order, so their
                // order in the template is the order of the Add calls.
                if (gxImage* img = Ui_BuildImage(c)) As<gxImagesObject>(o)->Add(img);
            } else if (gauge) {
                if (gxImage* img = Ui_BuildImage(c)) gauge->SetImage(img);
            }
        } else if (Ui_IsElement(c, "WARNIMAGE")) {
            // The gauge is tested before the image is built, so an object that cannot take the
            // picture never causes one to be created.
            if (gauge)
                if (gxImage* img = Ui_BuildImage(c)) gauge->SetWarningImage(img);
        } else if (Ui_IsElement(c, "MASKIMAGE")) {
            if (gauge)
                if (gxImage* img = Ui_BuildImage(c)) gauge->SetMaskImage(img);
        } else if (Ui_IsElement(c, "ADDIMAGE")) {
            if (gauge)
                if (gxImage* img = Ui_BuildImage(c)) gauge->SetAdditionImage(img);
        } else if (Ui_IsElement(c, "TEXT")) {
            Cp1251Text t(Ui_ElementText(c));
            if (type == GX_TYPE_TEXTOBJECT)
                As<gxTextObject>(o)->SetText(t.text);
            else if (gauge)
                gauge->SetText(t.text);
        }
    }
}

namespace {
// Returns the object it was given, so a builder can construct, finish and return it in one
// statement.
gxStatusObject* Finish(gxStatusObject* o, mxml_node_t* e) {
    Ui_ApplyStatusAttrs(o, e);
    Ui_ApplyStatusChildren(o, e);
    return o;
}
} // namespace

gxStatusObject* Ui_BuildClock(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return Finish(new gxClock(f.x, f.y, f.w, f.h, 0), e);
}

gxStatusObject* Ui_BuildTextObject(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return Finish(new gxTextObject(f.x, f.y, f.w, f.h, nullptr), e);
}

gxStatusObject* Ui_BuildImagesObject(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return Finish(new gxImagesObject(f.x, f.y, f.w, f.h), e);
}

namespace {
// The gauge colours come before the common attributes.
gxStatusObject* FinishGauge(gxProgressObject* o, mxml_node_t* e) {
    // These four colours exist only for gauges and are set one by one, with no partner to read
    // back. An absent one leaves the constructor's colour.
    unsigned v;
    if (Ui_AttrColor(e, "addcolor", &v)) o->SetAddColor(v);
    if (Ui_AttrColor(e, "warncolor", &v)) o->SetWarnColor(v);
    if (Ui_AttrColor(e, "maskcolor", &v)) o->SetMaskColor(v);
    if (Ui_AttrColor(e, "textcolor", &v)) o->SetTextColor(v);
    return Finish(o, e);
}
} // namespace

gxStatusObject* Ui_BuildProgressObject(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return FinishGauge(new gxProgressObject(f.x, f.y, f.w, f.h, nullptr), e);
}

gxStatusObject* Ui_BuildBatLevel(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return FinishGauge(new gxBatLevel(f.x, f.y, f.w, f.h, nullptr), e);
}

gxStatusObject* Ui_BuildNetLevel(mxml_node_t* e) {
    Frame f;
    if (!e || !StatusFrame(e, f)) return nullptr;
    return FinishGauge(new gxNetLevel(f.x, f.y, f.w, f.h, nullptr), e);
}

gxStatusLine* Ui_BuildStatusLine(mxml_node_t* e) {
    if (!e) return nullptr;
    int height = 0;
    // A plain number is a height in pixels, and "%N" is a share of the screen: "%1000" on a screen
    // 320 high gives 32. Absent or malformed, it leaves 0, and the line is still built.
    Ui_AttrPercent(e, "height", gxUI::GetHeight(), &height);
    gxStatusLine* line = new gxStatusLine((unsigned short)height, (unsigned short)NumberOr(e, "options", 0));
    unsigned colour;
    if (Ui_AttrColor(e, "color", &colour)) line->SetColor(colour);
    for (mxml_node_t* c = Xml_FirstChild(e); c; c = Xml_NextSibling(c)) {
        gxStatusObject* o = nullptr;
        if (Ui_IsElement(c, "CLOCK"))
            o = Ui_BuildClock(c);
        else if (Ui_IsElement(c, "TEXTOBJECT"))
            o = Ui_BuildTextObject(c);
        else if (Ui_IsElement(c, "IMAGESOBJECT"))
            o = Ui_BuildImagesObject(c);
        else if (Ui_IsElement(c, "PROGRESSOBJECT"))
            o = Ui_BuildProgressObject(c);
        else if (Ui_IsElement(c, "BATLEVEL"))
            o = Ui_BuildBatLevel(c);
        else if (Ui_IsElement(c, "NETLEVEL"))
            o = Ui_BuildNetLevel(c);
        // A null comes from an unknown element name or from a child without a valid frame; the
        // line simply goes without that object.
        if (o) line->Add(o);
    }
    return line;
}
