// Shared fixture and helpers of the print-engine tests: a fresh terminal root with a
// manual clock, the engine initialised on the host printer, and readers for the
// printed pages, the printer's call log and the engine's raster.
#pragma once

#include "print_engine.h"
#include "print_internal.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace pt {

// A 1-bit page: 384 dots a row, MSB leftmost, 1 = black.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    bool dot(int x, int y) const { return (bits[(size_t)y * ((width + 7) / 8) + (x >> 3)] >> (7 - (x & 7))) & 1; }
};

// Reads a P4 PBM; height 0 when the file is missing or malformed.
Page ReadPbm(const std::string& path);

// One dot of the engine's raster.
bool RasterDot(int x, int y);

// UTF-8 to CP866 (the print stream's code page) and to CP1251.
std::string Cp866(const std::string& utf8);

// Runs a shell command; returns its standard output, the exit status in *status.
using tsupport::Shell;

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string root;

    // Host printer files.
    std::string PrinterFile(const std::string& name) const;
    void SetPrinterStatus(const std::string& word);
    std::vector<std::string> Calls() const;       // lines of calls.log
    std::vector<int> ImageLines() const;          // line counts of every putimage
    int PageCount() const;
    Page ReadPage(int n) const;                   // page-000n.pbm
    std::string PagePng(int n) const;

    // The raster the engine builds.
    static bool Dot(int x, int y);
    static int DotsInRow(int y);
    static int BlackDots(int fromRow, int toRow); // rows [from, to)
    // Leftmost and rightmost black dot of rows [from, to); -1 when empty.
    static int LeftEdge(int fromRow, int toRow);
    static int RightEdge(int fromRow, int toRow);
    // True when the glyph of code c is drawn at (x, y) in normal size.
    static bool GlyphAt(unsigned char c, int x, int y);

    // Stream helpers.
    static int Out(const std::string& stream) { return Print_OutData(stream.data(), (unsigned int)stream.size()); }

    // Writes a file in the terminal root (terminal path) and returns the host path.
    std::string WriteTerminalFile(const std::string& terminalPath, const std::string& content);
};

// A 1-bit BMP with a 62-byte header. rows[y] are the image's rows top first, one
// string of '#' (black) and '.' (white) each.
std::string MakeBmp(const std::vector<std::string>& rows, bool blackPaletteFirst = true, bool topDown = false);

} // namespace pt
