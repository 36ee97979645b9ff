// libFuzzer target: marking and goods codes as scanners and files bring them. The
// first byte chooses:
//   even: the rest is a code (up to a NUL; the text after it a second code) through
//         the code readers of the marking, the TSPIoT text helpers, the store of a
//         code into an order line and the scanner's code comparison
//   odd:  the rest is a run of 8-byte HID reports of the barcode reader
// Checks that every text result stays terminated within its buffer and that the
// offsets found lie within the code.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <mxml.h>

#include "app_support.h"
#include "barscan.h"
#include "fuzz_support.h"
#include "mark_codes.h"
#include "order_marks.h"
#include "tspiot.h"

extern "C" int __wrap__Z18Kfn_HasMarkedGoodsv() { return 1; }

namespace {

void Offset(int offset, size_t length) {
    if (offset < -1 || (offset >= 0 && (size_t)offset > length)) abort();
}

void Code(const std::string& code, const std::string& other, uint8_t capacity) {
    const char* c = code.c_str();
    size_t n = code.size();
    Mark_ClassMask(c);
    Mark_CheckDigit(c, n);
    Mark_DetectType(c);
    Mark_DetectTypeEx(c, 1);
    const char* tag = Mark_BuildTag1162(c);
    if (tag) (void)strlen(tag);
    char out[64];
    memset(out, 'x', sizeof out);
    if (Mark_GetMaxRetailPrice(c, out, sizeof out) == 0) fuzz::CheckTerminated(out, sizeof out);
    Mark_GetIdentLength(c);
    Mark_GetGs1Kind(c);
    Mark_GetProductCodeTag(c);
    Offset(Mark_GetGroup91Offset(c), n);
    Offset(Mark_GetGroup92Offset(c), n);
    Offset(Mark_GetGroup93Offset(c), n);
    Mark_IsGs1ProductCode(c);
    if (n >= 2) Mark_HexPairToByte(c);

    // Escaped into a buffer of the input's choice, unescaped in place.
    size_t size = (size_t)capacity + 1;
    std::vector<char> escaped(size);
    Mark_Escape(c, escaped.data(), size, capacity & 1);
    fuzz::CheckTerminated(escaped.data(), size);
    std::vector<char> plain(n + 1);
    Mark_Unescape(c, plain.data());
    fuzz::CheckTerminated(plain.data(), n + 1);
    MarkCodeType type = Mark_DetectType(plain.data());
    (void)type;
    Offset(Mark_GetGroup93Offset(plain.data()), n);

    std::vector<char> text(size);
    memset(text.data(), 'x', size);
    Tspiot_EscapeGs(plain.data(), text.data(), size, capacity & 2);
    fuzz::CheckTerminated(text.data(), size);
    memset(text.data(), 'x', size);
    Tspiot_DecodeU00(c, text.data(), size);
    fuzz::CheckTerminated(text.data(), size);
    memset(text.data(), 'x', size);
    Tspiot_Utf8ToCp1251(c, text.data(), size);
    fuzz::CheckTerminated(text.data(), size);
    memset(text.data(), 'x', size);
    Tspiot_Cp1251ToUtf8(c, text.data(), size);
    fuzz::CheckTerminated(text.data(), size);
    Tspiot_ParseInt64(c);

    // The code stored into an order line and the line checked as an order's.
    mxml_node_t* item = mxmlNewElement(nullptr, "item");
    mxmlElementSetAttr(item, "quantity", "1");
    mxmlElementSetAttr(item, "mark", "1");
    OrderMark_StoreCode(item, c, capacity & 1);
    OrderMark_ItemHasMark(item);
    OrderMark_CheckItem(item);
    OrderMark_ReplaceCode(item, plain.data());
    mxmlDelete(item);

    BarScan_CodesMatch(c, other.c_str());
    BarScan_CodesMatch(other.c_str(), c);
    if (n > 0) BarScan_CheckDigit(c, n > 17 ? 17 : (int)n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::Root();
    if ((data[0] & 1) == 0) {
        std::vector<std::string> parts = fuzz::Split(data + 1, size - 1);
        Code(parts[0], parts.size() > 1 ? parts[1] : "", data[0]);
        return 0;
    }
    BarScan_Clear();
    for (size_t pos = 1; pos + 8 <= size; pos += 8) {
        uint8_t report[8];
        memcpy(report, data + pos, 8);
        BarScan_DecodeHidReport(report);
    }
    BarScan_FlushAltCode();
    BarScan_CodeDone();
    const char* code = BarScan_GetCode();
    if (code) (void)strlen(code);
    BarScan_Clear();
    return 0;
}
