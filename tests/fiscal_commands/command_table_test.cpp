// The application calls the command methods through the class's table of
// virtual functions: their slots are part of the library's binary interface.
#include "qmcommand.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

using Q = QMCommand;

// Slot of a virtual member in the table (Itanium C++ ABI: a pointer to a virtual
// member holds 1 + the byte offset of its slot).
template <typename M>
long S(M pm) {
    // Receives the first word of the pointer to member, which under this ABI holds the slot of a
    // virtual member. The second word, the adjustment of this, is not needed and not read.
    uintptr_t v;
    // A pointer to member takes two words here, more than v has. The check guards the other
    // direction: if it were narrower than v, the copy below would read past the end of pm.
    static_assert(sizeof pm >= sizeof v, "pointer to member");
    // C++ has no cast from a pointer to member to an integer, so the stored bytes are copied as
    // they are.
    memcpy(&v, &pm, sizeof v);
    // The low bit marks a virtual member. With pointers of 8 bytes, the slot at byte offset 24 is
    // stored as 25, and (25 - 1) / 8 gives slot 3. A member that is not virtual gives -1; as slot
    // numbers begin at 0, that value cannot follow a real slot, so a method that stops being
    // virtual fails the comparisons below.
    return (v & 1) ? (long)((v - 1) / sizeof(void*)) : -1;
}

// Turns the methods, written down in the expected order, into slot numbers with S and then checks
// where the run begins, that it goes up by one from entry to entry, and what comes right after it.
// Slots are compared with each other and not with fixed numbers. A program already built calls a
// virtual method by its slot number, so a method moved, inserted or taken out would make it call
// another one.
TEST(CommandTable, CommandMethodsTakeConsecutiveSlotsInTheirOrder) {
    // The order of the entries is the expectation itself. Where a name is overloaded, static_cast
    // picks the overload by its full signature, so a changed parameter type stops the compilation
    // instead of choosing another method. The other names are passed bare; if one of them gets an
    // overload, its entry becomes ambiguous and needs a cast as well.
    const std::vector<long> slots = {
        S(static_cast<int (Q::*)(const char*, const char*, const char*, const char*, const char*)>(&Q::CmdShiftOpen)),
        S(static_cast<int (Q::*)(const struct tm&, const char*, const char*, const char*, const char*, const char*)>(&Q::CmdShiftOpen)),
        S(&Q::CmdGetResources),
        S(&Q::CmdSetupKKT),
        S(&Q::CmdGetSetupKKT),
        S(&Q::CmdGetSerialNo),
        S(&Q::CmdGetInfo),
        S(&Q::CmdFNGetStatus),
        S(&Q::CmdGetWaitDocs),
        S(&Q::CmdOFDGetTicket),
        S(&Q::CmdOFDGetPaymentState),
        S(&Q::CmdToCash),
        S(&Q::CmdFromCash),
        S(&Q::CmdShiftReport),
        S(static_cast<int (Q::*)(const char*, const char*, const char*, const char*, unsigned char)>(&Q::CmdShiftClose)),
        S(static_cast<int (Q::*)(const struct tm&, const char*, const char*, const char*, const char*, unsigned char)>(&Q::CmdShiftClose)),
        S(static_cast<int (Q::*)(unsigned char, const char*, const char*, const char*, const char*, unsigned char, unsigned char, const char*, const char*)>(&Q::CmdReceiptOpen)),
        S(static_cast<int (Q::*)(const struct tm&, unsigned char, const char*, const char*, const char*, const char*, unsigned char, unsigned char, const char*, const char*)>(&Q::CmdReceiptOpen)),
        S(&Q::CmdReceiptItem),
        S(&Q::CmdReceiptBarcode),
        S(&Q::CmdReceiptPrepareQR),
        S(&Q::CmdReceiptPrintQR),
        S(&Q::CmdReceiptSubtotal),
        S(&Q::CmdReceiptTotal),
        S(&Q::CmdReceiptTender),
        S(&Q::CmdReceiptClose),
        S(&Q::CmdReceiptCancel),
        S(&Q::CmdReceiptComission),
        S(&Q::CmdReceiptTax),
        S(&Q::CmdReceiptComment),
        S(&Q::CmdReceiptAddTLV),
        S(&Q::CmdPrintHeader),
        S(&Q::CmdEJPrint),
        S(&Q::CmdEJShiftCloseReport),
        S(&Q::CmdEJNoDoc),
        S(&Q::CmdEJErase),
        S(&Q::CmdEJNoReport),
        S(&Q::CmdEJTimeReport),
        S(&Q::CmdEJGetParam),
        S(&Q::CmdFNGetDoc),
        S(static_cast<int (Q::*)(const char*, const char*, unsigned char)>(&Q::CmdFNClose)),
        S(static_cast<int (Q::*)(const char*, const char*, unsigned char, const char*, const char*)>(&Q::CmdFNClose)),
        S(static_cast<int (Q::*)(const char*, const char*)>(&Q::CmdFNClose)),
        S(static_cast<int (Q::*)()>(&Q::CmdFNGetTotal)),
        S(static_cast<int (Q::*)(unsigned short, unsigned short)>(&Q::CmdFNGetTotal)),
        S(&Q::CmdFNGetError),
        S(&Q::CmdFNGetCommStatus),
        S(&Q::CmdGetRegParam),
        S(static_cast<int (Q::*)(const char*, const char*, unsigned char, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*)>(&Q::CmdRegistration_1_05)),
        S(static_cast<int (Q::*)(const struct tm&, const char*, const char*, unsigned char, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*)>(&Q::CmdRegistration_1_05)),
        S(static_cast<int (Q::*)(const char*, const char*, unsigned char, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*, unsigned int)>(&Q::CmdRegistration_1_1)),
        S(static_cast<int (Q::*)(const struct tm&, const char*, const char*, unsigned char, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*, unsigned int)>(&Q::CmdRegistration_1_1)),
        S(static_cast<int (Q::*)(const char*, const char*, unsigned char, const char*, unsigned int, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*, unsigned int, const char*, const char*)>(&Q::CmdRegistration_1_2)),
        S(static_cast<int (Q::*)(const struct tm&, const char*, const char*, unsigned char, const char*, unsigned int, const char*, const char*, const char*, const char*, const char*, const char*, unsigned char, unsigned char, unsigned char, const char*, const char*, const char*, const char*, unsigned int, const char*, const char*)>(&Q::CmdRegistration_1_2)),
        S(static_cast<int (Q::*)(const char*)>(&Q::CmdCertification)),
        S(static_cast<int (Q::*)(const char*, const char*)>(&Q::CmdCertification)),
        S(&Q::CmdGetHeader),
        S(&Q::CmdGetTail),
        S(&Q::CmdSetHeader),
        S(&Q::CmdSetHeaderExt),
        S(&Q::CmdSetTail),
        S(&Q::CmdSetGraphHeader),
        S(static_cast<int (Q::*)(const char*, const char*)>(&Q::CmdSetDateTime)),
        S(static_cast<int (Q::*)()>(&Q::CmdSetDateTime)),
        S(&Q::CmdGetDateTime),
        S(&Q::CmdSetPayment),
        S(&Q::CmdGetPayment),
        S(&Q::CmdSetParams),
        S(&Q::CmdSetParamsEx),
        S(&Q::CmdGetParams),
        S(&Q::CmdSetTax),
        S(&Q::CmdGetTax),
        S(&Q::CmdSetDepNames),
        S(&Q::CmdGetDepNames),
        S(&Q::CmdStartMonitor),
        S(static_cast<int (Q::*)(unsigned char, const char*)>(&Q::CmdCommandServiceMode)),
        S(static_cast<int (Q::*)(unsigned char)>(&Q::CmdCommandServiceMode)),
        S(&Q::CmdOnOffUPD),
        S(&Q::CmdOFDSetParam),
        S(&Q::CmdOFDSetParamExt),
        S(&Q::CmdOFDGetParam),
        S(&Q::CmdOFDGetParamExt),
        S(&Q::CmdTcpIpSet),
        S(&Q::CmdTcpIpGet),
        S(&Q::CmdNonFiscalOpen),
        S(&Q::CmdNonFiscalLine),
        S(&Q::CmdNonFiscalLines),
        S(&Q::CmdNonFiscalClose),
        S(&Q::CmdGetMoney),
        S(&Q::CmdGetCurCounters),
        S(&Q::CmdGetDocCounters),
        S(&Q::CmdGetReportPayment),
        S(&Q::CmdGetReportExt),
        S(&Q::CmdGetReportDep),
        S(&Q::CmdNonFiscalFree),
        S(&Q::CmdFNReadOpen),
        S(&Q::CmdFNRead),
        S(&Q::CmdFNReadCancel),
        S(&Q::CmdFNReadClose),
        S(&Q::CmdFNSaveScript),
        S(&Q::CmdFNSetConnStatus),
        S(&Q::CmdSetReceiptTotalMax),
        S(static_cast<int (Q::*)()>(&Q::CmdKMGetStatus)),
        S(static_cast<int (Q::*)(unsigned char)>(&Q::CmdKMGetStatus)),
        S(&Q::CmdKMTransfer),
        S(&Q::CmdKMSaveCheckResult),
        S(&Q::CmdKMClean),
        S(&Q::CmdKMCreateNotif),
        S(static_cast<int (Q::*)(const char*)>(&Q::CmdKMSendOISMResp)),
        S(static_cast<int (Q::*)(const unsigned char*, int)>(&Q::CmdKMSendOISMResp)),
        S(&Q::CmdKMCheck),
        S(&Q::CmdNotifGetStatusSend),
        S(&Q::CmdNotifReadStart),
        S(&Q::CmdNotifReadData),
        S(&Q::CmdNotifReadCancel),
        S(&Q::CmdNotifReadEnd),
        S(static_cast<int (Q::*)(const char*)>(&Q::CmdNotifReceiptSend)),
        S(static_cast<int (Q::*)(const unsigned char*, int)>(&Q::CmdNotifReceiptSend)),
        S(&Q::CmdNotifAutoReadStart),
        S(&Q::CmdNotifAutoConfirm),
        S(&Q::CmdNotifAutoReadData),
        S(&Q::CmdNotifAutoNext),
        S(static_cast<int (Q::*)(unsigned char)>(&Q::CmdServiceUpdateKeys)),
        S(static_cast<int (Q::*)(unsigned char, const char*)>(&Q::CmdServiceUpdateKeys)),
        S(static_cast<int (Q::*)(unsigned char, const unsigned char*, int)>(&Q::CmdServiceUpdateKeys)),
        S(&Q::CmdSleepMode),
        S(&Q::CmdScanner),
        S(&Q::CmdSystem),
    };
    // Stops the test if an entry was added or dropped without the count, and makes front and back
    // below valid. A new command method needs its entry at its place in the list and a new count
    // here.
    ASSERT_EQ(slots.size(), 128u);
    // CmdStart is left out of the list and serves as the fixed point before it: with CmdStart in
    // slot 10, the first CmdShiftOpen must be in slot 11.
    EXPECT_EQ(slots.front(), S(&Q::CmdStart) + 1) << "the first command method follows the start command";
    // Starts at 1 because an entry is compared with the one before it. An unlisted virtual method
    // between two entries shows as a step of two, say 40 and then 42, and fails just that pair, so
    // the printed number leads to the place.
    for (size_t k = 1; k < slots.size(); k++) EXPECT_EQ(slots[k], slots[k - 1] + 1) << "method " << k;
    // Closes the run at its upper end: a command method added right after CmdSystem but not listed
    // would push SetPacket to slots.back() + 2.
    EXPECT_EQ(S(&Q::SetPacket), slots.back() + 1) << "the reply readers follow the last command method";
    // CmdFNGroupBx builds a command too but stands outside the run, directly after
    // GetDinamicStatus. A virtual member put in behind existing ones leaves their slots alone,
    // while one put among them shifts those that follow.
    EXPECT_EQ(S(&Q::CmdFNGroupBx), S(&Q::GetDinamicStatus) + 1) << "the group command is the last operation";
}

} // namespace
