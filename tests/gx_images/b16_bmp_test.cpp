// B16 and BMP pictures against ImageMagick's decode of the same picture.
#include <memory>

#include "helpers.h"

using namespace gxt;

namespace {

// The deleter hands images back through gxImage::Destroy rather than delete. unique_ptr calls it
// only for a non-null pointer, so an Image may hold the nullptr of a failed create and be tested
// with ASSERT_NE.
struct ImageDeleter {
    void operator()(gxImage* i) const { gxImage::Destroy(i); }
};
using Image = std::unique_ptr<gxImage, ImageDeleter>;

// A B16 file: 54-byte header, then the pixels as bytes blue, green, red, 0.
std::string B16(unsigned w, unsigned h, const std::string& bgr0, int flag = 0, uint32_t colour = 0) {
    // All header bytes start as zero and only the fields below are filled in: pixel offset at 10,
    // width at 18, height at 22, transparency flag at 46 and its colour at 48. Width and height
    // are written as 16-bit words, so 65535 is the largest size a case can claim.
    std::string b(54, '\0');
    PutLe16(b, 10, 54);
    PutLe16(b, 18, w);
    PutLe16(b, 22, h);
    b[46] = (char)flag;
    PutLe32(b, 48, colour);
    return b + bgr0;
}

// The pixels come from ImageMagick as BGRA with the alpha channel forced to 0, which gives the
// blue, green, red, 0 order directly. Rows are stored top row first, without padding: 70 x 46 x 4
// = 12880 bytes after the header.
std::string RoseB16() {
    int st = 0;
    std::string px = Shell("convert rose: -alpha set -channel A -evaluate set 0 +channel -depth 8 bgra:-", &st);
    EXPECT_EQ(px.size(), 70u * 46 * 4);
    return B16(70, 46, px);
}

} // namespace

class B16Test : public ImageTest {};

TEST_F(B16Test, FileAndMemoryDrawLikeImageMagick) {
    std::string file = RoseB16();
    WriteFile(Host("rose.b16"), file);
    std::vector<uint32_t> ref = Magick("rose:", 70, 46);

    Image fromFile(gxImage::CreateFromFile(Term("rose.b16").c_str()));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->GetWidth(), 70);
    EXPECT_EQ(fromFile->GetHeight(), 46);
    EXPECT_STREQ(fromFile->GetFileName(), Term("rose.b16").c_str());
    int rc = 1;
    // rc starts at 1, so the check for 0 below passes only if the drawing really reported its
    // result.
    EXPECT_EQ(Ae(DrawWhole(fromFile.get(), 70, 46, &rc), ref), 0);
    EXPECT_EQ(rc, 0);

    // A picture made from memory has no file name, hence the nullptr below. The string is declared
    // before the image and so outlives it, which keeps the test independent of whether the pixels
    // are copied.
    Image fromData(gxImage::CreateFromData((const unsigned char*)file.data(), (unsigned)file.size(), "b16"));
    ASSERT_NE(fromData, nullptr);
    EXPECT_EQ(fromData->GetFileName(), nullptr);
    EXPECT_EQ(Ae(DrawWhole(fromData.get(), 70, 46), ref), 0);

    // A window cut by the screen on the left: source moves by the cut amount.
    std::vector<uint32_t> got = DrawWindow(fromFile.get(), 60, 40, 10, 5, -3, 7, 50, 30);
    // Drawing at x -3 loses three columns: the source column goes from 10 to 13, the width from 50
    // to 47 and the target x becomes 0. The rows need no cut, since 5 + 30 stays within 46 and 7 +
    // 30 within 40.
    EXPECT_EQ(Ae(got, Compose(60, 40, ref, 70, 46, 13, 5, 0, 7, 47, 30)), 0);
}

// Each case spoils one property of a good file, and both ways of loading must refuse it. The 65535
// x 65535 case also guards the size calculation: its 17179344900 bytes do not fit 32 bits, and
// wrapped into a signed int they would be -524284, which looks smaller than the file.
TEST_F(B16Test, UnreadableFilesGiveNone) {
    std::string good = RoseB16();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one byte short", good.substr(0, good.size() - 1)},
        {"word at 10 zero", [&] { std::string b = good; PutLe16(b, 10, 0); return b; }()},
        {"width 0", [&] { std::string b = good; PutLe16(b, 18, 0); return b; }()},
        {"height 0", [&] { std::string b = good; PutLe16(b, 22, 0); return b; }()},
        {"65535 x 65535 claimed", [&] { std::string b = good; PutLe16(b, 18, 65535); PutLe16(b, 22, 65535); return b; }()},
        {"header only", good.substr(0, 54)},
        {"shorter than a header", good.substr(0, 30)},
    };
    for (const Case& c : cases) {
        WriteFile(Host("bad.b16"), c.bytes);
        EXPECT_EQ(gxImage::CreateFromFile(Term("bad.b16").c_str()), nullptr) << c.what;
        EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)c.bytes.data(), (unsigned)c.bytes.size(), "b16"),
                  nullptr)
            << c.what;
    }
    EXPECT_EQ(gxImage::CreateFromFile(Term("missing.b16").c_str()), nullptr);
}

TEST_F(B16Test, TransparentColourIsSkippedOnlyWhenFlagged) {
    // magenta, red / green, magenta
    std::string px("\xFF\x00\xFF\x00" "\x00\x00\xFF\x00" "\x00\xFF\x00\x00" "\xFF\x00\xFF\x00", 16);
    for (int flag : {0, 1}) {
        std::string file = B16(2, 2, px, flag, 0xFF00FF);
        Image img(gxImage::CreateFromData((const unsigned char*)file.data(), (unsigned)file.size(), "b16"));
        ASSERT_NE(img, nullptr);
        // With flag 0 the colour in the header has no effect and magenta is drawn as it is. With
        // flag 1 the two magenta pixels leave the canvas untouched, so its kGrey shows.
        uint32_t m = flag ? kGrey : 0xFF00FF;
        EXPECT_EQ(DrawWhole(img.get(), 2, 2), (std::vector<uint32_t>{m, 0xFF0000, 0x00FF00, m})) << flag;
    }
}

// ------------------------------------------------------------------ BMP

class BmpTest : public ImageTest {
protected:
};

// The 70-pixel rows and the 13 x 9 crops make the reader step over row padding: 13 pixels take 39
// bytes at 24 bits and 2 bytes at 1 bit, stored as 40 and 4.
TEST_F(BmpTest, EveryDepthAndHeaderDrawsLikeImageMagick) {
    struct Case {
        const char* name;
        const char* cmd;   // F is the output file
    } cases[] = {
        {"m1.bmp", "convert rose: -monochrome bmp3:F"},
        {"m4.bmp", "convert rose: -colors 16 bmp3:F"},
        {"m4v5.bmp", "convert rose: -colors 16 bmp:F"},
        {"m8.bmp", "convert rose: -colors 200 -compress None bmp3:F"},
        {"m24.bmp", "convert rose: -type TrueColor bmp3:F"},
        {"m24v5.bmp", "convert rose: -type TrueColor bmp:F"},
        {"odd24.bmp", "convert rose: -crop 13x9+5+5 +repage -type TrueColor bmp3:F"},
        {"odd1.bmp", "convert rose: -crop 13x9+5+5 +repage -monochrome bmp3:F"},
        {"n1.bmp", "convert rose: -monochrome ppm:- | ppmtobmp -bpp 1 > F"},
        {"n4.bmp", "convert rose: -colors 16 ppm:- | ppmtobmp -bpp 4 > F"},
        {"n8.bmp", "convert rose: -colors 100 ppm:- | ppmtobmp -bpp 8 > F"},
        {"n24.bmp", "convert rose: ppm:- | ppmtobmp -bpp 24 > F"},
    };
    for (const Case& c : cases) {
        std::string path = Make(c.name, c.cmd);
        int w = 0, h = 0;
        // The expected size is taken from ImageMagick, not from the image under test. The ASSERTs
        // end the whole test at the first bad file, because the lines after them use the results.
        ASSERT_TRUE(Identify(Host(c.name), &w, &h)) << c.name;
        Image img(gxImage::CreateFromFile(path.c_str()));
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->GetWidth(), w);
        EXPECT_EQ(img->GetHeight(), h);
        // The reference is decoded from the written BMP and not from rose: again, since reducing
        // the colours has already changed the pixels.
        std::vector<uint32_t> ref = Magick(Q(Host(c.name)) + " -alpha off", w, h);
        EXPECT_EQ(Ae(DrawWhole(img.get(), w, h), ref), 0) << c.name;
        std::string bytes = ReadFile(Host(c.name));
        Image mem(gxImage::CreateFromData((const unsigned char*)bytes.data(), (unsigned)bytes.size(), "bmp"));
        ASSERT_NE(mem, nullptr) << c.name;
        EXPECT_EQ(Ae(DrawWhole(mem.get(), w, h), ref), 0) << c.name;
    }
}

TEST_F(BmpTest, DebianFilesDrawLikeImageMagick) {
    const char* files[] = {"/usr/share/doc/fp-compiler/3.2.2/palmos/pilrc.bmp",
                           "/usr/share/doc/fp-compiler/3.2.2/palmos/pilrcic.bmp"};
    int used = 0;
    for (const char* f : files) {
        std::string bytes = ReadFile(f);
        // These files are optional: one that yields no bytes is passed over, and the count decides
        // at the end whether anything was compared.
        if (bytes.empty()) continue;
        ++used;
        Image img(gxImage::CreateFromData((const unsigned char*)bytes.data(), (unsigned)bytes.size(), "bmp"));
        ASSERT_NE(img, nullptr) << f;
        int w = img->GetWidth(), h = img->GetHeight();
        EXPECT_EQ(Ae(DrawWhole(img.get(), w, h), Magick(Q(f) + " -alpha off", w, h, 1, false)), 0) << f;
    }
    // Without the skip, a machine that has neither file would report a pass with nothing checked.
    if (used == 0) GTEST_SKIP() << "no BMP of fp-compiler on this machine";
}

TEST_F(BmpTest, TopDownRowsAreDrawnFirstAtTheTop) {
    for (const char* cmd : {"convert rose: -type TrueColor bmp3:F", "convert rose: -colors 60 -compress None bmp3:F"}) {
        Make("up.bmp", cmd);
        std::string b = ReadFile(Host("up.bmp"));
        // Only the low 16 bits of offset, width and height are read, which is enough for this
        // small picture stored bottom-up with a positive height.
        unsigned off = (uint8_t)b[10] | (uint8_t)b[11] << 8;
        int w = (uint8_t)b[18] | (uint8_t)b[19] << 8, h = (uint8_t)b[22] | (uint8_t)b[23] << 8;
        unsigned bpp = (uint8_t)b[28];
        // Rows are rounded up to whole 32-bit words. At 24 bits, 70 pixels are 1680 bits, so (1680
        // + 31) / 32 = 53 words or 212 bytes; at 8 bits the stride is 72.
        size_t stride = (bpp * w + 31) / 32 * 4;
        std::string down = b.substr(0, off);
        // Header and palette are kept, and the stored rows are appended last to first. Together
        // with the negated height this describes the same picture, so up.bmp serves as the
        // reference, while GetHeight must still give the positive value.
        for (int r = h - 1; r >= 0; --r) down += b.substr(off + stride * r, stride);
        PutLe32(down, 22, (uint32_t)-h);
        WriteFile(Host("down.bmp"), down);
        Image img(gxImage::CreateFromFile(Term("down.bmp").c_str()));
        ASSERT_NE(img, nullptr) << cmd;
        EXPECT_EQ(img->GetHeight(), h);
        EXPECT_EQ(Ae(DrawWhole(img.get(), w, h), Magick(Q(Host("up.bmp")) + " -alpha off", w, h)), 0) << cmd;
    }
}

TEST_F(BmpTest, WindowOfOneBitPictureStartsAtTheSourceColumn) {
    // width 10: a 4-byte stride; drawing from column 3 shows columns 3 to 9
    Make("ten.bmp", "convert rose: -crop 10x6+20+20 +repage -monochrome bmp3:F");
    Image img(gxImage::CreateFromFile(Term("ten.bmp").c_str()));
    ASSERT_NE(img, nullptr);
    std::vector<uint32_t> ref = Magick(Q(Host("ten.bmp")), 10, 6);
    // Column 3 lies inside the first byte and the run crosses into the second at column 8, so both
    // the starting bit and the byte change are tested. Of the 10 x 10 asked for, the picture has
    // only 10 - 3 = 7 columns and 6 - 1 = 5 rows left.
    EXPECT_EQ(Ae(DrawWindow(img.get(), 20, 10, 3, 1, 5, 2, 10, 10), Compose(20, 10, ref, 10, 6, 3, 1, 5, 2, 7, 5)), 0);
}

namespace {
// A 4-bit 8 x 1 BMP whose pixels are the indices 0, 2, 4 .. 14 and whose
// palette holds 16 entries of colour 0x0i0i0i; colours used as given.
std::string Indexed4(unsigned used) {
    // 54 header bytes are followed by 16 palette entries of 4 bytes, so the pixels start at 118
    // whatever number of used colours is written at 46.
    std::string b(54 + 64, '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutLe16(b, 10, 54 + 64);
    PutLe32(b, 14, 40);
    PutLe32(b, 18, 8);
    PutLe32(b, 22, 1);
    PutLe16(b, 26, 1);
    PutLe16(b, 28, 4);
    PutLe32(b, 46, used);
    // Blue, green and red get the same value and the fourth byte stays 0; entry 6, for example,
    // becomes 0x666666.
    for (int i = 0; i < 16; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = (char)(i * 0x11);
    // Each byte holds two pixels, the high half first: 0x46 is index 4, then index 6. Eight pixels
    // fill exactly 4 bytes, so the row needs no padding.
    return b + std::string("\x02\x46\x8A\xCE", 4);
}
} // namespace

TEST_F(BmpTest, ColoursUsedSetsThePaletteAndIndicesPastItDrawNothing) {
    auto grey = [](int i) { return (uint32_t)(i * 0x11) * 0x010101u; };
    struct Case {
        unsigned used;
        std::vector<uint32_t> want;
    } cases[] = {
        {0, {grey(0), grey(2), grey(4), grey(6), grey(8), grey(10), grey(12), grey(14)}},
        {16, {grey(0), grey(2), grey(4), grey(6), grey(8), grey(10), grey(12), grey(14)}},
        {5, {grey(0), grey(2), grey(4), kGrey, kGrey, kGrey, kGrey, kGrey}},
    };
    // A count of 0 stands for the full 16 entries of a 4-bit picture. With 5, only indices 0 to 4
    // are valid, so the pixels 0, 2 and 4 are drawn and those from 6 on leave the canvas grey.
    for (const Case& c : cases) {
        std::string b = Indexed4(c.used);
        Image img(gxImage::CreateFromData((const unsigned char*)b.data(), (unsigned)b.size(), "bmp"));
        ASSERT_NE(img, nullptr) << c.used;
        EXPECT_EQ(DrawWhole(img.get(), 8, 1), c.want) << c.used;
    }
}

TEST_F(BmpTest, TransparentColourIsSkipped) {
    std::string b = Indexed4(0);
    Image img(gxImage::CreateFromData((const unsigned char*)b.data(), (unsigned)b.size(), "bmp"));
    ASSERT_NE(img, nullptr);
    // 0x444444 is palette entry 4, used by the third pixel alone. The colour is set after loading
    // and must still take effect when drawing; the neighbour with index 6 shows that nothing else
    // is skipped.
    img->SetTransparentColor(0x444444);
    std::vector<uint32_t> got = DrawWhole(img.get(), 8, 1);
    EXPECT_EQ(got[2], kGrey);
    EXPECT_EQ(got[3], 0x666666u);
}

TEST_F(BmpTest, UnsupportedOrBrokenFilesGiveNone) {
    Make("good.bmp", "convert rose: -type TrueColor bmp3:F");
    std::string good = ReadFile(Host("good.bmp"));
    Make("rle.bmp", "convert rose: -colors 200 -compress RLE bmp3:F");
    Make("b32.bmp", "convert rose: -alpha set bmp:F");
    Make("os2.bmp", "convert rose: -type TrueColor bmp2:F");
    // A narrow patch replaces two bytes and leaves the upper half of the field, which is zero for
    // this small picture's offset and width. Heights need the wide form to reach negative and very
    // large values.
    auto patched = [&](size_t at, uint32_t v, bool wide) {
        std::string b = good;
        if (wide) PutLe32(b, at, v); else PutLe16(b, at, v);
        return b;
    };
    // The extreme heights test the arithmetic as well as the limits: -2^31 has no positive
    // counterpart in 32 bits, 2^31-1 times the stride overflows them, and 65536 would turn into 0
    // if cut to 16 bits.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"run-length encoded", ReadFile(Host("rle.bmp"))},
        {"32 bits with bit fields", ReadFile(Host("b32.bmp"))},
        {"OS/2 header of 12 bytes", ReadFile(Host("os2.bmp"))},
        {"16 bits per pixel", patched(28, 16, false)},
        // the last row's two filler bytes are not needed, its last pixel byte is
        {"last pixel byte missing", good.substr(0, good.size() - 3)},
        {"pixel offset 0", patched(10, 0, false)},
        {"width 0", patched(18, 0, false)},
        {"height 0", patched(22, 0, true)},
        {"height -2^31", patched(22, 0x80000000u, true)},
        {"height 2^31-1", patched(22, 0x7FFFFFFFu, true)},
        {"height 65536", patched(22, 65536, true)},
        {"width 65535", patched(18, 65535, false)},
        {"information header 0", patched(14, 0, false)},
        {"information header 39", patched(14, 39, false)},
        {"header only", good.substr(0, 54)},
    };
    // The counterpart of the "last pixel byte missing" case: a row has 210 pixel bytes and 2 of
    // filler, so a file without its last 2 bytes must load, while one without its last 3 must not.
    Image spare(gxImage::CreateFromData((const unsigned char*)good.data(), (unsigned)good.size() - 2, "bmp"));
    EXPECT_NE(spare, nullptr);
    for (const Case& c : cases) {
        WriteFile(Host("bad.bmp"), c.bytes);
        EXPECT_EQ(gxImage::CreateFromFile(Term("bad.bmp").c_str()), nullptr) << c.what;
        EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)c.bytes.data(), (unsigned)c.bytes.size(), "bmp"),
                  nullptr)
            << c.what;
    }
    // a palette said to have 60000 entries does not fit the file
    std::string pal = Indexed4(60000);
    // Such a palette would take 240000 bytes, while the whole file has 122.
    EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)pal.data(), (unsigned)pal.size(), "bmp"), nullptr);
}
