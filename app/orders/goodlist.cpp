// The goods catalogue: one document loaded for the life of a work mode, its menu
// hierarchy and article search, the lookup of scanned codes, and the dialog that
// adds a catalogue item to an order.
#include "goodlist.h"

#include "barscan.h"
#include "decimal.h"
#include "dialogs.h"
#include "form_options.h"
#include "measure_units.h"
#include "message_box.h"
#include "order_marks.h"
#include "order_views.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_loader.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "static.h"
#include "ui_kit.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// State shared by the functions below. The doc pointer owns the tree, while root and current
// merely point into it and are worthless once GoodList_Free has run. As a static object it starts
// zeroed, so the first GoodList_Load can call GoodList_Free with nothing loaded.
struct GoodListCatalogue {
    mxml_node_t* doc;
    mxml_node_t* root;
    // Menu level being shown by GoodList_Menu, or the item picked last.
    mxml_node_t* current;
    int scanner;
    WeightCodeRule rule;
    // Text the search list was last filled for; GoodList_SearchKey compares the input with it to
    // decide on a refill.
    char search[256];
    char minimum[32]; // catalogue quantity of the item copied last
};
GoodListCatalogue g_cat;

// Menus and search lists stop at 500 rows.
constexpr unsigned kMaxRows = 499;

bool Empty(const char* s) { return !s || !*s; }
// Null and non-element nodes give false, so the sibling loops can pass in text and comment nodes
// between the tags without checking first.
bool IsElement(mxml_node_t* n, const char* name) {
    const char* e = n && mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : nullptr;
    return e && !strcmp(e, name);
}
// The fallback covers a missing or empty attribute only; text that is not a number comes out of
// atoi as 0.
int IntAttr(mxml_node_t* n, const char* name, int fallback) {
    const char* v = Xml_Attr(n, name);
    return Empty(v) ? fallback : atoi(v);
}

// Both strings are comma-separated numbers: offset and length of the compared part in wcmp, then
// offset, length and number of decimals of the weight in wweight. For example "0,7" with "7,5,3"
// compares characters 0 to 6 and takes the weight from characters 7 to 11 with three decimals.
void ReadRule(const char* wcmp, const char* wweight, WeightCodeRule* rule) {
    rule->cmpOffset = (uint16_t)Xml_TokenNumber(0, wcmp, ',');
    rule->cmpLength = (uint16_t)Xml_TokenNumber(1, wcmp, ',');
    rule->weightOffset = (uint16_t)Xml_TokenNumber(0, wweight, ',');
    rule->weightLength = (uint16_t)Xml_TokenNumber(1, wweight, ',');
    rule->weightDecimals = (uint16_t)Xml_TokenNumber(2, wweight, ',');
}
// A zeroed rule, as GoodList_Load leaves it when no setting is found, has both lengths at 0 and so
// switches weight matching off.
bool RuleInForce() { return g_cat.rule.cmpLength && g_cat.rule.weightLength; }

// Depth-first search in document order that tests the starting node too. Passing node as the top
// of the walk keeps it inside that subtree.
mxml_node_t* FindFirst(mxml_node_t* node, const char* name) {
    for (mxml_node_t* n = node; n; n = mxmlWalkNext(n, node, MXML_DESCEND))
        if (IsElement(n, name)) return n;
    return nullptr;
}

// The image of a catalogue row: a plain name in the data folder (a name that
// climbs out of it or names a subfolder is no image), with its transparent colour.
gxImage* RowImage(mxml_node_t* element) {
    const char* name = Xml_Attr(element, "image");
    if (Empty(name) || strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return nullptr;
    char path[512];
    Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, name);
    gxImage* image = gxImage::CreateFromFile(path);
    const char* colour = Xml_Attr(element, "transparent");
    if (image && !Empty(colour)) image->SetTransparentColor(Xml_ParseColor(colour));
    return image;
}

// markcodex decoded from hexadecimal (at most 1023 digits).
std::string HexDecode(const char* hex) {
    std::string out;
    size_t n = hex ? strlen(hex) : 0;
    // With the cap an overlong attribute yields at most 511 bytes, since the loop takes whole
    // pairs and ignores an odd last digit.
    if (n > 1023) n = 1023;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < n; i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        // A bad digit ends the decoding but keeps the bytes already read: "3132zz" gives "12".
        if (hi < 0 || lo < 0) break;
        char c = (char)(hi * 16 + lo);
        // The result is handed on through c_str(), so nothing after a zero byte could be seen by
        // its users.
        if (!c) break;
        out += c;
    }
    return out;
}

// Weight-barcode rule: the item's weight in out (or empty) when the code matches.
bool WeightMatch(mxml_node_t* item, const char* code, char* out, size_t size) {
    // With the rule "0,7" and "7,5,3", an item whose barcode begins with 2100015 matches the
    // scanned code 2100015123454: the first seven characters agree, the weight digits are 12345
    // and the weight becomes 12.345.
    const WeightCodeRule& r = g_cat.rule;
    if (!RuleInForce()) return false;
    const char* type = Xml_Attr(item, "type");
    // Only items with a nonzero type take part, so a piece item sharing the compared digits is not
    // taken for a weighed one.
    if (Empty(type) || atoi(type) == 0) return false;
    const char* barcode = Xml_Attr(item, "barcode");
    if (Empty(barcode)) return false;
    // Both strings must reach the end of the compared part, or memcmp would read past the shorter
    // one.
    size_t cmpEnd = (size_t)r.cmpOffset + r.cmpLength;
    if (strlen(barcode) < cmpEnd || strlen(code) < cmpEnd) return false;
    if (memcmp(barcode + r.cmpOffset, code + r.cmpOffset, r.cmpLength) != 0) return false;
    // The weight is read from the scanned code alone, so the catalogue barcode may be shorter than
    // this.
    if (strlen(code) < (size_t)r.weightOffset + r.weightLength) return false;
    char digits[64];
    // Lengths up to 61 pass, which leaves room in the 64 bytes for the decimal point and the
    // terminator.
    if (r.weightLength >= sizeof digits - 2) return false;
    memcpy(digits, code + r.weightOffset, r.weightLength);
    digits[r.weightLength] = 0;
    if (!Str_IsDigits(digits)) return false;
    Str_StripLeadingZeros(digits);
    if (!digits[0] || !strcmp(digits, "0")) return false; // all zeros: no weight
    if (r.weightDecimals) Dec_InsertPoint(digits, r.weightDecimals, sizeof digits);
    // Written only once every test has passed, so a failed match leaves out as it was.
    if (out) Str_Copy(out, digits, size);
    return true;
}

// The scanned code looked up over the catalogue and copied onto the line, a weight
// from a weight barcode becoming the line's quantity. 1 copied, 0 nothing found.
int CopyScanned(const char* code, mxml_node_t* line, int* service, int* mark, int* weighted) {
    char weight[64] = "";
    // A null element makes the search start at the catalogue root. The weight stays empty unless
    // the item was found through the weight rule.
    mxml_node_t* item = GoodList_Find(nullptr, code, weight, sizeof weight);
    if (!item || !GoodList_CopyItem(item, line, service, mark, weighted)) return 0;
    g_cat.current = item;
    // This has to follow GoodList_CopyItem, which writes the catalogue quantity to the same
    // attribute. The scanned weight replaces it on the line, while g_cat.minimum keeps the
    // catalogue value.
    if (weight[0]) {
        mxmlElementSetAttr(line, "quantity", weight);
        if (weighted) *weighted = 1;
    }
    return 1;
}


} // namespace

// Replaces the loaded catalogue and returns 0, or -1 when the file or its goodlist element is
// missing. The old catalogue is freed first, so after a failure there is none at all.
int GoodList_Load() {
    GoodList_Free();
    // GoodList_Free leaves the rule alone, so without this a new catalogue lacking its own rule
    // would inherit the previous one.
    memset(&g_cat.rule, 0, sizeof g_cat.rule);
    mxml_node_t* doc = Xml_LoadFile(GOODLIST_FILE);
    if (!doc) return -1;
    mxml_node_t* root = FindFirst(doc, "goodlist");
    if (!root) {
        // Ownership passes to g_cat only after the root is found; until then the document must be
        // deleted here.
        mxmlDelete(doc);
        return -1;
    }
    g_cat.doc = doc;
    g_cat.root = g_cat.current = root;
    const char* barscan = Xml_Attr(root, "barscan");
    // The device is probed only when the catalogue asks for a scanner with a barscan value above
    // 0.
    g_cat.scanner = !Empty(barscan) && atoi(barscan) > 0 && BarScan_Detect() ? 1 : 0;
    const char* wcmp = Xml_Attr(root, "wcmp");
    const char* wweight = Xml_Attr(root, "wweight");
    if (wcmp && wweight) ReadRule(wcmp, wweight, &g_cat.rule);
    // The settings rule is a fallback for a catalogue with an incomplete rule, and is consulted
    // only when the scanner is in use. ReadRule sets all five fields, so the two sources never
    // mix.
    if (g_cat.scanner && (!g_cat.rule.cmpLength || !g_cat.rule.weightLength)) {
        mxml_node_t* section = Settings_GetNode("barscan");
        const char* scmp = Xml_Attr(section, "wcmp");
        const char* sweight = Xml_Attr(section, "wweight");
        if (scmp && sweight) ReadRule(scmp, sweight, &g_cat.rule);
    }
    return 0;
}

// Can be called repeatedly, since doc is null after the first call. Node pointers obtained from
// GoodList_Root or GoodList_Find, or kept in menu row tags, must not be used afterwards.
void GoodList_Free() {
    if (g_cat.doc) mxmlDelete(g_cat.doc);
    g_cat.doc = g_cat.root = g_cat.current = nullptr;
    g_cat.scanner = 0;
    g_cat.search[0] = 0;
    g_cat.minimum[0] = 0;
}

int GoodList_ScannerEnabled() { return g_cat.scanner; }
mxml_node_t* GoodList_Root() { return g_cat.root; }
// Points at the live rule, whose contents change with the next GoodList_Load.
const WeightCodeRule* GoodList_WeightRule() { return &g_cat.rule; }
// Points into shared state that the next GoodList_CopyItem overwrites, so a caller that needs the
// value later must copy it.
const char* GoodList_LastMinimum() { return g_cat.minimum; }

// Walks the menus depth-first in document order and returns the first item that passes any of its
// tests: barcode, markcode, decoded markcodex, then the weight rule. An earlier item matched by
// weight therefore comes before a later one with an equal barcode. Null element means the whole
// catalogue.
mxml_node_t* GoodList_Find(mxml_node_t* element, const char* code, char* weight, size_t weightSize) {
    // Cleared first so that a direct match, or no match, leaves an empty weight and the caller can
    // tell the cases apart.
    if (weight && weightSize) weight[0] = 0;
    if (!element) element = g_cat.root;
    if (!element || Empty(code)) return nullptr;
    for (mxml_node_t* n = mxmlGetFirstChild(element); n; n = mxmlGetNextSibling(n)) {
        if (IsElement(n, "menu")) {
            if (mxml_node_t* found = GoodList_Find(n, code, weight, weightSize)) return found;
            continue;
        }
        if (!IsElement(n, "item")) continue;
        const char* barcode = Xml_Attr(n, "barcode");
        if (!Empty(barcode) && BarScan_CodesMatch(barcode, code)) return n;
        const char* markcode = Xml_Attr(n, "markcode");
        if (!Empty(markcode) && BarScan_CodesMatch(markcode, code)) return n;
        const char* markcodex = Xml_Attr(n, "markcodex");
        if (!Empty(markcodex)) {
            std::string decoded = HexDecode(markcodex);
            if (!decoded.empty() && BarScan_CodesMatch(decoded.c_str(), code)) return n;
        }
        if (WeightMatch(n, code, weight, weightSize)) return n;
    }
    return nullptr;
}

// Copies the catalogue attributes onto an order line and records the item's minimum. A node that
// is not an item, or a null line, returns 0 before anything is changed.
int GoodList_CopyItem(mxml_node_t* item, mxml_node_t* line, int* service, int* mark, int* weighted) {
    if (!IsElement(item, "item") || !line) return 0;
    const char* name = Xml_Attr(item, "name");
    mxmlElementSetAttr(line, "name", name ? name : "");
    struct Pair {
        const char* to;
        const char* from;
        const char* fallback;
    } pairs[] = {{"price", "price", nullptr},       {"unit", "unit", "ed"},
                 {"article", "article", "code"},    {"comment", "comment", nullptr},
                 {"barcode", "barcode", nullptr},   {"id", "id", nullptr},
                 {"tag", "tag", nullptr},           {"calcmethod", "calcmethod", nullptr},
                 {"calcobject", "calcobject", nullptr}, {"excise", "excise", nullptr},
                 {"agent", "agent", nullptr},       {"tax", "tax", nullptr},
                 {"dep", "dep", "depnum"},          {"depname", "depname", nullptr},
                 {"lotsize", "lotsize", nullptr},   {"quantity", "quantity", "qty"},
                 // the age limit goes with the line, so a sale from the catalogue
                 // asks for the buyer's age as an order's does
                 {"age", "age", nullptr}};
    for (const Pair& p : pairs) {
        // The second name is an alternative spelling in the catalogue: an item without "article"
        // but with "code" still fills the line's article.
        const char* v = Xml_Attr(item, p.from, Xml_Attr(item, p.fallback));
        // Empty values are skipped so that defaults already on the line survive, such as the unit
        // and the dep of "1" set by OrderView_AddGood.
        if (!Empty(v)) mxmlElementSetAttr(line, p.to, v);
    }
    const char* markcode = Xml_Attr(item, "markcode");
    // The plain code wins over the hexadecimal one, and the copy writes just one of the two
    // attributes.
    if (!Empty(markcode)) {
        mxmlElementSetAttr(line, "markcode", markcode);
    } else {
        const char* markcodex = Xml_Attr(item, "markcodex");
        if (!Empty(markcodex)) mxmlElementSetAttr(line, "markcodex", markcodex);
    }
    const char* quantity = Xml_Attr(item, "quantity", Xml_Attr(item, "qty"));
    // Also written when the item has no quantity, so the minimum of the item copied before does
    // not linger.
    Str_Copy(g_cat.minimum, Empty(quantity) ? "" : quantity, sizeof g_cat.minimum);
    if (service) *service = IntAttr(item, "service", 0) != 0;
    if (mark) *mark = IntAttr(item, "mark", 0) != 0;
    // A fractional catalogue quantity such as "0.5" marks the item as weighted even when its type
    // is 0.
    if (weighted) *weighted = IntAttr(item, "type", 0) != 0 || (!Empty(quantity) && strchr(quantity, '.'));
    return 1;
}

int GoodList_AddMenuRow(gxMenu* menu, mxml_node_t* element, unsigned short font) {
    if (!menu || !element) return 0;
    std::string text = Xml_ToCp1251(Xml_Attr(element, "name"));
    MENU_ITEM_EXT ext{};
    ext.text = text.c_str();
    // The tag carries the node pointer that GoodList_Menu reads back on selection, so the
    // catalogue must stay loaded while the menu is open.
    ext.tag = (intptr_t)element;
    menu->AddItemExt(&ext, RowImage(element), font);
    return 1;
}

int GoodList_AddSearchRow(gxMenuBox* box, mxml_node_t* item, unsigned short font) {
    if (!box || !item) return 0;
    char text[512];
    // The temporary strings behind the c_str() calls live until the end of this statement, long
    // enough for the formatting.
    Str_Format(text, sizeof text, "%s %s", Xml_ToCp1251(Xml_Attr(item, "article", Xml_Attr(item, "code"))).c_str(),
               Xml_ToCp1251(Xml_Attr(item, "name")).c_str());
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.tag = (intptr_t)item;
    box->AddItemExt(&ext, RowImage(item), font);
    return 1;
}

// Flattens the nested menus into one list of items whose attribute begins with the prefix, and
// returns the number of rows added. An empty or null prefix takes every item that has a value.
int GoodList_FillSearch(mxml_node_t* element, gxMenuBox* box, const char* attribute, const char* fallback,
                        const char* prefix, unsigned short font) {
    if (!element) element = g_cat.root;
    if (!element || !box) return 0;
    int added = 0;
    size_t prefixLen = prefix ? strlen(prefix) : 0;
    for (mxml_node_t* n = mxmlGetFirstChild(element); n; n = mxmlGetNextSibling(n)) {
        // The limit is checked against the box and not against added, because added counts only
        // this level of the recursion.
        if (box->GetCount() > kMaxRows) break;
        if (IsElement(n, "menu")) {
            added += GoodList_FillSearch(n, box, attribute, fallback, prefix, font);
            continue;
        }
        if (!IsElement(n, "item")) continue;
        std::string value = Xml_ToCp1251(Xml_Attr(n, attribute, Xml_Attr(n, fallback)));
        if (value.empty()) continue;
        // Compares bytes from the start of the converted value, so "12" finds "1234" but not
        // "512", and case matters.
        if (prefixLen && value.compare(0, prefixLen, prefix) != 0) continue;
        added += GoodList_AddSearchRow(box, n, font);
    }
    return added;
}

// Turns keys into states that GoodList_Menu acts on: up one level, back to the root, or open the
// search. Other events, and a null event, go on to the scanner callback.
int GoodList_MenuKey(gxEvent* event, intptr_t form) {
    if (event) {
        if (event->key == 8) return UI_STATE_KEY;
        if (event->key == 14) return UI_STATE_KEY_2;
        if (event->key == 102 || event->key == 139) return UI_STATE_KEY_3;
    }
    return BarScan_TimerCallback(event, form);
}

int GoodList_SearchKey(gxEvent* event, intptr_t form) {
    gxForm* f = reinterpret_cast<gxForm*>(form);
    gxInput* input = f ? dynamic_cast<gxInput*>(f->GetByName("search")) : nullptr;
    gxMenuBox* box = f ? dynamic_cast<gxMenuBox*>(f->GetByName("menu")) : nullptr;
    const char* text = input && input->GetValue() ? input->GetValue() : "";
    // The callback also runs for events that do not alter the text; comparing with the last search
    // avoids rebuilding the list and losing the selected row each time.
    if (input && box && strcmp(text, g_cat.search) != 0) {
        Str_Copy(g_cat.search, text, sizeof g_cat.search);
        box->Clear();
        GoodList_FillSearch(g_cat.root, box, "article", "code", g_cat.search, 0);
        box->Reset();
        box->selectItem(1);
        return 2;
    }
    return BarScan_TimerCallback(event, form);
}

// Returns 1 when an item was copied to the line, 0 when no catalogue is loaded, and -1 when the
// dialog failed or was left without a choice.
int GoodList_SearchDialog(gxUI* ui, mxml_node_t* line, int* service, int* mark, int* weighted) {
    if (!g_cat.root) return 0;
    if (!ui) return -1;
    int error = 0;
    gxForm* form = Ui_LoadTemplate(APP_RES_DIR, "parvela_dlg_search_goodlist.xml", &error);
    if (!form) {
        char text[256];
        Str_Format(text, sizeof text, "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (%i)\n\nparvela_dlg_search_goodlist.xml", error);
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    gxMenuBox* box = dynamic_cast<gxMenuBox*>(form->GetByName("menu"));
    // Matches the empty input of a new dialog, so the full list filled below is not rebuilt until
    // something is typed.
    g_cat.search[0] = 0;
    if (box) {
        GoodList_FillSearch(g_cat.root, box, "article", "code", g_cat.search, 0);
        box->selectItem(1);
    }
    ui->Add(form);
    form->Reset();
    int result = -1, state = -1;
    for (;;) {
        // Drops any code left from before, so each pass reacts only to a scan made while the
        // dialog is open. Reading is switched off again as soon as the modal run ends.
        BarScan_Clear();
        if (g_cat.scanner) BarScan_ReadEnable();
        state = Ui_RunModal(ui, form, GoodList_SearchKey, 0);
        BarScan_ReadDisable();
        if (state != UI_STATE_SCANNED) break;
        // An unknown code does not close the dialog; the loop simply opens it for another attempt.
        if (CopyScanned(BarScan_GetCode(), line, service, mark, weighted)) {
            result = 1;
            break;
        }
    }
    if (state == UI_STATE_OK && box) {
        // The selection must be read before the form is taken off the ui below.
        MENU_ITEM_EXT* ext = box->GetSelectedExt();
        mxml_node_t* item = ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
        if (item) {
            g_cat.current = item;
            if (GoodList_CopyItem(item, line, service, mark, weighted)) result = 1;
        }
    }
    ui->Del(form);
    return result;
}

// Shows one menu per catalogue level until an item is copied (1) or the user leaves (-1); 0 means
// no catalogue is loaded. Moving between levels only changes g_cat.current, and the next pass
// builds the menu for it.
int GoodList_Menu(gxUI* ui, mxml_node_t* line, int* service, int* mark, int* weighted) {
    if (!g_cat.root) return 0;
    if (!ui) return -1;
    g_cat.current = g_cat.root;
    for (;;) {
        mxml_node_t* cur = g_cat.current;
        std::string header = Xml_ToCp1251(Xml_Attr(cur, "name"));
        gxMenu* menu = new gxMenu(header.c_str(), RowImage(cur), (unsigned char)IntAttr(cur, "type", 0));
        menu->SetOption(UI_MENU_OPTIONS);
        unsigned short font = (unsigned short)IntAttr(cur, "font", 1);
        unsigned rows = 0;
        // Only shown rows count towards the limit, so whitespace nodes between the elements do not
        // use it up.
        for (mxml_node_t* n = mxmlGetFirstChild(cur); n && rows <= kMaxRows; n = mxmlGetNextSibling(n))
            if (IsElement(n, "item") || IsElement(n, "menu")) rows += GoodList_AddMenuRow(menu, n, font);
        ui->Add(menu);
        menu->Reset();
        Ui_WakeScreen();
        BarScan_Clear();
        if (g_cat.scanner) BarScan_ReadEnable();
        int state = Ui_RunModal(ui, menu, GoodList_MenuKey, 0);
        BarScan_ReadDisable();
        int result = 0; // 0: again
        if (state == UI_STATE_KEY) {
            // At the root there is nowhere to go up to, and the same menu is shown again.
            if (cur != g_cat.root) {
                mxml_node_t* parent = mxmlGetParent(cur);
                g_cat.current = parent ? parent : g_cat.root;
            }
        } else if (state == UI_STATE_KEY_2) {
            g_cat.current = g_cat.root;
        } else if (state == UI_STATE_KEY_3) {
            // Leaving the search without a choice returns to the menu and does not end it.
            if (GoodList_SearchDialog(ui, line, service, mark, weighted) == 1) result = 1;
        } else if (state == UI_STATE_SCANNED) {
            if (CopyScanned(BarScan_GetCode(), line, service, mark, weighted)) result = 1;
        } else if (state == UI_STATE_ESCAPE) {
            result = -1;
        } else {
            // Any state not handled above counts as a selection. With no selected row, nothing
            // changes and the menu is shown again.
            MENU_ITEM_EXT* ext = menu->GetSelectedExt();
            mxml_node_t* chosen = ext ? reinterpret_cast<mxml_node_t*>(ext->tag) : nullptr;
            if (IsElement(chosen, "item")) {
                g_cat.current = chosen;
                if (GoodList_CopyItem(chosen, line, service, mark, weighted)) result = 1;
            } else if (IsElement(chosen, "menu")) {
                g_cat.current = chosen;
            }
        }
        // Runs on each pass, before a possible return, and after the selected row has been read
        // from the menu.
        ui->Del(menu);
        if (result) return result;
    }
}

// ---------------------------------------------------------------- add-good dialog

namespace {

// Stops the reader thread on leaving the scope, but only if it was started here; a thread that was
// already running is left to its owner.
struct ScannerGuard {
    bool started = false;
    // Starts the reader thread when none runs and a scanner is present.
    void start() {
        // A repeated call does nothing once a thread runs, so OrderView_AddGood can call it both
        // for the menu and for a marked item.
        if (!started && !BarScan_IsThread() && BarScan_Detect()) started = BarScan_StartThread() == 0;
    }
    ~ScannerGuard() {
        if (started) BarScan_StopThread();
    }
};

void Warn(gxUI* ui, const char* text) { Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK); }

// The dialog's accepted quantity, price and mark, or false when it is refused
// (after its message).
bool CheckEntry(gxUI* ui, gxForm* form, mxml_node_t* line, bool marked, const char* minimum, std::string& price,
                std::string& quantity, std::string& markcode) {
    gxInput* qty = dynamic_cast<gxInput*>(form->GetByName("qty"));
    // Marked goods need a code and no quantity: the quantity string stays untouched and
    // OrderView_AddGood stores 1.
    if (!marked) {
        const char* q = qty ? Ui_GetAmount(qty) : "";
        if (Empty(q) || Dec_IsZero(q)) {
            Warn(ui, "КОЛИЧЕСТВО НЕ МОЖЕТ БЫТЬ НУЛЕВЫМ\n\nПОВТОРИТЕ ВВОД");
            return false;
        }
        quantity = q;
    } else {
        markcode = Ui_GetText(form, "markcode");
        if (markcode.empty()) {
            Warn(ui, "ВВЕДИТЕ/СКАНИРУЙТЕ МАРКИРОВОЧНЫЙ КОД ТОВАРА\n\nПОВТОРИТЕ ВВОД");
            return false;
        }
    }
    const char* catalogue = OrderLine(line).Price();
    // A catalogue price always wins; the typed field is read only for items without one.
    if (!Empty(catalogue)) {
        price = catalogue;
    } else {
        char typed[40];
        Str_Copy(typed, Ui_InputText(form, "iprice"), sizeof typed);
        // The typed price is reduced to its digits and the last two become decimals, so 1250 is
        // read as 12.50. No input counts as 0.
        Dec_DigitsOnly(typed);
        if (!typed[0]) Str_Copy(typed, "0", sizeof typed);
        Dec_InsertPoint(typed, 2, sizeof typed);
        price = typed;
    }
    if (marked) return true;
    // An empty minimum means no limit. With a minimum of 0.5, a quantity of 0.300 is refused.
    if (!Empty(minimum) && Dec_Compare(quantity.c_str(), minimum) < 0) {
        char text[256];
        Str_Format(text, sizeof text,
                   "ВВЕДЕННОЕ КОЛИЧЕСТВО (%s) МЕНЬШЕ МИНИМАЛЬНОГО (%s)\n\nВВЕДИТЕ КОРРЕКТНОЕ ЗНАЧЕНИЕ",
                   quantity.c_str(), minimum);
        Warn(ui, text);
        return false;
    }
    char sum[40] = "";
    // Rounding comes before the zero test, so a price of 0.01 for 0.300 gives 0.003, rounds to
    // 0.00 and is refused.
    if (Dec_Mul(price.c_str(), quantity.c_str(), sum, sizeof sum) < 0 || Dec_Round(sum, 2, sizeof sum) < 0 ||
        Dec_IsZero(sum)) {
        Warn(ui, "СУММА ПОЗИЦИИ НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nПОВТОРИТЕ ВВОД");
        return false;
    }
    return true;
}

} // namespace

// Returns 1 when the line was added, 0 on an error and -1 when the choice or the dialog was
// abandoned. The new line has no parent until the very end, so each early return has to delete it.
int OrderView_AddGood(gxUI* ui, mxml_node_t* order) {
    if (!order) return 0;
    mxml_node_t* line = mxmlNewElement(MXML_NO_PARENT, "item");
    if (!line) {
        Ui_MessageBox(ui, "ОШИБКА", "ДОБАВЛЕНИЕ ТОВАРА\nСБОЙ ПАМЯТИ!", MB_OK | MB_ALARM);
        return 0;
    }
    mxmlElementSetAttr(line, "unit", u8"\u0448\u0442."); // "шт." in the UTF-8 tree, whatever the source charset
    mxmlElementSetAttr(line, "dep", "1");
    ScannerGuard scanner;
    if (GoodList_ScannerEnabled()) scanner.start();

    int service = 0, mark = 0, weighted = 0;
    int chosen = GoodList_Menu(ui, line, &service, &mark, &weighted);
    if (chosen != 1) {
        if (chosen == 0) Ui_MessageBox(ui, "ОШИБКА", "НЕ ЗАГРУЖЕН ПЕРЕЧЕНЬ ДОПОЛНИТЕЛЬНОГО ТОВАРА!", MB_OK | MB_ALARM);
        mxmlDelete(line);
        return chosen == 0 ? 0 : -1;
    }
    // The minimum is the catalogue's quantity; a scanned weight only fills the
    // line's default, so it never raises the minimum for later additions.
    char minimum[32];
    Str_Copy(minimum, GoodList_LastMinimum(), sizeof minimum);
    char defaultQty[32];
    OrderLine view(line);
    // Taken from the line and not from the minimum, because here a scanned weight should be
    // offered as the default.
    Str_Copy(defaultQty, Empty(view.Quantity()) ? "" : view.Quantity(), sizeof defaultQty);

    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_add_good.xml");
    if (!form) {
        mxmlDelete(line);
        return -1;
    }
    Ui_SetText(form, "name", Xml_ToCp1251(view.Name()).c_str());
    if (!Empty(view.Article())) {
        Ui_SetVisible(form, "tcode", true);
        Ui_SetVisible(form, "code", true);
        Ui_SetText(form, "code", Xml_ToCp1251(view.Article()).c_str());
    }
    if (!Empty(view.Price())) {
        char price[40];
        Str_Copy(price, view.Price(), sizeof price);
        // Only the displayed copy is rounded; CheckEntry takes the price from the line as the
        // catalogue gives it.
        Dec_Round(price, 2, sizeof price);
        Ui_SetVisible(form, "price", true);
        Ui_SetText(form, "price", price);
    } else {
        Ui_SetVisible(form, "iprice", true);
    }
    Ui_SetText(form, "unit", Unit_NameFromCode(Xml_ToCp1251(view.Unit()).c_str()));
    Ui_SetText(form, "depnum", view.Dep() ? view.Dep() : "");
    if (!Empty(view.DepName())) {
        Ui_SetVisible(form, "depname", true);
        Ui_SetText(form, "depname", Xml_ToCp1251(view.DepName()).c_str());
    }
    gxInput* qty = dynamic_cast<gxInput*>(form->GetByName("qty"));
    bool threeDecimals = false;
    if (mark) {
        Ui_SetVisible(form, "qty", false);
        Ui_SetVisible(form, "sqty", true);
        Ui_SetVisible(form, "markcode", true);
        std::string code = Xml_ToCp1251(view.MarkCode());
        // The line holds either the plain code or its hexadecimal form, so the second is decoded
        // only when the first is absent.
        if (code.empty()) code = HexDecode(view.MarkCodeHex());
        Ui_SetText(form, "markcode", code.c_str());
    } else {
        // Fractions are allowed for weighted items and for a default with a point in it; other
        // items accept whole numbers.
        threeDecimals = strchr(defaultQty, '.') || weighted;
        if (qty) qty->SetRadix(threeDecimals ? 3 : 0);
    }
    ui->Add(form);

    int result = -1;
    std::string price, quantity, markcode;
    for (;;) {
        form->Reset();
        // Runs on each pass, so a refused quantity is replaced by the default when the dialog
        // reappears.
        if (qty && !mark) {
            if (threeDecimals) Ui_SetAmount(qty, defaultQty[0] ? defaultQty : "1");
            else qty->SetValue(defaultQty[0] ? defaultQty : "1");
        }
        BarScan_Clear();
        if (mark) {
            // Marked goods need the reader even when the catalogue did not enable the scanner for
            // its menus.
            scanner.start();
            BarScan_ReadEnable();
        }
        int state = Ui_RunModal(ui, form, BarScan_TimerCallback, 0);
        BarScan_ReadDisable();
        if (state == UI_STATE_SCANNED) {
            // A scan only fills the field; the user still has to confirm it, and CheckEntry runs
            // then.
            Ui_SetText(form, "markcode", BarScan_GetCode());
            continue;
        }
        if (state != UI_STATE_OK) break;
        if (!CheckEntry(ui, form, line, mark != 0, minimum, price, quantity, markcode)) continue;
        result = 1;
        break;
    }
    ui->Del(form);
    if (result != 1) {
        mxmlDelete(line);
        return -1;
    }

    const char* groupName = service ? "services" : "goods";
    mxml_node_t* group = Xml_FirstChild(order, groupName);
    // The section is created on demand, after the dialog is accepted, so a cancelled entry leaves
    // no empty group in the order.
    if (!group) group = mxmlNewElement(order, groupName);
    if (!group) {
        Ui_MessageBox(ui, "ОШИБКА", "СБОЙ СОЗДАНИЯ РАЗДЕЛА\ngoods", MB_OK | MB_ALARM);
        mxmlDelete(line);
        return 0;
    }
    // Stores the price CheckEntry settled on, which for an item without a catalogue price is the
    // typed one.
    mxmlElementSetAttr(line, "price", price.c_str());
    if (mark) {
        // Stored escaped: a raw group separator would make the order file unreadable.
        OrderMark_ReplaceCode(line, markcode.c_str());
        mxmlElementSetAttr(line, "quantity", "1");
        mxmlElementSetAttr(line, "edit", "total");
    } else {
        mxmlElementSetAttr(line, "quantity", quantity.c_str());
        mxmlElementSetAttr(line, "edit", "any");
    }
    mxmlElementSetAttr(line, "added", "1");
    // Appends the finished line as the last child of the group. From here the order tree owns it,
    // and it must no longer be deleted separately.
    mxmlAdd(group, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, line);
    return 1;
}
