// JPEG and PNG pictures through libjpeg and libpng against ImageMagick.
#include <algorithm>
#include <memory>

#if defined(GXT_HAVE_TURBOJPEG)
#include <jpeglib.h>
#include <turbojpeg.h>
#endif

#include "gxjpg.h"
#include "gxpng.h"
#include "helpers.h"

using namespace gxt;

namespace {

struct ImageDeleter {
    void operator()(gxImage* i) const { gxImage::Destroy(i); }
};
using Image = std::unique_ptr<gxImage, ImageDeleter>;

// The no-blending rule: a pixel with alpha above 0x31 is drawn opaque, else not.
std::vector<uint32_t> Thresholded(const std::vector<uint32_t>& rgba) {
    std::vector<uint32_t> out(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) out[i] = (rgba[i] >> 24) > 0x31 ? (rgba[i] & 0xFFFFFF) : kGrey;
    return out;
}

// 16-bit samples become 8 bits by rounding (v * 255 / 65535); ImageMagick itself
// cuts them, so the reference is its 16-bit decode rounded the same way.
std::vector<uint32_t> Magick16(const std::string& file, int w, int h) {
    int st = 0;
    std::string raw = Convert(Q(file) + " -endian LSB -depth 16 rgba:-", &st);
    std::vector<uint32_t> px;
    EXPECT_EQ(raw.size(), (size_t)w * h * 8) << file;
    if (raw.size() != (size_t)w * h * 8) return px;
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        uint32_t v = 0;
        for (int c : {3, 0, 1, 2}) {
            unsigned s = (uint8_t)raw[8 * i + 2 * c + 1] << 8 | (uint8_t)raw[8 * i + 2 * c];
            v = v << 8 | ((s * 255 + 32895) >> 16);
        }
        px.push_back(v);
    }
    return px;
}

} // namespace

class CompressedTest : public ImageTest {
protected:
    // A 70 x 46 RGBA picture whose alpha walks through 0, 0x31, 0x32, 0x80, 0xFF, 0x10.
    void MakePattern() {
        static const uint8_t alpha[6] = {0x00, 0x31, 0x32, 0x80, 0xFF, 0x10};
        std::string raw;
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 70; ++x)
                raw += std::string{(char)(x * 3), (char)(y * 5), (char)((x + y) * 2), (char)alpha[(x + y) % 6]};
        WriteFile(Host("pattern.rgba"), raw);
    }
};

// ------------------------------------------------------------------ JPEG

TEST_F(CompressedTest, JpegSamplingsAndProgressiveDrawLikeImageMagick) {
    const char* cases[][2] = {
        {"b420.jpg", "convert rose: -resize 640x480! -sampling-factor 2x2 -quality 85 F"},
        {"b444.jpg", "convert rose: -resize 640x480! -sampling-factor 1x1 -quality 92 F"},
        {"prog.jpg", "convert rose: -resize 640x480! -interlace JPEG F"},
        {"odd.jpg", "convert rose: -quality 75 F"},
    };
    for (auto& c : cases) {
        std::string path = Make(c[0], c[1]);
        int w = 0, h = 0;
        ASSERT_TRUE(Identify(Host(c[0]), &w, &h));
        std::vector<uint32_t> ref = Magick(Q(Host(c[0])), w, h);
        Image img(gxImage::CreateFromFile(path.c_str()));
        ASSERT_NE(img, nullptr) << c[0];
        EXPECT_EQ(img->GetWidth(), w);
        EXPECT_EQ(img->GetHeight(), h);
        int rc = 1;
        EXPECT_EQ(Ae(DrawWhole(img.get(), w, h, &rc), ref), 0) << c[0];
        EXPECT_EQ(rc, 0);
        std::string bytes = ReadFile(Host(c[0]));
        Image mem(gxImage::CreateFromData((const unsigned char*)bytes.data(), (unsigned)bytes.size(), "jpg"));
        ASSERT_NE(mem, nullptr);
        // a window in the middle, moved on the screen
        EXPECT_EQ(Ae(DrawWindow(mem.get(), 120, 90, 30, 12, 7, 9, 60, 40), Compose(120, 90, ref, w, h, 30, 12, 7, 9, 60, 40)),
                  0)
            << c[0];
    }
}

// The rows above a window are skipped, not read, and the decoding ends with the
// window's last row.
TEST_F(CompressedTest, JpegWindowReadsOnlyItsRows) {
    Make("big.jpg", "convert rose: -resize 640x480! F");
    std::string bytes = ReadFile(Host("big.jpg"));
    std::vector<uint32_t> ref = Magick(Q(Host("big.jpg")), 640, 480);
    std::vector<uint32_t> screen(640 * 50, kGrey);
    gxPixelTarget t = {screen.data(), 640, 640, 50};
    int lines = gxJpgRender((const unsigned char*)bytes.data(), bytes.size(), 640, 480, t, {0, 100, 0, 0, 640, 50});
    EXPECT_EQ(lines, 50);
    EXPECT_EQ(Ae(screen, Compose(640, 50, ref, 640, 480, 0, 100, 0, 0, 640, 50)), 0);
    // a window that reaches the last row finishes the decompression normally
    std::vector<uint32_t> tail(640 * 30, kGrey);
    t = {tail.data(), 640, 640, 30};
    EXPECT_EQ(gxJpgRender((const unsigned char*)bytes.data(), bytes.size(), 640, 480, t, {0, 450, 0, 0, 640, 30}), 30);
    EXPECT_EQ(Ae(tail, Compose(640, 30, ref, 640, 480, 0, 450, 0, 0, 640, 30)), 0);
}

// Windows are cut out of the rows before the colour planes are widened and
// converted: at every offset, on and beside block and MCU edges, and for every
// sampling, the window's pixels are those of the whole picture.
TEST_F(CompressedTest, JpegWindowsCutAnywhereKeepThePicturesPixels) {
    const char* pictures[][2] = {
        {"s420.jpg", "convert rose: -resize 203x150! -sampling-factor 2x2 -quality 90 F"},
        {"s422.jpg", "convert rose: -resize 203x150! -sampling-factor 2x1 -quality 90 F"},
        {"s444.jpg", "convert rose: -resize 203x150! -sampling-factor 1x1 -quality 90 F"},
        {"s411.jpg", "convert rose: -resize 203x150! -sampling-factor 4x1 -quality 90 F"},
        {"p420.jpg", "convert rose: -resize 203x150! -sampling-factor 2x2 -interlace JPEG F"},
    };
    const struct {
        unsigned srcX, srcY, w, h;
    } windows[] = {
        {0, 0, 1, 1},    {1, 1, 2, 2},     {15, 7, 2, 3},    {16, 8, 16, 8},  {17, 9, 15, 7},
        {31, 15, 3, 3},  {32, 16, 33, 17}, {33, 17, 64, 40}, {100, 99, 1, 51}, {201, 148, 2, 2},
        {0, 120, 203, 30}, {150, 0, 53, 150}, {47, 63, 100, 1},
    };
    for (auto& p : pictures) {
        Make(p[0], p[1]);
        std::string bytes = ReadFile(Host(p[0]));
        std::vector<uint32_t> ref = Magick(Q(Host(p[0])), 203, 150);
        for (const auto& w : windows) {
            std::vector<uint32_t> screen((size_t)w.w * w.h, kGrey);
            gxPixelTarget t = {screen.data(), w.w, (int)w.w, (int)w.h};
            gxDrawWindow win = {w.srcX, w.srcY, 0, 0, w.w, w.h};
            EXPECT_EQ(gxJpgRender((const unsigned char*)bytes.data(), bytes.size(), 203, 150, t, win), (int)w.h)
                << p[0] << " at " << w.srcX << "," << w.srcY;
            EXPECT_EQ(Ae(screen, Compose((int)w.w, (int)w.h, ref, 203, 150, (int)w.srcX, (int)w.srcY, 0, 0, (int)w.w,
                                         (int)w.h)),
                      0)
                << p[0] << ": " << w.w << "x" << w.h << " at " << w.srcX << "," << w.srcY;
        }
    }
}

// Colour pictures, YCbCr and RGB, come from libjpeg-turbo in the frame buffer's
// 32-bit layout; whole rows and windows cut on every side give ImageMagick's
// pixels with the top byte 0.
TEST_F(CompressedTest, JpegWholeRowsAndCutWindowsMatchImageMagick) {
    Make("w.jpg", "convert rose: -resize 96x64! F");
    // A JPEG stored in RGB: ImageMagick writes RGB data under a JFIF marker, which
    // makes decoders take it for YCbCr; without the marker and with the components
    // named R, G, B it is read as RGB.
    Make("rgb.jpg", "convert rose: -resize 96x64! -define jpeg:colorspace=2 F");
    std::string b = ReadFile(Host("rgb.jpg"));
    ASSERT_EQ(b.compare(2, 2, "\xFF\xE0"), 0);
    b.erase(2, 2 + ((uint8_t)b[4] << 8 | (uint8_t)b[5]));
    const size_t sof = b.find("\xFF\xC0"), sos = b.find("\xFF\xDA");
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    for (int k = 0; k < 3; ++k) b[sof + 10 + 3 * k] = b[sos + 5 + 2 * k] = "RGB"[k];
    WriteFile(Host("rgb.jpg"), b);
    for (const char* name : {"w.jpg", "rgb.jpg"}) {
        std::vector<uint32_t> ref = Magick(Q(Host(name)), 96, 64);
        Image img(gxImage::CreateFromFile(Term(name).c_str()));
        ASSERT_NE(img, nullptr) << name;
        const struct {
            const char* what;
            int sw, sh;
            unsigned short srcX, srcY;
            short dstX, dstY;
        } cases[] = {
            {"whole rows at an offset", 110, 75, 0, 0, 9, 5},
            {"whole rows, cut at the bottom", 100, 40, 0, 10, 2, 3},
            {"cut at the left", 100, 70, 0, 0, -7, 0},
            {"cut at the right", 90, 70, 0, 0, 0, 2},
            {"from a column", 100, 70, 13, 0, 0, 0},
        };
        for (const auto& c : cases) {
            std::vector<uint32_t> got = DrawWindow(img.get(), c.sw, c.sh, c.srcX, c.srcY, c.dstX, c.dstY, 96, 64);
            EXPECT_EQ(Ae(got, Compose(c.sw, c.sh, ref, 96, 64, c.srcX, c.srcY, c.dstX, c.dstY, 96, 64)), 0)
                << name << ": " << c.what;
            EXPECT_EQ(std::count_if(got.begin(), got.end(), [](uint32_t p) { return (p >> 24) != 0; }), 0)
                << name << ": " << c.what;
        }
    }
}

TEST_F(CompressedTest, JpegThatIsNotColourOrIsBrokenGivesNone) {
    Make("good.jpg", "convert rose: F");
    std::string good = ReadFile(Host("good.jpg"));
    Make("grey.jpg", "convert rose: -colorspace Gray F");
    Make("cmyk.jpg", "convert rose: -colorspace CMYK F");
    struct Case {
        const char* what;
        std::string bytes;
        bool named;   // the header was read: the empty picture still has its file name
    } cases[] = {
        {"greyscale", ReadFile(Host("grey.jpg")), true},
        {"CMYK", ReadFile(Host("cmyk.jpg")), true},
        {"header cut", good.substr(0, 100), false},
        {"not a JPEG", std::string(200, 'x'), false},
        {"one byte", good.substr(0, 1), false},
    };
    for (const Case& c : cases) {
        WriteFile(Host("bad.jpg"), c.bytes);
        EXPECT_EQ(gxImage::CreateFromFile(Term("bad.jpg").c_str()), nullptr) << c.what;
        EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)c.bytes.data(), (unsigned)c.bytes.size(), "jpg"), nullptr)
            << c.what;
        gxJPG direct(Term("bad.jpg").c_str());
        EXPECT_EQ(direct.GetWidth(), 0) << c.what;
        EXPECT_EQ(direct.GetFileName() != nullptr, c.named) << c.what;
    }
    WriteFile(Host("empty.jpg"), "");
    EXPECT_EQ(gxImage::CreateFromFile(Term("empty.jpg").c_str()), nullptr);
}

// A frame header claiming 65000 x 65000 over a small file: a progressive one would
// need gigabytes of coefficients and is refused; a baseline one loads and a
// window draw stops right below the window.
TEST_F(CompressedTest, JpegClaimingHugeSizes) {
    Make("p.jpg", "convert rose: -interlace JPEG F");
    Make("b.jpg", "convert rose: F");
    for (const char* name : {"p.jpg", "b.jpg"}) {
        std::string b = ReadFile(Host(name));
        size_t sof = std::string::npos;
        for (size_t i = 0; i + 9 < b.size(); ++i)
            if ((uint8_t)b[i] == 0xFF && ((uint8_t)b[i + 1] == 0xC0 || (uint8_t)b[i + 1] == 0xC2)) {
                sof = i;
                break;
            }
        ASSERT_NE(sof, std::string::npos) << name;
        b[sof + 5] = b[sof + 7] = (char)0xFD;   // 0xFDE8 = 65000
        b[sof + 6] = b[sof + 8] = (char)0xE8;
        Image img(gxImage::CreateFromData((const unsigned char*)b.data(), (unsigned)b.size(), "jpg"));
        if (std::string(name) == "p.jpg") {
            EXPECT_EQ(img, nullptr);
            continue;
        }
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->GetWidth(), 65000);
        int rc = 1;
        DrawWhole(img.get(), 16, 16, &rc);
        EXPECT_EQ(rc, 0);
    }
}

// A few hundred bytes declaring 21293 x 63768 pixels: a window deep inside it is
// decoded from its own rows and columns, the rows above it skipped, so that its
// draw costs what the window holds, not the declared size.
TEST_F(CompressedTest, JpegWindowDeepInAHugePictureReadsOnlyItsRows) {
    Make("small.jpg", "convert -size 16x16 xc:'#3060a0' -quality 50 F");
    std::string b = ReadFile(Host("small.jpg"));
    const size_t sof = b.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    b[sof + 5] = (char)0xF9;   // height 63768
    b[sof + 6] = (char)0x18;
    b[sof + 7] = (char)0x53;   // width 21293
    b[sof + 8] = (char)0x2D;
    Image img(gxImage::CreateFromData((const unsigned char*)b.data(), (unsigned)b.size(), "jpg"));
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->GetWidth(), 21293);
    ASSERT_EQ(img->GetHeight(), 63768);
    const unsigned short w = 21293, h = 63768;
    std::vector<uint32_t> screen(64 * 48, kGrey);
    gxPixelTarget t = {screen.data(), 64, 64, 48};
    for (gxDrawWindow win : {gxDrawWindow{w / 2, h / 3, 0, 0, 50, 50}, gxDrawWindow{w - 64, h - 48, 0, 0, 64, 48},
                             gxDrawWindow{0, 0, 0, 0, w, h}}) {
        EXPECT_EQ(gxJpgRender((const unsigned char*)b.data(), b.size(), w, h, t, win), std::min(48, (int)win.h))
            << win.srcX << "," << win.srcY;
    }
    // the first 16 x 16 block is the picture's colour; the declared rest is whatever
    // the library makes of missing data, with no pad byte
    EXPECT_EQ(screen[0] >> 24, 0u);
    EXPECT_NEAR((int)(screen[0] >> 16 & 0xFF), 0x30, 3);
    EXPECT_NEAR((int)(screen[0] & 0xFF), 0xa0, 3);
}

TEST_F(CompressedTest, JpegCutShortDrawsWhatItHasAndTransparencyDoesNotApply) {
    Make("big.jpg", "convert rose: -resize 640x480! F");
    std::string bytes = ReadFile(Host("big.jpg"));
    std::vector<uint32_t> ref = Magick(Q(Host("big.jpg")), 640, 480);
    std::string cut = bytes.substr(0, bytes.size() / 2);
    Image img(gxImage::CreateFromData((const unsigned char*)cut.data(), (unsigned)cut.size(), "jpg"));
    ASSERT_NE(img, nullptr);
    std::vector<uint32_t> got = DrawWhole(img.get(), 640, 480);
    std::vector<uint32_t> top(got.begin(), got.begin() + 640 * 48), refTop(ref.begin(), ref.begin() + 640 * 48);
    EXPECT_EQ(Ae(top, refTop), 0);
    // whatever the library made of the missing rows, no pixel carries its pad byte
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](uint32_t p) { return (p >> 24) != 0; }), 0);

    Image whole(gxImage::CreateFromData((const unsigned char*)bytes.data(), (unsigned)bytes.size(), "jpg"));
    ASSERT_NE(whole, nullptr);
    whole->SetTransparentColor(ref[0]);
    EXPECT_EQ(Ae(DrawWhole(whole.get(), 640, 480), ref), 0);
}

#if defined(GXT_HAVE_TURBOJPEG)
namespace {

// libjpeg-turbo's decode of a colour JPEG in the frame buffer's word, through its
// own API (tjDecompress2) and through libjpeg's (16 rows a call); the pad byte,
// 0xFF from the library, is cleared.
std::vector<uint32_t> TurboPixels(const std::string& jpg, int w, int h) {
    std::vector<uint32_t> px((size_t)w * h);
    tjhandle tj = tjInitDecompress();
    EXPECT_NE(tj, nullptr);
    EXPECT_EQ(tjDecompress2(tj, (const unsigned char*)jpg.data(), (unsigned long)jpg.size(), (unsigned char*)px.data(),
                            w, w * 4, h, TJPF_BGRX, 0),
              0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

std::vector<uint32_t> ScanlinePixels(const std::string& jpg, int w, int h) {
    std::vector<uint32_t> px((size_t)w * h);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, (const unsigned char*)jpg.data(), (unsigned long)jpg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    EXPECT_EQ((int)cinfo.output_width, w);
    EXPECT_EQ((int)cinfo.output_height, h);
    while ((int)cinfo.output_width == w && (int)cinfo.output_height == h && cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const unsigned n = std::min(16u, cinfo.output_height - cinfo.output_scanline);
        for (unsigned k = 0; k < n; ++k) rows[k] = (JSAMPROW)(px.data() + (size_t)(cinfo.output_scanline + k) * w);
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

} // namespace

// Photograph-like pictures (detail and noise in every block) come out exactly as
// libjpeg-turbo decodes them, whether the library writes the target's rows itself
// (whole rows, on every alignment of the rows, which decides whether the library's
// stores pass the cache) or the rows go through a copy (windows narrower than the
// picture), and nothing outside the window is touched.
TEST_F(CompressedTest, JpegPhotographsMatchLibjpegTurboExactlyOnEveryRowAlignment) {
    const int W = 333, H = 250;
    const char* pictures[][2] = {
        {"n420.jpg", "-quality 85 -sampling-factor 2x2"},
        {"n422.jpg", "-quality 85 -sampling-factor 2x1"},
        {"n444.jpg", "-quality 95 -sampling-factor 1x1"},
        {"n420p.jpg", "-quality 85 -sampling-factor 2x2 -interlace JPEG"},
    };
    for (auto& p : pictures) {
        Make(p[0], std::string("convert -seed 5 -size 333x250 plasma:fractal -attenuate 0.3 +noise Uniform ") + p[1] +
                       " F");
        const std::string jpg = ReadFile(Host(p[0]));
        const std::vector<uint32_t> ref = TurboPixels(jpg, W, H);
        ASSERT_EQ(Ae(ScanlinePixels(jpg, W, H), ref), 0) << p[0];
        const struct {
            unsigned srcX, srcY;
            int dstX, dstY;
            unsigned w, h;
        } windows[] = {
            {0, 0, 0, 0, W, H},     {0, 0, 3, 1, W, H},     {0, 37, 1, 0, W, 100}, {0, 249, 0, 2, W, 1},
            {1, 0, 0, 0, W - 1, H}, {0, 5, 0, 0, W - 2, 7}, {150, 60, 5, 3, 97, 41},
        };
        // offsets of the first pixel from a 64-byte boundary, and row strides that
        // keep every row on it or move the rows across it
        for (unsigned offset : {0u, 1u, 4u, 7u})
            for (unsigned extra : {3u, 8u, 11u}) {
                const unsigned stride = W + extra, rows = H + 3;
                std::vector<uint32_t> memory(stride * rows + 16, kGrey);
                uint32_t* screen = memory.data();
                while (((uintptr_t)screen & 63) != 0) ++screen;
                screen += offset;
                for (const auto& win : windows) {
                    std::fill(memory.begin(), memory.end(), kGrey);
                    gxPixelTarget t = {screen, stride, (int)stride, (int)rows};
                    EXPECT_EQ(gxJpgRender((const unsigned char*)jpg.data(), jpg.size(), W, H, t,
                                          {win.srcX, win.srcY, win.dstX, win.dstY, win.w, win.h}),
                              (int)win.h);
                    // whole words: the pad byte is 0 like the rest of the frame buffer
                    const std::vector<uint32_t> got(screen, screen + stride * rows);
                    const std::vector<uint32_t> want = Compose((int)stride, (int)rows, ref, W, H, (int)win.srcX,
                                                               (int)win.srcY, win.dstX, win.dstY, (int)win.w, (int)win.h);
                    EXPECT_EQ(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin(), (long)got.size())
                        << p[0] << ": offset " << offset << ", stride " << stride << ", " << win.w << "x" << win.h
                        << " from " << win.srcX << "," << win.srcY << " to " << win.dstX << "," << win.dstY;
                    EXPECT_TRUE(std::all_of(memory.data(), screen, [](uint32_t v) { return v == kGrey; }));
                    EXPECT_TRUE(std::all_of(screen + stride * rows, memory.data() + memory.size(),
                                            [](uint32_t v) { return v == kGrey; }));
                }
            }
    }
}
#endif

// ------------------------------------------------------------------ PNG

TEST_F(CompressedTest, PngOfEveryColourTypeDrawsLikeImageMagick) {
    MakePattern();
    const char* cases[][2] = {
        {"pal.png", "convert rose: -colors 16 png8:F"},
        {"pal2.png", "convert rose: -colors 4 png8:F"},
        {"paltrns.png", "convert rose: -fill red -draw 'rectangle 5,5,30,20' -transparent red -colors 16 png8:F"},
        {"rgb.png", "convert rose: png24:F"},
        {"rgba.png", "convert -size 70x46 -depth 8 rgba:RAW png32:F"},
        {"irgb.png", "convert rose: -interlace PNG png24:F"},
        {"irgba.png", "convert -size 70x46 -depth 8 rgba:RAW -interlace PNG png32:F"},
        {"ipal.png", "convert rose: -colors 16 -interlace PNG png8:F"},
        {"grey8.png", "convert rose: -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 F"},
        {"grey1.png", "convert rose: -monochrome -define png:color-type=0 -define png:bit-depth=1 F"},
        {"greya.png", "convert -size 70x46 -depth 8 rgba:RAW -colorspace Gray -define png:color-type=4 F"},
        {"rgb16.png", "convert rose: -depth 16 png48:F"},
        {"rgba16.png", "convert -size 70x46 -depth 8 rgba:RAW -depth 16 png64:F"},
        {"igrey16.png", "convert rose: -colorspace Gray -depth 16 -interlace PNG -define png:color-type=0 F"},
    };
    std::vector<std::string> files;
    for (auto& c : cases) {
        Make(c[0], c[1]);
        files.push_back(Host(c[0]));
    }
    for (const char* f : {"ApplicationIcon.png", "Logo.png", "SmallLogo.png", "SplashScreen.png", "StoreLogo.png"})
        files.push_back(std::string("/usr/share/cmake-3.25/Templates/Windows/") + f);
    for (const char* f : {"/usr/share/gitweb/static/git-logo.png", "/usr/share/gitweb/static/git-favicon.png",
                          "/usr/share/doc/libxslt1-dev/html/html/home.png", "/usr/share/doc/python3/_static/minus.png",
                          "/usr/share/icons/hicolor/48x48/apps/display-im6.q16.png"})
        files.push_back(f);
    int checked = 0;
    for (const std::string& f : files) {
        std::string bytes = ReadFile(f);
        if (bytes.empty()) continue;
        int w = 0, h = 0;
        ASSERT_TRUE(Identify(f, &w, &h)) << f;
        Image img(gxImage::CreateFromData((const unsigned char*)bytes.data(), (unsigned)bytes.size(), "png"));
        ASSERT_NE(img, nullptr) << f;
        EXPECT_EQ(img->GetWidth(), w);
        EXPECT_EQ(img->GetHeight(), h);
        bool sixteen = bytes.size() > 24 && bytes[24] == 16;   // IHDR bit depth
        std::vector<uint32_t> ref = Thresholded(sixteen ? Magick16(f, w, h) : MagickRgba(Q(f), w, h));
        int rc = 1;
        EXPECT_EQ(Ae(DrawWhole(img.get(), w, h, &rc), ref), 0) << f;
        EXPECT_EQ(rc, 0);
        ++checked;
    }
    EXPECT_GE(checked, 19);
}

TEST_F(CompressedTest, PngAlphaThresholdWindowsAndTransparentColour) {
    MakePattern();
    std::string path = Make("a.png", "convert -size 70x46 -depth 8 rgba:RAW png32:F");
    Image img(gxImage::CreateFromFile(path.c_str()));
    ASSERT_NE(img, nullptr);
    EXPECT_STREQ(img->GetFileName(), path.c_str());
    std::vector<uint32_t> got = DrawWhole(img.get(), 70, 46);
    EXPECT_EQ(got[1], kGrey);                        // alpha 0x31: not drawn
    EXPECT_EQ(got[2], (6u << 16) | 0u << 8 | 4u);    // alpha 0x32: drawn opaque
    std::vector<uint32_t> ref = Thresholded(MagickRgba(Q(Host("a.png")), 70, 46));
    for (const char* name : {"a.png", "ia.png"}) {
        if (std::string(name) == "ia.png") Make(name, "convert -size 70x46 -depth 8 rgba:RAW -interlace PNG png32:F");
        Image w(gxImage::CreateFromFile(Term(name).c_str()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Ae(DrawWindow(w.get(), 50, 40, 13, 7, -2, 5, 45, 30), Compose(50, 40, ref, 70, 46, 15, 7, 0, 5, 43, 30)), 0)
            << name;
    }
    // the transparent colour of an RGB picture is skipped
    Make("rgb.png", "convert rose: png24:F");
    std::vector<uint32_t> rose = Magick("rose:", 70, 46);
    Image rgb(gxImage::CreateFromFile(Term("rgb.png").c_str()));
    ASSERT_NE(rgb, nullptr);
    rgb->SetTransparentColor(rose[0]);
    std::vector<uint32_t> want = rose;
    for (uint32_t& p : want)
        if (p == rose[0]) p = kGrey;
    EXPECT_EQ(Ae(DrawWhole(rgb.get(), 70, 46), want), 0);
}

TEST_F(CompressedTest, PngTooWideBrokenOrCutShort) {
    // 70000 x 2 RGB: a valid file whose size does not fit the toolkit's 16-bit sizes
    int st = 0;
    Shell("python3 -c " + Q("import struct,zlib,sys\n"
                         "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                         "w,h=70000,2\n"
                         "raw=b''.join(b'\\0'+bytes(3*w) for _ in range(h))\n"
                         "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
                         "+chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b''))\n") +
            " > " + Q(Host("wide.png")), &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(gxImage::CreateFromFile(Term("wide.png").c_str()), nullptr);

    Make("good.png", "convert rose: -resize 640x480! png24:F");
    std::string good = ReadFile(Host("good.png"));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"signature only", good.substr(0, 8)},
        {"cut inside the header", good.substr(0, 20)},
        {"not a PNG", std::string(100, 'p')},
        {"header check sum wrong", [&] { std::string b = good; b[29] ^= 0x55; return b; }()},
    };
    for (const Case& c : cases) {
        WriteFile(Host("bad.png"), c.bytes);
        EXPECT_EQ(gxImage::CreateFromFile(Term("bad.png").c_str()), nullptr) << c.what;
        EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)c.bytes.data(), (unsigned)c.bytes.size(), "png"), nullptr)
            << c.what;
    }
    // data ending early: the picture loads, the rows decoded before the end are drawn
    std::string cut = good.substr(0, good.size() * 2 / 3);
    Image img(gxImage::CreateFromData((const unsigned char*)cut.data(), (unsigned)cut.size(), "png"));
    ASSERT_NE(img, nullptr);
    std::vector<uint32_t> got = DrawWhole(img.get(), 640, 480);
    std::vector<uint32_t> full = Magick(Q(Host("good.png")), 640, 480);
    EXPECT_EQ(Ae(std::vector<uint32_t>(got.begin(), got.begin() + 640 * 20),
                 std::vector<uint32_t>(full.begin(), full.begin() + 640 * 20)),
              0);
    EXPECT_GT(Ae(got, full), 0);
}

TEST_F(CompressedTest, DrawResultsWithoutFrameBufferOrPixels) {
    Make("r.png", "convert rose: png24:F");
    Make("r.jpg", "convert rose: F");
    for (const char* name : {"r.png", "r.jpg"}) {
        Image img(gxImage::CreateFromFile(Term(name).c_str()));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->Draw(nullptr, nullptr, 0, 0, 0, 0, 10, 10), -4) << name;
        int rc = 1;
        DrawWindow(img.get(), 10, 10, 0, 0, 0, 0, 0, 0, &rc);
        EXPECT_EQ(rc, 0) << name;
    }
}
