// Printing through the library: a client request goes over queue 111 to the server
// thread, which drives the engine and the host printer; the printed page is then
// read by real decoders (zbarimg, dmtxread, ZXingReader) and compared with
// ImageMagick. The server needs a serial line: a pseudo-terminal stands in for the
// controller's port (nothing answers on it; print jobs do not need the controller).
#include "printer_support.h"
#include "qminterface.h"

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#ifndef SAMPLE_RECEIPT_DIR
#define SAMPLE_RECEIPT_DIR "."
#endif

using namespace pt;

namespace {

const std::string ESC = "\x1b", GS = "\x1d", FS = "\x1c";

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += (char)v;
    return s;
}

void RemoveQueue111() {
    int id = msgget(QM_QUEUE_KEY, 0);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
}

// One terminal root, one line and one server per test program run, stopped
// before the root goes.
class LibraryEnvironment : public ::testing::Environment {
public:
    static std::string root;

    void SetUp() override {
        root = osal::MakeTerminalRoot("printer-e2e");
        osal::SetClockMode(osal::ClockMode::Real);
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_EQ(symlink(ptsname(master_), (root + "/dev/ttyAMA2").c_str()), 0);
        drain_ = std::thread([this] {
            char buf[512];
            fcntl(master_, F_SETFL, O_NONBLOCK);
            while (!stop_) {
                if (read(master_, buf, sizeof buf) <= 0) usleep(20000);
            }
        });
        RemoveQueue111(); // a queue left by an earlier run would pass for a server
        ASSERT_EQ(QMInterface::Init(), 0);
    }

    void TearDown() override {
        EXPECT_EQ(QMInterface::Stop(), 0);
        EXPECT_LT(msgget(QM_QUEUE_KEY, 0), 0) << "the stopped server removes its queue";
        RemoveQueue111();
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        close(master_);
        if (!::testing::UnitTest::GetInstance()->Failed()) osal::RemoveTerminalRoot(root);
        else fprintf(stderr, "terminal root kept: %s\n", root.c_str());
    }

private:
    int master_ = -1;
    std::thread drain_;
    std::atomic<bool> stop_{false};
};

std::string LibraryEnvironment::root;
auto* const env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

class LibraryPrintTest : public ::testing::Test {
protected:
    std::string Printer(const std::string& name) const { return LibraryEnvironment::root + "/.host/printer/" + name; }

    void SetStatus(const std::string& word) { std::ofstream(Printer("status")) << word << "\n"; }

    int Pages() const {
        int n = 0;
        struct stat st;
        for (;;) {
            char name[32];
            snprintf(name, sizeof name, "page-%04d.png", n + 1);
            if (stat(Printer(name).c_str(), &st) != 0) return n;
            n++;
        }
    }
    std::string Png(int n) const {
        char name[32];
        snprintf(name, sizeof name, "page-%04d.png", n);
        return Printer(name);
    }

    // Prints a stream through the library and returns the path of its page.
    std::string PrintStream(const std::string& stream) {
        int before = Pages();
        EXPECT_EQ(QMInterface::Print(stream.data(), (unsigned int)stream.size(), 10000), 0);
        EXPECT_EQ(QMInterface::prnResponse.done, 1);
        EXPECT_EQ(Pages(), before + 1);
        return Png(before + 1);
    }

    // The page with a white margin, as paper has; decoders want a quiet zone.
    static std::string WithMargin(const std::string& png) {
        std::string out = png + ".margin.png";
        int st = 0;
        Shell("convert '" + png + "' -bordercolor white -border 40 '" + out + "'", &st);
        EXPECT_EQ(st, 0);
        return out;
    }

    static std::string Zbar(const std::string& png) {
        return Shell("zbarimg --quiet '" + WithMargin(png) + "' 2>/dev/null");
    }
};

// Check digit of EAN-13 and ITF-14 data (weights 3 and 1 from the right).
char Mod10(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); i++) {
        int d = digits[digits.size() - 1 - i] - '0';
        sum += i % 2 == 0 ? 3 * d : d;
    }
    return (char)('0' + (10 - sum % 10) % 10);
}

TEST_F(LibraryPrintTest, QrBlockDecodesToItsExactText) {
    const std::string text = "t=20261217T1030&s=1234.50&fn=9999078900001234&i=42&fp=1234567890&n=1";
    std::string png = PrintStream("QR:\n<QR>" + text + "</QR>\n");
    EXPECT_EQ(Zbar(png), "QR-Code:" + text + "\n");
}

TEST_F(LibraryPrintTest, LinearBarcodesDecodeWithTheirCheckDigits) {
    const std::string ean = "460123456789";
    const std::string itf = "1234567890123";
    struct Case {
        std::string stream, expected;
    } cases[] = {
        // Code set C: the bytes 12, 34, 56, 78, 90 are the digit pairs.
        {GS + "kI" + (char)7 + "{C" + Bytes({12, 34, 56, 78, 90}), "CODE-128:1234567890\n"},
        {GS + "k" + (char)2 + ean + std::string(1, '\0'), "EAN-13:" + ean + Mod10(ean) + "\n"},
        {GS + "kF" + (char)13 + itf, "I2/5:" + itf + Mod10(itf) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string png = PrintStream(ESC + "a1" + GS + "h" + (char)80 + c.stream + "\n");
        EXPECT_EQ(Zbar(png), c.expected);
    }
}

TEST_F(LibraryPrintTest, DataMatrixAndPdf417Decode) {
    const std::string dm = "0104600439931256215!8fTKb93Kjw4";
    std::string png = PrintStream("<2D>L" + Bytes({0, 0, 0, 4, 4}) + dm + "</2D>\n");
    EXPECT_EQ(Shell("dmtxread '" + WithMargin(png) + "' 2>/dev/null"), dm);

    const std::string pdf = "PDF417 receipt 0042 sum 1234.50";
    png = PrintStream("<2D>J" + Bytes({0, 4, 0, 2, 6}) + pdf + "</2D>\n");
    std::string out = Shell("ZXingReader -format PDF417 '" + WithMargin(png) + "' 2>/dev/null");
    EXPECT_NE(out.find("Text:       \"" + pdf + "\""), std::string::npos) << out;
}

TEST_F(LibraryPrintTest, HeaderImageFromImageMagickIsCentredUprightAndExact) {
    // A 1-bit BMP with text and an arrow pointing up, made by ImageMagick.
    std::string logo = LibraryEnvironment::root + "/data/logo.bmp";
    int st = 0;
    Shell("convert -size 120x48 xc:white -fill black -draw 'rectangle 0,0 119,3' "
        "-draw 'polygon 60,8 40,30 80,30' -draw 'rectangle 52,30 68,44' -type bilevel "
        "-compress none BMP3:'" + logo + "'", &st);
    ASSERT_EQ(st, 0);
    std::string reference = LibraryEnvironment::root + "/data/logo.png";
    Shell("convert '" + logo + "' '" + reference + "'", &st);
    ASSERT_EQ(Shell("identify -format '%w %h' '" + logo + "'"), "120 48");

    ASSERT_EQ(QMInterface::SetPrnHeader("/data/logo.bmp"), 0);
    std::string png = PrintStream(FS + "p" + Bytes({1, 0}) + "after\n");
    // The picture sits at x = (384 - 120) / 2 = 132 from row 0, dot for dot.
    std::string crop = png + ".crop.png";
    Shell("convert '" + png + "' -crop 120x48+132+0 +repage '" + crop + "'", &st);
    ASSERT_EQ(st, 0);
    std::string diff = Shell("compare -metric AE '" + crop + "' '" + reference + "' null: 2>&1");
    EXPECT_EQ(diff, "0");
    // Nothing else is drawn beside it.
    std::string left = Shell("convert '" + png + "' -crop 132x48+0+0 -format '%[fx:mean]' info:");
    EXPECT_EQ(left, "1");
}

TEST_F(LibraryPrintTest, BitmapRequestsPrintAtTheirOffset) {
    std::string bmp = LibraryEnvironment::root + "/data/box.bmp";
    int st = 0;
    Shell("convert -size 40x20 xc:black -type bilevel BMP3:'" + bmp + "'", &st);
    ASSERT_EQ(st, 0);
    int before = Pages();
    ASSERT_EQ(QMInterface::PrintBitmapEx("/data/box.bmp", 100, 0, 10000), 0);
    ASSERT_EQ(QMInterface::PrintBitmap("/data/box.bmp", 0, 10000), 0);
    ASSERT_EQ(Pages(), before + 2);
    // Bounding box of the black dots (a white frame keeps -trim from taking black
    // for the background), so offsets are one more than on the page.
    const std::string box = "' -bordercolor white -border 1 -trim -format '%w %h %X %Y' info:";
    EXPECT_EQ(Shell("convert '" + Png(before + 1) + box), "40 20 +101 +1");
    EXPECT_EQ(Shell("convert '" + Png(before + 2) + box), "40 20 +1 +1");
    EXPECT_EQ(QMInterface::PrintBitmap("/data/none.bmp", 0, 10000), -6);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -3);
}

TEST_F(LibraryPrintTest, TextFileParametersStatusAndPaperOut) {
    QM_PRN_PARAM param = {11, 3, 0, 0, 0}; // line feed 10 rows after each line
    ASSERT_EQ(QMInterface::PrintParam(&param, 10000), 0);
    ASSERT_EQ(QMInterface::PrintChequeMode(1, 10000), 0);
    std::ofstream(LibraryEnvironment::root + "/tmp/job.txt") << "one\ntwo\n";
    int before = Pages();
    ASSERT_EQ(QMInterface::PrintText("/tmp/job.txt", 10000), 0);
    EXPECT_EQ(Shell("identify -format '%h' '" + Png(before + 1) + "'"), "64"); // 2 x (22 + 10)

    ASSERT_EQ(QMInterface::GetPrnStatus(0), 0);
    EXPECT_EQ(QMInterface::prnResponse.first, 0);
    SetStatus("paperout");
    ASSERT_EQ(QMInterface::GetPrnStatus(0), 0);
    EXPECT_EQ(QMInterface::prnResponse.first, 2);
    std::string s = "no paper\n";
    EXPECT_EQ(QMInterface::Print(s.data(), (unsigned int)s.size(), 10000), -6);
    EXPECT_EQ(QMInterface::prnResponse.first, 2);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -6);
    EXPECT_EQ(QMInterface::prnResponse.extError, 2);
    EXPECT_EQ(Pages(), before + 1);
    SetStatus("ready");
    param = {0, 1, 0, 0, 0};
    ASSERT_EQ(QMInterface::PrintParam(&param, 10000), 0);
}

TEST_F(LibraryPrintTest, LongStreamIsPrintedAsOneJobPerChunk) {
    // 10000 bytes travel as 4095 + 4095 + 1810: three jobs, three pages.
    std::string text;
    while (text.size() < 10000) text += "line of a long report\n";
    text.resize(10000);
    int before = Pages();
    ASSERT_EQ(QMInterface::Print(text.data(), (unsigned int)text.size(), 10000), 0);
    EXPECT_EQ(Pages(), before + 3);
}

TEST_F(LibraryPrintTest, EncodingErrorsReachTheClient) {
    std::string s = GS + "w" + (char)3 + GS + "kI" + (char)12 + "ABCDEFGHIJKL";
    EXPECT_EQ(QMInterface::Print(s.data(), (unsigned int)s.size(), 10000), -6);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -10);
    EXPECT_GT(QMInterface::prnResponse.extError, 384);
    s = GS + "kI" + (char)3 + "{C" + (char)150;
    EXPECT_EQ(QMInterface::Print(s.data(), (unsigned int)s.size(), 10000), -6);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -11);
}

TEST_F(LibraryPrintTest, SampleReceiptWithCyrillicText) {
    // A receipt as the controller would stream it, in CP866; its page is kept in the
    // build folder for people to look at.
    std::string receipt =
        ESC + "a1" + ESC + "!" + (char)0x30 + Cp866(u8"ООО \"Ромашка\"") + "\n" +
        ESC + "a1" + Cp866(u8"г. Москва, ул. Тверская, д. 1") + "\n" +
        ESC + "a1" + Cp866(u8"КАССОВЫЙ ЧЕК / ПРИХОД") + "\n" +
        ESC + "a0" + Cp866(u8"Смена № 12            Чек № 345") + "\n" +
        Cp866(u8"17.12.26 10:30        Кассир Иванова А.") + "\n" +
        Cp866(u8"------------------------------------------") + "\n" +
        Cp866(u8"Молоко 3,2% 1 л") + "\n" +
        Cp866(u8"  2 x 89.90                        =179.80") + "\n" +
        Cp866(u8"Хлеб \"Бородинский\"") + "\n" +
        Cp866(u8"  1 x 54.00                         =54.00") + "\n" +
        Cp866(u8"Яйцо куриное С1, 10 шт.") + "\n" +
        Cp866(u8"  1 x 119.00                       =119.00") + "\n" +
        Cp866(u8"------------------------------------------") + "\n" +
        ESC + "!" + (char)0x30 + Cp866(u8"ИТОГ         =352.80") + "\n" +
        Cp866(u8"НАЛИЧНЫМИ                          =400.00") + "\n" +
        Cp866(u8"СДАЧА                               =47.20") + "\n" +
        Cp866(u8"В т.ч. НДС 10%                      =32.07") + "\n" +
        GS + "B" + (char)1 + Cp866(u8" ФН 9999078900001234 ФД 42 ФП 1234567890 ") + "\n" +
        ESC + "a1" + ESC + "!" + (char)0x80 + Cp866(u8"Спасибо за покупку!") + "\n" +
        ESC + "a1" + "<QR>t=20261217T1030&s=352.80&fn=9999078900001234&i=42&fp=1234567890&n=1</QR>" +
        ESC + "a1" + GS + "w" + (char)2 + GS + "h" + (char)60 + GS + "kI" + (char)8 + "{C" +
        Bytes({46, 1, 23, 45, 67, 89}) + "\n" + "\n\n\n";
    std::string png = PrintStream(receipt);
    std::string dest = std::string(SAMPLE_RECEIPT_DIR) + "/sample_receipt.png";
    int st = 0;
    Shell("cp '" + png + "' '" + dest + "'", &st);
    EXPECT_EQ(st, 0);
    fprintf(stderr, "sample receipt: %s\n", dest.c_str());
    // The receipt's QR code and barcode are readable on the same page.
    std::string codes = Zbar(png);
    EXPECT_NE(codes.find("QR-Code:t=20261217T1030&s=352.80"), std::string::npos) << codes;
    EXPECT_NE(codes.find("CODE-128:460123456789"), std::string::npos) << codes;
}

} // namespace
