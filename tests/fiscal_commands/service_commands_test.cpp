// Request bytes of the registration, settings, fiscal-storage, marking and
// service commands.
#include "request_bytes.h"

#include <string.h>

using namespace cmdtest;

namespace {

// Both sources are compile-time constants, so these strings do not depend on the order in which
// source files are initialised. They stand for the two fields that the library fills from the
// clock, in the rows where no time is passed.
const std::string D = kNowDate, T = kNowTime;

// The registration arguments a1..a18 shared by the three formats.
#define REG_A1_A4 "ООО Ромашка", "0000000001012345", 1, "7701234567"
// The list is cut around a5 because that argument differs between the formats: four hex characters
// in 1.05 and 1.1, eight in 1.2. Each test puts its own a5 between the two macros. The Cyrillic
// here is in the program's own character set, CP1251, as the library takes it.
#define REG_A6_A18                                                                                          \
    "9999078900001234", "Иванов И.И.", "7701", "Москва", "ofd.ru", "7704211201", 3, 0x10, 0, "касса 1", \
        "a@b.ru", "www.nalog.ru", "магазин"

// Eighteen arguments give eighteen fields, but not one for one. A "00" that matches no argument
// follows a6, and a7 and a8 are joined into one cashier field with '|'. a5 comes in already
// encoded, because its width depends on the format.
std::vector<std::string> RegFields(const std::string& a5) {
    // The u8 prefix keeps these literals in UTF-8, which Cp866 expects, while the unprefixed ones
    // given to the library are CP1251. Dropping the prefix would feed CP1251 bytes to a UTF-8
    // converter.
    return {Cp866(u8"ООО Ромашка"), "0000000001012345", "01", "7701234567", a5, "9999078900001234", "00",
            Cp866(u8"Иванов И.И.") + "|7701", Cp866(u8"Москва"), "ofd.ru", "7704211201", "03", "10", "00",
            Cp866(u8"касса 1"), "a@b.ru", "www.nalog.ru", Cp866(u8"магазин")};
}

// The first list is taken by value, so reg105 and reg12 stay unchanged and can serve several rows.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row pairs a call with the command code and fields it must produce. Lambdas with captures
// are possible because Row stores a std::function. They refer to the locals below, which is sound
// because CheckRows runs them before this function returns.
TEST(ServiceCommands, RequestBytesOfEveryMethod) {
    const struct tm given = GivenTime();
    // These are the first two fields in the forms with and without a given time; g is GivenTime()
    // written as day, month, year and then hour, minute.
    const std::vector<std::string> g = {"010325", "1005"}, now = {D, T};
    const std::vector<std::string> reg105 = RegFields("3412");
    // A 32-bit a5 is sent with the low byte first: 0x12345678 becomes 78563412, as 0x1234 becomes
    // 3412 in the line above.
    const std::vector<std::string> reg12 = RegFields("78563412");
    // The bytes include a control code and 0xFF, which could not travel as plain text; in hex they
    // become 0104601DFF. Rows that pass a smaller count, such as 3, expect just the first bytes,
    // 010460.
    const unsigned char km[] = {0x01, 0x04, 0x60, 0x1D, 0xFF};
    // Two lines are fewer than the header's positions, so the rest must come out as empty fields;
    // the five in the next array are one more than the plain header takes.
    const char* two[] = {"A", "B"};
    const char* five[] = {"1", "2", "3", "4", "5"};
    // A null line in the middle must leave an empty field, or "x" would move up into the second
    // position.
    const char* withNull[] = {"Шапка", nullptr, "x"};
    // Department 20 shows that the number is sent in hex, as 14. Its null name makes an empty
    // field and does not end the list.
    QMCommand::_department_name_tag d1 = {1, "Молоко"}, d3 = {3, "Хлеб"}, d20 = {20, nullptr};
    // Here a null pointer does end the list: d3 after it is not sent, even though the count given
    // is 3.
    const QMCommand::_department_name_tag* depsNull[] = {&d1, nullptr, &d3};
    const QMCommand::_department_name_tag* deps[] = {&d1, &d3, &d20};

    // The fields are listed without header, tail or FS. {} means a packet without fields, while
    // {""} means one empty field, which still has its FS. Words are sent with the low byte first,
    // so 1302, or 0x0516, becomes 1605 and 1126, or 0x0466, becomes 6604. The variable parameter
    // call keeps the low 16 bits of each int: 0x10001 becomes 0100 and -2, or 0xFFFE, becomes
    // FEFF. Payment flags are reduced to 0 or 1, so both 7 and 0x80 are sent as 01.
    const std::vector<Row> rows = {
        // Registration, three record formats, each with and without a given time.
        {"registration 1.05 now",
         [](QMCommand& c) { return c.CmdRegistration_1_05(REG_A1_A4, 0x1234, REG_A6_A18); }, 0x04,
         Cat(now, reg105)},
        {"registration 1.05 given",
         [&](QMCommand& c) { return c.CmdRegistration_1_05(given, REG_A1_A4, 0x1234, REG_A6_A18); }, 0x04,
         Cat(g, reg105)},
        {"registration 1.1: one DW more",
         [](QMCommand& c) { return c.CmdRegistration_1_1(REG_A1_A4, 0x1234, REG_A6_A18, 0xA1B2C3D4); }, 0x04,
         Cat(Cat(now, reg105), {"D4C3B2A1"})},
        {"registration 1.1 given",
         [&](QMCommand& c) { return c.CmdRegistration_1_1(given, REG_A1_A4, 0x1234, REG_A6_A18, 2); }, 0x04,
         Cat(Cat(g, reg105), {"02000000"})},
        {"registration 1.2: a5 as DW, two texts more",
         [](QMCommand& c) {
             // The 32-bit value 0x100 becomes 00010000. The last text is null and still takes its
             // place as an empty field, so the number of fields does not depend on which texts are
             // given.
             return c.CmdRegistration_1_2(REG_A1_A4, 0x12345678, REG_A6_A18, 0x00000100, "ФН-1.2", nullptr);
         },
         0x04, Cat(Cat(now, reg12), {"00010000", Cp866(u8"ФН-1.2"), ""})},
        {"registration 1.2 given",
         [&](QMCommand& c) { return c.CmdRegistration_1_2(given, REG_A1_A4, 0x12345678, REG_A6_A18, 0, "a", "b"); },
         0x04, Cat(Cat(g, reg12), {"00000000", "a", "b"})},

        // Marking codes and notifications.
        {"KM status", [](QMCommand& c) { return c.CmdKMGetStatus(); }, 0x20, {}},
        {"KM status with byte", [](QMCommand& c) { return c.CmdKMGetStatus(1); }, 0x20, {"01"}},
        {"KM transfer", [&](QMCommand& c) { return c.CmdKMTransfer(1302, km, sizeof km, 1, 2, 3, 4, 5, 0xFF); },
         0x21, {"1605", "0104601DFF", "01", "02", "03", "04", "05", "FF"}},
        {"KM transfer, no code", [](QMCommand& c) { return c.CmdKMTransfer(1300, nullptr, 4, 0, 0, 0, 0, 0, 0); },
         0x21, {"1405", "", "00", "00", "00", "00", "00", "00"}},
        {"KM save check result", [](QMCommand& c) { return c.CmdKMSaveCheckResult(1); }, 0x22, {"01"}},
        {"KM clean", [](QMCommand& c) { return c.CmdKMClean(); }, 0x23, {}},
        {"KM notification", [](QMCommand& c) { return c.CmdKMCreateNotif(1, 2, "12.5", "3", (char)0xF0); }, 0x24,
         {"01", "02", "12.5", "3", "F0"}},
        {"KM marking answer as text", [](QMCommand& c) { return c.CmdKMSendOISMResp("ответ"); }, 0x25,
         {Cp866(u8"ответ")}},
        {"KM marking answer as bytes", [&](QMCommand& c) { return c.CmdKMSendOISMResp(km, 2); }, 0x25, {"0104"}},
        {"KM check", [&](QMCommand& c) { return c.CmdKMCheck(1, km, 3, 0, 2); }, 0x26,
         {"01", "010460", "00", "02"}},
        {"notification send status", [](QMCommand& c) { return c.CmdNotifGetStatusSend(); }, 0x27, {}},
        {"notification read start", [](QMCommand& c) { return c.CmdNotifReadStart(); }, 0x28, {}},
        {"FN status", [](QMCommand& c) { return c.CmdFNGetStatus(); }, 0x29, {}},
        {"FN error", [](QMCommand& c) { return c.CmdFNGetError(); }, 0x2A, {}},
        {"FN exchange status", [](QMCommand& c) { return c.CmdFNGetCommStatus(); }, 0x2B, {}},
        {"notification read data", [](QMCommand& c) { return c.CmdNotifReadData(0x0400, 0x00F0); }, 0x2C,
         {"0004", "F000"}},
        {"notification read cancel", [](QMCommand& c) { return c.CmdNotifReadCancel(); }, 0x2D, {}},
        {"notification read end", [](QMCommand& c) { return c.CmdNotifReadEnd(); }, 0x2E, {}},
        {"notification receipt as text", [](QMCommand& c) { return c.CmdNotifReceiptSend("ok"); }, 0x2F, {"ok"}},
        {"notification receipt as bytes", [&](QMCommand& c) { return c.CmdNotifReceiptSend(km, 5); }, 0x2F,
         {"0104601DFF"}},

        // Fiscal data operator.
        {"waiting documents", [](QMCommand& c) { return c.CmdGetWaitDocs(); }, 0x39, {}},
        {"OFD ticket", [](QMCommand& c) { return c.CmdOFDGetTicket(77, 1); }, 0x3A, {"4D000000", "01"}},
        {"OFD payment state", [](QMCommand& c) { return c.CmdOFDGetPaymentState(); }, 0x3B, {}},

        // Header, tail, date and time.
        {"header with two lines: four positions",
         [&](QMCommand& c) { return c.CmdSetHeader(two, 2); }, 0x41, {D, T, "A", "B", "", ""}},
        {"header with five lines: the first four",
         [&](QMCommand& c) { return c.CmdSetHeader(five, 5); }, 0x41, {D, T, "1", "2", "3", "4"}},
        {"header with a null line", [&](QMCommand& c) { return c.CmdSetHeader(withNull, 3); }, 0x41,
         {D, T, Cp866(u8"Шапка"), "", "x", ""}},
        {"date and time texts sent as strings",
         [](QMCommand& c) { return c.CmdSetDateTime("171226", "0942"); }, 0x42, {"171226", "0942"}},
        {"date and time now", [](QMCommand& c) { return c.CmdSetDateTime(); }, 0x42, {D, T}},
        {"get date and time", [](QMCommand& c) { return c.CmdGetDateTime(); }, 0x43, {}},
        {"tail", [&](QMCommand& c) { return c.CmdSetTail(two, 1); }, 0x46, {D, T, "A", "", "", ""}},
        {"payment: flags sent as 0 or 1",
         [](QMCommand& c) { return c.CmdSetPayment(2, "Карта", 7, 0, 1, 0x0F, "1.00"); }, 0x4A,
         {"02", Cp866(u8"Карта"), "01", "00", "01", "0F", "1.00"}},
        {"payment, other flag", [](QMCommand& c) { return c.CmdSetPayment(1, nullptr, 0, 0x80, 0, 0, nullptr); },
         0x4A, {"01", "", "00", "01", "00", "00", ""}},
        {"get payment", [](QMCommand& c) { return c.CmdGetPayment(1); }, 0x4B, {"01"}},
        {"parameters", [](QMCommand& c) { return c.CmdSetParams(0x0010, 0x1000, 0xABCD); }, 0x4C,
         {"1000", "0010", "CDAB"}},
        {"parameters, variable: low 16 bits of each",
         [](QMCommand& c) { return c.CmdSetParamsEx(4, 0x10001, 2, 3, 4); }, 0x4C, {"0100", "0200", "0300", "0400"}},
        {"parameters, variable, negative int", [](QMCommand& c) { return c.CmdSetParamsEx(1, -2); }, 0x4C,
         {"FEFF"}},
        {"get parameters", [](QMCommand& c) { return c.CmdGetParams(); }, 0x4D, {}},
        {"header ext with one line: six positions, no date",
         [&](QMCommand& c) { return c.CmdSetHeaderExt(two, 1); }, 0x4E, {"A", "", "", "", "", ""}},
        {"header ext with five lines", [&](QMCommand& c) { return c.CmdSetHeaderExt(five, 5); }, 0x4E,
         {"1", "2", "3", "4", "5", ""}},
        {"graphic header", [](QMCommand& c) { return c.CmdSetGraphHeader(1, 0x30, 0); }, 0x4F, {"01", "30", "00"}},

        // Taxes, fiscal-storage reading, departments.
        {"tax", [](QMCommand& c) { return c.CmdSetTax(2, "НДС 10%", "10.00", "0", 1, 0x0102); }, 0x58,
         {"02", Cp866(u8"НДС 10%"), "10.00", "0", "01", "0201"}},
        {"get tax", [](QMCommand& c) { return c.CmdGetTax(6); }, 0x59, {"06"}},
        {"FN read open", [](QMCommand& c) { return c.CmdFNReadOpen(); }, 0x5A, {}},
        {"FN read", [](QMCommand& c) { return c.CmdFNRead(0, 0x0200); }, 0x5B, {"0000", "0002"}},
        {"FN read cancel", [](QMCommand& c) { return c.CmdFNReadCancel(); }, 0x5C, {}},
        {"FN read close", [](QMCommand& c) { return c.CmdFNReadClose(); }, 0x5D, {}},
        {"FN save script", [&](QMCommand& c) { return c.CmdFNSaveScript(km, 5); }, 0x5E, {"0104601DFF"}},
        {"FN save script, nothing", [](QMCommand& c) { return c.CmdFNSaveScript(nullptr, 0); }, 0x5E, {""}},
        {"FN connection status", [](QMCommand& c) { return c.CmdFNSetConnStatus(1); }, 0x5F, {"01"}},
        {"departments: the first null ends the list", [&](QMCommand& c) { return c.CmdSetDepNames(depsNull, 3); },
         0x60, {"01", Cp866(u8"Молоко")}},
        {"departments: all, a null name empty", [&](QMCommand& c) { return c.CmdSetDepNames(deps, 3); }, 0x60,
         {"01", Cp866(u8"Молоко"), "03", Cp866(u8"Хлеб"), "14", ""}},
        {"departments: count below the array", [&](QMCommand& c) { return c.CmdSetDepNames(deps, 1); }, 0x60,
         {"01", Cp866(u8"Молоко")}},
        {"get departments", [](QMCommand& c) { return c.CmdGetDepNames(); }, 0x61, {}},
        {"UPD on/off", [](QMCommand& c) { return c.CmdOnOffUPD(1); }, 0x65, {"01"}},

        // OFD and network parameters.
        {"OFD parameters: address last",
         [](QMCommand& c) { return c.CmdOFDSetParam("ofd.example.ru", 7777, 60000, 30, 45); }, 0x66,
         {"611E", "60EA", "1E00", "2D00", "ofd.example.ru"}},
        {"OFD parameters ext", [](QMCommand& c) { return c.CmdOFDSetParamExt("k.ru", 443, 1, 2, 3, 1); }, 0x66,
         {"BB01", "0100", "0200", "0300", "k.ru", "01"}},
        {"get OFD parameters", [](QMCommand& c) { return c.CmdOFDGetParam(); }, 0x67, {}},
        {"get OFD parameters ext", [](QMCommand& c) { return c.CmdOFDGetParamExt(1); }, 0x67, {"01"}},
        {"TCP/IP with last byte",
         [](QMCommand& c) {
             // The addresses follow the same low-byte-first rule: 0xC0A80001 becomes 0100A8C0. The
             // final 1 adds a ninth field. In the next row a final 0 leaves that field out
             // altogether, whereas the 0 in the second argument is sent as 00. The empty network
             // name there still counts as a field.
             return c.CmdTcpIpSet(1, 0, 0xC0A80001, 0xFFFFFF00, 0xC0A800FE, 0x08080808, 0, "Домашняя", 1);
         },
         0x6B, {"01", "00", "0100A8C0", "00FFFFFF", "FE00A8C0", "08080808", "00000000", Cp866(u8"Домашняя"), "01"}},
        {"TCP/IP, last byte dropped",
         [](QMCommand& c) { return c.CmdTcpIpSet(1, 0, 1, 2, 3, 4, 5, "", 0); }, 0x6B,
         {"01", "00", "01000000", "02000000", "03000000", "04000000", "05000000", ""}},
        {"get TCP/IP 0: no field", [](QMCommand& c) { return c.CmdTcpIpGet(0); }, 0x6C, {}},
        {"get TCP/IP 1", [](QMCommand& c) { return c.CmdTcpIpGet(1); }, 0x6C, {"01"}},

        // Autonomous notifications, registration parameters, limits.
        {"autonomous read start", [](QMCommand& c) { return c.CmdNotifAutoReadStart(0); }, 0x80, {"00"}},
        {"autonomous confirm", [](QMCommand& c) { return c.CmdNotifAutoConfirm(1, 0x01020304, 0x0506); }, 0x87,
         {"01", "04030201", "0605"}},
        {"registration parameter 1126", [](QMCommand& c) { return c.CmdGetRegParam(1126); }, 0x88, {"6604"}},
        {"autonomous read data", [](QMCommand& c) { return c.CmdNotifAutoReadData(2, 3); }, 0x89,
         {"0200", "0300"}},
        {"autonomous next", [](QMCommand& c) { return c.CmdNotifAutoNext(1); }, 0x8A, {"01"}},
        {"receipt total limit", [](QMCommand& c) { return c.CmdSetReceiptTotalMax("100000.00"); }, 0x8C,
         {"100000.00"}},

        // Certification: padding and the optional second text.
        {"certification 12345 padded", [](QMCommand& c) { return c.CmdCertification("12345"); }, 0x92,
         {"0000012345"}},
        {"certification of 10 unchanged", [](QMCommand& c) { return c.CmdCertification("9876543210"); }, 0x92,
         {"9876543210"}},
        {"certification empty padded", [](QMCommand& c) { return c.CmdCertification(""); }, 0x92,
         {"0000000000"}},
        {"certification, empty second text dropped",
         [](QMCommand& c) { return c.CmdCertification("1", ""); }, 0x92, {"0000000001"}},
        {"certification with second text", [](QMCommand& c) { return c.CmdCertification("1", "ключ"); }, 0x92,
         {"0000000001", Cp866(u8"ключ")}},
        {"certification of 63", [](QMCommand& c) { return c.CmdCertification(std::string(63, '7').c_str()); },
         0x92, {std::string(63, '7')}},

        // Set-up, identity and service.
        {"start monitor", [](QMCommand& c) { return c.CmdStartMonitor(); }, 0x93, {}},
        {"set-up: constant bytes", [](QMCommand& c) { return c.CmdSetupKKT("КФН", "002", 0x0304); }, 0x94,
         {Cp866(u8"КФН"), "01", "00", "002", "01", "00", "0403"}},
        {"get set-up", [](QMCommand& c) { return c.CmdGetSetupKKT(); }, 0x95, {}},
        {"serial number", [](QMCommand& c) { return c.CmdGetSerialNo(); }, 0x96, {}},
        {"information", [](QMCommand& c) { return c.CmdGetInfo(); }, 0x97, {}},
        {"FN group Bx converts", [](QMCommand& c) { return c.CmdFNGroupBx(0xB1, "Ёлка"); }, 0x98,
         {"B1", Cp866(u8"Ёлка")}},
        {"get header", [](QMCommand& c) { return c.CmdGetHeader(); }, 0x9A, {}},
        {"get tail", [](QMCommand& c) { return c.CmdGetTail(); }, 0x9B, {}},
        {"service mode with text", [](QMCommand& c) { return c.CmdCommandServiceMode(1, "тест"); }, 0x9C,
         {"01", Cp866(u8"тест")}},
        {"service mode", [](QMCommand& c) { return c.CmdCommandServiceMode(0); }, 0x9C, {"00"}},
        {"key update step", [](QMCommand& c) { return c.CmdServiceUpdateKeys(5); }, 0x9E, {"05"}},
        {"key update with text", [](QMCommand& c) { return c.CmdServiceUpdateKeys(2, "Ответ"); }, 0x9E,
         {"02", Cp866(u8"Ответ")}},
        {"key update with bytes", [&](QMCommand& c) { return c.CmdServiceUpdateKeys(4, km, 4); }, 0x9E,
         {"04", "0104601D"}},
        {"sleep", [](QMCommand& c) { return c.CmdSleepMode(2); }, 0x9F, {"02"}},
        {"scanner", [](QMCommand& c) { return c.CmdScanner((QMCommand::scanner_commands)0xB5, 0x0102); }, 0xB0,
         {"B5", "0201"}},
        {"system: raw CP1251, control bytes blank",
         [](QMCommand& c) { return c.CmdSystem(1, 2, "Ёлка\t№1"); }, 0xC0, {"01", "0200", "\xA8\xEB\xEA\xE0 \xB9" "1"}},
    };
    // CheckRows pins the id before each row, so rows can be added or moved freely. For each one it
    // compares the returned length and the whole packet, then reads the code and the field count
    // back. The count must be one above the listed fields, since the FS after the code is counted
    // too.
    CheckRows(rows);
}

// The three registration formats on the same arguments differ only where the
// record format says.
TEST(ServiceCommands, RegistrationFormatsDifferOnlyWhereTheyShould) {
    // Three objects are used because the packets are compared with one another after all of them
    // are built.
    QMCommand a, b, c2;
    // The id is pinned again before each build. Otherwise the three packets would differ in their
    // sixth byte and the comparison of their beginnings below would fail.
    PinNextId();
    ASSERT_GT(a.CmdRegistration_1_05(REG_A1_A4, 0x1234, REG_A6_A18), 0);
    PinNextId();
    ASSERT_GT(b.CmdRegistration_1_1(REG_A1_A4, 0x1234, REG_A6_A18, 9), 0);
    PinNextId();
    ASSERT_GT(c2.CmdRegistration_1_2(REG_A1_A4, 0x1234, REG_A6_A18, 9, "x", "y"), 0);
    // The extra field is the 32-bit value at the end.
    EXPECT_EQ(b.CalcFields(), a.CalcFields() + 1);
    // The three extra fields are that value and two texts.
    EXPECT_EQ(c2.CalcFields(), a.CalcFields() + 3);
    // Without the tails, 1.1 starts with the whole 1.05 record.
    const std::string body105 = Held(a).substr(0, Held(a).size() - 5);
    // The five bytes cut from the 1.05 packet are ETX and the four sum characters. They have to
    // go, because 1.1 continues with another field at that point and has a different sum.
    EXPECT_EQ(Held(b).substr(0, body105.size()), body105);
    // 1.2 sends a5 as 8 characters where 1.05 sends 4.
    char f105[16] = {}, f12[16] = {};
    // Field 7 is a5: date and time are fields 1 and 2, and a1 to a5 follow as 3 to 7.
    a.GetFieldValue(7, f105, sizeof f105);
    c2.GetFieldValue(7, f12, sizeof f12);
    EXPECT_STREQ(f105, "3412");
    // The same 0x1234 widened to 32 bits is 0x00001234, and with the low byte first the zeros come
    // last.
    EXPECT_STREQ(f12, "34120000");
}

// Argument checks refuse before anything is built: no id is used and the
// object keeps the request it held.
TEST(ServiceCommands, RefusedArgumentsKeepTheObject) {
    // The arrays in these cases are valid, so in the count cases the bad count alone can cause the
    // refusal.
    const char* lines[] = {"a"};
    QMCommand::_department_name_tag d = {1, "x"};
    const QMCommand::_department_name_tag* deps[] = {&d};
    const unsigned char bytes[] = {1};
    // One character above the 63 that the table of accepted requests still lets through.
    const std::string n64(64, '1');
    struct Case {
        const char* what;
        std::function<int(QMCommand&)> build;
    } cases[] = {
        {"header count 0", [&](QMCommand& c) { return c.CmdSetHeader(lines, 0); }},
        {"tail count 0", [&](QMCommand& c) { return c.CmdSetTail(lines, 0); }},
        {"header ext count 0", [&](QMCommand& c) { return c.CmdSetHeaderExt(lines, 0); }},
        {"header null list", [](QMCommand& c) { return c.CmdSetHeader(nullptr, 1); }},
        {"parameters count 0", [](QMCommand& c) { return c.CmdSetParamsEx(0); }},
        {"departments count 0", [&](QMCommand& c) { return c.CmdSetDepNames(deps, 0); }},
        {"departments null array", [](QMCommand& c) { return c.CmdSetDepNames(nullptr, 3); }},
        {"certification null", [](QMCommand& c) { return c.CmdCertification(nullptr); }},
        {"certification of 64", [&](QMCommand& c) { return c.CmdCertification(n64.c_str(), "x"); }},
        {"marking answer negative count", [&](QMCommand& c) { return c.CmdKMSendOISMResp(bytes, -1); }},
        {"notification receipt negative count", [&](QMCommand& c) { return c.CmdNotifReceiptSend(bytes, -5); }},
        {"key update negative count", [&](QMCommand& c) { return c.CmdServiceUpdateKeys(4, bytes, -1); }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        QMCommand c;
        // The object is given a real request first; with an empty one, a refusal that wiped the
        // buffer would go unnoticed.
        ASSERT_GT(c.CmdGetInfo(), 0);
        const std::string before = Held(c);
        // The counter is noted after that request has taken its id. If a method started its header
        // before checking the arguments, both this value and the stored bytes would change.
        const unsigned char idBefore = QMCommand::cmdId;
        EXPECT_EQ(k.build(c), -1);
        EXPECT_EQ(Held(c), before);
        // An id used up by a refused call would leave a gap in the sequence of requests.
        EXPECT_EQ((unsigned char)QMCommand::cmdId, idBefore);
    }
}

// Field limits reach the command: 2047 bytes of binary data travel, 2048 do not.
TEST(ServiceCommands, BinaryFieldLimit) {
    // One buffer of the refused size serves all the calls, so the count passed is what decides.
    std::vector<unsigned char> data(2048, 0xAB);
    QMCommand c;
    // Two hex characters per byte give 4094, just under the field limit of 4095; one more byte
    // would need 4096.
    EXPECT_GT(c.CmdFNSaveScript(data.data(), 2047), 0);
    EXPECT_EQ(c.GetFieldLen(1), 2047u * 2);
    EXPECT_EQ(c.CmdFNSaveScript(data.data(), 2048), -1);
    // In this command the binary data is a middle field. The command must fail as a whole, because
    // a packet without that field would shift the ones after it.
    EXPECT_EQ(c.CmdKMCheck(1, data.data(), 2048, 0, 0), -1);
}

// The system command sends CP1251 as it is while the group command converts.
TEST(ServiceCommands, SystemTextIsRawWhileGroupBxConverts) {
    QMCommand sys, grp;
    ASSERT_GT(sys.CmdSystem(0, 0, "Ёлка"), 0);
    ASSERT_GT(grp.CmdFNGroupBx(0, "Ёлка"), 0);
    char a[16] = {}, b[16] = {};
    // GetFieldValue copies the bytes without converting them. GetFieldString would translate from
    // CP866 and hide the difference under test. The text is field 3 here, after a byte and a word,
    // and field 2 in the group command, after a single byte.
    sys.GetFieldValue(3, a, sizeof a);
    grp.GetFieldValue(2, b, sizeof b);
    // Ё is A8 in CP1251 and F0 in CP866, so the first byte alone already shows which of the two
    // commands converted its text.
    EXPECT_EQ(std::string(a), "\xA8\xEB\xEA\xE0");
    EXPECT_EQ(std::string(b), "\xF0\xAB\xAA\xA0");
}

} // namespace
