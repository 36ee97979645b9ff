// The marks of a receipt: before it is registered every marked line gets its
// marks scanned (a line of several units is split into one line per mark),
// duplicates and wrong quantities are refused, fresh marks are checked online,
// refused marks are scanned again or their lines withdrawn; while it is
// registered each line's mark goes to the fiscal module.
#include "order_marks.h"

#include "barscan.h"
#include "crpt_api.h"
#include "crpt_check.h"
#include "decimal.h"
#include "dialogs.h"
#include "fn_marking.h"
#include "kfn.h"
#include "mark_codes.h"
#include "marking.h"
#include "measure_units.h"
#include "oism.h"
#include "message_box.h"
#include "receipt_copy.h"
#include "receipt_record.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "multiline.h"
#include "qmcommand.h"
#include "static.h"
#include "ui_kit.h"

namespace {

// The longest code taken from markcodex.
constexpr size_t kMaxCodeBytes = 2335;

bool Empty(const char* text) { return !text || !*text; }
// False for a missing or empty text as well as for a zero number, so an absent attribute and "0"
// mean the same to the callers.
bool NonZero(const char* text) { return !Empty(text) && !Dec_IsZero(text); }

mxml_node_t* Goods(mxml_node_t* element) { return Xml_FirstChild(element, "goods"); }

// The line's code as the fiscal module and the parsers want it: markcode
// unescaped, else markcodex decoded. Empty when the line has none.
std::string LineCode(mxml_node_t* item) {
    // markcode wins when both attributes are set, because a scanned code is stored there.
    const char* stored = Xml_Attr(item, "markcode");
    if (!Empty(stored)) {
        std::vector<char> buf(strlen(stored) + 1);
        Mark_Unescape(stored, buf.data());
        return buf.data();
    }
    const char* hex = Xml_Attr(item, "markcodex");
    if (Empty(hex)) return "";
    // An odd last digit is dropped: 5 digits are read as 4 and give 2 bytes. The limit is then
    // 4670 digits, that is 2335 bytes.
    size_t digits = strlen(hex) & ~(size_t)1;
    if (digits > 2 * kMaxCodeBytes) digits = 2 * kMaxCodeBytes;
    // The extra zero byte ends the decoded text, which is read as a C string below; the code
    // therefore stops at the first zero byte.
    std::vector<unsigned char> bytes(digits / 2 + 1, 0);
    QMCommand::HexToByte(hex, (uint32_t)digits, bytes.data());
    std::string code(reinterpret_cast<const char*>(bytes.data()));
    std::vector<char> plain(code.size() + 1);
    Mark_Unescape(code.c_str(), plain.data());
    return plain.data();
}

// 0 is what callers take for goods sold by the piece; any other value means a measured line.
int UnitCode(mxml_node_t* item) { return Unit_CodeFromText(Xml_ToCp1251(Xml_Attr(item, "unit")).c_str()); }

bool MarkTypeN(mxml_node_t* item) {
    const char* t = Xml_Attr(item, "marktype");
    return t && !strcasecmp(t, "N");
}

// The order line of a cheque line loses the withdrawn quantity, with the reason.
void WithdrawOrderLine(mxml_node_t* order, mxml_node_t* line, bool wholeLine) {
    // The match is made from the cheque line's attributes, so this must run before that line is
    // deleted. When the order has no such line, nothing changes.
    mxml_node_t* orderLine = Receipt_FindItem(order, line, 0);
    if (!orderLine) return;
    if (wholeLine) {
        mxmlElementSetAttr(orderLine, "editquantity", "0");
    } else {
        const char* edit = Xml_Attr(orderLine, "editquantity");
        // Starts from editquantity when an earlier withdrawal has set it, so withdrawals add up:
        // with 3 ordered and a cheque line of 1, the order line goes to 2, and after a second one
        // to 1.
        const char* have = Empty(edit) ? Xml_Attr(orderLine, "quantity") : edit;
        const char* gone = Xml_Attr(line, "quantity");
        char left[40];
        if (have && gone && Dec_Sub(have, gone, left) >= 0) mxmlElementSetAttr(orderLine, "editquantity", left);
    }
    // The reason is written only when the settings define one for refused marks.
    if (const char* reason = Settings_GetValue("shift/orderparams/cancelreasons", "badkm"))
        mxmlElementSetAttr(orderLine, "reason", reason);
}

// A return line comes from the sold cheque, which holds the planned status the
// sale worked out for itself (a unit sold). The return declares its own: only a
// value the back office sent on the order line stands; otherwise it is worked
// out afresh for a return.
void TakeReturnPlannedStatus(mxml_node_t* order, mxml_node_t* line) {
    mxml_node_t* orderLine = Receipt_FindItem(order, line, 0);
    // A return line without a matching order line is treated like one with nothing sent: its
    // status is removed, and OrderMark_CheckStatus works out a new one.
    const char* sent = orderLine ? Xml_Attr(orderLine, "planstatuskm") : nullptr;
    if (Empty(sent))
        mxmlElementDeleteAttr(line, "planstatuskm");
    else
        mxmlElementSetAttr(line, "planstatuskm", sent);
}

// Whether a code scanned is the unit sold: the same identity (the good and its
// serial), whatever tail the reader gave after it. Both codes unescaped.
bool SameUnit(const std::string& sold, const std::string& scanned) {
    if (sold.empty() || scanned.empty()) return false;
    int a = Mark_GetIdentLength(sold.c_str()), b = Mark_GetIdentLength(scanned.c_str());
    // The length must be above zero, so codes whose identity cannot be measured never match, even
    // when their texts are equal. Equal lengths are required as well, otherwise one identity could
    // pass as the beginning of a longer one.
    return a > 0 && a == b && sold.compare(0, (size_t)a, scanned, 0, (size_t)b) == 0;
}

std::string Unescaped(const std::string& code) {
    std::vector<char> plain(code.size() + 1);
    Mark_Unescape(code.c_str(), plain.data());
    return plain.data();
}

// A return takes back only the unit its sale carried: another code is refused
// and scanned again. False (told) when code is not that unit's.
bool ReturnsTheSoldUnit(gxUI* ui, mxml_node_t* item, const char* sold, const std::string& code) {
    // A null sold means the line is not tied to a sold unit, and then any code passes. The scanned
    // code is unescaped first because sold already is.
    if (!sold || SameUnit(sold, Unescaped(code))) return true;
    Sys_LogLine("Marks: the code scanned to return '%s' is not the one it was sold with, refused",
                Xml_ToCp1251(Xml_Attr(item, "name", "")).c_str());
    Ui_ErrorBox(ui, "СКАНИРОВАННАЯ МАРКА\r\nНЕ СООТВЕТСТВУЕТ\r\nПРОДАННОЙ", 1500);
    return false;
}

// A deep copy of a line (serialised and parsed again), or null.
mxml_node_t* CopyLine(mxml_node_t* item) {
    // mxml allocates the text and the caller has to free it. The copy has no place in the cheque
    // until it is added there.
    char* text = mxmlSaveAllocString(item, MXML_NO_CALLBACK);
    if (!text) return nullptr;
    mxml_node_t* copy = Xml_LoadString(text);
    free(text);
    return copy;
}

} // namespace

int OrderMark_CheckStatus(gxUI* ui, ReceiptState* receipt, mxml_node_t* item) {
    // A line that already has statuskm counts as checked and returns 0. This lets the check run
    // again over the whole cheque without repeating work; to force a new check, remove the
    // attribute first, as OrderMark_CheckReceiptMarks does.
    if (!item || !Empty(Xml_Attr(item, "statuskm"))) return 0;
    std::string code = LineCode(item);
    const char* unit = Xml_Attr(item, "unit");
    const char* quantity = Xml_Attr(item, "quantity");
    if (code.empty() || !unit || !quantity) return 0;
    // Without a receipt the line is treated as a sale.
    bool sale = !receipt || receipt->kind == RECEIPT_SALE;
    int planned = 1;
    const char* lotText = Xml_Attr(item, "lotsize");
    int lot = lotText ? atoi(lotText) : 0;
    int setting = Settings_GetShiftSettings()->nocheckoism;
    MarkCodeType type = Mark_DetectType(code.c_str());
    bool piece = UnitCode(item) == 0;
    // A plain barcode marked "N" is moved to MARK_NONE, because the condition further down lets
    // only GS1 and MARK_NONE codes through to the check. Setting 1 keeps the server out of it.
    if ((type == MARK_EAN8 || type == MARK_EAN13 || type == MARK_ITF14) && MarkTypeN(item)) {
        type = MARK_NONE;
        setting = 1;
    }
    // Setting 2 is decided line by line: returns, and lines that already have tags126x, become 1
    // (no server), while other sale lines become 0.
    if (setting == 2) setting = !sale || !Empty(Xml_Attr(item, "tags126x")) ? 1 : 0;
    // A planned status already on the line stands. Otherwise a piece gets 1 in a sale and 3 in a
    // return, and a measured line gets 2 in both.
    const char* planText = Xml_Attr(item, "planstatuskm");
    if (!Empty(planText))
        planned = atoi(planText);
    else
        planned = sale ? (piece ? 1 : 2) : (piece ? 3 : 2);
    char qty[16], fraction[26];
    Str_Copy(qty, quantity, sizeof qty);
    const char* qtyText = qty;
    // Part of a pack is given as a fraction: quantity "1" with lotsize "10" becomes "1/10".
    // Measured lines keep the plain quantity even when they have a lot size.
    if (piece && lot > 0) {
        Str_Format(fraction, sizeof fraction, "%s/%s", qty, lotText);
        qtyText = fraction;
    }
    int status = 0;
    if (OrderMark_Supported() && (type == MARK_GS1 || type == MARK_NONE)) {
        // The server connection is opened and closed around this one line, and only when the
        // setting came out as 0.
        bool open = setting == 0;
        if (open) Oism_Open(ui);
        std::string name = Xml_ToCp1251(Xml_Attr(item, "name"));
        status = Oism_CheckMarkCode(ui, code.c_str(), (unsigned char)planned, (unsigned char)UnitCode(item), qtyText,
                                    lot > 0 ? lotText : "0", sale ? name.c_str() : nullptr,
                                    (unsigned char)Mark_GetGs1Kind(code.c_str()), setting != 1);
        if (open) Oism_Close();
    }
    // Both attributes are written even when no check was made; statuskm is then "0".
    // OrderMark_TransferKm reads them later, and their presence marks the line as done.
    char text[16];
    Str_Format(text, sizeof text, "%i", status);
    mxmlElementSetAttr(item, "statuskm", text);
    Str_Format(text, sizeof text, "%i", planned);
    mxmlElementSetAttr(item, "planstatuskm", text);
    // Only a refusal is reported to the caller. Other outcomes stay visible in statuskm but do not
    // stop the line.
    return status == -4 ? -4 : 0;
}

// Goes over the whole cheque, but lines that have statuskm already pass at once, so the work falls
// on those not yet checked.
int OrderMark_WithdrawBadKm(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order) {
    if (!OrderMark_Supported() || !cheque) return 0;
    Oism_StopThread(nullptr);
    mxml_node_t* goods = Goods(cheque);
    int removed = 0;
    for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item;) {
        // The next line is fetched before the check, because mxmlDelete frees the current one
        // together with its link to its neighbour.
        mxml_node_t* next = Xml_NextSibling(item, "item");
        if (OrderMark_CheckStatus(ui, receipt, item) == -4) {
            // Here the refused line leaves the order completely, unlike in
            // OrderMark_CheckReceiptMarks, which takes off only the quantity of the cheque line.
            WithdrawOrderLine(order, item, true);
            mxmlDelete(item);
            removed++;
        }
        item = next;
    }
    return removed;
}

int OrderMark_TransferKm(gxUI* ui, mxml_node_t* item) {
    if (!Kfn_HasMarkedGoods() || !item) return 0;
    std::string code = LineCode(item);
    // A line without a code is no failure: there is nothing to hand over and it may be registered.
    if (code.empty()) return 0;
    const char* s = Xml_Attr(item, "statuskm");
    const char* p = Xml_Attr(item, "planstatuskm");
    // Missing statuses are handed over as 0, so OrderMark_CheckStatus has to run earlier for the
    // real values to arrive.
    int status = s ? atoi(s) : 0, planned = p ? atoi(p) : 0;
    int tag = Mark_GetProductCodeTag(code.c_str());
    int kind = Mark_GetGs1Kind(code.c_str());
    // For tags 1301 to 1303 the line's marktype decides: without "N" the kind is forced to 1, and
    // with "N" firmware builds up to 516 get tag 1300 instead.
    if (tag >= 1301 && tag <= 1303) {
        if (!MarkTypeN(item))
            kind = 1;
        else if (Kfn_GetFwBuild() <= 516)
            tag = 1300;
    }
    // The request points into code instead of holding a copy, so code must stay alive and
    // unchanged until the transfer returns.
    FnKmTransferRequest request = {(unsigned short)tag,
                                   code.data(),
                                   (uint32_t)code.size(),
                                   (unsigned char)Mark_GetIdentLength(code.c_str()),
                                   (unsigned char)kind,
                                   (unsigned char)(planned & 0xFF),
                                   (unsigned char)(status & 0xFF)};
    return FnMark_KmTransfer(ui, KFN_TIMEOUT_PRINT, request).Ok() ? 0 : -1;
}

int OrderMark_AddMarkKey(gxEvent* event, intptr_t form) {
    // Key 8 declares that the unit has no code, but only when dlgaddnomark allows it; the same
    // setting shows the "nocode" element in the dialog. Other events go to the scanner callback.
    if (event && event->key == 8 && Settings_GetShiftSettings()->dlgaddnomark) return UI_STATE_KEY;
    return BarScan_TimerCallback(event, form);
}

// A loop of modal runs: a scan is tested, stored on the item and tested against the other lines,
// then either accepted at once or shown for confirmation. A refusal returns to the scanner without
// closing the form. The item is changed directly, so callers read the code from it and not from
// the result.
int OrderMark_ScanDialog(gxUI* ui, mxml_node_t* item, int position, const char* sold) {
    if (!ui || !item) return -1;
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_add_markcode.xml");
    if (!form) return -1;
    // The tags belong to the code checked before. Left in place, they could make
    // OrderMark_CheckStatus skip the server for the newly scanned code.
    mxmlElementDeleteAttr(item, "tags126x");
    const ShiftSettings* ss = Settings_GetShiftSettings();
    char text[256];
    Str_Copy(text, Xml_ToCp1251(Xml_Attr(item, "name")).c_str(), sizeof text);
    Ui_SetText(form, "name", text);
    Str_Format(text, sizeof text, "%d", position);
    Ui_SetText(form, "pos", text);
    Ui_SetText(form, "code", Xml_ToCp1251(Xml_Attr(item, "article")).c_str());
    Ui_SetText(form, "price", Xml_Attr(item, "price", ""));
    const char* qty = Xml_Attr(item, "editquantity", Xml_Attr(item, "quantity"));
    Ui_SetText(form, "qty", qty ? qty : "");
    Ui_SetText(form, "unit", Unit_NameFromCode(Xml_ToCp1251(Xml_Attr(item, "unit")).c_str()));
    Ui_SetText(form, "markcode", "");
    Ui_SetVisible(form, "nocode", ss->dlgaddnomark);
    ui->Add(form);
    form->Reset();

    // Stays -1 unless a code is accepted or the unit is declared to have none, so Escape needs no
    // assignment of its own.
    int result = -1;
    for (;;) {
        // The scanner is emptied before each round, so a code read earlier is not taken for a new
        // one. Reading is on only while the form runs and off before any message box appears.
        BarScan_Clear();
        if (ss->usebarscan) BarScan_ReadEnable();
        int state = Ui_RunModal(ui, form, OrderMark_AddMarkKey, 0);
        BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE) break;
        if (state == UI_STATE_OK) {
            // Confirmation takes the text of the field, which a scan fills at the end of this
            // loop; an empty field means nothing has been accepted yet.
            std::string code = Ui_GetText(form, "markcode");
            if (code.empty()) {
                Ui_ErrorBox(ui, "КОД МАРКИРОВКИ НЕ СКАНИРОВАН", 1500);
                continue;
            }
            if (!ReturnsTheSoldUnit(ui, item, sold, code)) {
                Ui_SetText(form, "markcode", "");
                continue;
            }
            OrderMark_ReplaceCode(item, code.c_str());
            result = 1;
            break;
        }
        if (state == UI_STATE_KEY) {
            // A unit sold with its code comes back with it, not as one without.
            if (sold) {
                Ui_ErrorBox(ui, "ТОВАР ПРОДАН С МАРКОЙ:\r\nОТСКАНИРУЙТЕ ЕЕ", 1500);
                continue;
            }
            // Both forms of the code must go, because LineCode falls back to markcodex when
            // markcode is missing.
            mxmlElementDeleteAttr(item, "markcode");
            mxmlElementDeleteAttr(item, "markcodex");
            result = 0;
            break;
        }
        if (state != UI_STATE_SCANNED) continue;
        std::string code = BarScan_GetCode() ? BarScan_GetCode() : "";
        const char* marktype = Xml_Attr(item, "marktype");
        // The check applies only to lines whose marktype is "gs1"; other types accept the code as
        // it was read.
        if (marktype && !strcasecmp(marktype, "gs1") && !Mark_IsGs1ProductCode(code.c_str())) {
            char message[1024];
            Str_Format(message, sizeof message, "СКАНИРОВАННЫЙ КОД НЕ СООТВЕТСТВУЕТ ЗАДАННОМУ '%s'\n\n%s", marktype,
                       code.c_str());
            Ui_ErrorBox(ui, message, 1500);
            continue;
        }
        if (!ReturnsTheSoldUnit(ui, item, sold, code)) continue;
        // The code is stored before the check because OrderMark_CheckItem reads it from the item.
        // If another line already uses it, it is removed again below.
        OrderMark_ReplaceCode(item, code.c_str());
        int check = OrderMark_CheckItem(item);
        // Only a repeated code is refused here. A quantity other than 1 is left to
        // OrderMark_CheckReceiptMarks, which splits the line or stops the receipt.
        if (check == ORDERMARK_SPLIT_USED || check == ORDERMARK_DUPLICATE) {
            mxmlElementDeleteAttr(item, "markcode");
            Ui_ErrorBox(ui, "СКАНИРОВАННАЯ МАРКА\r\nУЖЕ ИСПОЛЬЗОВАНА В ЧЕКЕ", 1500);
            continue;
        }
        std::vector<char> plain(code.size() + 1);
        Mark_Unescape(code.c_str(), plain.data());
        int tag = Mark_GetProductCodeTag(plain.data());
        // Codes with these two tags are accepted directly on the scan unless confirmmark asks for
        // confirmation; other codes wait for Enter.
        if ((tag == 1305 || tag == 1306) && !ss->confirmmark) {
            result = 1;
            break;
        }
        Ui_SetText(form, "markcode", code.c_str()); // for the operator to confirm with Enter
    }
    ui->Del(form);
    return result;
}

// Runs before the receipt opens, in three stages: set aside the sold codes of a partial return,
// check the codes already present, then go through the lines one by one. The loop may add and
// delete lines, so it steps by hand. Unlike OrderMark_CheckStatus, it needs a receipt that is not
// null.
int OrderMark_CheckReceiptMarks(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order) {
    int position = 1;
    Oism_StopThread(nullptr);
    // Marks handed to the fiscal module for an earlier receipt are cleared before this one adds
    // its own.
    if (OrderMark_Supported()) FnMark_KmClean(ui, KFN_TIMEOUT_PRINT);
    mxml_node_t* goods = Goods(cheque);
    // A partial return scans the units that come back, and each must be the unit
    // its line was sold with (the line carries the sale's code until then). A
    // unit sold without a code is returned without one, as the sale declared it.
    struct SoldUnit {
        mxml_node_t* line;
        std::string code;
    };
    std::vector<SoldUnit> sold;
    if (receipt->partial)
        for (mxml_node_t* it = Xml_FirstChild(goods, "item"); it; it = Xml_NextSibling(it, "item")) {
            const char* mark = Xml_Attr(it, "mark");
            if (mark && atoi(mark) == 1) {
                // The code is saved before both attributes are deleted. Their absence is what
                // makes the main loop open the scan dialog for this line.
                sold.push_back({it, LineCode(it)});
                mxmlElementDeleteAttr(it, "markcode");
                mxmlElementDeleteAttr(it, "markcodex");
            }
        }
    // Lines are matched by node address. Null means the line has no saved sale, while an empty
    // string means it was sold without a code; the loop treats the two differently.
    auto soldCode = [&sold](mxml_node_t* line) -> const std::string* {
        for (const SoldUnit& u : sold)
            if (u.line == line) return &u.code;
        return nullptr;
    };

    // The online check is made only for sales, and not for a buyer with the INN flag, without
    // marked goods support or in autonomous mode.
    bool skipApi = receipt->kind != RECEIPT_SALE || receipt->buyerInnFlag || !Kfn_HasMarkedGoods() || Kfn_IsAutonomous();
    Crpt_DropItemTags(goods, skipApi ? 1 : 0);
    // Codes already on the lines are checked together before any scanning; a negative result stops
    // the receipt here.
    if (!skipApi && goods && Crpt_CheckReceiptCodes(ui, goods, order, nullptr, 0) < 0) return -1;

    bool withdrawn = false;
    for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item;) {
        // A status left from an earlier attempt would make OrderMark_CheckStatus skip the line.
        mxmlElementDeleteAttr(item, "statuskm");
        if (receipt->kind == RECEIPT_RETURN) TakeReturnPlannedStatus(order, item);
        bool scanned = false;
        if (Empty(Xml_Attr(item, "markcode"))) {
            const char* mark = Xml_Attr(item, "mark");
            const std::string* unit = soldCode(item);
            // Nothing to scan: either no mark is asked for, or the unit was sold without a code
            // and goes back the same way.
            if (!NonZero(mark) || (unit && unit->empty())) {
                item = Xml_NextSibling(item, "item");
                continue;
            }
            int r = OrderMark_ScanDialog(ui, item, position, unit ? unit->c_str() : nullptr);
            // Cancelling the dialog stops the whole receipt, not just this line. A result of 0
            // goes on without a code.
            if (r < 0) return r;
            scanned = r == 1;
        }
        int check = OrderMark_CheckItemMessage(ui, item, 0);
        // One unit stays here with the scanned code and the rest goes into a copy right after it.
        // A quantity of 3 becomes 1 and 2; the copy is scanned next and becomes 1 and 1; the last
        // one holds a single unit and passes.
        if (check == ORDERMARK_SPLIT) {
            const char* q = Xml_Attr(item, "quantity");
            std::string old = q ? q : "1";
            mxml_node_t* copy = CopyLine(item);
            if (copy) {
                mxmlAdd(goods, MXML_ADD_AFTER, item, copy);
                char rest[40];
                if (Dec_Sub(old.c_str(), "1", rest) >= 0) mxmlElementSetAttr(copy, "quantity", rest);
                // Without its code the copy comes up for scanning on the next step; the mark
                // attribute it inherits is what asks for that scan.
                mxmlElementDeleteAttr(copy, "markcode");
                mxmlElementDeleteAttr(copy, "statuskm");
            }
            mxmlElementSetAttr(item, "quantity", "1");
            // Balances the increment at the end of the loop, so the parts of one line are shown to
            // the operator under the same position.
            position--;
        } else if (check < 0) {
            if (ui) {
                const char* text = check == ORDERMARK_DUPLICATE
                                       ? "ОШИБКА ЧЕКА!\r\nМАРКИРОВАННЫЕ ПОЗИЦИИ\r\nС ДУБЛИРУЮЩИМИСЯ МАРКАМИ"
                                   : check == ORDERMARK_BAD_QUANTITY
                                       ? "ОШИБКА ЧЕКА!\r\nМАРКИРОВАННАЯ ПОЗИЦИЯ\r\nС КОЛИЧЕСТВОМ НЕ РАВНЫМ 1"
                                       : "ОШИБКА ЧЕКА!\r\nМАРКИРОВАННАЯ ПОЗИЦИЯ\r\nС НЕПРАВИЛЬНОЙ ДРОБЬЮ";
                Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            }
            return check;
        }
        int status = 0;
        // Only codes scanned just now are checked at this point. A refusal by the first check
        // counts as -4 and makes the second one unnecessary.
        if (scanned) {
            if (!skipApi && Crpt_CheckReceiptCodes(ui, item, order, nullptr, 0) < 0) status = -4;
            if (status != -4) status = OrderMark_CheckStatus(ui, receipt, item);
        }
        if (status == -4) {
            if (Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?", MB_OK | MB_CANCEL | MB_YES_NO) == MB_RESULT_OK) {
                // Removing the code sends the same line through the scan dialog again; its
                // statuskm is dropped at the top of the loop.
                mxmlElementDeleteAttr(item, "markcode");
                continue; // the same line again: a new scan
            }
            Ui_MessageBox(ui, "ОШИБКА", "ТОВАР ИЗЪЯТ ИЗ ЧЕКА\nВЕРНИТЕ ЕГО НА СКЛАД", MB_OK | MB_ALARM);
            // The line may be one part of a split line, so only its own quantity is taken off the
            // order: a refused unit out of 3 leaves 2.
            WithdrawOrderLine(order, item, false);
            // The neighbour is fetched before the delete, which frees the node.
            mxml_node_t* next = Xml_NextSibling(item, "item");
            mxmlDelete(item);
            withdrawn = true;
            item = next;
            continue;
        }
        position++;
        item = Xml_NextSibling(item, "item");
    }
    // 1 tells the caller that the cheque no longer holds all its lines, so anything worked out
    // from them earlier is out of date.
    return withdrawn ? 1 : 0;
}
