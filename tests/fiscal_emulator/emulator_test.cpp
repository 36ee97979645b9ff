// The fiscal-controller emulator, driven over its pty with the test's own bytes.
// (No fiscal-library code here: the requests are built and the replies read by hand.)
#include "emulator_harness.h"
#include "emu_wire.h"

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWait = 20000; // generous: the machine may be loaded

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string SumText(const std::string& s) {
    unsigned v = 0;
    for (unsigned char c : s) v = (v + c) & 0xFFFF;
    char b[8];
    snprintf(b, sizeof b, "%02X%02X", v & 0xFF, v >> 8);
    return b;
}

// A request: STX password id code FS fields... ETX sum.
std::string Req(char id, const char* code, const std::vector<std::string>& fields, const std::string& pwd = "KOVD") {
    std::string s = "\x02" + pwd + std::string(1, id) + code + "\x1c";
    for (const auto& f : fields) s += f + "\x1c";
    s += "\x03";
    return s + SumText(s);
}

struct Reply {
    bool ok = false; // STX, ETX in place, sum right
    std::string raw;
    std::vector<std::string> fields; // 0 header, 1 hard, 2 dyn, 3 error, 4 clock, 5.. data
    int MainError() const { return fields.size() > 3 ? (int)strtol(fields[3].substr(0, 2).c_str(), nullptr, 16) : -1; }
    int SubError() const { return fields.size() > 3 ? (int)strtol(fields[3].substr(2, 2).c_str(), nullptr, 16) : -1; }
    std::string F(size_t i) const { return i < fields.size() ? fields[i] : "<missing>"; }
};

Reply Parse(const Bytes& b) {
    Reply r;
    r.raw = Str(b);
    size_t n = b.size();
    if (n < 6 || b[0] != 0x02 || b[n - 5] != 0x03) return r;
    r.ok = r.raw.substr(n - 4) == SumText(r.raw.substr(0, n - 4));
    size_t start = 1;
    for (size_t i = 1; i < n - 5; i++)
        if (b[i] == 0x1C) {
            r.fields.push_back(r.raw.substr(start, i - start));
            start = i + 1;
        }
    return r;
}

// Little-endian hex as the controller writes numbers.
unsigned LeHex(const std::string& s) {
    unsigned v = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v |= (unsigned)strtol(s.substr(i, 2).c_str(), nullptr, 16) << (4 * i);
    return v;
}

std::string BadSum(std::string req) {
    req.back() = req.back() == '0' ? '1' : '0';
    return req;
}

bool IsStream(const Bytes& b) {
    return b.size() >= 6 && Str(b).compare(0, 3, "\x1b\x1b\x1b") == 0 && Str(b).substr(b.size() - 3) == "\x1b\x1b\x1b";
}

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("emu");
        Boot();
    }
    void TearDown() override {
        port.Close();
        int rc = emu.Stop();
        EXPECT_EQ(rc, 0) << "the emulator should end cleanly on SIGTERM";
        osal::RemoveTerminalRoot(root);
    }
    void Boot(std::vector<std::string> args = {"--clock", "0103251005"}) {
        ASSERT_TRUE(emu.Start(root, args)) << "emulator did not come up; its output is in " << emu.OutputPath();
        ASSERT_TRUE(port.Open(emu.SerialLink())) << emu.SerialLink();
    }
    // One exchange; `stream` gets what came before the reply (the print streams).
    Reply Ask(char id, const char* code, const std::vector<std::string>& fields = {}, Bytes* stream = nullptr) {
        EXPECT_TRUE(port.Write(Req(id, code, fields)));
        Bytes before;
        Reply r = Parse(port.ReadReply(kWait, &before));
        if (stream) *stream = before;
        return r;
    }
    int Status(char letter) {
        port.Write(std::string("\x10") + letter);
        Bytes b = port.ReadUntil([](const Bytes& x) { return !x.empty(); }, kWait);
        return b.size() == 1 ? b[0] : -1;
    }
    // Waits until the emulator has logged `count` received packets (or DLEs) in all.
    void WaitReceived(const char* kind, size_t count) {
        int idx = emu.WaitWire(
            [&, seen = (size_t)0](const emu::WireEntry& e) mutable {
                return e.fromTerminal && e.kind == kind && ++seen == count;
            },
            0, kWait);
        ASSERT_GE(idx, 0) << "the emulator never logged " << kind << " #" << count;
    }
    void OpenShift() {
        Reply r = Ask('!', "02", {"010325", "1005", "IVANOV|123456789012", "", "", ""});
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.MainError(), 0);
    }

    std::string root;
    emu::EmulatorProcess emu;
    emu::SerialPort port;
};

// A hand-written start request, clock fixed: the reply is exactly what the
// controller's format gives (id and code echoed, registered, session bit, clock).
TEST_F(EmulatorTest, StartRequestGetsExactReply) {
    const std::string start = "\x02KOVD 01\x1c" "010325\x1c" "1005\x1c\x03" "FF03";
    ASSERT_TRUE(port.Write(start));
    Bytes reply = port.ReadReply(kWait);
    EXPECT_EQ(Str(reply), "\x02 01\x1c" "08\x1c" "0001\x1c" "0000\x1c" "0103251005\x1c\x03" "EC04");
    Reply r = Parse(reply);
    EXPECT_TRUE(r.ok);
    // Fixed reply offsets the terminal relies on: code at 2, dynamic status at 8, error at 13.
    EXPECT_EQ(r.raw.substr(2, 2), "01");
    EXPECT_EQ(r.raw.substr(8, 4), "0001");
    EXPECT_EQ(r.raw.substr(13, 4), "0000");
}

TEST_F(EmulatorTest, BadPasswordSumAndCodeAreRefused) {
    struct Case {
        std::string request;
        int mainError;
    } cases[] = {
        {Req('"', "01", {"010325", "1005"}, "ABCD"), 0x05},
        {Req('#', "01", {"010325", "1005"}, "KOV"), 0x05},
        {BadSum(Req('$', "01", {"010325", "1005"})), 0x04},
        {Req('%', "EE", {}), 0x06},
        {Req('&', "4d", {}), 0x01}, // command code in lower case
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(port.Write(c.request));
        Reply r = Parse(port.ReadReply(kWait));
        ASSERT_TRUE(r.ok) << r.raw;
        EXPECT_EQ(r.MainError(), c.mainError) << c.request;
        EXPECT_EQ(r.F(0)[0], c.request[c.request.find('\x1c') - 3]) << "the reply carries the request's id";
    }
    // The session was never started: the bad packets changed nothing.
    EXPECT_EQ(emu.Control("get doc_number"), "OK 1");
}

TEST_F(EmulatorTest, WholeReceiptStreamsBeforeRepliesAndCountsDocuments) {
    Bytes s;
    Reply r = Ask('!', "02", {"010325", "1005", "IVANOV|123456789012", "", "", ""}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s)) << "shift-open report comes first";
    EXPECT_EQ(LeHex(r.F(2)) & 0x0800, 0x0800u) << "shift-open bit";
    unsigned docAfterShift = LeHex(r.F(5));

    r = Ask('"', "10", {"010325", "1005", "01", "IVANOV|123456789012", "", "", "01", "01", "", ""}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s));
    EXPECT_EQ(LeHex(r.F(5)), docAfterShift + 1) << "the receipt will get the next number";
    EXPECT_NE(LeHex(r.F(2)) & 7, 0u) << "document-open bits";

    r = Ask('#', "11", {"MILK", "A1", "75.00", "2.000", "PCS", "01000401", "", ""}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s));
    EXPECT_EQ(r.F(5), "150.00");
    EXPECT_EQ(r.F(6), "150.00");
    EXPECT_NE(Str(s).find("MILK"), std::string::npos);

    // A receipt maximum set by the terminal refuses the item that would pass it.
    ASSERT_EQ(Ask('#', "8C", {"200.00"}).MainError(), 0);
    EXPECT_EQ(Ask('#', "11", {"MILK", "A1", "75.00", "1", "PCS", "01000401", "", ""}).MainError(), 0x10);
    r = Ask('$', "16", {""}, &s);
    EXPECT_EQ(r.MainError(), 0);
    EXPECT_EQ(r.F(5), "150.00");
    r = Ask('%', "12", {""}, &s);
    EXPECT_EQ(r.MainError(), 0);
    EXPECT_EQ(r.F(5), "150.00");
    r = Ask('&', "13", {"00", "200.00", "", ""}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_EQ(r.F(5), "0.00") << "nothing left to pay";
    EXPECT_EQ(r.F(6), "50.00") << "change";

    r = Ask('\'', "14", {}, &s);
    ASSERT_EQ(r.MainError(), 0);
    ASSERT_TRUE(IsStream(s)) << "the closing part of the receipt comes before the reply";
    EXPECT_EQ(r.F(5).size(), 8u);
    EXPECT_EQ(LeHex(r.F(5)), docAfterShift + 1);
    EXPECT_EQ(r.F(6).compare(0, 2, "t="), 0) << r.F(6);
    std::string stream = Str(s);
    EXPECT_NE(stream.find("<QR>" + r.F(6) + "</QR>"), std::string::npos) << "QR block with the FN's text";
    EXPECT_NE(stream.find("\x1bi"), std::string::npos) << "cut mark";
    const std::string copyMarkPlace = "\x1b%\x01\x1b!\x28 !\x1b\x1b\x1b";
    EXPECT_EQ(stream.substr(stream.size() - copyMarkPlace.size()), copyMarkPlace)
        << "the document ends in fiscal-sign mode with the place of the copy mark";
    EXPECT_EQ(stream.find("\x1b\x1b\x1b", 3), stream.size() - 3) << "no end mark inside the stream";
    EXPECT_EQ(LeHex(r.F(2)) & 7, 0u) << "no document open any more";

    r = Ask('(', "34", {"010325", "1005"});
    EXPECT_EQ(r.F(5), "150.00") << "cash in the drawer";
    r = Ask(')', "35");
    EXPECT_EQ(LeHex(r.F(5)), 1u) << "one receipt in the shift";
    EXPECT_EQ(emu.Control("get doc_number"), "OK " + std::to_string(docAfterShift + 1));
}

TEST_F(EmulatorTest, WrongStateErrors) {
    struct Step {
        const char* code;
        std::vector<std::string> fields;
        int mainError;
    } steps[] = {
        {"30", {"010325", "1005"}, 0x25},                                          // X report, shift closed
        {"31", {"010325", "1005", "IVANOV", "", "", "00"}, 0x25},                  // Z report, shift closed
        {"10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}, 0x25}, // receipt, shift closed
        {"02", {"010325", "1005", "IVANOV", "", "", ""}, 0},
        {"02", {"010325", "1005", "IVANOV", "", "", ""}, 0x29},                    // already open
        {"11", {"X", "", "1.00", "1", "", "01000401", "", ""}, 0x0D},              // item without receipt
        {"14", {}, 0x0D},                                                          // close without receipt
        {"33", {"010325", "1005", "10.00", ""}, 0x12},                             // cash out of an empty drawer
        {"10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}, 0},
        {"14", {}, 0x0D},                                                          // empty receipt
        {"31", {"010325", "1005", "IVANOV", "", "", "00"}, 0x0D},                  // Z with a receipt open
        {"17", {"010325", "1005"}, 0},                                             // cancel
        {"13", {"00", "1.00", "", ""}, 0x0D},                                      // tender without receipt
    };
    char id = ' ';
    for (const auto& s : steps) {
        Reply r = Ask(id++, s.code, s.fields);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.MainError(), s.mainError) << "command " << s.code << " (step id " << id - 1 << ")";
    }
}

TEST_F(EmulatorTest, ShiftReportsAndStateSurviveRestart) {
    OpenShift();
    Bytes s;
    Reply r = Ask('"', "32", {"010325", "1005", "500.00", "IVANOV"}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s));
    r = Ask('#', "30", {"010325", "1005"}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s)) << "X report";
    EXPECT_NE(Str(s).find("500.00"), std::string::npos) << "X report names the cash";
    // Its command names nobody: the cashier is the one who opened the shift (the tax
    // number after '|' is not printed).
    EXPECT_NE(Str(s).find("IVANOV"), std::string::npos) << "X report names the cashier";
    EXPECT_EQ(Str(s).find("123456789012"), std::string::npos);
    r = Ask('$', "37");
    EXPECT_EQ(r.F(13), "500.00") << "extended report: cash in field 13";
    unsigned shift = LeHex(Ask('%', "03", {"010325", "1005"}).F(7));

    r = Ask('&', "31", {"010325", "1005", "PETROV|123456789012", "", "", "00"}, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s)) << "Z report";
    EXPECT_NE(Str(s).find("PETROV"), std::string::npos) << "Z report names the cashier who closes";
    EXPECT_EQ(Str(s).find("IVANOV"), std::string::npos);
    EXPECT_EQ(LeHex(r.F(2)) & 0x0800, 0u) << "shift closed";
    unsigned doc = LeHex(r.F(5));

    // A restart keeps the counters; the session is new.
    port.Close();
    ASSERT_EQ(emu.Stop(), 0);
    Boot();
    r = Ask('\'', "03", {"010325", "1005"});
    EXPECT_EQ(LeHex(r.F(7)), shift);
    EXPECT_EQ(LeHex(r.F(2)) & 0x0900, 0u) << "no session, no shift after a restart";
    r = Ask('(', "35");
    EXPECT_EQ(LeHex(r.F(7)), doc);
    r = Ask(')', "02", {"010325", "1005", "IVANOV", "", "", ""});
    EXPECT_EQ(r.MainError(), 0);
    EXPECT_EQ(LeHex(r.F(6)), shift + 1);
}

// A return pays cash out of the drawer: more than it holds is refused and changes nothing.
TEST_F(EmulatorTest, ReturnReceiptNeedsCashInTheDrawer) {
    OpenShift();
    ASSERT_EQ(Ask('"', "32", {"010325", "1005", "100.00", ""}).MainError(), 0);
    auto returnOf = [&](const char* price, char id) {
        EXPECT_EQ(Ask(id, "10", {"010325", "1005", "02", "IVANOV", "", "", "01", "01", "", ""}).MainError(), 0);
        EXPECT_EQ(Ask(id, "11", {"MILK", "", price, "1", "", "01000401", "", ""}).MainError(), 0);
        EXPECT_EQ(Ask(id, "13", {"00", price, "", ""}).MainError(), 0);
        return Ask(id, "14");
    };
    Reply r = returnOf("150.00", '#');
    EXPECT_EQ(r.MainError(), 0x12);
    EXPECT_NE(LeHex(r.F(2)) & 7, 0u) << "the receipt stays open";
    EXPECT_EQ(Ask('$', "34", {"010325", "1005"}).F(5), "100.00");
    EXPECT_EQ(Ask('%', "36", {"00"}).F(6), "0.00") << "no return counted";
    ASSERT_EQ(Ask('&', "17", {"010325", "1005"}).MainError(), 0);
    r = returnOf("40.50", '\'');
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_EQ(Ask('(', "34", {"010325", "1005"}).F(5), "59.50");
    EXPECT_EQ(Ask(')', "36", {"00"}).F(6), "40.50") << "returns of sales, in cash";
}

// The controller's tax indexes carry the rates the terminal's own tax sums use (2 and
// 4 10%, 3 and 5 20%, 10 and 11 22%, 0 no VAT): the tax asked after a line is that
// line's, and each printed tax line adds up the lines' taxes of its index.
TEST_F(EmulatorTest, TaxIndexesAndTheirPrintedLines) {
    OpenShift();
    ASSERT_EQ(Ask('"', "10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}).MainError(), 0);
    struct Line {
        const char* index;
        const char* price;
        const char* qty;
        const char* tax; // the answer of 0x1B right after the line
    } lines[] = {
        {"03", "120.00", "1", "20.00"}, {"02", "55.00", "2", "10.00"}, {"03", "60.00", "1", "10.00"},
        {"00", "10.00", "1", "0.00"},   {"0B", "122.00", "1", "22.00"}, {"04", "33.33", "1", "3.03"},
    };
    for (const Line& l : lines) {
        std::string bytes = std::string("01") + l.index + "0401";
        ASSERT_EQ(Ask('#', "11", {"X", "", l.price, l.qty, "", bytes, "", ""}).MainError(), 0) << l.index;
        EXPECT_EQ(Ask('$', "1B", {l.index, ""}).F(5), l.tax) << "index " << l.index;
    }
    EXPECT_EQ(Ask('%', "1B", {"05", "240.00"}).F(5), "40.00") << "the tax an amount holds";
    EXPECT_EQ(Ask('%', "1B", {"0C", ""}).MainError(), 0x63) << "no index 12";
    EXPECT_EQ(Ask('%', "13", {"00", "455.33", "", ""}).MainError(), 0);
    Bytes s;
    ASSERT_EQ(Ask('&', "14", {}, &s).MainError(), 0);
    std::string printed = emu::Utf8(Str(s));
    auto line = [&](const std::string& start) {
        size_t at = printed.find("\x1b" "a0" + start);
        return at == std::string::npos ? "<none>" : printed.substr(at + 3, printed.find('\n', at) - at - 3);
    };
    auto pair = [](const std::string& left, const std::string& right) {
        return left + std::string(42 - emu::Cp866(left).size() - right.size(), ' ') + right;
    };
    EXPECT_EQ(line(u8"СУММА НДС 20%"), pair(u8"СУММА НДС 20%", "=30.00")) << "20.00 + 10.00";
    EXPECT_EQ(line(u8"СУММА НДС 10%"), pair(u8"СУММА НДС 10%", "=10.00"));
    EXPECT_EQ(line(u8"СУММА НДС 10/110"), pair(u8"СУММА НДС 10/110", "=3.03"));
    EXPECT_EQ(line(u8"СУММА НДС 22/122"), pair(u8"СУММА НДС 22/122", "=22.00"));
    EXPECT_EQ(line(u8"СУММА БЕЗ НДС"), pair(u8"СУММА БЕЗ НДС", "=10.00")) << "the sum without VAT";
}

// A comment carries the terminal's print markup: '|' ends a line, '~' with two digits
// sets the print mode (ESC !); a '~' without two digits is printed as it is.
TEST_F(EmulatorTest, CommentMarkupBecomesLinesAndPrintModes) {
    OpenShift();
    ASSERT_EQ(Ask('"', "10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}).MainError(), 0);
    Bytes s;
    ASSERT_EQ(Ask('#', "1C", {"|~315001~00|A~3B~1"}, &s).MainError(), 0);
    const std::string left = "\x1b" "a0";
    const std::string want = left + "\n" + left + "\x1b!\x31" "5001" + "\x1b!" + std::string(1, '\0') + "\n" + left +
                             "A~3B~1\n";
    ASSERT_TRUE(IsStream(s));
    EXPECT_EQ(Str(s).substr(Str(s).size() - want.size() - 3, want.size()), want);
    EXPECT_EQ(Str(s).find('~'), Str(s).rfind('~') - 3) << "only the two '~' without digits are left";
}

// Marking notifications in the FN's autonomous mode: counted, read piece by piece,
// stepped through and confirmed one by one, oldest first.
TEST_F(EmulatorTest, AutonomousNotificationExport) {
    ASSERT_TRUE(emu.ControlOk("set notif_count 2"));
    ASSERT_TRUE(emu.ControlOk("set notif_first 7"));
    ASSERT_TRUE(emu.ControlOk("set fn_mode 2"));
    EXPECT_EQ(Ask('!', "8F").F(9), "02") << "autonomous mode bit";
    Reply r = Ask('"', "80", {"00"});
    EXPECT_EQ(LeHex(r.F(5)), 2u);
    EXPECT_EQ(LeHex(r.F(6)), 7u);
    unsigned len = LeHex(Ask('#', "8A", {"00"}).F(5));
    ASSERT_GT(len, 16u);
    std::string first = Ask('$', "89", {"0000", "1000"}).F(5) + Ask('%', "89", {"1000", "0001"}).F(5);
    EXPECT_EQ(first.size(), 2 * len) << "two pieces make the whole notification";
    EXPECT_EQ(LeHex(Ask('&', "8A", {"01"}).F(5)), len);
    EXPECT_NE(Ask('\'', "89", {"0000", "1000"}).F(5), first.substr(0, 32)) << "the second has bytes of its own";
    EXPECT_EQ(Ask('(', "8A", {"01"}).MainError(), 0x78) << "no third one";

    r = Ask(')', "87", {"00", "00000000", "0000"});
    EXPECT_EQ(LeHex(r.F(5)), 2u);
    EXPECT_EQ(LeHex(r.F(6)), 7u);
    // The confirmation carries the CRC-16/CCITT-FALSE of bytes 0-1 and 4.. of it.
    auto crc = [](const std::string& hex) {
        unsigned c = 0xFFFF;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            if (i == 4 || i == 6) continue;
            c ^= (unsigned)std::stoul(hex.substr(i, 2), nullptr, 16) << 8;
            for (int k = 0; k < 8; k++) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) & 0xFFFF : (c << 1) & 0xFFFF;
        }
        char w[16];
        snprintf(w, sizeof w, "%02X%02X", c & 0xFF, c >> 8);
        return std::string(w);
    };
    EXPECT_EQ(Ask('*', "87", {"01", "07000000", crc(first) == "0000" ? "0100" : "0000"}).MainError(), 0x79)
        << "a wrong checksum is refused";
    r = Ask('*', "87", {"01", "07000000", crc(first)});
    EXPECT_EQ(r.MainError(), 0);
    EXPECT_EQ(LeHex(r.F(5)), 1u);
    EXPECT_EQ(LeHex(r.F(6)), 8u);
    EXPECT_EQ(Ask('+', "87", {"01", "07000000", crc(first)}).MainError(), 0x79) << "already confirmed";
    ASSERT_EQ(LeHex(Ask(',', "80", {"01"}).F(5)), 1u);
    std::string second = Ask(',', "89", {"0000", "0001"}).F(5);
    EXPECT_EQ(Ask(',', "87", {"01", "08000000", crc(second)}).MainError(), 0);
    EXPECT_EQ(LeHex(Ask('-', "80", {"00"}).F(5)), 0u);
}

// Field 4 is always 10 characters, so the parameter-reply snoop finds field 7 at bytes 39-42.
TEST_F(EmulatorTest, ParameterReplyKeepsFixedOffsets) {
    ASSERT_EQ(Ask('!', "4C", {"1000", "0000", "0500", "0000"}).MainError(), 0);
    Reply r = Ask('"', "4D");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(39, 4), "0500");
    EXPECT_EQ(r.F(5), "1000");
    EXPECT_EQ(r.F(4).size(), 10u);
}

TEST_F(EmulatorTest, ErrorAndShapeSwitches) {
    // error: the given main and sub error, no data, command not executed.
    ASSERT_TRUE(emu.ControlOk("error 19 02"));
    Reply r = Ask('!', "02", {"010325", "1005", "IVANOV", "", "", ""});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.MainError(), 0x19);
    EXPECT_EQ(r.SubError(), 0x02);
    EXPECT_EQ(r.fields.size(), 5u);
    EXPECT_EQ(emu.Control("get shift_open"), "OK 0");

    // badsum / lowersum / othercode / otherid, each on one reply.
    ASSERT_TRUE(emu.ControlOk("badsum"));
    r = Ask('"', "43");
    EXPECT_FALSE(r.ok);
    ASSERT_GE(r.raw.size(), 6u);
    EXPECT_EQ(r.raw.substr(r.raw.size() - 4, 3), SumText(r.raw.substr(0, r.raw.size() - 4)).substr(0, 3));

    ASSERT_TRUE(emu.ControlOk("lowersum"));
    r = Ask('#', "43");
    std::string sum = r.raw.substr(r.raw.size() - 4), right = SumText(r.raw.substr(0, r.raw.size() - 4));
    EXPECT_NE(sum, right);
    for (char& c : right) c = (char)tolower((unsigned char)c);
    EXPECT_EQ(sum, right);

    ASSERT_TRUE(emu.ControlOk("othercode"));
    r = Ask('$', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(1, 3), "$44");
    ASSERT_TRUE(emu.ControlOk("otherid"));
    r = Ask('\x7f', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(1, 3), " 43");

    // The switches were one-shot.
    r = Ask('%', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(1, 3), "%43");
    EXPECT_EQ(r.F(5), "010325");
    EXPECT_EQ(r.F(6), "1005");
}

TEST_F(EmulatorTest, TimingSwitches) {
    // split: the reply in pieces with pauses; together a valid reply.
    size_t mark = emu.Wire().size();
    ASSERT_TRUE(emu.ControlOk("split 3 150"));
    Reply r = Ask('!', "43");
    EXPECT_TRUE(r.ok);
    std::vector<emu::WireEntry> w = emu.Wire();
    std::vector<emu::WireEntry> pieces;
    for (size_t i = mark; i < w.size(); i++)
        if (w[i].kind == "piece") pieces.push_back(w[i]);
    ASSERT_EQ(pieces.size(), 3u);
    Bytes joined;
    for (auto& p : pieces) joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(Str(joined), r.raw);
    EXPECT_GE(pieces[2].time - pieces[0].time, 0.29);

    // delay: the reply leaves at least that late after the request came in.
    mark = emu.Wire().size();
    ASSERT_TRUE(emu.ControlOk("delay 400"));
    r = Ask('"', "43");
    EXPECT_TRUE(r.ok);
    w = emu.Wire();
    double rx = -1, tx = -1;
    for (size_t i = mark; i < w.size(); i++) {
        if (w[i].kind == "packet" && rx < 0) rx = w[i].time;
        if (w[i].kind == "reply") tx = w[i].time;
    }
    EXPECT_GE(tx - rx, 0.39);

    // half: the first half of the frame, then nothing more for that request.
    ASSERT_TRUE(emu.ControlOk("half"));
    port.Write(Req('#', "43", {}));
    WaitReceived("packet", 3);
    int half = emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "half"; }, mark, kWait);
    ASSERT_GE(half, 0);
    Bytes got = port.ReadUntil([&](const Bytes& b) { return b.size() >= emu.Wire()[half].bytes.size(); }, kWait);
    EXPECT_EQ(got, emu.Wire()[half].bytes);
    ASSERT_EQ(got.size(), 23u); // half of the 46-byte clock reply
    EXPECT_EQ(got[0], 0x02);

    // oversize: longer than 4095 bytes, still a valid frame.
    ASSERT_TRUE(emu.ControlOk("oversize"));
    r = Ask('$', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_GT(r.raw.size(), 4095u);

    // noreply: the request is logged, nothing comes back; the next one is answered.
    ASSERT_TRUE(emu.ControlOk("noreply"));
    port.Write(Req('%', "43", {}));
    WaitReceived("packet", 5);
    EXPECT_TRUE(port.Read(300).empty());
    r = Ask('&', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(1, 1), "&");
}

// Lines kept for a command: "on HH" acts on the next packet of that code, "after HH"
// on the packet that follows one of that code, whatever its own code; a packet of
// another code before them leaves them waiting.
TEST_F(EmulatorTest, LinesKeptForACommandOrTheOneAfterIt) {
    ASSERT_TRUE(emu.ControlOk("on 35 error 19"));
    ASSERT_TRUE(emu.ControlOk("after 35 noreply"));
    EXPECT_EQ(emu.Control("faults"), "OK on35=error 19 after35=noreply");
    EXPECT_EQ(Ask('!', "43").MainError(), 0) << "another code leaves both waiting";
    EXPECT_EQ(Ask('"', "35").MainError(), 0x19);
    EXPECT_EQ(emu.Control("faults"), "OK next=noreply");
    // The packet after the 0x35, a 0x43, is held back; the one after it is answered.
    port.Write(Req('#', "43", {}));
    WaitReceived("packet", 3);
    EXPECT_TRUE(port.Read(300).empty());
    EXPECT_EQ(emu.Control("faults"), "OK");
    Reply r = Ask('$', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.raw.substr(1, 1), "$");
    EXPECT_EQ(emu.Control("after zz noreply").compare(0, 3, "ERR"), 0);
}

TEST_F(EmulatorTest, StrayPowerAndServiceBytes) {
    ASSERT_TRUE(emu.ControlOk("stray 55AA17"));
    Bytes b = port.ReadUntil([](const Bytes& x) { return x.size() >= 3; }, kWait);
    EXPECT_EQ(b, (Bytes{0x55, 0xAA, 0x17}));

    EXPECT_EQ(Status('9'), 0x12);
    EXPECT_EQ(Status('0'), 0x32) << "ready: bits 0x02 and 0x20";
    ASSERT_TRUE(emu.ControlOk("dle 0 00"));
    EXPECT_EQ(Status('0'), 0x00);
    EXPECT_EQ(Status('0'), 0x32) << "one-shot";

    ASSERT_TRUE(emu.ControlOk("mode update"));
    EXPECT_EQ(Status('9'), 0x43);
    ASSERT_TRUE(emu.ControlOk("mode service"));
    EXPECT_EQ(Status('9'), 0x16);
    Reply r = Ask('!', "01", {"010325", "1005"});
    EXPECT_EQ(r.MainError(), 0x44);
    EXPECT_EQ(r.SubError(), 0x03);
    ASSERT_TRUE(emu.ControlOk("mode normal"));

    // NAK: the last reply once more, byte for byte.
    port.Write(std::string("\x15"));
    Bytes again = port.ReadReply(kWait);
    EXPECT_EQ(Str(again), r.raw);

    ASSERT_TRUE(emu.ControlOk("power off"));
    port.Write(Req('"', "43", {}));
    port.Write(std::string("\x10" "9"));
    WaitReceived("dle", 7);
    EXPECT_TRUE(port.Read(300).empty()) << "a controller without power says nothing";
    ASSERT_TRUE(emu.ControlOk("power on"));
    EXPECT_TRUE(Ask('#', "43").ok);

    // The library's power switch file does the same.
    std::string power = root + "/sys/devices/platform/misc/tax";
    ASSERT_EQ(system(("mkdir -p " + power + " && echo 0 > " + power + "/power").c_str()), 0);
    port.Write(std::string("\x10" "9"));
    WaitReceived("dle", 8);
    EXPECT_TRUE(port.Read(300).empty());
}

// A power cut while a reply is still to come (late, or between its pieces) drops
// what is left of it, as a controller losing power in the middle of a command.
TEST_F(EmulatorTest, PowerCutDropsThePendingReply) {
    const std::string powerFile = root + "/sys/devices/platform/misc/tax/power";
    struct Case {
        const char* arm;
        bool byFile;       // the library's power file instead of the control channel
        size_t sentBefore; // pieces written before the cut
    } cases[] = {
        {"delay hold", false, 0},
        {"delay hold", true, 0},
        {"split 2 hold", false, 1},
    };
    char id = '!';
    size_t packets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arm) + (c.byFile ? " (power file)" : ""));
        size_t mark = emu.Wire().size();
        ASSERT_TRUE(emu.ControlOk(c.arm));
        ASSERT_TRUE(port.Write(Req(id++, "43", {})));
        WaitReceived("packet", ++packets);
        Bytes before;
        if (c.sentBefore) {
            int piece = emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "piece"; }, mark, kWait);
            ASSERT_GE(piece, 0);
            before = emu.Wire()[piece].bytes;
        }
        if (c.byFile)
            ASSERT_TRUE(tsupport::WriteFile(powerFile, "0\n"));
        else
            ASSERT_TRUE(emu.ControlOk("power off"));
        int dropped = emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "dropped"; }, mark, kWait);
        ASSERT_GE(dropped, 0) << "the emulator never dropped the reply";
        EXPECT_EQ(port.Read(300), before) << "nothing of the reply after the cut";
        if (c.byFile)
            ASSERT_TRUE(tsupport::WriteFile(powerFile, "1\n"));
        else
            ASSERT_TRUE(emu.ControlOk("power on"));
        Reply r = Ask(id++, "43");
        packets++;
        EXPECT_TRUE(r.ok) << "the next request is answered as usual";
    }
}

TEST_F(EmulatorTest, SleepPacketUntilWake) {
    Reply r = Ask('0', "9F", {"01"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.MainError(), 0);
    port.Write(Req('!', "43", {}));
    port.Write(std::string("\x10" "0"));
    WaitReceived("dle", 1);
    EXPECT_TRUE(port.Read(300).empty()) << "asleep: no answers";
    EXPECT_EQ(Status('9'), 0x12);
    EXPECT_TRUE(Ask('"', "43").ok);
    // The application's sleep-mode setting (2) does not put it to sleep.
    EXPECT_EQ(Ask('#', "9F", {"02"}).MainError(), 0);
    EXPECT_TRUE(Ask('$', "43").ok);
}

// The terminal sends its fixed 0x70 packet in place of a document command it holds back
// (printer not ready): a plain answer, nothing printed, the open receipt left as it was.
TEST_F(EmulatorTest, FixedPacketChangesNothing) {
    OpenShift();
    ASSERT_EQ(Ask('"', "10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}).MainError(), 0);
    const std::string doc = emu.Control("get doc_number");
    const std::string fixed = Req('0', "70", {});
    ASSERT_EQ(fixed.size(), 14u);
    ASSERT_TRUE(port.Write(fixed));
    Bytes before;
    Reply r = Parse(port.ReadReply(kWait, &before));
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.F(0), "070");
    EXPECT_EQ(r.MainError(), 0);
    EXPECT_EQ(r.SubError(), 0);
    EXPECT_TRUE(before.empty()) << "no print stream";
    EXPECT_NE(LeHex(r.F(2)) & 7, 0u) << "the receipt is still open";
    EXPECT_EQ(emu.Control("get doc_number"), doc);
}

TEST_F(EmulatorTest, MonitorEchoesUntilAPacket) {
    ASSERT_EQ(Ask('!', "93").MainError(), 0);
    port.Write(std::string("xy "));
    Bytes echo = port.ReadUntil([](const Bytes& b) { return b.size() >= 3; }, kWait);
    EXPECT_EQ(Str(echo), "xy ");
    // Its own prompt request is answered with the prompt.
    port.Write(std::string("\x13"));
    EXPECT_EQ(Str(port.ReadUntil([](const Bytes& b) { return b.size() >= 1; }, kWait)), ">");
    // A block that starts with STX but is no request is echoed too.
    port.Write(std::string("\x02\x01\xfe" "abc"));
    echo = port.ReadUntil([](const Bytes& b) { return b.size() >= 6; }, kWait);
    EXPECT_EQ(Str(echo), std::string("\x02\x01\xfe" "abc"));
    // A valid request ends the monitor and is answered.
    Reply r = Ask('"', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(emu.Control("state").find("monitor=0") != std::string::npos, true);
}

TEST_F(EmulatorTest, LongJournalPrintoutAbortsOnDle6) {
    ASSERT_TRUE(emu.ControlOk("ej-lines 1000000"));
    ASSERT_TRUE(emu.ControlOk("line-delay 1"));
    OpenShift();
    port.Write(Req('"', "84", {}));
    Bytes start = port.ReadUntil([](const Bytes& b) { return b.size() > 400; }, kWait);
    ASSERT_GT(start.size(), 400u);
    EXPECT_EQ(Str(start).compare(0, 3, "\x1b\x1b\x1b"), 0);
    port.Write(std::string("\x10" "6"));
    // The rest of the stream, its end mark, then the reply frame.
    auto replyAfterStream = [&](const Bytes& b) {
        std::string all = Str(start) + Str(b);
        size_t end = all.rfind("\x1b\x1b\x1b");
        if (end == 0 || end == std::string::npos) return false;
        size_t stx = all.find('\x02', end);
        return stx != std::string::npos && all.size() >= stx + 6 && all[all.size() - 5] == '\x03';
    };
    Bytes rest = port.ReadUntil(replyAfterStream, kWait);
    ASSERT_TRUE(replyAfterStream(rest));
    std::string tailAndReply = Str(start) + Str(rest);
    size_t stx = tailAndReply.find('\x02', tailAndReply.rfind("\x1b\x1b\x1b"));
    Reply r = Parse(Bytes(tailAndReply.begin() + (long)stx, tailAndReply.end()));
    rest.assign(tailAndReply.begin() + (long)start.size(), tailAndReply.begin() + (long)stx);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.F(0), "\"84");
    EXPECT_EQ(r.MainError(), 0x0B) << "aborted";
    std::string all = Str(start) + Str(rest);
    EXPECT_EQ(all.substr(all.size() - 3), "\x1b\x1b\x1b") << "the stream is closed before the reply";
    EXPECT_EQ(all.find("\x1b\x1b\x1b", 3), all.size() - 3);
}

TEST_F(EmulatorTest, WireLogHasBothDirections) {
    size_t mark = emu.Wire().size();
    Reply r = Ask('!', "43");
    ASSERT_TRUE(r.ok);
    std::vector<emu::WireEntry> w = emu.Wire();
    ASSERT_GE(w.size(), mark + 2);
    EXPECT_TRUE(w[mark].fromTerminal);
    EXPECT_EQ(w[mark].kind, "packet");
    EXPECT_EQ(Str(w[mark].bytes), Req('!', "43", {}));
    EXPECT_FALSE(w[mark + 1].fromTerminal);
    EXPECT_EQ(w[mark + 1].kind, "reply");
    EXPECT_EQ(Str(w[mark + 1].bytes), r.raw);
    EXPECT_LE(w[mark].time, w[mark + 1].time);
    EXPECT_LE(w[mark + 1].time, emu::MonotonicNow());
}

TEST_F(EmulatorTest, NonFiscalDocumentAndRepeatOnDle7) {
    Bytes s1, s2, s3, s4;
    Reply r = Ask('!', "50", {"010325", "1005"}, &s1);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_NE(LeHex(r.F(2)) & 7, 0u);
    EXPECT_EQ(Ask('"', "51", {"LINE ONE"}, &s2).MainError(), 0);
    EXPECT_EQ(Ask('#', "56", {"LINE A", "", "LINE C"}, &s3).MainError(), 0);
    r = Ask('$', "52", {}, &s4);
    ASSERT_EQ(r.MainError(), 0);
    for (Bytes* s : {&s1, &s2, &s3, &s4}) EXPECT_TRUE(IsStream(*s));
    EXPECT_NE(Str(s2).find("LINE ONE\n"), std::string::npos);
    EXPECT_NE(Str(s3).find("LINE A\n"), std::string::npos);
    EXPECT_NE(Str(s3).find("LINE C\n"), std::string::npos);
    EXPECT_EQ(LeHex(r.F(2)) & 7, 0u);
    EXPECT_EQ(Ask('%', "51", {"LATE"}).MainError(), 0x0D) << "no document open";

    // DLE '7': the status byte, then the whole last document again as one stream.
    port.Write(std::string("\x10" "7"));
    Bytes again = port.ReadUntil([](const Bytes& b) { return b.size() > 7 && Str(b).substr(b.size() - 3) == "\x1b\x1b\x1b"; },
                                 kWait);
    ASSERT_GT(again.size(), 7u);
    EXPECT_EQ(again[0], 0x12);
    std::string stream = Str(Bytes(again.begin() + 1, again.end()));
    EXPECT_TRUE(IsStream(Bytes(stream.begin(), stream.end())));
    EXPECT_NE(stream.find("LINE ONE\n"), std::string::npos);
    EXPECT_NE(stream.find("LINE C\n"), std::string::npos);
}

// DLE '7' prints the last finished document again: a receipt still being made is
// not one (its lines without a total would look like a receipt); once closed, it
// is, whole.
TEST_F(EmulatorTest, Dle7RepeatsTheLastFinishedDocumentOnly) {
    auto repeat = [&] {
        port.Write(std::string("\x10" "7"));
        Bytes b = port.ReadUntil(
            [](const Bytes& x) { return x.size() > 7 && Str(x).substr(x.size() - 3) == "\x1b\x1b\x1b"; }, kWait);
        return b.size() > 1 ? Str(Bytes(b.begin() + 1, b.end())) : std::string();
    };
    ASSERT_EQ(Ask('!', "02", {"010325", "1005", "IVANOV", "", "", ""}).MainError(), 0);
    ASSERT_EQ(Ask('"', "10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}).MainError(), 0);
    ASSERT_EQ(Ask('#', "11", {"MILK", "A1", "75.00", "2.000", "PCS", "01000401", "", ""}).MainError(), 0);
    std::string open = repeat();
    EXPECT_FALSE(open.empty()) << "the shift-open report is the last finished document";
    EXPECT_EQ(open.find("MILK"), std::string::npos) << "the open receipt is not repeated";
    ASSERT_EQ(Ask('$', "12", {""}).MainError(), 0);
    ASSERT_EQ(Ask('%', "13", {"00", "150.00", "", ""}).MainError(), 0);
    Reply r = Ask('&', "14", {});
    ASSERT_EQ(r.MainError(), 0);
    std::string closed = repeat();
    EXPECT_NE(closed.find("MILK"), std::string::npos);
    EXPECT_NE(closed.find("<QR>" + r.F(6) + "</QR>"), std::string::npos) << "whole, with its QR block";
}

// A slow printout ("print-delay"): a stream the terminal prints as soon as it ends
// (a report, a document printed from the fiscal storage, the repeat on DLE '7')
// comes that long after its answer; a receipt's stream still comes before its
// reply, as the terminal prints the receipt on that reply. A power cut meanwhile
// drops the stream; "print-delay 0" ends the mode.
TEST_F(EmulatorTest, SlowPrintoutComesAfterTheAnswer) {
    const long kDelay = 700;
    EXPECT_EQ(emu.Control("print-delay -1").compare(0, 3, "ERR"), 0);
    EXPECT_EQ(emu.Control("print-delay 60001").compare(0, 3, "ERR"), 0);
    ASSERT_TRUE(emu.ControlOk("print-delay " + std::to_string(kDelay)));
    ASSERT_TRUE(emu.ControlOk("clear"));
    EXPECT_EQ(emu.Control("faults"), "OK print-delay=700") << "lasting: kept by clear";

    auto endsStream = [](const Bytes& b) { return b.size() > 6 && Str(b).substr(b.size() - 3) == "\x1b\x1b\x1b"; };
    // Wire times of the first entry of a kind from `mark` on.
    auto timeOf = [&](size_t mark, const char* kind) {
        std::vector<emu::WireEntry> w = emu.Wire();
        for (size_t i = mark; i < w.size(); i++)
            if (!w[i].fromTerminal && w[i].kind == kind) return w[i].time;
        return -1.0;
    };
    struct {
        const char* what;
        char id;
        const char* code;
        std::vector<std::string> fields;
    } late[] = {
        {"shift opening", '!', "02", {"010325", "1005", "IVANOV|123456789012", "", "", ""}},
        {"document from the fiscal storage", '"', "8B", {"00000000", "02"}},
    };
    for (const auto& k : late) {
        SCOPED_TRACE(k.what);
        size_t mark = emu.Wire().size();
        Bytes before;
        Reply r = Ask(k.id, k.code, k.fields, &before);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.MainError(), 0);
        EXPECT_TRUE(before.empty()) << "nothing printed before the answer";
        Bytes stream = port.ReadUntil(endsStream, kWait);
        EXPECT_TRUE(IsStream(stream));
        double reply = timeOf(mark, "reply"), printed = timeOf(mark, "stream");
        ASSERT_GT(reply, 0);
        EXPECT_GE(printed - reply, (kDelay - 10) / 1000.0);
    }

    // A receipt's stream comes first whatever the delay.
    Bytes before;
    ASSERT_EQ(Ask('#', "10", {"010325", "1005", "01", "IVANOV", "", "", "01", "01", "", ""}, &before).MainError(), 0);
    EXPECT_TRUE(IsStream(before));
    ASSERT_EQ(Ask('$', "17", {"010325", "1005"}).MainError(), 0);

    // DLE '7': the status byte at once, the repeated document after the delay.
    size_t mark = emu.Wire().size();
    port.Write(std::string("\x10" "7"));
    Bytes again = port.ReadUntil(endsStream, kWait);
    ASSERT_GT(again.size(), 7u);
    EXPECT_EQ(again[0], 0x12);
    EXPECT_TRUE(IsStream(Bytes(again.begin() + 1, again.end())));
    EXPECT_GE(timeOf(mark, "stream") - timeOf(mark, "status"), (kDelay - 10) / 1000.0);

    // Power off while the printout is still to come (a longer one, so that the
    // switch surely comes first): it never comes.
    ASSERT_TRUE(emu.ControlOk("print-delay 3000"));
    for (bool dle : {false, true}) {
        SCOPED_TRACE(dle ? "DLE '7'" : "0x8B");
        mark = emu.Wire().size();
        if (dle) {
            port.Write(std::string("\x10" "7"));
            ASSERT_GE(emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "status"; }, mark, kWait), 0);
        } else {
            ASSERT_EQ(Ask('%', "8B", {"00000000", "02"}).MainError(), 0);
        }
        ASSERT_TRUE(emu.ControlOk("power off"));
        ASSERT_GE(emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "dropped"; }, mark, kWait), 0);
        ASSERT_TRUE(emu.ControlOk("power on"));
        EXPECT_EQ(timeOf(mark, "stream"), -1.0);
        port.Drain();
    }

    // Off again: the stream before the reply.
    ASSERT_TRUE(emu.ControlOk("print-delay 0"));
    EXPECT_EQ(emu.Control("faults"), "OK");
    ASSERT_EQ(Ask('\'', "8B", {"00000000", "02"}, &before).MainError(), 0);
    EXPECT_TRUE(IsStream(before));
}

// Russian text travels in CP866; the receipt header names the document.
TEST_F(EmulatorTest, StreamTextIsCp866) {
    OpenShift();
    Bytes s;
    ASSERT_EQ(Ask('"', "10", {"010325", "1005", "81", "IVANOV", "", "", "01", "01", "", ""}, &s).MainError(), 0)
        << "kind 0x81: the terminal's print-mode flag on a sale";
    // "КАССОВЫЙ ЧЕК" in CP866.
    const char cp866[] = "\x8a\x80\x91\x91\x8e\x82\x9b\x89 \x97\x85\x8a";
    EXPECT_NE(Str(s).find(cp866), std::string::npos);
    EXPECT_EQ(Str(s).find("\xd0"), std::string::npos) << "no UTF-8 lead bytes";
    EXPECT_EQ(Ask('#', "17", {"010325", "1005"}).MainError(), 0);
}

TEST_F(EmulatorTest, RegistrationClockAndParameters) {
    ASSERT_TRUE(emu.ControlOk("set fn_phase 1"));
    Reply r = Ask('!', "02", {"010325", "1005", "IVANOV", "", "", ""});
    EXPECT_EQ(r.MainError(), 0x1A) << "not registered";
    EXPECT_EQ(LeHex(r.F(1)) & 0x08, 0u);
    EXPECT_EQ(r.F(1), "00");
    EXPECT_EQ(LeHex(Ask('"', "29").F(5)), 1u);

    // Registration in the 1.2 format: 23 fields.
    std::vector<std::string> reg = {"010325", "1005", "OOO ROMASHKA", "7701234567", "01", "0000000001012345",
                                    "00000000", "", "00", "IVANOV|123456789012", "MOSCOW", "", "", "00", "00", "00",
                                    "", "", "", "", "00000000", "", ""};
    Bytes s;
    r = Ask('#', "04", reg, &s);
    ASSERT_EQ(r.MainError(), 0);
    EXPECT_TRUE(IsStream(s));
    EXPECT_EQ(r.F(1), "08") << "registered";
    r = Ask('$', "29");
    EXPECT_EQ(r.F(5), "03") << "fiscal mode";
    EXPECT_EQ(r.F(12), Ask('%', "35").F(7)) << "last document number, two ways";
    EXPECT_EQ(Ask('&', "88", {"B904"}).F(5), "04") << "tag 1209: FFD 1.2";
    EXPECT_EQ(Ask('\'', "88", {"2604"}).F(5), "01") << "tag 1062: tax systems";
    EXPECT_EQ(Ask('(', "97").F(9), "7701234567");
    reg.pop_back();
    EXPECT_EQ(Ask(')', "04", reg).MainError(), 0x01) << "22 fields is no format";

    // Clock: more than 24 hours is refused, less is taken.
    EXPECT_EQ(Ask('*', "42", {"030325", "1006"}).MainError(), 0x08);
    EXPECT_EQ(Ask('+', "42", {"310225", "1005"}).MainError(), 0x03) << "no 31 February";
    EXPECT_EQ(Ask(',', "42", {"010325", "2359"}).MainError(), 0);
    r = Ask('-', "43");
    EXPECT_EQ(r.F(5), "010325");
    EXPECT_EQ(r.F(6), "2359");
    EXPECT_EQ(r.F(4), "0103252359");

    // Tables come back as set.
    EXPECT_EQ(Ask('.', "4A", {"03", "CARD X", "01", "05", "00", "0F", "1.00"}).MainError(), 0x0C) << "flags are 0 or 1";
    EXPECT_EQ(Ask('.', "4A", {"03", "CARD X", "01", "00", "00", "0F", "1.00"}).MainError(), 0);
    r = Ask('/', "4B", {"03"});
    EXPECT_EQ(r.F(6), "CARD X");
    EXPECT_EQ(r.F(7) + r.F(8) + r.F(9) + r.F(10), "0100000F");
    EXPECT_EQ(r.F(11), "1.00");
    EXPECT_EQ(Ask('0', "60", {"02", "BREAD", "03", "MILK"}).MainError(), 0);
    r = Ask('1', "61");
    std::vector<std::string> deps(r.fields.begin() + 5, r.fields.end());
    EXPECT_EQ(deps, (std::vector<std::string>{"01", "\x8e\x92\x84\x85\x8b 1", "02", "BREAD", "03", "MILK"}));
    EXPECT_EQ(Ask('2', "60", {"15", "TOO FAR"}).MainError(), 0x0C) << "department 21";
    EXPECT_EQ(Ask('3', "66", {"611E", "60EA", "1E00", "1E00", "ofd.test"}).MainError(), 0);
    r = Ask('4', "67");
    EXPECT_EQ(r.F(5) + r.F(6) + r.F(9), "611E60EAofd.test");
}

// Every command of the catalogue, with the fields the terminal's library sends, is
// known (no 0x06) and its fields are taken (no 0x01); each reply is well-formed.
TEST_F(EmulatorTest, EveryCommandIsKnown) {
    ASSERT_TRUE(emu.ControlOk("ej-lines 5"));
    ASSERT_TRUE(emu.ControlOk("line-delay 0"));
    const std::string D = "010325", T = "1005", Z8 = "00000000";
    std::vector<std::string> reg = {D, T, "OOO", "7701234567", "01", "0000000001012345", "0000", "", "00", "IVANOV",
                                    "", "", "", "00", "00", "00", "", "", "", ""};
    struct Cmd {
        const char* code;
        std::vector<std::string> fields;
    } cmds[] = {
        {"01", {D, T}}, {"03", {D, T}}, {"04", reg}, {"02", {D, T, "IVANOV|123456789012", "", "", ""}},
        {"10", {D, T, "01", "IVANOV|123456789012", "", "", "01", "01", "", ""}},
        {"11", {"MILK", "A1", "1.00", "1.000", "PCS", "01000401", "", ""}}, {"1C", {"A|B"}},
        {"15", {"01", "0", "1.00", ""}}, {"1B", {"00", ""}}, {"6A", {"E404", "X"}},
        {"1A", {"49", "30", "02", "00", "00", "12345"}}, {"16", {""}}, {"12", {""}}, {"13", {"00", "5.00", "", ""}},
        {"14", {}}, {"10", {D, T, "02", "IVANOV", "", "", "01", "01", "", ""}}, {"17", {D, T}}, {"1D", {}},
        {"1E", {"00", "00", "0", "DATA"}}, {"1F", {"00", "00", "00"}}, {"20", {}}, {"20", {"01"}},
        {"21", {"1405", "303132", "00", "00", "00", "00", "00", "00"}}, {"22", {"00"}}, {"23", {}},
        {"24", {"00", "00", "1", "1", "00"}}, {"25", {"OK"}}, {"25", {"0102"}}, {"26", {"00", "303132", "00", "00"}},
        {"27", {}}, {"28", {}}, {"29", {}}, {"2A", {}}, {"2B", {}}, {"2C", {"0000", "1000"}}, {"2D", {}},
        {"2E", {}}, {"2F", {"0102"}}, {"30", {D, T}}, {"32", {D, T, "10.00", "IVANOV"}}, {"33", {D, T, "1.00", ""}},
        {"34", {D, T}}, {"34", {D, T, "01"}}, {"35", {}}, {"36", {"00"}}, {"37", {}}, {"38", {"01", "00"}},
        {"39", {}}, {"3A", {"01000000", "00"}}, {"3B", {}}, {"3D", {}}, {"41", {D, T, "A", "B", "", ""}},
        {"42", {D, T}}, {"43", {}}, {"46", {D, T, "A", "", "", ""}}, {"49", {}},
        {"4A", {"01", "CARD", "00", "00", "00", "FF", "1.00"}}, {"4B", {"01"}}, {"4C", {"0000", "0000", "0300"}},
        {"4C", {"0000", "0000", "0300", "0000"}}, {"4D", {}}, {"4E", {"A", "B", "", "", "", ""}},
        {"4F", {"00", "00", "00"}}, {"50", {D, T}}, {"51", {"X"}}, {"56", {"X", "", "Y"}}, {"52", {}},
        {"58", {"00", "VAT", "20.00", "0", "00", "0000"}}, {"59", {"00"}}, {"5A", {}}, {"5B", {"0000", "1000"}},
        {"5C", {}}, {"5D", {}}, {"5E", {"0102"}}, {"5F", {"01"}}, {"60", {"01", "DEP"}}, {"61", {}}, {"65", {"00"}},
        {"66", {"611E", "60EA", "1E00", "1E00", "h"}}, {"66", {"611E", "60EA", "1E00", "1E00", "h", "01"}},
        {"67", {}}, {"67", {"01"}}, {"6B", {"00", "00", Z8, Z8, Z8, Z8, Z8, "h"}}, {"6B", {"00", "00", Z8, Z8, Z8, Z8, Z8, "h", "01"}},
        {"6C", {}}, {"6C", {"01"}}, {"70", {}}, {"31", {D, T, "IVANOV", "", "", "00"}}, {"7C", {"0100"}},
        {"7D", {"0800", "1000", D}}, {"7E", {"0100", "0100"}}, {"7E", {"0100", "0100", "01"}}, {"7F", {"0100"}},
        {"80", {"00"}}, {"84", {}}, {"84", {"0100"}}, {"85", {}}, {"87", {"00", Z8, "0000"}}, {"88", {"B904"}},
        {"89", {"0000", "1000"}}, {"8A", {"00"}}, {"8B", {Z8, "00"}}, {"8B", {Z8, "02"}}, {"8C", {"100.00"}},
        {"8F", {}}, {"8F", {"0000", "0000"}}, {"92", {"0000012345"}}, {"92", {"0000012345", "X"}}, {"93", {}},
        {"94", {"A", "01", "00", "B", "01", "00", "0000"}}, {"95", {}}, {"96", {}}, {"97", {}}, {"98", {"00", "X"}},
        {"9A", {}}, {"9B", {}}, {"9C", {"01"}}, {"9C", {"00", ""}}, {"9E", {"00"}}, {"9E", {"05"}}, {"9E", {"01", "X"}},
        {"9E", {"04", "0102"}}, {"9F", {"02"}}, {"B0", {"00", "0000"}}, {"C0", {"00", "0000", "X"}},
        {"8D", {D, T, "IVANOV", "00"}}, {"8D", {D, T, "IVANOV"}},
    };
    char id = ' ';
    for (const auto& c : cmds) {
        Reply r = Ask(id, c.code, c.fields);
        id = id == 0x7F ? ' ' : (char)(id + 1);
        ASSERT_TRUE(r.ok) << c.code;
        EXPECT_EQ(r.F(0).substr(1), c.code);
        EXPECT_NE(r.MainError(), 0x06) << c.code;
        EXPECT_NE(r.MainError(), 0x01) << c.code;
        EXPECT_EQ(r.F(4).size(), 10u);
    }
}

// The FN's own part of a marking-code check (bits 0 and 1) passes a code of a
// marking code's form only: GTINs are held to their check digit, a 0 among them
// (a weighted sum that is a multiple of ten).
TEST_F(EmulatorTest, MarkingCodeCheckTakesOnlyCodesOfTheirForm) {
    ASSERT_TRUE(emu.ControlOk("set km_check_result 15"));
    auto hex = [](const std::string& s) {
        std::string out;
        char b[4];
        for (unsigned char c : s) {
            snprintf(b, sizeof b, "%02X", c);
            out += b;
        }
        return out;
    };
    const std::string serial = "sAMPLE5003mk1";
    struct Case {
        std::string code;
        bool form;
    } cases[] = {
        {"4600000000060", true},                      // EAN-13, check digit 0
        {"46000040", true},                           // EAN-8, check digit 0
        {"04600000000060", true},                     // ITF-14, check digit 0
        {"4600000000015", true},                      // EAN-13, check digit 5
        {"0104600000000060" "21" + serial, true},     // GS1, its GTIN's check digit 0
        {"0104600000000060" "21" + serial + "\x1d" "93dGVz", true},
        {"04600000000060" "AbCdEfGhIjKlMnO", true},   // pack code
        {"4600000000061", false},                     // the check digit wrong
        {"46000041", false},
        {"0104600000000061" "21" + serial, false},
        {"04600000000061" "AbCdEfGhIjKlMnO", false},
        {"460000000006A", false},
        {"1", false},
    };
    char id = ' ';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Reply r = Ask(id, "26", {"00", hex(c.code), "00", "00"});
        id = id == 0x7F ? ' ' : (char)(id + 1);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.MainError(), 0);
        EXPECT_EQ(r.F(5), c.form ? "0F" : "0C");
    }
}

// The reply fields the application reads, where it reads them and in the form it
// parses: hex bytes, words and double words, decimal sums, fixed-size date and time.
TEST_F(EmulatorTest, RepliesCarryTheFieldsTheApplicationReads) {
    ASSERT_TRUE(emu.ControlOk("set wait_docs 2"));
    ASSERT_TRUE(emu.ControlOk("set notif_count 1"));
    enum Shape { Hex2, Hex4, Hex8, HexAny, Sum, Digits6, Digits4, Digits10, Text };
    auto fits = [](const std::string& f, Shape s) {
        auto only = [&](const char* set) { return f.find_first_not_of(set) == std::string::npos; };
        const char* hex = "0123456789ABCDEF";
        switch (s) {
        case Hex2: return f.size() == 2 && only(hex);
        case Hex4: return f.size() == 4 && only(hex);
        case Hex8: return f.size() == 8 && only(hex);
        case HexAny: return !f.empty() && f.size() % 2 == 0 && only(hex);
        case Sum: {
            size_t dot = f.find('.');
            return dot != std::string::npos && dot > 0 && f.size() == dot + 3 && only("-0123456789.");
        }
        case Digits6: return f.size() == 6 && only("0123456789");
        case Digits4: return f.size() == 4 && only("0123456789");
        case Digits10: return f.size() == 10 && only("0123456789");
        case Text: return !f.empty() && f != "<missing>";
        }
        return false;
    };
    const std::string D = "010325", T = "1005";
    struct Row {
        const char* code;
        std::vector<std::string> fields;
        std::vector<std::pair<size_t, Shape>> read;
    } rows[] = {
        {"03", {D, T}, {{7, Hex4}}},
        {"29", {}, {{5, Hex2}, {9, Hex2}, {10, Text}, {11, Text}, {12, Hex8}, {13, Text}, {14, Text}, {15, Hex2}, {16, Hex4}}},
        {"2B", {}, {{5, Hex2}, {6, Hex2}, {7, Hex4}}},
        {"27", {}, {{6, Hex4}}},
        {"28", {}, {{5, Hex4}}},
        {"80", {"00"}, {{5, Hex4}}},
        {"35", {}, {{5, Hex4}}},
        {"36", {"00"}, {{5, Sum}, {6, Sum}, {7, Sum}, {8, Sum}}},
        {"37", {}, {{13, Sum}}},
        {"39", {}, {{5, Hex4}}},
        {"43", {}, {{5, Digits6}, {6, Digits4}}},
        {"4B", {"00"}, {{6, Text}, {7, Hex2}, {8, Hex2}, {9, Hex2}, {10, Hex2}, {11, Text}}},
        {"4D", {}, {{5, Hex4}, {6, Hex4}, {7, Hex4}, {8, Hex4}}},
        {"5A", {}, {{5, Hex4}}},
        {"5B", {"0000", "1000"}, {{5, HexAny}}},
        {"5E", {"0102"}, {{5, Hex4}, {6, Text}}},
        {"67", {}, {{5, Hex4}, {6, Hex4}, {7, Hex4}, {8, Hex4}, {9, Text}}},
        {"88", {"2104"}, {{5, Hex2}}}, // 1057
        {"88", {"2604"}, {{5, Hex2}}}, // 1062
        {"88", {"6604"}, {{5, Hex2}}}, // 1126
        {"88", {"A904"}, {{5, Hex2}}}, // 1193
        {"88", {"B704"}, {{5, Hex2}}}, // 1207
        {"88", {"B904"}, {{5, Hex2}}}, // 1209
        {"88", {"C504"}, {{5, Hex2}}}, // 1221
        {"88", {"0A05"}, {{5, Hex8}}}, // 1290
        {"8B", {"00000000", "00"}, {{5, Hex2}, {7, Digits10}, {8, Hex8}, {9, Hex8}, {10, Hex2}}},
        {"8F", {}, {{9, Hex2}}},
        {"96", {}, {{5, Text}}},
        {"97", {}, {{5, Text}, {6, Text}, {7, Text}, {8, Text}, {9, Text}, {10, Text}}},
        {"9A", {}, {{5, Text}}},
        {"9E", {"00"}, {{5, Hex2}}},
        {"9E", {"05"}, {{5, Hex4}}},
        // A receipt for the line commands whose answers the sale reads.
        {"02", {D, T, "IVANOV", "", "", ""}, {}},
        {"10", {D, T, "01", "IVANOV", "", "", "01", "01", "", ""}, {{5, Hex8}}},
        {"11", {"MILK", "", "10.00", "1.000", "", "01000401", "", ""}, {{5, Sum}, {6, Sum}}},
        {"15", {"01", "0", "1.00", ""}, {{6, Sum}, {7, Sum}}},
        {"1B", {"00", ""}, {{5, Sum}}},
        {"17", {D, T}, {}},
    };
    char id = ' ';
    for (const auto& row : rows) {
        Reply r = Ask(id, row.code, row.fields);
        id = id == 0x7F ? ' ' : (char)(id + 1);
        ASSERT_TRUE(r.ok) << row.code;
        ASSERT_EQ(r.MainError(), 0) << row.code;
        EXPECT_EQ(r.F(4).size(), 10u) << row.code << ": field 4 keeps the data at fixed offsets";
        for (const auto& [index, shape] : row.read)
            EXPECT_TRUE(fits(r.F(index), shape)) << row.code << " field " << index << ": \"" << r.F(index) << "\"";
    }
    // The firmware version: a leading character, the FFD code and the build, three digits each.
    EXPECT_EQ(Ask(id, "97").F(10).size(), 7u);
}

// The lasting switches of the control channel, seen on the line.
TEST_F(EmulatorTest, ClockSleepResetAndClearFromTheControlChannel) {
    // clock offset: the host clock plus the offset; clock fixed again: exact.
    ASSERT_TRUE(emu.ControlOk("clock offset -172800"));
    auto twoDaysBack = [] {
        time_t t = time(nullptr) - 172800;
        struct tm tm;
        localtime_r(&t, &tm);
        char day[32];
        snprintf(day, sizeof day, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
        return std::string(day);
    };
    std::string before = twoDaysBack();
    Reply r = Ask('!', "43");
    std::string after = twoDaysBack(); // midnight may pass in between
    EXPECT_TRUE(r.F(5) == before || r.F(5) == after) << r.F(5) << " " << before;
    ASSERT_TRUE(emu.ControlOk("clock 3112241159"));
    EXPECT_EQ(Ask('"', "43").F(4), "3112241159");
    // Texts that name no moment are refused and leave the clock as it was.
    for (const char* bad : {"3213241159", "3002251200", "010325100560", "0103251005-1", "01032510x5"})
        EXPECT_EQ(emu.Control(std::string("clock ") + bad).compare(0, 3, "ERR"), 0) << bad;
    ASSERT_TRUE(emu.ControlOk("clock 010325100559"));
    EXPECT_EQ(Ask('"', "43").F(4), "0103251005") << "seconds are kept but not shown";

    // sleep / wake as the sleep packet and DLE '9' would.
    ASSERT_TRUE(emu.ControlOk("sleep"));
    port.Write(Req('#', "43", {}));
    WaitReceived("packet", 3);
    EXPECT_TRUE(port.Read(300).empty());
    ASSERT_TRUE(emu.ControlOk("wake"));
    EXPECT_TRUE(Ask('$', "43").ok);

    // faults lists what is armed; clear disarms all of it.
    ASSERT_TRUE(emu.ControlOk("error 19"));
    ASSERT_TRUE(emu.ControlOk("split 2 10"));
    ASSERT_TRUE(emu.ControlOk("dle 9 43"));
    EXPECT_EQ(emu.Control("faults"), "OK error=1900 split=2/10 dle9=43");
    ASSERT_TRUE(emu.ControlOk("clear"));
    EXPECT_EQ(emu.Control("faults"), "OK");
    EXPECT_EQ(Ask('%', "43").MainError(), 0);
    EXPECT_EQ(Status('9'), 0x12);

    // reset: factory state, whatever was set.
    OpenShift();
    ASSERT_TRUE(emu.ControlOk("set fn_phase 15"));
    ASSERT_TRUE(emu.ControlOk("reset"));
    std::string st = emu.Control("state");
    EXPECT_NE(st.find("phase=3 shift=0 open=0 doc=1"), std::string::npos) << st;
    EXPECT_EQ(Ask('&', "02", {"010325", "1005", "IVANOV", "", "", ""}).MainError(), 0);
}

// Bytes outside frames are logged and ignored; half a request is given up after a
// silence, and the next request is answered as usual.
TEST_F(EmulatorTest, JunkAndAbandonedFramesAreDropped) {
    port.Write(std::string("\x55\xAA\x03"));
    ASSERT_GE(emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "junk"; }, 0, kWait), 0);
    std::string req = Req('!', "43", {});
    port.Write(req.substr(0, 7));
    int partial = emu.WaitWire([](const emu::WireEntry& e) { return e.kind == "partial"; }, 0, kWait);
    ASSERT_GE(partial, 0);
    EXPECT_EQ(Str(emu.Wire()[partial].bytes), req.substr(0, 7));
    EXPECT_TRUE(port.Read(100).empty());
    Reply r = Ask('"', "43");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.F(0), "\"43");
}

uint16_t Crc16(const Bytes& b, size_t from, size_t n) {
    uint16_t crc = 0;
    for (size_t i = from; i < from + n; i++) {
        crc ^= (uint16_t)(b[i] << 8);
        for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A YMODEM block: SOH (128 bytes) or STX (1024), number, complement, data, CRC high byte first.
Bytes Block(uint8_t kind, uint8_t number, const Bytes& data) {
    Bytes b = {kind, number, (uint8_t)~number};
    b.insert(b.end(), data.begin(), data.end());
    uint16_t crc = Crc16(b, 3, data.size());
    b.push_back((uint8_t)(crc >> 8));
    b.push_back((uint8_t)crc);
    return b;
}

// In update mode the service monitor takes a firmware image: prompt, 'Q', ' ' and
// two 'C's (the monitor's, then the receiver's), then header, data blocks, EOT and
// the end block, each acknowledged by Debian's rb, which writes the file.
TEST_F(EmulatorTest, FirmwareTransferInUpdateMode) {
    ASSERT_TRUE(emu.ControlOk("mode update"));
    EXPECT_EQ(Status('9'), 0x43);
    port.Write(Req('!', "43", {}));
    Reply r = Ask('"', "93");
    ASSERT_TRUE(r.ok) << "the monitor command is answered in update mode";
    EXPECT_EQ(r.F(0), "\"93") << "the clock request before it was not";

    auto exchange = [&](const Bytes& out, size_t expect) {
        port.Write(out);
        return port.ReadUntil([&](const Bytes& b) { return b.size() >= expect; }, kWait);
    };
    EXPECT_EQ(Str(exchange({0x13}, 1)), ">");
    EXPECT_EQ(Str(exchange({'Q'}, 1)), "Q");
    EXPECT_EQ(Str(exchange({' '}, 2)), "CC");

    // rb clears its line right after each answer it gives: what comes in at that
    // moment is lost, and rb asks for it again once its wait for it is over (NAK,
    // or "C" while it waits for a header). A sender sends it again then, as sz
    // does; on a loaded machine it happens. The answer to what rb took, from its
    // ACK on and complete when `done` says so; else the last thing rb said.
    auto send = [&](const Bytes& out, const std::function<bool(const Bytes&)>& done) {
        Bytes got;
        for (int tries = 0; tries < 4; tries++) {
            port.Write(out);
            got = port.ReadUntil([&](const Bytes& b) { return !b.empty() && (b[0] != 0x06 || done(b)); }, kWait);
            if (got != Bytes{0x15} && got != Bytes{'C'}) break;
        }
        return got;
    };
    auto bytes = [](size_t n) { return [n](const Bytes& b) { return b.size() >= n; }; };

    Bytes header(128, 0);
    const char name[] = "update.bin\0" "1500";
    std::copy(name, name + sizeof name, header.begin());
    EXPECT_EQ(Str(send(Block(0x01, 0, header), bytes(2))), "\x06" "C");
    Bytes data(1024, 0x5A);
    EXPECT_EQ(send(Block(0x02, 1, data), bytes(1)), Bytes{0x06});
    // (A damaged block is refused by rb with a NAK: the application's transfer test
    // covers it, since rb's answers around a NAK depend on its timing.)
    EXPECT_EQ(send(Block(0x02, 2, data), bytes(1)), Bytes{0x06});
    // EOT: ACK, then "C" for the next header (the end block goes after it).
    Bytes eot = send(Bytes{0x04}, [](const Bytes& x) { return Str(x).find('C') != std::string::npos; });
    ASSERT_FALSE(eot.empty());
    EXPECT_EQ(eot[0], 0x06) << "EOT";
    Bytes end = send(Block(0x01, 0, Bytes(128, 0)), [](const Bytes& x) { return Str(x).find("1500") != std::string::npos; });
    ASSERT_FALSE(end.empty());
    EXPECT_NE(Str(end).find('\x06'), std::string::npos);
    EXPECT_NE(Str(end).find("1500"), std::string::npos) << "the text after the ACK names what was taken";
    // The receiver kept the size the header gave.
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/firmware/update.bin"), std::string(1500, 0x5A));

    // The controller is out of update mode and talks packets again.
    EXPECT_EQ(Status('9'), 0x12);
    EXPECT_TRUE(Ask('#', "43").ok);
    EXPECT_EQ(emu.Control("get fw_updates"), "OK 1");
    EXPECT_EQ(emu.Control("get fw_last_size"), "OK 1500");
}

// The link follows the firmware text in the root's properties.
TEST(EmulatorSerialPath, FollowsFirmwareText) {
    struct Case {
        const char* firmware;
        const char* device;
    } cases[] = {{"2.9.14", "/dev/osport22"}, {"Q92_M06_P03", "/dev/ttyAMA4"}, {"Q92_M06_P01", "/dev/ttyAMA2"}};
    for (const auto& c : cases) {
        std::string root = osal::MakeTerminalRoot("emupath");
        ASSERT_EQ(OsRegSetValue("ro.fw.version", c.firmware), 0);
        {
            emu::EmulatorProcess e;
            ASSERT_TRUE(e.Start(root));
            EXPECT_EQ(e.SerialLink(), root + c.device);
            struct stat st;
            EXPECT_EQ(stat((root + c.device).c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(e.Stop(), 0);
            EXPECT_NE(lstat((root + c.device).c_str(), &st), 0) << "the link goes with the emulator";
        }
        osal::RemoveTerminalRoot(root);
    }
}

TEST(EmulatorControl, CommandsFromAShell) {
    std::string root = osal::MakeTerminalRoot("emuctl");
    emu::EmulatorProcess e;
    ASSERT_TRUE(e.Start(root, {"--password", "ABCD"}));
    std::string cmd = std::string(emu::EmulatorBinary()) + " --root " + root + " --ctl 'set shift_number 41' --ctl 'get shift_number'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = "";
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "OK\nOK 41\n");
    EXPECT_EQ(e.Control("frobnicate").compare(0, 3, "ERR"), 0);
    EXPECT_EQ(e.Control("set no_such_key 1").compare(0, 3, "ERR"), 0);
    EXPECT_EQ(e.Control("error zz").compare(0, 3, "ERR"), 0);
    EXPECT_EQ(e.Stop(), 0);
    FILE* st = fopen(e.StatePath().c_str(), "r");
    ASSERT_NE(st, nullptr);
    std::string text;
    while (fgets(buf, sizeof buf, st)) text += buf;
    fclose(st);
    EXPECT_NE(text.find("shift_number=41\n"), std::string::npos);
    osal::RemoveTerminalRoot(root);
}

} // namespace
