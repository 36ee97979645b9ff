// Frame buffer: drawing primitives (exact pixel sets), copies to the display,
// font slots, and the display set-up over the terminal root's framebuffer file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framebuffer.h"
#include "gxfont.h"
#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;
// Checks the frame buffer at two levels. The first tests draw into a back buffer in memory and
// compare exact pixel sets, or copy it to a plain array that stands in for display memory. The
// later ones, built on the GxDisplay fixture, let gxUI open and map the framebuffer file of a
// terminal root and read pixels back from that file. The display pointer, its size and the
// rotation are static members shared by all frame buffers, so a test that sets them has to leave
// them clean for the next one.
const uint32_t INK = 0x123456;

// The pixels of the frame buffer that hold a colour.
Pixels inked(gxFrameBuffer& fb, uint32_t colour = INK) {
    Pixels out;
    uint32_t* p = fb.GetFrameBuffer();
    // The whole 32-bit value must match, so a pixel with a stray top byte does not count as ink.
    for (int y = 0; y < fb.GetHeight(); ++y)
        for (int x = 0; x < fb.GetWidth(); ++x)
            if (p[y * fb.GetWidth() + x] == colour) out.insert({x, y});
    return out;
}

// The right and bottom edges are exclusive, as in the drawing calls: rect(5, 5, 3, 10) covers
// columns 5 to 7 and rows 5 to 14.
Pixels rect(int x, int y, int w, int h) {
    Pixels out;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) out.insert({i, j});
    return out;
}

void clear(gxFrameBuffer& fb) { memset(fb.GetFrameBuffer(), 0, (size_t)fb.GetWidth() * fb.GetHeight() * 4); }

} // namespace

TEST(GxFrameBuffer, GeometryAndBuiltInSlots) {
    gxPaxProlinFrameBuffer fb(240, 320);
    EXPECT_EQ(960u, fb.GetWidthInBytes());
    EXPECT_EQ(GX_TYPE_FRAMEBUFFER, fb.GetType());
    ASSERT_NE(nullptr, fb.GetFrameBuffer());
    // Slots 0 to 5 start with the built-in font of the same type number. The cast also gives null
    // for an empty slot, so one check covers both.
    for (unsigned short s = 0; s < 6; ++s) {
        gxMemFont* f = dynamic_cast<gxMemFont*>(fb.GetFont(s));
        ASSERT_NE(nullptr, f) << s;
        EXPECT_EQ(s, f->GetType());
    }
    EXPECT_EQ(nullptr, fb.GetFont(6));
    EXPECT_EQ(nullptr, fb.GetFont(12));
    EXPECT_EQ(-1, fb.SetFontEx(12, "x.ttf", 10, 10, 0, 0));
    EXPECT_EQ(-1, fb.SetFontEx(3, nullptr, 10, 10, 0, 0));
    // Remembered to show that a refused SetFontEx leaves the slot's current font in place.
    gxFont* before = fb.GetFont(3);
    EXPECT_EQ(-5, fb.SetFontEx(3, "picture.bmp", 10, 10, 0, 0));
    // A name shorter than a full extension has to be refused as well, without looking for
    // characters before its start.
    EXPECT_EQ(-5, fb.SetFontEx(3, "tf", 10, 10, 0, 0));
    EXPECT_EQ(before, fb.GetFont(3));
    // Deleting from an empty slot has no effect.
    fb.DelFont(8);
    EXPECT_EQ(nullptr, fb.GetFont(8));
    // Deleting a built-in slot does not empty it: the built-in font of that type is there again
    // afterwards.
    fb.DelFont(2);
    ASSERT_NE(nullptr, dynamic_cast<gxMemFont*>(fb.GetFont(2)));
    EXPECT_EQ(2, dynamic_cast<gxMemFont*>(fb.GetFont(2))->GetType());
}

TEST(GxFrameBuffer, FreeTypeFontInASlot) {
    std::string root = osal::MakeTerminalRoot("gxfbfont");
    // The capital extension shows that the file type is recognised without regard to case.
    std::string dst = root + "/data/Mono.TTF";
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    std::ofstream(dst, std::ios::binary) << in.rdbuf();
    gxPaxProlinFrameBuffer fb(240, 320);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, fb.SetFontEx(3, "/data/Mono.TTF", 24, 24, 0, 0));
    // The file name is acceptable but the font cannot be loaded, so the result is -5 and slot 7
    // stays empty.
    EXPECT_EQ(-5, fb.SetFontEx(7, "/data/missing.ttf", 24, 24, 0, 0));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, dynamic_cast<gxFreeTypeFont*>(fb.GetFont(3)));
    EXPECT_EQ(nullptr, fb.GetFont(7));
    fb.DelFont(3);
    EXPECT_NE(nullptr, dynamic_cast<gxMemFont*>(fb.GetFont(3)));
    osal::RemoveTerminalRoot(root);
}

TEST(GxFrameBuffer, LinePixelSets) {
    // A port is given as x, y, width, height and then the shift dx, dy. This one ends at column
    // and row 9, so the second row or column of a double line there falls outside.
    gxViewPort clip{0, 0, 10, 10, 0, 0};
    // Covers 2 to 6 in both directions. A horizontal line from 0 to 10 is cut to end at 6, and as
    // the far end is not drawn its last pixel is 5.
    gxViewPort cut{2, 2, 5, 5, 0, 0};
    gxViewPort moved{0, 0, 40, 40, 3, 4};
    // One line and the pixels it must set. Flag 1 doubles a straight line to the right or below,
    // and flag 2 keeps only pixels whose x + y is odd. Straight lines leave out the far end and
    // are cut at the port. Sloped lines include both ends, ignore doubling, and are dropped whole
    // when an end lies outside.
    struct Case {
        const char* what;
        gxViewPort* vp;
        short x1, y1, x2, y2;
        unsigned short flags;
        // A set has no order, so direction matters only where it changes the pixels. For the 4:2
        // tie the walk from (0, 0) passes (1, 0) and (3, 1), while the walk from (4, 2) passes (3,
        // 2) and (1, 1).
        Pixels want;
    } cases[] = {
        {"far end not drawn", nullptr, 0, 0, 3, 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"dotted", nullptr, 0, 0, 3, 0, 2, {{1, 0}}},
        {"point", nullptr, 4, 4, 4, 4, 0, {}},
        {"reversed", nullptr, 3, 0, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"vertical", nullptr, 5, 1, 5, 4, 0, {{5, 1}, {5, 2}, {5, 3}}},
        {"double", nullptr, 0, 5, 3, 5, 1, {{0, 5}, {1, 5}, {2, 5}, {0, 6}, {1, 6}, {2, 6}}},
        {"double dotted checkerboard", nullptr, 0, 5, 3, 5, 3, {{0, 5}, {2, 5}, {1, 6}}},
        {"double vertical", nullptr, 2, 0, 2, 2, 1, {{2, 0}, {2, 1}, {3, 0}, {3, 1}}},
        {"double on the last clip row stays single", &clip, 0, 9, 3, 9, 1, {{0, 9}, {1, 9}, {2, 9}}},
        {"double on the last clip column stays single", &clip, 9, 0, 9, 2, 1, {{9, 0}, {9, 1}}},
        {"horizontal cut at the clip", &cut, 0, 3, 10, 3, 0, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {"horizontal outside", &cut, 0, 9, 10, 9, 0, {}},
        {"sloped", nullptr, 0, 0, 3, 2, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"sloped reversed", nullptr, 3, 2, 0, 0, 0, {{3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {"sloped dotted", nullptr, 0, 0, 3, 2, 2, {{2, 1}, {3, 2}}},
        // Even distances meet the walk's ties (2 * err equal to -dy or dx): neither
        // step is taken on a tie, so the direction of the walk decides the pixels.
        {"tie 4:2", nullptr, 0, 0, 4, 2, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {"tie 4:2 reversed", nullptr, 4, 2, 0, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"tie 4:2 rising", nullptr, 0, 2, 4, 0, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
        {"tie 4:2 rising reversed", nullptr, 4, 0, 0, 2, 0, {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
        {"tie 4:1", nullptr, 0, 0, 4, 1, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
        {"tie 4:1 reversed", nullptr, 4, 1, 0, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {"tie 4:1 rising", nullptr, 0, 1, 4, 0, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
        {"tie 4:1 rising reversed", nullptr, 4, 0, 0, 1, 0, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}}},
        {"tie steep 2:4", nullptr, 0, 0, 2, 4, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {"tie steep 2:4 reversed", nullptr, 2, 4, 0, 0, 0, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {"tie steep 1:4", nullptr, 0, 0, 1, 4, 0, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
        {"tie steep 1:4 reversed", nullptr, 1, 4, 0, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"sloped, one end outside the clip", &cut, 3, 3, 9, 4, 0, {}},
        {"sloped, double has no effect", &clip, 0, 0, 2, 2, 1, {{0, 0}, {1, 1}, {2, 2}}},
        {"translated", &moved, 0, 0, 2, 0, 0, {{3, 4}, {4, 4}}},
        {"sloped off the screen", nullptr, -5, -5, 3, 3, 0, {}},
    };
    gxPaxProlinFrameBuffer fb(20, 20);
    for (const Case& c : cases) {
        clear(fb);
        // The result is 0 even when nothing is drawn, as for a point or a line outside the port.
        EXPECT_EQ(0, fb.Line(c.vp, c.x1, c.y1, c.x2, c.y2, INK, c.flags)) << c.what;
        EXPECT_EQ(c.want, inked(fb)) << c.what;
    }
}

TEST(GxFrameBuffer, FillShadowBorder) {
    gxPaxProlinFrameBuffer fb(20, 20);
    clear(fb);
    gxViewPort vp{5, 5, 10, 10, 2, 2};
    // The shift moves the area to columns 2 to 7 and rows 2 to 21. The port keeps 5 to 14, which
    // leaves 3 columns and 10 rows.
    EXPECT_EQ(0, fb.Fill(&vp, 0, 0, 6, 20, INK, 0));
    EXPECT_EQ(rect(5, 5, 3, 10), inked(fb)); // translated to (2,2), clipped at 5
    clear(fb);
    // Columns -3 to 1 and rows 18 to 26 meet the 20 x 20 buffer only in columns 0 and 1 and rows
    // 18 and 19.
    EXPECT_EQ(0, fb.Fill(nullptr, -3, 18, 5, 9, INK, 0));
    EXPECT_EQ(rect(0, 18, 2, 2), inked(fb));

    // Shadow halves each channel: twice on (255,128,64) gives (63,32,16).
    fb.Fill(nullptr, 0, 0, 20, 20, 0xFF8040, 0);
    EXPECT_EQ(0, fb.Shadow(nullptr, 1, 1, 2, 2));
    // The second shadow covers only (1, 1), so that pixel is halved twice, (2, 2) once, and (3, 3)
    // not at all.
    EXPECT_EQ(0, fb.Shadow(nullptr, 1, 1, 1, 1));
    EXPECT_EQ(0x3F2010u, fb.GetFrameBuffer()[1 * 20 + 1]);
    EXPECT_EQ(0x7F4020u, fb.GetFrameBuffer()[2 * 20 + 2]);
    EXPECT_EQ(0xFF8040u, fb.GetFrameBuffer()[3 * 20 + 3]);
    fb.GetFrameBuffer()[0] = 0xFFFFFFFF; // the top byte is cleared
    fb.Shadow(nullptr, 0, 0, 1, 1);
    // Each channel is halved by itself: 0xFF becomes 0x7F, with no bit carried in from its
    // neighbour.
    EXPECT_EQ(0x7F7F7Fu, fb.GetFrameBuffer()[0]);

    clear(fb);
    EXPECT_EQ(0, fb.Border(nullptr, 1, 1, 4, 3, INK));
    // The outline is the full 4 x 3 rectangle without its two inner pixels.
    Pixels outline = rect(1, 1, 4, 3);
    outline.erase({2, 2});
    outline.erase({3, 2});
    EXPECT_EQ(outline, inked(fb));
    // The left part clipped away: top, bottom and right edges only.
    clear(fb);
    gxViewPort left{3, 0, 20, 20, 0, 0};
    EXPECT_EQ(0, fb.Border(&left, 1, 1, 5, 4, INK));
    // The rectangle spans columns 1 to 5 and rows 1 to 4. Its left edge at column 1 is simply
    // lost; it is not redrawn at the port's edge, column 3.
    Pixels want = {{3, 1}, {4, 1}, {5, 1}, {3, 4}, {4, 4}, {5, 4}, {5, 2}, {5, 3}};
    EXPECT_EQ(want, inked(fb));
    // Translation through the port.
    clear(fb);
    gxViewPort shift{0, 0, 20, 20, 10, 10};
    fb.Border(&shift, 0, 0, 2, 2, INK);
    EXPECT_EQ(rect(10, 10, 2, 2), inked(fb));
}

TEST(GxFrameBuffer, PortLargerThanTheScreenNeverWritesOutside) {
    gxPaxProlinFrameBuffer fb(10, 10);
    clear(fb);
    // Wider than the buffer on every side, so this port cuts nothing away and the buffer's own
    // limits have to stop the writes.
    gxViewPort huge{-100, -100, 1000, 1000, 0, 0};
    EXPECT_EQ(0, fb.Fill(&huge, -50, -50, 200, 200, INK, 0));
    EXPECT_EQ(rect(0, 0, 10, 10), inked(fb));
    clear(fb);
    EXPECT_EQ(0, fb.Line(&huge, -50, 5, 50, 5, INK, 1));
    EXPECT_EQ(rect(0, 5, 10, 2), inked(fb));
    clear(fb);
    EXPECT_EQ(0, fb.Border(&huge, -2, -2, 5, 5, INK));
    // The outline runs from -2 to 2 both ways, so only parts of its right column and bottom row
    // are on the buffer.
    EXPECT_EQ((Pixels{{0, 2}, {1, 2}, {2, 2}, {2, 0}, {2, 1}}), inked(fb));
}

TEST(GxFrameBuffer, ToScreenBounds) {
    const int W = 24, H = 32;
    gxPaxProlinFrameBuffer fb(W, H);
    // Counting from 1 gives each pixel its own value and keeps 0 free to mean "not copied".
    for (int i = 0; i < W * H; ++i) fb.GetFrameBuffer()[i] = (uint32_t)i + 1;
    // No display memory yet.
    ASSERT_EQ(nullptr, gxPaxProlinFrameBuffer::screenMem);
    EXPECT_EQ(-16, fb.ToScreen());
    EXPECT_EQ(-16, fb.ToScreen(0, 1));
    EXPECT_EQ(-4, fb.ToScreen(H, 1)); // the window is checked first

    std::vector<uint32_t> screen(W * H, 0);
    gxPaxProlinFrameBuffer::screenMem = screen.data();
    // The size is in bytes, 4 for each pixel.
    gxPaxProlinFrameBuffer::screenMemSize = screen.size() * 4;
    struct {
        // A start equal to the width or height is refused even for an empty window, while an empty
        // window inside the buffer succeeds and copies nothing.
        int x, y, w, h, result;
    } windows[] = {
        {0, 0, W, H, 0},          {W - 4, H - 3, 4, 3, 0}, // ends exactly at the edges
        {W - 4, H - 3, 5, 3, -4}, {W - 4, H - 3, 4, 4, -4}, {W, 0, 0, 1, -4},
        {0, H, 1, 0, -4},         {3, 3, 0, 5, 0},          {3, 3, 5, 0, 0},
    };
    for (auto& c : windows) {
        std::fill(screen.begin(), screen.end(), 0);
        EXPECT_EQ(c.result, fb.ToScreen(c.x, c.y, c.w, c.h)) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // When a window is refused the whole screen must stay zero, so a partial copy is
                // an error too.
                bool in = c.result == 0 && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                ASSERT_EQ(in ? (uint32_t)(y * W + x + 1) : 0u, screen[y * W + x]) << x << "," << y;
            }
    }
    std::fill(screen.begin(), screen.end(), 0);
    EXPECT_EQ(0, fb.ToScreen(0, H));
    EXPECT_EQ(0, memcmp(screen.data(), fb.GetFrameBuffer(), screen.size() * 4));
    EXPECT_EQ(-4, fb.ToScreen(H - 1, 2));
    std::fill(screen.begin(), screen.end(), 0);
    // First row and number of rows: rows 5 and 6 are copied. With W = 24 the first value is 5 * 24
    // + 1 = 121 and the last 7 * 24 = 168, and the pixels just before and after stay 0.
    EXPECT_EQ(0, fb.ToScreen(5, 2));
    EXPECT_EQ(0u, screen[4 * W]);
    EXPECT_EQ((uint32_t)(5 * W + 1), screen[5 * W]);
    EXPECT_EQ((uint32_t)(7 * W), screen[7 * W - 1]);
    EXPECT_EQ(0u, screen[7 * W]);
    // A mapping smaller than the back buffer is treated as no display memory.
    gxPaxProlinFrameBuffer::screenMemSize = 4 * W * 2;
    EXPECT_EQ(-16, fb.ToScreen());
    // The mapping holds 4 * 24 * 2 = 192 bytes, exactly two rows, so a copy that stays within them
    // still works.
    EXPECT_EQ(0, fb.ToScreen(0, 2));
    // The pointer refers to a local array and has to be cleared before that array goes away.
    gxPaxProlinFrameBuffer::screenMem = nullptr;
    gxPaxProlinFrameBuffer::screenMemSize = 0;
}

TEST(GxFrameBuffer, NoBackBuffer) {
    gxPaxProlinFrameBuffer fb(0, 0);
    EXPECT_EQ(nullptr, fb.GetFrameBuffer());
    // There is no display memory here either, yet the result is -4 and not -16: the missing back
    // buffer is noticed first.
    EXPECT_EQ(-4, fb.ToScreen());
    EXPECT_EQ(-4, fb.Fill(nullptr, 0, 0, 1, 1, 0, 0));
    EXPECT_EQ(-4, fb.Line(nullptr, 0, 0, 1, 0, 0, 0));
    EXPECT_EQ(-4, fb.Shadow(nullptr, 0, 0, 1, 1));
    EXPECT_EQ(-4, fb.Border(nullptr, 0, 0, 1, 1, 0));
}

// ------------------------------------------------------------------ display set-up

class GxDisplay : public testing::Test {
protected:
    // The root has to be there before a test creates the framebuffer file or sets registry values.
    void SetUp() override { root = osal::MakeTerminalRoot("gxdisplay"); }
    void TearDown() override {
        // The display is released while its file still exists. It also ends the single shared
        // manager, so the next test's Init starts afresh.
        gxUI::Done();
        osal::RemoveTerminalRoot(root);
    }
    // Pixel of the framebuffer file.
    uint32_t filePixel(int index) {
        // Opens the file anew for each pixel, so it sees what the mapping has actually put there.
        // A read past the end leaves the result at 0.
        std::ifstream f(root + "/dev/graphics/fb0", std::ios::binary);
        f.seekg(index * 4);
        uint32_t v = 0;
        f.read(reinterpret_cast<char*>(&v), 4);
        return v;
    }
    std::string root;
};

TEST_F(GxDisplay, OpensMapsAndCopies) {
    ASSERT_EQ(0, osal::MakeFramebuffer(240, 320, 32));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(0, gxUI::GetLastError());
    EXPECT_EQ(240, gxUI::GetWidth());
    EXPECT_EQ(320, gxUI::GetHeight());
    // The argument is different, yet the existing manager is kept.
    EXPECT_EQ(ui, gxUI::Init(0)); // a second Init returns the same manager
    gxFrameBuffer* fb = gxUI::getFB();
    ASSERT_NE(nullptr, fb);
    fb->Fill(nullptr, 0, 0, 240, 320, 0x00FF00, 0);
    fb->Fill(nullptr, 239, 319, 1, 1, 0xABCDEF, 0);
    EXPECT_EQ(0, fb->ToScreen());
    EXPECT_EQ(0x00FF00u, filePixel(0));
    // The last pixel shows that the copy reaches the very end of the file.
    EXPECT_EQ(0xABCDEFu, filePixel(240 * 320 - 1));
    // Stop releases the display: the back buffer stays, copies fail until Start.
    EXPECT_EQ(0, ui->Stop());
    EXPECT_EQ(nullptr, gxPaxProlinFrameBuffer::screenMem);
    EXPECT_EQ(-16, fb->ToScreen());
    // Start sets the mask itself, so the value stored while stopped is replaced by 0x6000.
    EXPECT_EQ(0, ui->SetBlockKbMask(0x1234));
    EXPECT_EQ(0, ui->Start());
    EXPECT_EQ(0x6000u, ui->GetBlockKbMask());
    EXPECT_EQ(0, fb->ToScreen());
}

TEST_F(GxDisplay, RotationBy90SwapsTheLogicalSize) {
    ASSERT_EQ(0, osal::MakeFramebuffer(240, 320, 32));
    OsRegSetValue("ro.fac.lcd.rotate", "90");
    gxUI::Init(GX_UI_DIRECT);
    EXPECT_EQ(0, gxUI::GetLastError());
    EXPECT_EQ(90, gxPaxProlinFrameBuffer::rotate);
    EXPECT_EQ(320, gxUI::GetWidth());
    EXPECT_EQ(240, gxUI::GetHeight());
    // Rows are written with the logical width, never rotated.
    gxUI::getFB()->Fill(nullptr, 0, 1, 1, 1, INK, 0);
    ASSERT_EQ(0, gxUI::getFB()->ToScreen());
    // Logical pixel (0, 1) is written at 1 * 320 + 0 = 320. On the 240 wide device that is row 1,
    // column 80, which is how a row by row copy differs from a rotated one.
    EXPECT_EQ(INK, filePixel(320));
}

TEST_F(GxDisplay, RefusedDisplays) {
    struct {
        const char* what;
        int bpp;
        const char* lineLength;
        // False removes the device file left by the round before, so that opening it fails.
        bool makeFile;
        // New length of the file in bytes, or -1 to leave it alone. A full screen needs 240 * 320
        // * 4 = 307200, so 1000 is far too short.
        int shrinkTo;
    } cases[] = {
        {"16 bits per pixel", 16, nullptr, true, -1},
        {"24 bits per pixel", 24, nullptr, true, -1},
        {"padded rows", 32, "1024", true, -1},
        {"no device", 32, nullptr, false, -1},
        {"file shorter than the mapping", 32, nullptr, true, 1000},
    };
    for (auto& c : cases) {
        if (c.makeFile) {
            ASSERT_EQ(0, osal::MakeFramebuffer(240, 320, c.bpp));
        } else {
            OsUnlink("/dev/graphics/fb0");
        }
        // Written in every round, because the 1024 of the padded case would otherwise carry over
        // to the later ones. An unpadded row takes 240 * 4 = 960 bytes.
        OsRegSetValue("host.fb.line_length", c.lineLength ? c.lineLength : "");
        if (c.shrinkTo >= 0) {
            char path[4096];
            // truncate is a host call, so it needs the mapped path.
            ASSERT_EQ(0, truncate(OsMapPath("/dev/graphics/fb0", path, sizeof path), c.shrinkTo));
        }
        gxUI* ui = gxUI::Init(GX_UI_DIRECT);
        // A refused display still gives a manager; the failure shows in GetLastError and in the
        // missing frame buffer.
        ASSERT_NE(nullptr, ui) << c.what;
        EXPECT_EQ(-11, gxUI::GetLastError()) << c.what;
        EXPECT_EQ(nullptr, gxUI::getFB()) << c.what;
        EXPECT_EQ(-1, gxPaxProlinFrameBuffer::display) << c.what;
        EXPECT_EQ(nullptr, gxPaxProlinFrameBuffer::screenMem) << c.what;
        // Without this the next Init would return the same manager and never try the new display.
        gxUI::Done();
    }
}

TEST_F(GxDisplay, ClientAreaLeavesTheStatusLineOut) {
    ASSERT_EQ(0, osal::MakeFramebuffer(240, 320, 32));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    gxFrameBuffer* fb = gxUI::getFB();
    ASSERT_NE(nullptr, fb);
    fb->UpdateClient();
    EXPECT_EQ(0, fb->GetClientY());
    EXPECT_EQ(320, fb->GetClientHeight());
    gxStatusLine* line = new gxStatusLine(40, 0);
    ui->SetStatusLine(line);
    // The 40 high line takes its height from the 320 rows and leaves 280. At the top it also moves
    // the client area down to 40, at the bottom it does not. Hidden wins over bottom and gives the
    // whole screen back.
    struct {
        unsigned short options;
        short clientY;
        unsigned short clientH;
    } cases[] = {{0, 40, 280}, {GX_SL_BOTTOM, 0, 280}, {GX_SL_HIDDEN, 0, 320}, {GX_SL_BOTTOM | GX_SL_HIDDEN, 0, 320}};
    for (auto& c : cases) {
        // Clears all 16 option bits, so nothing from the previous case mixes with the new options.
        line->ClearOption(0xFFFF);
        line->SetOption(c.options);
        // The client area is computed here, so it has to be called again after each change of the
        // options.
        fb->UpdateClient();
        EXPECT_EQ(c.clientY, fb->GetClientY()) << c.options;
        EXPECT_EQ(c.clientH, fb->GetClientHeight()) << c.options;
        EXPECT_EQ(0, fb->GetClientX());
        EXPECT_EQ(240, fb->GetClientWidth());
    }
    // A point in the band is outside the forms' area.
    line->ClearOption(0xFFFF);
    fb->UpdateClient();
    short px = 10, py = 20;
    // Row 20 lies inside the 40 rows of the status line, so the point is rejected.
    EXPECT_EQ(0, fb->ConvertPoint(px, py));
    // Both are set again because ConvertPoint changes its arguments. Row 50 becomes 50 - 40 = 10,
    // while the column stays the same.
    px = 10, py = 50;
    EXPECT_EQ(1, fb->ConvertPoint(px, py));
    EXPECT_EQ(10, py); // child coordinates start below the band
}
