// EGAIS cheques: the alcohol lines of a receipt are registered with the UTM
// before the receipt goes to the fiscal module; the UTM's answer (URL and sign)
// is kept in utm_file.xml until the receipt is printed, and a file left by an
// interrupted receipt is registered as a return at the next start.
#include "egais.h"
#include "card_log.h"

#include "client_http.h"
#include "client_proto.h"
#include "connections.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "print_buffer.h"
#include "receipt_record.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "checkbox.h"
#include "form.h"
#include "gxui.h"
#include "input.h"
#include "osal.h"
#include "terminal_root.h"
#include "qmcommand.h"
#include "ui_kit.h"

namespace {

// Slip lines are 40 characters wide, the slip buffer holds 1024 bytes, and the timeout is in
// seconds until Egais_RegisterCheque turns it into milliseconds.
enum { kLine = 40, kSlipSize = 1024, kDefaultTimeout = 15 };

// Filled by Egais_LoadSettings from the utm section. The text fields are the pointers Xml_Attr
// returned, not copies made here. A null url marks the settings as incomplete.
EgaisSettings g_settings;

const char kNsXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kNsBase[] = "http://fsrar.ru";

// A null name accepts an element of any name, which SaxCallback uses to skip text nodes.
bool IsElement(mxml_node_t* node, const char* name) {
    if (!node || mxmlGetType(node) != MXML_ELEMENT) return false;
    const char* n = mxmlGetElement(node);
    return n && (!name || strcmp(n, name) == 0);
}


// An empty value matches nothing, so a register without a serial number does not pick an entry
// whose attribute is empty as well.
bool AttrEquals(mxml_node_t* node, const char* name, const char* value) {
    const char* v = Xml_Attr(node, name);
    return v && value && value[0] && strcmp(v, value) == 0;
}

// The text inside an element (loaded as one opaque node); null when none.
const char* ElementText(mxml_node_t* node) {
    if (!node) return nullptr;
    // Only the first child is looked at; an element that starts with a nested element counts as
    // having no text.
    mxml_node_t* c = mxmlGetFirstChild(node);
    return c && mxmlGetType(c) == MXML_OPAQUE ? mxmlGetOpaque(c) : nullptr;
}

// With null text the element is still created, but empty.
mxml_node_t* AddText(mxml_node_t* parent, const char* name, const char* text) {
    mxml_node_t* e = mxmlNewElement(parent, name);
    if (e && text) mxmlNewOpaque(e, text);
    return e;
}

// The goods items registered with EGAIS (utm = 1), in document order.
template <class F> void ForUtmItems(mxml_node_t* order, F f) {
    // The order may be any node with a goods child. Egais_CancelPending relies on this when it
    // passes the utm element of the saved result file instead of a real order.
    mxml_node_t* goods = Xml_FirstChild(order, "goods");
    for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item; item = Xml_NextSibling(item, "item")) {
        const char* utm = Xml_Attr(item, "utm");
        if (utm && atoi(utm) == 1) f(item);
    }
}

// The mark code of an item: markcode, else markcodex decoded when shorter than
// 512 hexadecimal characters; empty when neither.
std::string MarkOf(mxml_node_t* item) {
    // A markcode attribute wins even when it is empty; markcodex is tried only when markcode is
    // absent.
    const char* code = Xml_Attr(item, "markcode");
    if (code) return code;
    const char* hex = Xml_Attr(item, "markcodex");
    if (!hex) return "";
    size_t n = strlen(hex);
    // The limit keeps the decoded code inside the 256-byte buffer: at most 511 digits pass,
    // rounded down to 510, which gives 255 bytes.
    if (n >= 512) return "";
    unsigned char bytes[256];
    n &= ~(size_t)1; // whole bytes only
    QMCommand::HexToByte(hex, (uint32_t)n, bytes);
    return std::string((const char*)bytes, n / 2);
}

// The goods copied into the result file: utm, price, volume (Cheque form only),
// barcode, markcode, markcodex, each only when the order item has it.
void AddResultItem(mxml_node_t* resultUtm, mxml_node_t* item, bool withVolume) {
    // The goods element is created with the first item and reused for the following ones. Each
    // copy carries utm = 1, so ForUtmItems finds it again when the saved file is turned into a
    // return.
    mxml_node_t* goods = Xml_FirstChild(resultUtm, "goods");
    if (!goods) goods = mxmlNewElement(resultUtm, "goods");
    mxml_node_t* r = mxmlNewElement(goods, "item");
    mxmlElementSetAttr(r, "utm", "1");
    const char* names[] = {"price", "volume", "barcode", "markcode", "markcodex"};
    for (const char* n : names) {
        if (!withVolume && strcmp(n, "volume") == 0) continue;
        if (const char* v = Xml_Attr(item, n)) mxmlElementSetAttr(r, n, v);
    }
}

// The XML layer writes control characters as they are; the UTM gets them as
// hexadecimal character references.
std::string EscapeControls(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // The unsigned cast matters: as signed chars, the bytes of UTF-8 Cyrillic would be
        // negative, fall below 0x20 and be escaped too. Byte 0x1D, for example, becomes &#x1D;,
        // six characters that fit the 8-byte buffer with the terminator.
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char ref[8];
            snprintf(ref, sizeof ref, "&#x%02X;", c);
            out += ref;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Returns an empty string when the document cannot be saved, which LogRequest then writes as NULL.
std::string Serialise(mxml_node_t* doc) {
    char* text = Xml_SaveString(doc);
    if (!text) return "";
    std::string s = EscapeControls(text);
    free(text);
    // One line: the XML layer adds no line breaks inside the document.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Heading and error lines are passed with stamp 1, the text that belongs under them with 0.
void LogLine(int stamp, const char* text) { CardModule_Log(stamp, text, (int)strlen(text)); }

void LogRequest(const char* name, const std::string& document) {
    if (!g_settings.log) return;
    char head[128];
    Str_Format(head, sizeof head, "REQ %s\n", name);
    LogLine(1, head);
    LogLine(0, document.empty() ? "NULL" : document.c_str());
    LogLine(0, "\n");
}

// An empty answer and a missing one are both logged as NULL.
void LogResponse(const char* name, const char* answer) {
    if (!g_settings.log) return;
    char head[128];
    Str_Format(head, sizeof head, "RESP %s\n", name);
    LogLine(1, head);
    LogLine(0, answer && answer[0] ? answer : "NULL");
    LogLine(0, "\n");
}

void LogError(int code, const char* text) {
    if (!g_settings.log) return;
    char line[512];
    Str_Format(line, sizeof line, "%s %i : %s\n", "ERROR", code, text ? text : "NULL");
    LogLine(1, line);
}

// Handed to Post as a callback. The boundary announced here has to be the one Egais_MultipartBody
// writes into the body, or the receiver cannot split the parts.
void AddHeaders(ne_request* request) {
    // No Accept-Encoding: the answer is read as plain text.
    ne_add_request_header(request, "Content-Type", "multipart/form-data; boundary=" EGAIS_BOUNDARY);
}

// A value outside the range is replaced by the fallback, not clamped: with the range 1 to 120 and
// the fallback 15, a setting of 200 gives 15. The bounds must not be negative, as they are
// compared as unsigned numbers.
int ParseSetting(const char* text, int lo, int hi, int fallback) {
    if (!text) return fallback;
    unsigned v = Xml_ParseNumber(text);
    return v >= (unsigned)lo && v <= (unsigned)hi ? (int)v : fallback;
}

// Counts bytes, so the text must be in a single-byte encoding such as CP1251. Only the last piece
// is centred: 50 characters give one full line of 40, then 10 characters after 15 spaces. Exactly
// 40 characters stay on one line, with no empty line after it.
void Wrap(std::string& out, const char* text, bool centre) {
    if (!text || !*text) return;
    size_t n = strlen(text);
    while (n > kLine) {
        out.append(text, kLine);
        out += '\n';
        text += kLine;
        n -= kLine;
    }
    if (centre) out.append((kLine - n) / 2, ' ');
    out.append(text, n);
    out += '\n';
}

// The caller deletes the returned document, and must do so after its last use of any attribute
// read from it.
mxml_node_t* LoadResult() { return Xml_LoadFile8Bit(EGAIS_RESULT_FILE); }

// The root of the loaded file can be the utm element itself or a node above it, such as the XML
// declaration, so both shapes are accepted.
mxml_node_t* ResultUtm(mxml_node_t* doc) {
    if (!doc) return nullptr;
    if (IsElement(doc, "utm")) return doc;
    return Xml_FirstChild(doc, "utm");
}

// Cheque-form search of the per-device file: the first element below "utm" whose
// sn is the register's serial or whose possn is the terminal's.
struct DeviceSearch {
    const char* serial;
    const char* posSerial;
    // Points into the searched document, which therefore has to outlive it; null until something
    // matches.
    mxml_node_t* found;
};

// Returning 1 stops the walk at the first match. Serial and terminal number rank equally here,
// unlike in the settings section, where a match by serial is preferred.
int SaxCallback(mxml_node_t* node, DeviceSearch* s) {
    if (!IsElement(node, nullptr) || !IsElement(mxmlGetParent(node), "utm")) return 0;
    if (AttrEquals(node, "sn", s->serial) || AttrEquals(node, "possn", s->posSerial)) {
        s->found = node;
        return 1;
    }
    return 0;
}

// The elements in the order they close (children before parents).
int WalkClosing(mxml_node_t* node, DeviceSearch* s) {
    // A node's descendants are tested before the node itself, so with nested utm elements the
    // inner match wins. The root passed in is not tested.
    for (mxml_node_t* c = Xml_FirstChild(node); c; c = Xml_NextSibling(c)) {
        if (WalkClosing(c, s) || SaxCallback(c, s)) return 1;
    }
    return 0;
}

} // namespace

const EgaisSettings* Egais_Settings() { return &g_settings; }

// ---------------------------------------------------------------- settings

void Egais_LoadDeviceParams() {
    // Copies the attributes of the entry for this device over the utm section itself, where
    // Egais_LoadSettings reads them. Attributes the entry lacks keep their present value. Without
    // a section or a terminal serial number nothing changes.
    mxml_node_t* section = Settings_GetNode("utm");
    char posSerial[64] = "";
    if (!section || OsRegGetValue("ro.fac.sn", posSerial) < 1) return;
    const char* serial = Kfn_GetSerialNo();
    mxml_node_t* chosen = nullptr;
    bool eightBit = false;
    // Two separate passes give sn priority over possn: an item matching the register's serial is
    // taken even if an earlier item matches the terminal's.
    for (mxml_node_t* c = Xml_FirstChild(section, "item"); c && !chosen; c = Xml_NextSibling(c, "item"))
        if (AttrEquals(c, "sn", serial)) chosen = c;
    for (mxml_node_t* c = Xml_FirstChild(section, "item"); c && !chosen; c = Xml_NextSibling(c, "item"))
        if (AttrEquals(c, "possn", posSerial)) chosen = c;
    mxml_node_t* doc = nullptr;
    // The side file is consulted only when no item in the settings fits this device.
    if (!chosen) {
        const char* link = Xml_Attr(section, "link");
        if (!link || !link[0]) link = "utmegais.xml";
        // The name comes from settings a downloaded file may fill: a plain name only.
        if (!App_IsPlainName(link, 0)) return;
        char path[512];
        Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, link);
        doc = Xml_LoadFile8Bit(path);
        if (!doc) return;
        DeviceSearch s = {serial, posSerial, nullptr};
        WalkClosing(doc, &s);
        chosen = s.found;
        // Tells the copy loop below that the values came from the side file and need conversion.
        eightBit = true;
    }
    if (chosen) {
        int n = mxmlElementGetAttrCount(chosen);
        for (int i = 0; i < n; i++) {
            const char* name = nullptr;
            const char* value = mxmlElementGetAttrByIndex(chosen, i, &name);
            if (!name || !name[0] || !value) continue;
            if (eightBit) {
                // The side file is 8-bit text (CP1251); the settings tree is UTF-8.
                char utf8[2048];
                // A value that cannot be converted is skipped, so the section keeps what it had
                // under that name.
                if (Xml_Cp1251ToUtf8(value, utf8, sizeof utf8) != 0) continue;
                mxmlElementSetAttr(section, name, utf8);
            } else if (chosen != section) {
                std::string copy = value;
                mxmlElementSetAttr(section, name, copy.c_str());
            }
        }
    }
    // Must follow the copy loop, because chosen may point into this document. When the entry came
    // from the settings doc is null, which mxmlDelete accepts.
    mxmlDelete(doc);
}

// Returns 1 when all required parameters are present, else 0. A null ui suppresses the messages,
// which lets background callers and the settings dialog load quietly.
int Egais_LoadSettings(gxUI* ui) {
    memset(&g_settings, 0, sizeof g_settings);
    g_settings.timeout = kDefaultTimeout;
    mxml_node_t* s = Settings_GetNode("utm");
    if (!s) {
        if (ui) Ui_MessageBox(ui, "ОШИБКА", "utm\n\nНЕТ СЕКЦИИ НАСТРОЕК", MB_OK | MB_ALARM);
        return 0;
    }
    g_settings.url = Xml_Attr(s, "url");
    g_settings.id = Xml_Attr(s, "id");
    g_settings.inn = Xml_Attr(s, "inn");
    g_settings.kpp = Xml_Attr(s, "kpp");
    g_settings.name = Xml_Attr(s, "name");
    g_settings.address = Xml_Attr(s, "address");
    g_settings.type = Xml_Attr(s, "type");
    g_settings.testSn = Xml_Attr(s, "test_sn");
    g_settings.timeout = ParseSetting(Xml_Attr(s, "timeout"), 1, 120, kDefaultTimeout);
    const char* log = Xml_Attr(s, "log");
    // Logging is on only for the value 1; a missing attribute or another number leaves it off.
    g_settings.log = log && Xml_ParseNumber(log) == 1;
    // Tests for presence, not content. The type and test_sn attributes are optional and so are not
    // part of the condition.
    if (g_settings.url && g_settings.id && g_settings.inn && g_settings.kpp && g_settings.address && g_settings.name)
        return 1;
    if (ui) Ui_MessageBox(ui, "ОШИБКА", "utm\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", MB_OK | MB_ALARM);
    g_settings.url = nullptr;
    return 0;
}

int Egais_HasUtmGoods(mxml_node_t* order) {
    int found = 0;
    ForUtmItems(order, [&](mxml_node_t*) { found = 1; });
    return found;
}

// ---------------------------------------------------------------- documents

void Egais_BuildCheque(mxml_node_t* doc, const struct tm* t, int reverse, unsigned number, unsigned shift,
                       mxml_node_t* order, mxml_node_t* resultUtm) {
    // Builds the attribute form of the cheque. For each bottle the barcode attribute holds the
    // mark code and ean the item's barcode, while the same items are collected under resultUtm for
    // the result file.
    mxml_node_t* cheque = mxmlNewElement(doc, "Cheque");
    char text[64];
    // A null value leaves the attribute out instead of writing it empty.
    auto set = [&](const char* name, const char* value) {
        if (value) mxmlElementSetAttr(cheque, name, value);
    };
    set("inn", g_settings.inn);
    // Day, month, two-digit year, hour and minute without separators: 5 March 2024, 14:07 gives
    // 0503241407.
    strftime(text, sizeof text, "%d%m%y%H%M", t);
    set("datetime", text);
    set("kpp", g_settings.kpp);
    set("kassa", Kfn_GetSerialNo());
    set("address", g_settings.address);
    set("name", g_settings.name);
    Str_Format(text, sizeof text, "%u", number);
    set("number", text);
    Str_Format(text, sizeof text, "%u", shift);
    set("shift", text);
    ForUtmItems(order, [&](mxml_node_t* item) {
        mxml_node_t* bottle = mxmlNewElement(cheque, "Bottle");
        std::string mark = MarkOf(item);
        // An item with a markcode attribute gets a barcode attribute even if the code is empty;
        // with markcodex alone it needs a decoded, non-empty code.
        if (Xml_Attr(item, "markcode") || !mark.empty()) mxmlElementSetAttr(bottle, "barcode", mark.c_str());
        if (const char* v = Xml_Attr(item, "barcode")) mxmlElementSetAttr(bottle, "ean", v);
        if (const char* v = Xml_Attr(item, "price")) {
            // A return is expressed by the sign: price 250.00 is sent as -250.00. AddResultItem
            // copies the price from the item unchanged, so a return built later from the result
            // file adds the minus just once.
            if (reverse)
                mxmlElementSetAttrf(bottle, "price", "-%s", v);
            else
                mxmlElementSetAttr(bottle, "price", v);
        }
        if (const char* v = Xml_Attr(item, "volume")) mxmlElementSetAttr(bottle, "volume", v);
        AddResultItem(resultUtm, item, true);
    });
}

void Egais_BuildChequeV3(mxml_node_t* doc, const struct tm* t, int reverse, const char* orderId, unsigned number,
                         unsigned shift, mxml_node_t* order, mxml_node_t* resultUtm) {
    // Builds the element form of the cheque. The prefixes ns and ck used in the tags below are
    // declared on this root element and must stay in step with it.
    mxml_node_t* docs = mxmlNewElement(doc, "ns:Documents");
    mxmlElementSetAttr(docs, "Version", "1.0");
    mxmlElementSetAttr(docs, "xmlns:xsi", kNsXsi);
    mxmlElementSetAttrf(docs, "xmlns:ns", "%s/WEGAIS/WB_DOC_SINGLE_01", kNsBase);
    mxmlElementSetAttrf(docs, "xmlns:ck", "%s/WEGAIS/ChequeV3", kNsBase);
    mxmlElementSetAttrf(docs, "xmlns:oref", "%s/WEGAIS/ClientRef_v2", kNsBase);
    mxmlElementSetAttrf(docs, "xmlns:pref", "%s/WEGAIS/ProductRef_v2", kNsBase);
    mxml_node_t* owner = mxmlNewElement(docs, "ns:Owner");
    AddText(owner, "ns:FSRAR_ID", g_settings.id);
    mxml_node_t* document = mxmlNewElement(docs, "ns:Document");
    mxml_node_t* cheque = mxmlNewElement(document, "ns:ChequeV3");
    if (orderId && orderId[0]) AddText(cheque, "ck:Identity", orderId);
    mxml_node_t* header = mxmlNewElement(cheque, "ck:Header");
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", t);
    AddText(header, "ck:Date", text);
    // A configured test_sn takes the place of the register's real serial number; the older form
    // has no such override.
    AddText(header, "ck:Kassa", g_settings.testSn ? g_settings.testSn : Kfn_GetSerialNo());
    Str_Format(text, sizeof text, "%u", shift);
    AddText(header, "ck:Shift", text);
    Str_Format(text, sizeof text, "%u", number);
    AddText(header, "ck:Number", text);
    char type[32];
    // The literals are CP1251 while the document is UTF-8. Either word has 7 letters, so 14 bytes
    // and the terminator fit the buffer.
    Xml_Cp1251ToUtf8(reverse ? "Возврат" : "Продажа", type, sizeof type);
    AddText(header, "ck:Type", type);
    mxml_node_t* content = mxmlNewElement(cheque, "ck:Content");
    (void)reverse; // the price stays as it is in this form
    ForUtmItems(order, [&](mxml_node_t* item) {
        mxml_node_t* bottle = mxmlNewElement(content, "ck:Bottle");
        std::string mark = MarkOf(item);
        // Limits the mark to 255 bytes in this form; the attribute form sends it uncut.
        if (mark.size() > 255) mark.resize(255);
        if (!mark.empty()) AddText(bottle, "ck:Barcode", mark.c_str());
        if (const char* v = Xml_Attr(item, "barcode")) AddText(bottle, "ck:EAN", v);
        if (const char* v = Xml_Attr(item, "price")) AddText(bottle, "ck:Price", v);
        // Passing false leaves the volume out of the result file, as this form does not send it
        // either.
        AddResultItem(resultUtm, item, false);
    });
}

// Wraps the document as the single file part of a multipart form. The blank line after
// Content-Type ends the part's headers, and the boundary followed by two dashes ends the body.
std::string Egais_MultipartBody(const char* document) {
    std::string b;
    b += "--" EGAIS_BOUNDARY "\r\n";
    b += "Content-Disposition: form-data; name=\"xml_file\"; filename=\"request.xml\"\r\n";
    b += "Content-Type: text/xml\r\n\r\n";
    b += document;
    b += "\n";
    b += "\r\n--" EGAIS_BOUNDARY "--";
    return b;
}

// Replaces two-byte UTF-8 Cyrillic letters with character references in place, leaving the text
// pure ASCII as far as Russian letters go. The letter А is D0 90: 0xD090 + 0x3380 = 0x10410, cut
// to 16 bits is 0x0410, so it becomes &#x0410;.
void Egais_EncodeCyrillic(std::string& text) {
    for (size_t p = 0; p + 1 < text.size();) {
        unsigned v = (unsigned char)text[p] << 8 | (unsigned char)text[p + 1];
        unsigned code = 0;
        if (v >= 0xD090 && v <= 0xD0BF)
            code = (v + 0x3380) & 0xFFFF;
        else if (v >= 0xD180 && v <= 0xD18F)
            code = (v + 0x32C0) & 0xFFFF;
        else if (v == 0xD081)
            code = 0x0401;
        else if (v == 0xD191)
            code = 0x0451;
        // Other text stays as it is. Moving on by one byte cannot pair bytes wrongly in valid
        // UTF-8, since D0 and D1 occur there only as lead bytes.
        if (!code) {
            p++;
            continue;
        }
        char ref[16];
        snprintf(ref, sizeof ref, "&#x%04X;", code);
        text.replace(p, 2, ref);
        // The reference is 8 characters long, so this lands just behind it and the inserted text
        // is not scanned again.
        p += 8;
    }
}

// ---------------------------------------------------------------- registration

int Egais_SendCheque(gxUI* ui, ClientHttp* client, int reverse, const char* orderId, unsigned number,
                     unsigned shift, mxml_node_t* order) {
    // Two documents are built side by side: doc is sent to the UTM, result is what goes to the
    // result file. Returns 1 when the UTM gave both URL and sign, else 0.
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* result = mxmlNewXML("1.0");
    if (!doc || !result) {
        mxmlDelete(doc);
        mxmlDelete(result);
        if (ui) Ui_MessageBox(ui, "ОШИБКА", "utm\n\nСБОЙ ПАМЯТИ", MB_OK | MB_ALARM);
        return 0;
    }
    // The time is taken once, so the cheque and the dt attribute printed on the slip agree.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // These attributes are read back by Egais_SlipText and Egais_CancelPending; renaming one here
    // means changing it there too.
    mxml_node_t* utm = mxmlNewElement(result, "utm");
    char text[64];
    Str_Format(text, sizeof text, "%u", reverse ? 1u : 0u);
    mxmlElementSetAttr(utm, "reverse", text);
    Str_Format(text, sizeof text, "%u", shift);
    mxmlElementSetAttr(utm, "shift", text);
    Str_Format(text, sizeof text, "%u", number);
    mxmlElementSetAttr(utm, "doc", text);
    mxmlElementSetAttr(utm, "name", orderId ? orderId : "");
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    mxmlElementSetAttr(utm, "dt", text);

    // Only the exact type ChequeV3 selects the element form. Any other type gets the attribute
    // form, though its name is still sent in the query.
    if (g_settings.type && strcmp(g_settings.type, "ChequeV3") == 0)
        Egais_BuildChequeV3(doc, &t, reverse, orderId, number, shift, order, utm);
    else
        Egais_BuildCheque(doc, &t, reverse, number, shift, order, utm);
    std::string document = Serialise(doc);
    LogRequest("Cheque", document);
    std::string body = Egais_MultipartBody(document.c_str());
    // Runs after logging, so the log shows the letters themselves and not their references. The
    // multipart headers are ASCII and pass unchanged.
    Egais_EncodeCyrillic(body);
    std::string query;
    if (g_settings.type) query = std::string("?type=") + g_settings.type;

    char* answer = nullptr;
    // The answer may be filled on failure as well, and is released with delete[] at the end on
    // either path.
    int rc = client->Post(ui, query.c_str(), body.c_str(), &answer, AddHeaders);
    int registered = 0;
    if (rc != 0) {
        const char* error = client->GetErrorText();
        LogError(rc, error);
        LogResponse("Cheque", answer);
        if (ui) {
            bool shown = false;
            // The UTM may explain a refusal in an error element of its answer. That text is shown
            // in preference to the client's general network error.
            mxml_node_t* a = answer && answer[0] ? Xml_LoadString(answer) : nullptr;
            const char* e = ElementText(Xml_FindPath(a, "error"));
            if (e && e[0]) {
                char cp[256];
                Xml_Utf8ToCp1251(e, cp, sizeof cp);
                LogError(rc, cp);
                Ui_MessageBox(ui, "ОШИБКА УТМ", cp, MB_OK | MB_ALARM | MB_FONT0);
                shown = true;
            }
            mxmlDelete(a);
            if (!shown) Ui_NetworkError(ui, error);
        }
    } else {
        LogResponse("Cheque", answer);
        mxml_node_t* a = answer ? Xml_LoadString(answer) : nullptr;
        if (a) {
            const char* url = ElementText(Xml_FindPath(a, "A/url"));
            const char* sign = ElementText(Xml_FindPath(a, "A/sign"));
            // Both values are required; one without the other does not count as a registration.
            // They point into the parsed answer, so it is deleted only after they have been stored
            // in the order and the result.
            if (url && sign) {
                mxmlElementSetAttr(order, "utm_url", url);
                mxmlElementSetAttr(order, "utm_sign", sign);
                mxmlElementSetAttr(utm, "url", url);
                mxmlElementSetAttr(utm, "sign", sign);
                registered = 1;
            }
            // Kept for the receipt's block, and for the return of an interrupted one.
            Xml_SaveFile8Bit(result, EGAIS_RESULT_FILE, 0644);
            mxmlDelete(a);
        }
        if (!registered && ui)
            Ui_MessageBox(ui, "ОШИБКА", "utm\n\nОШИБКА РАСПОЗНОВАНИЯ ОТВЕТА СЕРВЕРА", MB_OK | MB_ALARM);
    }
    delete[] answer;
    mxmlDelete(doc);
    mxmlDelete(result);
    return registered;
}

// Returns 0 when the cheque is registered or there is nothing to register (incomplete settings, no
// alcohol lines), and -1 when registration failed, the user gave up or there is no connection.
int Egais_RegisterCheque(gxUI* ui, int reverse, const char* orderId, unsigned number, unsigned shift,
                         mxml_node_t* order) {
    if (Egais_LoadSettings(nullptr) == 0 || !Egais_HasUtmGoods(order)) return 0;
    int result = -1;
    // Removes the result of an earlier receipt first, so that a failed attempt cannot leave its
    // URL and sign to be printed on this one.
    Egais_DeleteResultFile();
    int link = Conn_Ensure(ui, false);
    if (Conn_IsConnected()) {
        for (;;) {
            char error[512] = "";
            // A new client is opened for each attempt. The timeout goes from seconds to
            // milliseconds: 15 becomes 15000.
            ClientProto* c = Client_OpenErrBuf(ui, g_settings.url, nullptr, nullptr, APP_DATA_DIR, nullptr, nullptr,
                                               nullptr, (uint32_t)g_settings.timeout * 1000u, error, sizeof error);
            // The cast gives null both when opening failed and when the URL led to a client of
            // another protocol; the message below tells the two apart by c.
            ClientHttp* http = dynamic_cast<ClientHttp*>(c);
            if (!http) {
                Ui_NetworkError(ui, c ? "utm: URL НЕ HTTP" : error);
            } else {
                Ui_MessageBox(ui, "ПОДОЖДИТЕ", "utm\n\nСОЕДИНЕНИЕ С УТМ", MB_DRAW_ONLY);
                if (Egais_SendCheque(ui, http, reverse, orderId, number, shift, order) > 0) result = 0;
            }
            delete c;
            if (result == 0) break;
            // There is no limit on attempts: the loop goes on until the cheque is registered or
            // the user declines.
            if (Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕ УДАЛОСЬ ЗАРЕГИСТРИРОВАТЬ ТОВАР В ЕГАИС\n\nПОВТОРИТЬ ПОПЫТКУ",
                              MB_OK | MB_CANCEL) != MB_RESULT_OK)
                break;
        }
    }
    // Every path after Conn_Ensure comes through here, so its result is handed back exactly once.
    Conn_Release(link);
    return result;
}

void Egais_DeleteResultFile() { OsUnlink(EGAIS_RESULT_FILE); }

// ---------------------------------------------------------------- UTM block

int Egais_SlipText(char* out, size_t size) {
    mxml_node_t* doc = LoadResult();
    mxml_node_t* utm = ResultUtm(doc);
    if (!utm) {
        mxmlDelete(doc);
        return -1;
    }
    const char* dt = Xml_Attr(utm, "dt");
    const char* shift = Xml_Attr(utm, "shift");
    const char* docNo = Xml_Attr(utm, "doc");
    const char* url = Xml_Attr(utm, "url");
    const char* sign = Xml_Attr(utm, "sign");
    std::string s;
    if (g_settings.name) {
        char name[256] = "";
        Xml_Utf8ToCp1251(g_settings.name, name, sizeof name);
        Wrap(s, name, true);
    }
    size_t start = s.size();
    // The width used so far in the current line; start has to be moved after each line break.
    auto column = [&]() { return s.size() - start; };
    if (g_settings.inn) {
        s += "ИНН:";
        s += g_settings.inn;
        s += " ";
    }
    if (g_settings.kpp) {
        size_t kpp = strlen(g_settings.kpp);
        // Right-aligns the KPP at column 40, 36 being the width less the 4-character label. A
        // 9-digit number is padded to column 27, and 4 + 9 characters fill the line. If it does
        // not fit, it is left out.
        if (kpp < 36 && column() < 36 - kpp) {
            s.append(36 - kpp - column(), ' ');
            s += "КПП:";
            s += g_settings.kpp;
        }
    }
    s += '\n';
    start = s.size();
    s += "КАССА:";
    s += Kfn_GetSerialNo();
    s += " ";
    if (shift) {
        size_t n = strlen(shift);
        // The same alignment with a 6-character label, hence 34: shift 12 starts at column 32 and
        // ends at 40.
        if (n < 34 && column() < 34 - n) {
            s.append(34 - n - column(), ' ');
            s += "СМЕНА:";
            s += shift;
        }
    }
    s += '\n';
    start = s.size();
    if (docNo) {
        s += "ЧЕК:";
        s += docNo;
        s += " ";
    }
    if (dt) {
        // The label and the date take 5 + 14 characters, so starting at column 21 they end at 40.
        if (column() <= 20) s.append(21 - column(), ' ');
        std::string d = dt;
        // Padding to 16 characters keeps the substr calls in range for a short dt, where they
        // would otherwise throw. 2024-03-05T14:07:00 prints as 05.03.24 14:07.
        d.resize(16, ' ');
        s += "ДАТА:" + d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(2, 2) + " " + d.substr(11, 5);
    }
    s += "\n\n";
    if (url) {
        s += "<QR>";
        s += url;
        s += "</QR>\n";
        Wrap(s, url, false);
    }
    s += '\n';
    Wrap(s, sign, false);
    // The attributes used above belong to this document, so it is released after the last of them
    // is written.
    mxmlDelete(doc);
    Str_Copy(out, s.c_str(), size);
    return 0;
}

int Egais_PrintSlip() {
    char text[kSlipSize];
    // Checked before the header calls, so nothing is printed without a result file.
    if (Egais_SlipText(text, sizeof text) != 0) return -1;
    Kfn_PrintHeaderBefore();
    int out = 0;
    Kfn_PrintCp1251(text, &out);
    Kfn_PrintHeaderAfter();
    return 0;
}

// Deletes the result file even when printing is skipped or fails; if it stayed, the next start
// would take the finished sale for an interrupted one and register a return.
void Egais_FinishCheque(int noPrint) {
    if (noPrint == 0) Egais_PrintSlip();
    Egais_DeleteResultFile();
}

// ---------------------------------------------------------------- start-up

void Egais_CancelPending(gxUI* ui) {
    mxml_node_t* doc = LoadResult();
    mxml_node_t* utm = ResultUtm(doc);
    const char* reverse = Xml_Attr(utm, "reverse");
    const char* name = Xml_Attr(utm, "name");
    const char* shift = Xml_Attr(utm, "shift");
    const char* number = Xml_Attr(utm, "doc");
    // Only a sale is reversed; a file left by a return is ignored. The return repeats the sale's
    // order id, number and shift, and takes its goods from the file itself.
    if (utm && (!reverse || atoi(reverse) == 0) && name && shift && number) {
        std::string id = name;
        Egais_RegisterCheque(ui, 1, id.c_str(), (unsigned)atoi(number), (unsigned)atoi(shift), utm);
    }
    // The utm element serves as the order during registration, so the document has to live until
    // that ends.
    mxmlDelete(doc);
}

void Egais_Init(gxUI* ui) {
    // The device parameters must be merged into the section before the settings are read from it.
    Egais_LoadDeviceParams();
    if (Egais_LoadSettings(ui) == 1) {
        // A receipt whose close may have reached the fiscal storage waits for the
        // start-up recovery, which settles its EGAIS cheque once it knows.
        if (Receipt_RecoveryPending()) return;
        // Cancelling needs ui for its messages and retry question. The file is deleted afterwards
        // whatever the outcome, so a return the user gave up on is not offered again at the next
        // start.
        if (ui) Egais_CancelPending(ui);
        Egais_DeleteResultFile();
    }
}

// Finishes what Egais_Init left waiting: a receipt that was registered gets its slip printed, one
// that was not gets its cheque returned. With incomplete settings the result file stays untouched.
void Egais_SettlePending(gxUI* ui, int registered) {
    if (Egais_LoadSettings(nullptr) != 1) return;
    if (registered) {
        Egais_FinishCheque(0);
        return;
    }
    if (ui) Egais_CancelPending(ui);
    Egais_DeleteResultFile();
}

// ---------------------------------------------------------------- settings dialog

void UTM_Service(gxUI* ui) {
    UiOwnedForm owned(ui, Ui_LoadDialog(ui, "common_dlg_utm_sets.xml"));
    gxForm* form = owned.get();
    if (!form) return;
    // Loaded without messages, because incomplete settings are what this dialog is there to fill
    // in.
    Egais_LoadSettings(nullptr);
    ui->Add(form);
    form->Reset();
    Ui_SetInput(form, "url", g_settings.url);
    Ui_SetInput(form, "id", g_settings.id);
    Ui_SetInput(form, "inn", g_settings.inn);
    Ui_SetInput(form, "kpp", g_settings.kpp);
    Ui_SetInput(form, "type", g_settings.type);
    char text[256];
    if (g_settings.name) {
        // The settings hold UTF-8 and the form works in CP1251, so name and address are converted
        // here and back again on saving.
        Xml_Utf8ToCp1251(g_settings.name, text, sizeof text);
        Ui_SetInput(form, "name", text);
    }
    if (g_settings.address) {
        Xml_Utf8ToCp1251(g_settings.address, text, sizeof text);
        Ui_SetInput(form, "addr", text);
    }
    Str_Format(text, sizeof text, "%d", g_settings.timeout);
    Ui_SetInput(form, "timeout", text);
    gxViewObject* box = form->GetByName("log");
    // The type is checked before the cast; without a matching checkbox log stays null, and the
    // later uses allow for that.
    gxCheckBox* log = box && box->GetType() == GX_TYPE_CHECKBOX ? static_cast<gxCheckBox*>(box) : nullptr;
    if (log) log->SetValue(g_settings.log ? 1 : 0);
    int timeout = 0;
    for (;;) {
        // Any result other than OK leaves without changing the settings.
        if (Ui_RunModal(owned, nullptr, 0) != UI_STATE_OK) return;
        // The type is not in the list because an empty one is valid and selects the attribute
        // form.
        const char* names[] = {"url", "id", "inn", "kpp", "name", "addr"};
        bool missing = false;
        for (const char* n : names)
            if (!Ui_InputText(form, n)[0]) missing = true;
        if (missing) {
            Ui_MessageBox(ui, "ВНИМАНИЕ",
                          "ПАРАМЕТРЫ:\nURL, ID, ИНН, КПП, Имя, Адрес\nОБЯЗАТЕЛЬНЫ ДЛЯ ВВОДА!\n\nСКОРРЕКТИРУЙТЕ ВВОД", MB_OK);
            continue;
        }
        timeout = atoi(Ui_InputText(form, "timeout"));
        // atoi also gives 0 for an empty or non-numeric field, so those are refused here too.
        if (timeout == 0) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПАРАМЕТР:\nТАЙМАУТ НЕ МОЖЕТ БЫТЬ НУЛЕВЫМ\n\nСКОРРЕКТИРУЙТЕ ВВОД", MB_OK);
            continue;
        }
        break;
    }
    // Writing a value first is meant to create a missing section, which is why the node is looked
    // up again afterwards.
    if (!Settings_GetNode("utm")) Settings_SetValue("utm", "url", "");
    mxml_node_t* s = Settings_GetNode("utm");
    if (s) {
        char utf8[1024];
        mxmlElementSetAttr(s, "url", Ui_InputText(form, "url"));
        mxmlElementSetAttr(s, "id", Ui_InputText(form, "id"));
        mxmlElementSetAttr(s, "inn", Ui_InputText(form, "inn"));
        mxmlElementSetAttr(s, "kpp", Ui_InputText(form, "kpp"));
        Xml_Cp1251ToUtf8(Ui_InputText(form, "name"), utf8, 256);
        mxmlElementSetAttr(s, "name", utf8);
        Xml_Cp1251ToUtf8(Ui_InputText(form, "addr"), utf8, 256);
        mxmlElementSetAttr(s, "address", utf8);
        const char* type = Ui_InputText(form, "type");
        // An empty type removes the attribute instead of storing an empty one, so that the next
        // load gives null and no type is added to the query.
        if (type[0])
            mxmlElementSetAttr(s, "type", type);
        else
            mxmlElementDeleteAttr(s, "type");
        if (log && (log->GetSelected() & 1))
            mxmlElementSetAttr(s, "log", "1");
        else
            mxmlElementDeleteAttr(s, "log");
        mxmlElementSetAttrf(s, "timeout", "%d", timeout);
        Settings_Save();
    }
}
