// Shift settings and the section appliers. The record is reset and filled by the
// start-up recovery in the application thread and only read afterwards; a new
// settings file takes effect after the reboot that follows every update.
#include "shift_settings.h"

#include "decimal.h"
#include "dialogs.h"
#include "hosts.h"
#include "pay_tables.h"
#include "settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "osal.h"
#include "qminterface.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Clears the whole record first, then sets the fields whose starting value is not zero. Both
// rights masks begin with all 16 bits set, so a settings file without "reverseauth" or
// "cancelauth" leaves them at 0xFFFF.
ShiftSettings Defaults() {
    ShiftSettings s;
    memset(&s, 0, sizeof s);
    s.bankcopies = -1;
    s.bankrevcopies = -1;
    s.reverseauth = 0xFFFF;
    s.cancelauth = 0xFFFF;
    s.useshiftnumber = 1;
    s.goodcalcmethod = 4;
    s.goodcalcobject = 1;
    s.servcalcmethod = 4;
    s.servcalcobject = 4;
    return s;
}

// Holds the defaults until the start-up recovery fills it.
ShiftSettings shiftSettings = Defaults();

// Keys read as "number" into a byte field.
struct ByteKey {
    const char* key;
    unsigned char ShiftSettings::*field;
};
// A new byte setting needs its field and a row here. The loader casts the parsed number to
// unsigned char, so 256 would be stored as 0; wider fields such as salecopies are read by name in
// the loader instead.
const ByteKey kByteNumbers[] = {
    {"flagcardtotal", &ShiftSettings::flagcardtotal},
    {"usegoodlist", &ShiftSettings::usegoodlist},
    {"addgoodmode", &ShiftSettings::addgoodmode},
    {"uploadreportmode", &ShiftSettings::uploadreportmode},
    {"uploadcancelled", &ShiftSettings::uploadcancelled},
    {"uploadwaitdialog", &ShiftSettings::uploadwaitdialog},
    {"firstmail1008", &ShiftSettings::firstmail1008},
    {"bankrefuseprint", &ShiftSettings::bankrefuseprint},
    {"taxsumenable", &ShiftSettings::taxsumenable},
    {"usepartreverse", &ShiftSettings::usepartreverse},
    {"printaddr", &ShiftSettings::printaddr},
    {"printdiscount", &ShiftSettings::printdiscount},
    {"clientaskname", &ShiftSettings::clientaskname},
    {"clientaskinn", &ShiftSettings::clientaskinn},
    {"goodcalcmethod", &ShiftSettings::goodcalcmethod},
    {"goodcalcobject", &ShiftSettings::goodcalcobject},
    {"servcalcmethod", &ShiftSettings::servcalcmethod},
    {"servcalcobject", &ShiftSettings::servcalcobject},
    {"taxmodemask", &ShiftSettings::taxmodemask},
    {"printmode", &ShiftSettings::printmode},
    {"dlgaddnomark", &ShiftSettings::dlgaddnomark},
    {"confirmmark", &ShiftSettings::confirmmark},
    {"hidefrcommands", &ShiftSettings::hidefrcommands},
    {"paysreport", &ShiftSettings::paysreport},
    {"nocheckoism", &ShiftSettings::nocheckoism},
    {"markattrignore", &ShiftSettings::markattrignore},
};
// Keys read as a signed decimal into a byte field.
const ByteKey kByteDecimals[] = {
    {"modeopenshift", &ShiftSettings::modeopenshift},
    {"useshiftnumber", &ShiftSettings::useshiftnumber},
    {"reopenshift", &ShiftSettings::reopenshift},
};

// A missing attribute leaves out untouched, so the caller has to set it up first, as
// Settings_ParsePayments does with empty strings.
void ItemText(mxml_node_t* item, const char* attr, char* out, size_t size) {
    const char* v = mxmlElementGetAttr(item, attr);
    if (v) Xml_Utf8ToCp1251(v, out, size);
}

} // namespace

ShiftSettings* Settings_GetShiftSettings() { return &shiftSettings; }

void Settings_ResetShiftSettings() { shiftSettings = Defaults(); }

// Absent keys leave their fields alone, so loading again without Settings_ResetShiftSettings keeps
// the values of keys since removed. A null record is the one failure; missing sections still give
// 0.
int Settings_LoadShiftSettings(ShiftSettings* s) {
    if (!s) return -1;
    mxml_node_t* node = Settings_GetNode("shift/settings");
    if (node) {
        auto get = [node](const char* key) { return mxmlElementGetAttr(node, key); };
        const char* v;
        if ((v = get("lowchargelevel"))) {
            int level = atoi(v);
            // A value outside the range is dropped, not clamped: after a reset "60" leaves the
            // level at 0. Text without a number passes, as atoi makes it 0.
            if (level >= 0 && level <= 50) s->lowchargelevel = level;
        }
        // Only a number that is not zero: "0.00" leaves the flag as it is.
        if ((v = get("unionitems")) && Str_IsDecimal(v) && !Dec_IsZero(v)) s->unionitems = 1;
        if ((v = get("salecopies"))) s->salecopies = Xml_ParseNumber(v);
        if ((v = get("revcopies"))) s->revcopies = Xml_ParseNumber(v);
        // The second name is looked up only when the first is absent. atoi keeps the sign, so a
        // file can state -1 explicitly.
        if ((v = get("bankcopies")) || (v = get("banksalecopies"))) s->bankcopies = atoi(v);
        if ((v = get("bankrevcopies"))) s->bankrevcopies = atoi(v);
        // Rights masks also take "0x...": a mistyped mask closes rather than opens.
        if ((v = get("reverseauth"))) s->reverseauth = Rights_ParseDemand(v);
        if ((v = get("cancelauth"))) s->cancelauth = Rights_ParseDemand(v);
        // With atoi and the cast a negative number wraps into the byte: "-1" is stored as 255.
        for (const ByteKey& k : kByteDecimals)
            if ((v = get(k.key))) s->*k.field = (unsigned char)atoi(v);
        for (const ByteKey& k : kByteNumbers)
            if ((v = get(k.key))) s->*k.field = (unsigned char)Xml_ParseNumber(v);
        if ((v = get("chequetimelimit")) && *v) s->chequetimelimit = Xml_ParseNumber(v);
    }
    // Stands outside the node test because the fallback lives in another section: the flag can
    // come from "barscan" even when "shift/settings" is missing.
    const char* scan = Settings_GetValue("shift/settings", "usebarscan");
    if (!scan) scan = Settings_GetValue("barscan", "use");
    if (scan) s->usebarscan = (unsigned char)Xml_ParseNumber(scan);

    mxml_node_t* total = Settings_GetNode("shift/totaldialog");
    if (total) Settings_ParsePayments(total);

    const char* mode = Settings_GetValue("shift/ofd", "mode");
    if (mode) s->ofdmode = (unsigned char)atoi(mode);
    return 0;
}

// Entries go to the payment-type table through PayTypes_Add, not into the ShiftSettings record.
// Two attribute spellings are accepted, with "typeofpayment" and "fiscalindex" winning over "mode"
// and "index" when both are present.
int Settings_ParsePayments(mxml_node_t* element) {
    if (!element) return -1;
    for (mxml_node_t* c = mxmlGetFirstChild(element); c; c = mxmlGetNextSibling(c)) {
        // The tree can also hold text and comment nodes between the items. The type is tested
        // first because mxmlGetElement gives null for those, which strcmp must not get.
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "item") != 0) continue;
        const char* type = mxmlElementGetAttr(c, "typeofpayment");
        if (!type) type = mxmlElementGetAttr(c, "mode");
        const char* index = mxmlElementGetAttr(c, "fiscalindex");
        if (!index) index = mxmlElementGetAttr(c, "index");
        char name[256] = "";
        char param[64] = "";
        ItemText(c, "name", name, sizeof name);
        ItemText(c, "param", param, sizeof param);
        const uint16_t auth = Rights_ParseDemand(mxmlElementGetAttr(c, "auth"));
        const unsigned char kind = (unsigned char)Xml_ParseNumber(type);
        const unsigned char round = (unsigned char)Xml_ParseNumber(mxmlElementGetAttr(c, "round"));
        // Without an index only the cancelling entry makes sense (index 0).
        if (!index && kind != 0) continue;
        PayTypes_Add(auth, (unsigned char)Xml_ParseNumber(index), kind, round, name, param);
    }
    return 0;
}

int Settings_HideFrCommands() { return shiftSettings.hidefrcommands; }

int Settings_GetLowChargeLevel() { return shiftSettings.lowchargelevel; }

mxml_node_t* Settings_GetOfd() { return Settings_GetNode("shift/ofd"); }

mxml_node_t* Settings_GetOism() { return Settings_GetNode("shift/oism"); }

int Settings_SetPrinterLogo(gxUI*, mxml_node_t* element) {
    const char* text = element ? mxmlGetOpaque(element) : nullptr;
    if (!text || !*text) return -1;
    // The library moves the file away: a name climbing out of the data folder
    // would take any file of the terminal with it.
    if (!App_IsPlainName(text, 1)) {
        Sys_LogLine("Settings_SetPrinterLogo: name refused: %s", text);
        return -1;
    }
    char path[512];
    Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, text);
    return QMInterface::SetPrnHeader(path);
}

// A rule reads "offset,length". With the rule "2,5" and the prefix "21", the code "2112345" has
// its first two characters checked and gives "12345" and 5. Without a rule the whole code is the
// field. When a rule does not fit, out is not written, so callers must test the result before
// using it.
int Settings_BarcodeField(const char* code, const char* name, char* out, size_t size) {
    if (!out || size == 0) return 0;
    if (!code) code = "";
    mxml_node_t* barscan = Settings_GetNode("barscan");
    const char* rule = barscan && name ? mxmlElementGetAttr(barscan, name) : nullptr;
    if (!rule) {
        Str_Copy(out, code, size);
        return (int)strlen(out);
    }
    const size_t offset = Xml_TokenNumber(0, rule, ',');
    const size_t length = Xml_TokenNumber(1, rule, ',');
    // A field that would leave no room for the terminator is refused, not cut: length 12 needs a
    // buffer of at least 13.
    if (length == 0 || length >= size) return 0;
    const size_t codeLength = strlen(code);
    if (offset) {
        // Besides rejecting short codes, this keeps the unsigned subtraction codeLength - offset
        // below from wrapping to a huge number.
        if (codeLength < offset) return 0;
        char prefixKey[128];
        Str_Format(prefixKey, sizeof prefixKey, "%sprefix", name);
        const char* prefix = mxmlElementGetAttr(barscan, prefixKey);
        if (prefix) {
            size_t n = strlen(prefix);
            // Only the characters ahead of the field are compared: with offset 2 a prefix "210" is
            // tested as "21".
            if (n > offset) n = offset;
            if (strncmp(prefix, code, n) != 0) return 0;
        }
    }
    if (codeLength - offset < length) return 0;
    memcpy(out, code + offset, length);
    out[length] = 0;
    return (int)length;
}

int Settings_ApplyTerminal() {
    mxml_node_t* terminal = Settings_GetNode("terminal");
    if (terminal) {
        for (mxml_node_t* c = mxmlGetFirstChild(terminal); c; c = mxmlGetNextSibling(c)) {
            if (mxmlGetType(c) != MXML_ELEMENT) continue;
            const char* var = mxmlElementGetAttr(c, "var");
            const char* value = mxmlElementGetAttr(c, "value");
            if (var && value && OsRegSetValue(var, value) != 0)
                Sys_LogLine("Settings_ApplyTerminal: property %s not set", var);
        }
    }
    // Set after the section's own entries, so these values win if the section names the same
    // properties.
    OsRegSetValue("persist.sys.delayshutdown", "3");
    OsRegSetValue("persist.sys.sleepwaittime", "3");
    Ui_WakeScreen(); // applies the brightness property
    Conn_LoadHosts();
    return 0;
}

// Without the section or any of the three attributes the library is not called and 0 is returned.
// One attribute is enough to send all three fields in one call, the absent ones with whatever
// Xml_ParseNumber makes of a null text.
int Settings_ApplyPrinter() {
    mxml_node_t* printer = Settings_GetNode("printer");
    if (!printer) return 0;
    const char* lineFeed = mxmlElementGetAttr(printer, "linefeed");
    const char* qr = mxmlElementGetAttr(printer, "qrpixelwidth");
    const char* mark = mxmlElementGetAttr(printer, "notusefiscalmark");
    if (!lineFeed && !qr && !mark) return 0;
    QM_PRN_PARAM param;
    memset(&param, 0, sizeof param);
    param.lineFeed = (uint8_t)Xml_ParseNumber(lineFeed);
    param.qrPixelWidth = (uint8_t)Xml_ParseNumber(qr);
    param.notUseFiscalMark = (uint8_t)Xml_ParseNumber(mark);
    return QMInterface::PrintParam(&param, 1000);
}
