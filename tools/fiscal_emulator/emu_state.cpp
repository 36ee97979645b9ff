// The controller state: defaults, the state file and the "set" control command.
#include "emu_controller.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace emu {

namespace {

// Escapes a CP866 text for the UTF-8 state file: control bytes, '\' and '|' as \xNN.
std::string Esc(const std::string& cp866) {
    std::string u = Utf8(cp866), out;
    // Works byte by byte on the UTF-8 form. The bytes of a multi-byte character are all 0x80 or
    // above, so Cyrillic passes unchanged. The unsigned type matters: as signed chars those bytes
    // would be negative and count as control bytes.
    for (unsigned char c : u) {
        // A raw line feed would end the line in the file, a raw '|' would be taken for a field
        // separator, and a raw backslash could be read back as the start of an escape. "A|B" is
        // written as "A\x7CB".
        if (c < 0x20 || c == '\\' || c == '|' || c == 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Reverses Esc: escapes are resolved first, on the UTF-8 bytes, and the whole result is converted
// to CP866 at the end. A backslash that does not start an \xNN sequence is kept as an ordinary
// character, so hand-typed text with a lone backslash still loads.
std::string Unesc(const std::string& text) {
    std::string u;
    for (size_t i = 0; i < text.size(); i++) {
        // An escape needs four characters. In "\x7C" i is 0 and the last digit is at index 3, so i
        // + 3 must still be inside the text.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned v;
            if (sscanf(text.substr(i + 2, 2).c_str(), "%2x", &v) == 1) {
                u += (char)v;
                // Together with the loop's own i++ this steps over all four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        u += text[i];
    }
    return Cp866(u);
}

// Keeps empty fields, so positions never shift: "a||b" gives "a", "" and "b", and an empty string
// gives one empty field. SetIndexed relies on this when it compares the field count with an exact
// number.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// Accepts a value only if the whole string is a number that fits 32 bits; on failure *v is left
// untouched. Base 0 lets hand-written values use prefixes: "0x10" is 16, but a leading zero means
// octal, so "010" is 8.
bool ToU(const std::string& s, unsigned* v) {
    if (s.empty()) return false;
    char* end;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    unsigned long r = strtoul(s.c_str(), &end, 0);
    // The explicit limit matters where unsigned long has 64 bits; there 4294967296 converts
    // without an error and would be cut to 0 by the cast.
    if (*end || errno || r > 0xFFFFFFFFul) return false;
    *v = (unsigned)r;
    return true;
}

// Signed 64-bit counterpart of ToU, with the same rules for empty text, trailing characters,
// overflow and number prefixes.
bool ToL(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    char* end;
    errno = 0;
    long long r = strtoll(s.c_str(), &end, 0);
    if (*end || errno) return false;
    *v = r;
    return true;
}

// Ties a key of the state file to a field of one particular State. The pointer goes into that
// object, so a row is usable only while the object lives. The kind must match the real type of the
// field, because the casts in ScalarText and SetScalar are not checked by the compiler.
struct Scalar {
    const char* key;
    char kind; // u unsigned, w uint32, l int64, b bool, t CP866 text, a ASCII text
    void* p;
};

// Both directions use this table: DumpState writes the rows in this order and SetStateKey looks
// keys up in it. A new plain field therefore needs just one row to be saved and loaded.
std::vector<Scalar> Scalars(State& s) {
    return {
        {"type", 't', &s.type},
        {"model", 't', &s.model},
        {"serial", 'a', &s.serial},
        {"reg_number", 'a', &s.regNumber},
        {"inn", 'a', &s.inn},
        {"firmware", 'a', &s.firmware},
        {"fn_number", 'a', &s.fnNumber},
        {"fn_validity", 'a', &s.fnValidity},
        {"fn_version", 't', &s.fnVersion},
        {"fn_kind", 'u', &s.fnKind},
        {"fn_phase", 'u', &s.fnPhase},
        {"hard_faults", 'u', &s.hardFaults},
        {"dyn_extra", 'u', &s.dynExtra},
        {"fn_warnings", 'u', &s.fnWarnings},
        {"reregistrations", 'u', &s.reregistrations},
        {"ffd", 'u', &s.ffd},
        {"tax_systems", 'u', &s.taxSystems},
        {"agent_flags", 'u', &s.agentFlags},
        {"reg_1126", 'u', &s.p1126},
        {"reg_1193", 'u', &s.p1193},
        {"reg_1207", 'u', &s.p1207},
        {"reg_1221", 'u', &s.p1221},
        {"reg_1290", 'w', &s.flags1290},
        {"certification", 't', &s.certification},
        {"shift_open", 'b', &s.shiftOpen},
        {"shift_number", 'u', &s.shiftNumber},
        {"shift_opened_at", 'l', &s.shiftOpenedAt},
        {"doc_number", 'w', &s.docNumber},
        {"receipt_counter", 'u', &s.receiptCounter},
        {"nonfiscal_counter", 'u', &s.nonFiscalCounter},
        {"cash", 'l', &s.cash},
        {"cash_in_total", 'l', &s.cashInTotal},
        {"cash_out_total", 'l', &s.cashOutTotal},
        {"grand_total", 'l', &s.grandTotal},
        {"upd", 'u', &s.upd},
        {"receipt_total_max", 't', &s.receiptTotalMax},
        {"sleep_mode", 'u', &s.sleepMode},
        {"conn_status", 'u', &s.connStatus},
        {"clock_fixed", 'b', &s.clockFixed},
        {"clock_fixed_at", 'l', &s.clockFixedAt},
        {"clock_offset", 'l', &s.clockOffset},
        {"wait_docs", 'u', &s.waitDocs},
        {"notif_count", 'u', &s.notifCount},
        {"ofd_msg_len", 'u', &s.ofdMsgLen},
        {"ofd_msg_ffd", 'u', &s.ofdMsgFfd},
        {"ofd_result", 'u', &s.ofdResult},
        {"ofd_answers", 'u', &s.ofdAnswers},
        {"ofd_expect", 'a', &s.ofdExpect},
        {"ofd_last_answer", 'a', &s.ofdLastAnswer},
        {"ofd_server_text", 't', &s.ofdServerText},
        {"notif_first", 'w', &s.notifFirst},
        {"fn_mode", 'u', &s.fnMode},
        {"keys_status", 'u', &s.keysStatus},
        {"keys_date", 'u', &s.keysDate},
        {"marks_in_receipt", 'u', &s.marksInReceipt},
        {"notif_len", 'u', &s.notifLen},
        {"notif_sent", 'b', &s.notifSent},
        {"oism_receipts", 'u', &s.oismReceipts},
        {"notif_confirm_fail", 'b', &s.notifConfirmFail},
        {"km_check_result", 'u', &s.kmCheckResult},
        {"km_oism_result", 'u', &s.kmOismResult},
        {"km_keep", 'u', &s.kmKeep},
        {"km_requests", 'u', &s.kmRequests},
        {"km_planned", 'a', &s.kmPlanned},
        {"keys_mode0_error", 'u', &s.keysMode0Error},
        {"keys_addr", 'a', &s.keysAddr},
        {"keys_more", 'u', &s.keysMore},
        {"keys_passes", 'u', &s.keysPasses},
        {"keys_reply_error", 'u', &s.keysReplyError},
        {"mode", 'a', &s.mode},
        {"service_steps", 'u', &s.serviceSteps},
        {"require_session", 'b', &s.requireSession},
        {"fw_updates", 'u', &s.fwUpdates},
        {"fw_last_size", 'u', &s.fwLastSize},
        {"doc_open", 'u', &s.docOpen},
        {"receipt_type", 'u', &s.receiptType},
        {"cashier", 't', &s.cashier},
        {"commission", 'l', &s.commission},
        {"total_done", 'b', &s.totalDone},
        {"qr_data", 't', &s.qrData},
    };
}

std::string ScalarText(const Scalar& f) {
    char b[64];
    switch (f.kind) {
    case 'u': snprintf(b, sizeof b, "%u", *(unsigned*)f.p); return b;
    case 'w': snprintf(b, sizeof b, "%u", (unsigned)*(uint32_t*)f.p); return b;
    case 'l': snprintf(b, sizeof b, "%lld", (long long)*(int64_t*)f.p); return b;
    case 'b': return *(bool*)f.p ? "1" : "0";
    case 't': return Esc(*(std::string*)f.p);
    // Kind 'a' is written without escaping; this works because SetScalar lets only printable ASCII
    // into such a field.
    default: return *(std::string*)f.p;
    }
}

// Parses into a local first, so a refused value leaves the field as it was.
bool SetScalar(const Scalar& f, const std::string& v) {
    unsigned u;
    int64_t l;
    switch (f.kind) {
    case 'u':
        if (!ToU(v, &u)) return false;
        *(unsigned*)f.p = u;
        return true;
    case 'w':
        if (!ToU(v, &u)) return false;
        *(uint32_t*)f.p = u;
        return true;
    case 'l':
        if (!ToL(v, &l)) return false;
        *(int64_t*)f.p = l;
        return true;
    case 'b':
        // Strict on purpose of the format: "true", "yes" or "01" are refused, and ScalarText
        // writes just these two forms.
        if (v != "0" && v != "1") return false;
        *(bool*)f.p = v == "1";
        return true;
    case 't': *(std::string*)f.p = Unesc(v); return true;
    default:
        // Control and non-ASCII bytes are refused because ScalarText writes the text raw. A '|' is
        // fine here, since scalar values are never split into fields.
        for (unsigned char c : v)
            if (c < 0x20 || c > 0x7E) return false;
        *(std::string*)f.p = v;
        return true;
    }
}

// Indexed keys "name.N".
bool SetIndexed(State* s, const std::string& name, unsigned idx, const std::string& v) {
    // Splits before any unescaping, so a '|' that belongs to a text, stored as \x7C, does not
    // count as a separator. Each text field is unescaped afterwards on its own.
    std::vector<std::string> p = Split(v, '|');
    // A missing field fails in the same way as a malformed one, so the branches below can chain
    // these calls without checking the size again.
    auto u = [&](size_t i, unsigned* out) { return i < p.size() && ToU(p[i], out); };
    auto l = [&](size_t i, int64_t* out) { return i < p.size() && ToL(p[i], out); };
    if (name == "header" && idx < kHeaderLines) {
        // Grows the list to its full length on first use, so header lines may arrive in any order
        // and the ones not given are empty.
        if (s->header.size() < kHeaderLines) s->header.resize(kHeaderLines);
        s->header[idx] = Unesc(v);
        return true;
    }
    if (name == "tail" && idx < kTailLines) {
        if (s->tail.size() < kTailLines) s->tail.resize(kTailLines);
        s->tail[idx] = Unesc(v);
        return true;
    }
    // Fields: name, secondLine, change, currency, opMask, rate. They must stay in the order
    // DumpState writes. The entry is built in a local and copied over only when all numbers parse,
    // so a bad line keeps the old payment.
    if (name == "payment" && idx < kPayments && p.size() == 6) {
        Payment& y = s->payments[idx];
        Payment n;
        n.name = Unesc(p[0]);
        if (!u(1, &n.secondLine) || !u(2, &n.change) || !u(3, &n.currency) || !u(4, &n.opMask)) return false;
        n.rate = Unesc(p[5]);
        y = n;
        return true;
    }
    // "vat": the table of the controller's own indexes (earlier files' "tax" lines held
    // another numbering and are left out, so such a file keeps the default table).
    if (name == "vat" && idx < kTaxes && p.size() == 7) {
        Tax t;
        t.name = Unesc(p[0]);
        t.v1 = Unesc(p[1]);
        t.v2 = Unesc(p[2]);
        unsigned rate, inc;
        if (!u(3, &t.b) || !u(4, &t.w) || !u(5, &rate) || !u(6, &inc)) return false;
        // The rate is in hundredths of a percent: 2000 stands for 20%.
        t.rateBp = (int)rate;
        t.included = inc != 0;
        s->taxes[idx] = t;
        return true;
    }
    // Departments are numbered from 1 and index 0 is refused, while "deptotal" below does accept
    // 0.
    if (name == "department" && idx >= 1 && idx <= kDepartments) {
        s->departments[idx] = Unesc(v);
        return true;
    }
    if (name == "param" && idx < 8) return u(0, &s->params[idx]);
    if (name == "ofd" && idx < 3 && p.size() == 5) {
        OfdParams o;
        if (!u(0, &o.port) || !u(1, &o.period) || !u(2, &o.rx) || !u(3, &o.tx)) return false;
        o.host = Unesc(p[4]);
        s->ofd[idx] = o;
        return true;
    }
    if (name == "paytotal" && idx < kPayments && p.size() == 4) {
        for (int k = 0; k < 4; k++)
            if (!l(k, &s->payTotals[idx][k])) return false;
        return true;
    }
    if (name == "deptotal" && idx <= kDepartments) return l(0, &s->depTotals[idx]);
    if (name == "paid" && idx < kPayments) return l(0, &s->paid[idx]);
    // Fields: number, type, op, when, sum, fp, shift. The time at position 3 is kept as plain
    // text, neither parsed nor unescaped.
    if (name == "doc" && p.size() == 7) {
        DocRecord d;
        unsigned num, fp;
        if (!u(0, &num) || !u(1, &d.type) || !u(2, &d.op) || !l(4, &d.sum) || !u(5, &fp) || !u(6, &d.shift))
            return false;
        d.number = num;
        d.fp = fp;
        d.when = p[3];
        if (idx >= kDocHistory) return false;
        // Growing to idx + 1 allows records in any order; a skipped index holds a default record
        // until its own line comes.
        if (s->docs.size() <= idx) s->docs.resize(idx + 1);
        s->docs[idx] = d;
        return true;
    }
    // The limit of 1000 bounds the resize below, as the index comes straight from the key text.
    if (name == "item" && p.size() == 8 && idx < 1000) {
        Item it;
        it.name = Unesc(p[0]);
        if (!l(1, &it.price) || !l(2, &it.qty) || !l(3, &it.sum) || !u(4, &it.dept) || !u(5, &it.tax) ||
            !u(6, &it.method) || !u(7, &it.object))
            return false;
        if (s->items.size() <= idx) s->items.resize(idx + 1);
        s->items[idx] = it;
        return true;
    }
    if (name == "tlv" && idx < 1000) {
        // Cuts at the first '|' only, and the rest is the value: "5|a|b" gives tag 5 and the text
        // "a|b".
        size_t bar = v.find('|');
        unsigned tag;
        if (bar == std::string::npos || !ToU(v.substr(0, bar), &tag)) return false;
        if (s->tlvs.size() <= idx) s->tlvs.resize(idx + 1);
        s->tlvs[idx] = {tag, Unesc(v.substr(bar + 1))};
        return true;
    }
    if (name == "tcpip" && idx < 16) {
        if (s->tcpip.size() <= idx) s->tcpip.resize(idx + 1);
        s->tcpip[idx] = Unesc(v);
        return true;
    }
    // Reached by an unknown name, and also by a known one whose index is out of range or whose
    // field count is wrong.
    return false;
}

} // namespace

// Discards whatever the state held and fills in a complete sample device. Texts are converted with
// Cp866 because the state keeps them in that encoding, while this source is UTF-8.
void DefaultState(State* s) {
    *s = State();
    s->type = Cp866("КФН");
    s->model = Cp866("QM410 (эмулятор)");
    s->serial = "0412345678";
    s->regNumber = "0001234567012345";
    s->inn = "007701234567";
    // One leading character, the FFD code (120: FFD 1.2) and the build (405).
    s->firmware = "4120405";
    s->fnNumber = "9999078902001234";
    s->fnValidity = "311228";
    s->fnVersion = Cp866("fn-2.0 эмулятор");
    s->header = {Cp866("ООО \"РОМАШКА\""), Cp866("г. Москва, ул. Примерная, д. 1"), Cp866("ИНН 7701234567"),
                 "", "", ""};
    s->tail = {Cp866("СПАСИБО ЗА ПОКУПКУ!"), "", "", ""};
    const char* payNames[] = {"НАЛИЧНЫМИ", "БЕЗНАЛИЧНЫМИ", "ПРЕДОПЛАТА", "ПОСТОПЛАТА", "ВСТРЕЧНОЕ ПРЕДОСТ."};
    for (int i = 0; i < 5; i++) s->payments[i].name = Cp866(payNames[i]);
    s->payments[0].change = 1;
    // The loop below reads kTaxes rows, so a larger kTaxes needs more rows here. The position is
    // the index used by the "vat.N" keys. "НДС 20%" and "НДС 20/120" share the rate 2000 and
    // differ only in name and index.
    struct {
        const char* name;
        int bp;
        bool inc;
    } taxes[kTaxes] = {{"БЕЗ НДС", 0, true},      {"НДС 0%", 0, true},       {"НДС 10%", 1000, true},
                       {"НДС 20%", 2000, true},    {"НДС 10/110", 1000, true}, {"НДС 20/120", 2000, true},
                       {"НДС 5%", 500, true},      {"НДС 7%", 700, true},      {"НДС 5/105", 500, true},
                       {"НДС 7/107", 700, true},   {"НДС 22%", 2200, true},    {"НДС 22/122", 2200, true}};
    for (int i = 0; i < kTaxes; i++) {
        s->taxes[i].name = Cp866(taxes[i].name);
        s->taxes[i].rateBp = taxes[i].bp;
        s->taxes[i].included = taxes[i].inc;
    }
    s->departments[1] = Cp866("ОТДЕЛ 1");
    s->params[0] = 0x0000;
    s->params[1] = 0x0000;
    s->params[2] = 0x0003; // line feed
    s->params[3] = 0x0000;
    s->ofd[0] = {7777, 60000, 30, 30, "ofd.example.ru"};
    s->ofd[1] = {8080, 60000, 30, 30, "oism.example.ru"};
    s->ofd[2] = {8080, 60000, 30, 30, "keys.example.ru"};
    // Must agree with the single record added to docs below, which also has number 1.
    s->docNumber = 1; // the registration report
    DocRecord reg;
    reg.number = 1;
    reg.type = DocRegistration;
    reg.when = "2501090900";
    reg.fp = 1234567890u;
    s->docs.push_back(reg);
}

// Tries the scalar table first; a matching key with a bad value fails at once and is not tried as
// an indexed key. Otherwise the text after the last dot must be a number: "vat.3" becomes name
// "vat" and index 3. Returns false for an unknown key or a refused value.
bool SetStateKey(State* s, const std::string& key, const std::string& value) {
    for (const Scalar& f : Scalars(*s))
        if (key == f.key) return SetScalar(f, value);
    size_t dot = key.rfind('.');
    if (dot == std::string::npos) return false;
    unsigned idx;
    if (!ToU(key.substr(dot + 1), &idx)) return false;
    return SetIndexed(s, key.substr(0, dot), idx, value);
}

// Writes the format SetStateKey reads, one key=value per line. The field order of each indexed
// line has to match its branch in SetIndexed, so change the two together.
std::string DumpState(const State& cs) {
    State& s = const_cast<State&>(cs); // the scalar table takes pointers; nothing is changed here
    std::string out = "# fiscal-emulator state (UTF-8; \\xNN escapes)\n";
    for (const Scalar& f : Scalars(s)) out += std::string(f.key) + "=" + ScalarText(f) + "\n";
    char b[256];
    for (size_t i = 0; i < s.header.size(); i++) out += "header." + std::to_string(i) + "=" + Esc(s.header[i]) + "\n";
    for (size_t i = 0; i < s.tail.size(); i++) out += "tail." + std::to_string(i) + "=" + Esc(s.tail[i]) + "\n";
    for (int i = 0; i < kPayments; i++) {
        const Payment& p = s.payments[i];
        if (p.name.empty()) continue;
        // The buffer carries the separators on both sides, which joins name and rate into six
        // fields, as in "name|0|1|0|0|rate".
        snprintf(b, sizeof b, "|%u|%u|%u|%u|", p.secondLine, p.change, p.currency, p.opMask);
        out += "payment." + std::to_string(i) + "=" + Esc(p.name) + b + Esc(p.rate) + "\n";
    }
    for (int i = 0; i < kTaxes; i++) {
        const Tax& t = s.taxes[i];
        snprintf(b, sizeof b, "|%u|%u|%d|%d", t.b, t.w, t.rateBp, t.included ? 1 : 0);
        out += "vat." + std::to_string(i) + "=" + Esc(t.name) + "|" + Esc(t.v1) + "|" + Esc(t.v2) + b + "\n";
    }
    for (int i = 1; i <= kDepartments; i++)
        if (!s.departments[i].empty()) out += "department." + std::to_string(i) + "=" + Esc(s.departments[i]) + "\n";
    for (int i = 0; i < 8; i++) out += "param." + std::to_string(i) + "=" + std::to_string(s.params[i]) + "\n";
    for (int i = 0; i < 3; i++) {
        const OfdParams& o = s.ofd[i];
        // The host comes last and may need escaping, so the buffer starts with '=' and ends with
        // '|'. The default entry 1 gives "ofd.1=8080|60000|30|30|oism.example.ru".
        snprintf(b, sizeof b, "=%u|%u|%u|%u|", o.port, o.period, o.rx, o.tx);
        out += "ofd." + std::to_string(i) + b + Esc(o.host) + "\n";
    }
    for (size_t i = 0; i < s.tcpip.size(); i++) out += "tcpip." + std::to_string(i) + "=" + Esc(s.tcpip[i]) + "\n";
    for (int i = 0; i < kPayments; i++) {
        const int64_t* t = s.payTotals[i];
        // A row is left out only when all four totals are zero, since SetIndexed requires all four
        // fields.
        if (!t[0] && !t[1] && !t[2] && !t[3]) continue;
        snprintf(b, sizeof b, "=%lld|%lld|%lld|%lld", (long long)t[0], (long long)t[1], (long long)t[2], (long long)t[3]);
        out += "paytotal." + std::to_string(i) + b + "\n";
    }
    for (int i = 0; i <= kDepartments; i++)
        if (s.depTotals[i]) out += "deptotal." + std::to_string(i) + "=" + std::to_string(s.depTotals[i]) + "\n";
    for (int i = 0; i < kPayments; i++)
        if (s.paid[i]) out += "paid." + std::to_string(i) + "=" + std::to_string(s.paid[i]) + "\n";
    // The index in the key is the position in the list, not the document number: the default
    // registration record is "doc.0" with number 1.
    for (size_t i = 0; i < s.docs.size(); i++) {
        const DocRecord& d = s.docs[i];
        snprintf(b, sizeof b, "doc.%zu=%u|%u|%u|%s|%lld|%u|%u\n", i, (unsigned)d.number, d.type, d.op, d.when.c_str(),
                 (long long)d.sum, (unsigned)d.fp, d.shift);
        out += b;
    }
    for (size_t i = 0; i < s.items.size(); i++) {
        const Item& it = s.items[i];
        snprintf(b, sizeof b, "|%lld|%lld|%lld|%u|%u|%u|%u", (long long)it.price, (long long)it.qty, (long long)it.sum,
                 it.dept, it.tax, it.method, it.object);
        out += "item." + std::to_string(i) + "=" + Esc(it.name) + b + "\n";
    }
    for (size_t i = 0; i < s.tlvs.size(); i++)
        out += "tlv." + std::to_string(i) + "=" + std::to_string(s.tlvs[i].first) + "|" + Esc(s.tlvs[i].second) + "\n";
    return out;
}

// Applies the file on top of the values already in s: scalars and table entries the file does not
// mention keep them. Returns false only if the file cannot be opened; a refused key is reported on
// stderr and loading goes on.
bool LoadState(State* s, const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    // Lists are replaced as a whole by what the file holds.
    bool listsCleared = false;
    char line[8192];
    int lineNo = 0;
    while (fgets(line, sizeof line, f)) {
        lineNo++;
        // Cuts at the first CR or LF, so files with Windows line ends load too, as does a last
        // line without a line end.
        size_t n = strcspn(line, "\r\n");
        line[n] = '\0';
        if (line[0] == '#' || line[0] == '\0') continue;
        // Splits at the first '=', so a value may itself contain that character.
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Needed because SetIndexed only grows these lists: with five documents in s and two in
        // the file, the last three would stay. Waiting for the first key=value line means that an
        // empty or comment-only file leaves the lists alone.
        if (!listsCleared) {
            s->docs.clear();
            s->items.clear();
            s->tlvs.clear();
            s->tcpip.clear();
            listsCleared = true;
        }
        // The '=' was overwritten with a terminator, so line now holds just the key, both for this
        // call and for the message.
        if (!SetStateKey(s, line, eq + 1))
            fprintf(stderr, "fiscal-emulator: %s:%d: key \"%s\" ignored\n", path.c_str(), lineNo, line);
    }
    fclose(f);
    return true;
}

bool SaveState(const State& s, const std::string& path) {
    std::string text = DumpState(s);
    // The temporary file sits beside the target, which keeps both in one directory for the rename
    // below.
    std::string tmp = path + ".new";
    // O_TRUNC drops what an interrupted save may have left under this name, and O_NOFOLLOW makes
    // the open fail if the name is a symbolic link.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool written = WriteFully(fd, text.data(), text.size());
    close(fd);
    // On a failed write the partial file is removed and the previous state file remains as it was.
    if (!written) {
        unlink(tmp.c_str());
        return false;
    }
    // Replaced in one step, so a crash never leaves half a state file.
    return rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace emu
