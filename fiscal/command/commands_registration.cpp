// Controller commands of registration with the fiscal storage (record formats
// 1.05, 1.1 and 1.2), certification, set-up of the register and its
// registration parameters.
#include "commands_common.h"

#include <string.h>

using namespace qmcmd;

namespace {

// The three record formats of the registration.
enum class RegFormat { v1_05, v1_1, v1_2 };

// The registration record: header, date and time (given or now), a1..a18, then
// what the later formats add. a5 is a word up to format 1.1 and a 32-bit number
// in 1.2; format 1.1 adds the 32-bit a19, format 1.2 a19 and the texts a20, a21.
int Registration(QMCommand& c, const struct tm* t, RegFormat f, const char* a1, const char* a2, unsigned char a3,
                 const char* a4, unsigned int a5, const char* a6, const char* a7, const char* a8, const char* a9,
                 const char* a10, const char* a11, unsigned char a12, unsigned char a13, unsigned char a14,
                 const char* a15, const char* a16, const char* a17, const char* a18, unsigned int a19 = 0,
                 const char* a20 = nullptr, const char* a21 = nullptr) {
    // A null t stands for the current date and time. From here r guards every step: once it is not
    // positive, no further field is added and Tail receives that result.
    int r = DatedHeader(c, 0x04, t);
    if (r > 0) r = c.MakeString(a1);
    if (r > 0) r = c.MakeValue(a2);
    if (r > 0) r = c.MakeHexB(a3);
    if (r > 0) r = c.MakeValue(a4);
    // The width of this field depends on the format. As a word, 70000 would be cut to 4464 (70000
    // - 65536). The 1.05 and 1.1 methods cannot cause this, because they take a5 as unsigned
    // short; widening their parameter alone would lose the high bits without an error.
    if (r > 0) r = f == RegFormat::v1_2 ? c.MakeHexDW(a5) : c.MakeHexW((unsigned short)a5);
    if (r > 0) r = c.MakeValue(a6);
    // A constant byte that no argument feeds. It separates a6 from the cashier pair, and dropping
    // it would move all later fields one place forward.
    if (r > 0) r = c.MakeHexB(0);
    // a7 and a8 form one pair, passed in the places that the other commands fill with cashier and
    // inn, so they must not be split or swapped.
    if (r > 0) r = c.MakeCashier(a7, a8);
    if (r > 0) r = c.MakeString(a9);
    if (r > 0) r = c.MakeValue(a10);
    if (r > 0) r = c.MakeValue(a11);
    // a12 to a14 are sent even when zero; this record has no byte that is left out for its value.
    if (r > 0) r = c.MakeHexB(a12);
    if (r > 0) r = c.MakeHexB(a13);
    if (r > 0) r = c.MakeHexB(a14);
    // a15 to a18 keep their places when there is nothing to say: a null pointer gives an empty
    // field, so the fields after it do not shift.
    if (r > 0) r = c.MakeString(a15);
    if (r > 0) r = c.MakeString(a16);
    if (r > 0) r = c.MakeString(a17);
    if (r > 0) r = c.MakeString(a18);
    // Format 1.05 ends here, whatever r is. The return must stay ahead of a19: a 1.05 call leaves
    // a19 at its default of 0, and that zero would otherwise go out as an extra field.
    if (f == RegFormat::v1_05) return Tail(c, r);
    // Both later formats reach this line, so a19 is sent with each of them, zero included.
    if (r > 0) r = c.MakeHexDW(a19);
    // A 1.1 call leaves a20 and a21 null. Without this test its record would gain two empty fields
    // at the end.
    if (f == RegFormat::v1_2) {
        if (r > 0) r = c.MakeString(a20);
        if (r > 0) r = c.MakeString(a21);
    }
    return Tail(c, r);
}

} // namespace

int QMCommand::CmdRegistration_1_05(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                    unsigned short a5, const char* a6, const char* a7, const char* a8,
                                    const char* a9, const char* a10, const char* a11, unsigned char a12,
                                    unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                    const char* a17, const char* a18) {
    // a19 to a21 keep their defaults here, and the format value keeps them from being sent.
    return Registration(*this, nullptr, RegFormat::v1_05, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13,
                        a14, a15, a16, a17, a18);
}

// The time comes as a reference, so it cannot be left out; the overload without it is the way to
// ask for the current time.
int QMCommand::CmdRegistration_1_05(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                    const char* a4, unsigned short a5, const char* a6, const char* a7,
                                    const char* a8, const char* a9, const char* a10, const char* a11,
                                    unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                    const char* a16, const char* a17, const char* a18) {
    return Registration(*this, &t, RegFormat::v1_05, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                        a15, a16, a17, a18);
}

// Differs from 1.05 only by a19 at the end; a5 is still a word. a19 has no default here, so the
// caller has to decide on it.
int QMCommand::CmdRegistration_1_1(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                   unsigned short a5, const char* a6, const char* a7, const char* a8,
                                   const char* a9, const char* a10, const char* a11, unsigned char a12,
                                   unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                   const char* a17, const char* a18, unsigned int a19) {
    return Registration(*this, nullptr, RegFormat::v1_1, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13,
                        a14, a15, a16, a17, a18, a19);
}

int QMCommand::CmdRegistration_1_1(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                   const char* a4, unsigned short a5, const char* a6, const char* a7,
                                   const char* a8, const char* a9, const char* a10, const char* a11,
                                   unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                   const char* a16, const char* a17, const char* a18, unsigned int a19) {
    return Registration(*this, &t, RegFormat::v1_1, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                        a15, a16, a17, a18, a19);
}

// a5 takes the full 32 bits here, so 70000 goes out whole. The two texts a20 and a21 close the
// record.
int QMCommand::CmdRegistration_1_2(const char* a1, const char* a2, unsigned char a3, const char* a4,
                                   unsigned int a5, const char* a6, const char* a7, const char* a8,
                                   const char* a9, const char* a10, const char* a11, unsigned char a12,
                                   unsigned char a13, unsigned char a14, const char* a15, const char* a16,
                                   const char* a17, const char* a18, unsigned int a19, const char* a20,
                                   const char* a21) {
    return Registration(*this, nullptr, RegFormat::v1_2, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13,
                        a14, a15, a16, a17, a18, a19, a20, a21);
}

int QMCommand::CmdRegistration_1_2(const struct tm& t, const char* a1, const char* a2, unsigned char a3,
                                   const char* a4, unsigned int a5, const char* a6, const char* a7,
                                   const char* a8, const char* a9, const char* a10, const char* a11,
                                   unsigned char a12, unsigned char a13, unsigned char a14, const char* a15,
                                   const char* a16, const char* a17, const char* a18, unsigned int a19,
                                   const char* a20, const char* a21) {
    return Registration(*this, &t, RegFormat::v1_2, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                        a15, a16, a17, a18, a19, a20, a21);
}

// The null text makes the two-argument overload send the number alone, still checked and padded
// there.
int QMCommand::CmdCertification(const char* number) { return CmdCertification(number, nullptr); }

// The controller expects a certification number of at least 10 digits: shorter
// ones are padded with '0' on the left.
int QMCommand::CmdCertification(const char* number, const char* text2) {
    if (!number) return -1;
    // The scan stops after 64 characters. A longer string, or one with no terminator in that
    // range, gives 64 and is refused by the next test.
    size_t n = strnlen(number, 64);
    // 63 characters and the terminator fill padded exactly. A longer number is refused, not cut,
    // since a shortened one would be a different number.
    if (n > 63) return -1;
    char padded[64];
    // The comparison guards the subtraction: n is unsigned, so 10 - 12 would wrap to a huge value.
    // "12345" has n 5 and pad 5 and becomes "0000012345"; a 12-digit number gets no padding; an
    // empty string becomes ten zeros.
    size_t pad = n < 10 ? 10 - n : 0;
    memset(padded, '0', pad);
    memcpy(padded + pad, number, n);
    // memcpy copied only the n characters, so the end has to be set here. The index is 10 for a
    // padded number and at most 63 otherwise, which is the last place in the buffer.
    padded[pad + n] = '\0';

    int r = MakeHeader(0x92);
    if (r > 0) r = MakeString(padded);
    // A null or empty text2 adds no field, so both forms then send the number alone.
    if (r > 0 && text2 && *text2) r = MakeString(text2);
    return Tail(*this, r);
}

int QMCommand::CmdSetupKKT(const char* text1, const char* text2, unsigned short w) {
    int r = MakeHeader(0x94);
    if (r > 0) r = MakeString(text1);
    // Each text is followed by the fixed bytes 1 and 0, which callers cannot change. With texts A
    // and B and w 5 the fields are A, 1, 0, B, 1, 0, 5.
    if (r > 0) r = MakeHexB(1);
    if (r > 0) r = MakeHexB(0);
    if (r > 0) r = MakeString(text2);
    if (r > 0) r = MakeHexB(1);
    if (r > 0) r = MakeHexB(0);
    if (r > 0) r = MakeHexW(w);
    return Tail(*this, r);
}

int QMCommand::CmdGetSetupKKT() { return NoFields(*this, 0x95); }

int QMCommand::CmdGetRegParam(unsigned short tag) { return OneWord(*this, 0x88, tag); }
