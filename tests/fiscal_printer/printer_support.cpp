/*
 * Prepares the engine for each test and lets the test observe it from two sides: the files of the
 * host printer and the dots of the raster in memory. SetUp has to create the root first, since the
 * printer paths are built from it. A test then writes a status word, runs the engine and reads the
 * call log or pages, which are opened anew on each query, so nothing is cached between steps. The
 * raster searches and counts go through Dot, which checks no bounds, so callers keep coordinates
 * inside the raster.
 */
#include "printer_support.h"

#include "osal.h"
#include "terminal_root.h"

#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace pt {

Page ReadPbm(const std::string& path) {
    Page p;
    std::ifstream in(path, std::ios::binary);
    if (!in) return p;
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    // Extraction stops right after the height, so the one separator byte is skipped here; left in,
    // it would shift the whole bitmap by 8 dots.
    in.get();
    if (magic != "P4" || w <= 0 || h <= 0) return p;
    p.width = w;
    p.height = h;
    p.bits.resize((size_t)h * ((w + 7) / 8));
    in.read((char*)p.bits.data(), (std::streamsize)p.bits.size());
    // A file cut short gives an empty page, not one padded with white.
    if (!in) p = Page();
    return p;
}

static bool PrinterTest_DotImpl(int x, int y) {
    // The leftmost dot is the top bit: x = 10 is byte 1, shifted right by 5.
    return (printengine::rasterRow(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

static std::string Convert(const std::string& in, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(in.size() * 2 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    EXPECT_NE(r, (size_t)-1) << "text not representable in " << to;
    out.resize(out.size() - dstLeft);
    return out;
}

std::string Cp866(const std::string& utf8) { return Convert(utf8, "CP866"); }

void PrinterTest::SetUp() {
    root = osal::MakeTerminalRoot("printer");
    osal::SetClockMode(osal::ClockMode::Manual, 1000);
    ASSERT_EQ(Print_Init(), 0);
    ASSERT_EQ(Print_Reset(), 0);
    Print_BlockFiscal(0);
    Print_UseCutMark(0);
    Print_SetLineWidth(40);
    Print_SetDefaultLineFeed(2);
    Print_SetGrayScale(1);
    // The second reset is needed because a default line feed takes effect only at a reset or ESC
    // 2. The cut-mark setting outlives resets, so it is set explicitly for every test.
    ASSERT_EQ(Print_Reset(), 0);
}

void PrinterTest::TearDown() {
    Print_Done();
    osal::SetClockMode(osal::ClockMode::Real);
    if (!HasFailure()) osal::RemoveTerminalRoot(root);
    else fprintf(stderr, "terminal root kept: %s\n", root.c_str());
}

std::string PrinterTest::PrinterFile(const std::string& name) const { return root + "/.host/printer/" + name; }

void PrinterTest::SetPrinterStatus(const std::string& word) {
    mkdir((root + "/.host/printer").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the word is on disk before the
    // engine next asks; it replaces the previous one.
    std::ofstream(PrinterFile("status")) << word << "\n";
}

std::vector<std::string> PrinterTest::Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(PrinterFile("calls.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<int> PrinterTest::ImageLines() const {
    std::vector<int> counts;
    for (const auto& line : Calls()) {
        int n = 0;
        if (sscanf(line.c_str(), "putimage lines=%d", &n) == 1) counts.push_back(n);
    }
    return counts;
}

int PrinterTest::PageCount() const {
    int n = 0;
    struct stat st;
    while (true) {
        char name[32];
        snprintf(name, sizeof name, "page-%04d.pbm", n + 1);
        // Counting ends at the first gap: with pages 1, 2 and 4 present the result is 2.
        if (stat(PrinterFile(name).c_str(), &st) != 0) return n;
        n++;
    }
}

Page PrinterTest::ReadPage(int n) const {
    char name[32];
    snprintf(name, sizeof name, "page-%04d.pbm", n);
    return ReadPbm(PrinterFile(name));
}

std::string PrinterTest::PagePng(int n) const {
    char name[32];
    snprintf(name, sizeof name, "page-%04d.png", n);
    return PrinterFile(name);
}

bool RasterDot(int x, int y) { return PrinterTest_DotImpl(x, y); }

bool PrinterTest::Dot(int x, int y) {
    return (printengine::rasterRow(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

int PrinterTest::DotsInRow(int y) {
    int n = 0;
    for (int x = 0; x < PRINT_DOTS; x++) n += Dot(x, y);
    return n;
}

int PrinterTest::BlackDots(int fromRow, int toRow) {
    int n = 0;
    for (int y = fromRow; y < toRow; y++) n += DotsInRow(y);
    return n;
}

int PrinterTest::LeftEdge(int fromRow, int toRow) {
    int best = -1;
    for (int y = fromRow; y < toRow; y++)
        for (int x = 0; x < PRINT_DOTS; x++)
            if (Dot(x, y)) {
                if (best < 0 || x < best) best = x;
                break;
            }
    return best;
}

int PrinterTest::RightEdge(int fromRow, int toRow) {
    int best = -1;
    for (int y = fromRow; y < toRow; y++)
        for (int x = PRINT_DOTS - 1; x >= 0; x--)
            if (Dot(x, y)) {
                if (x > best) best = x;
                break;
            }
    return best;
}

bool PrinterTest::GlyphAt(unsigned char c, int x, int y) {
    // The font has a 4-byte header, then 22 bytes per code, so 'A' (65) starts at 4 + 65 * 22 =
    // 1434. White dots must match too, but the ninth column of the cell is not compared.
    const unsigned char* g = Print_defFont + 4 + c * 22;
    for (int r = 0; r < 22; r++)
        for (int d = 0; d < 8; d++)
            if (Dot(x + d, y + r) != (bool)((g[r] >> (7 - d)) & 1)) return false;
    return true;
}

std::string PrinterTest::WriteTerminalFile(const std::string& terminalPath, const std::string& content) {
    std::string host = OsMapPath(terminalPath);
    std::ofstream(host, std::ios::binary) << content;
    return host;
}

std::string MakeBmp(const std::vector<std::string>& rows, bool blackPaletteFirst, bool topDown) {
    int h = (int)rows.size();
    // The first row sets the width, so the other rows must be at least as long.
    int w = h ? (int)rows[0].size() : 0;
    // Rows are padded to 4 bytes: 32 dots take 4 bytes, 33 take 8.
    int stride = (w + 31) / 32 * 4;
    std::string f(62 + (size_t)stride * h, '\0');
    auto put16 = [&](int at, unsigned v) { f[at] = (char)(v & 0xFF); f[at + 1] = (char)(v >> 8); };
    auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; i++) f[at + i] = (char)(v >> (8 * i)); };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, (uint32_t)f.size());
    put32(10, 62);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)(topDown ? -h : h));
    put16(26, 1);
    put16(28, 1);
    put32(30, 0);
    put32(34, (uint32_t)stride * h);
    // Palette: entry 0 then entry 1 (blue, green, red, reserved).
    uint8_t e0 = blackPaletteFirst ? 0x00 : 0xFF, e1 = blackPaletteFirst ? 0xFF : 0x00;
    for (int i = 0; i < 3; i++) {
        f[54 + i] = (char)e0;
        f[58 + i] = (char)e1;
    }
    for (int y = 0; y < h; y++) {
        // A BMP with positive height stores its bottom row first: with h = 3, image row 0 goes to
        // file row 2.
        int fileRow = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; x++) {
            bool black = rows[y][x] == '#';
            bool bit = blackPaletteFirst ? !black : black; // the bit selects the palette entry
            if (bit) f[62 + (size_t)fileRow * stride + (x >> 3)] |= (char)(0x80 >> (x & 7));
        }
    }
    return f;
}

} // namespace pt
