// Progress bar and sign box, the signature saved as a one-bit BMP and read back
// by file, ImageMagick and netpbm.
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "extra_widgets_capi.h"
#include "fake_touch.h"
#include "image.h"
#include "progress.h"
#include "test_support.h"
#include "ui_fixture.h"

namespace {

using tsupport::ReadFile;
using tsupport::Shell;

uint32_t Le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

} // namespace

class ProgressTest : public UiTest {
protected:
    void SetUp() override { startUi(); }
    // Pixels of the bar colour on the bar's first row (above the text).
    int filledOn(gxProgress& p) {
        clear(0x123456);
        p.Draw(fb);
        return count(p.GetX(), p.GetY(), p.GetWidth(), 1, p.GetFrontColor());
    }
};

TEST_F(ProgressTest, FillFollowsTheShownValue) {
    gxProgress p(20, 40, 200, 60);
    EXPECT_EQ(p.GetType(), GX_TYPE_PROGRESSBAR);
    struct Case {
        unsigned short value;
        int filled;
    } cases[] = {{37, 74}, {100, 200}, {250, 200}, {1000, 200}, {0, 0}};
    for (const Case& c : cases) {
        p.SetValue(c.value);
        gxEvent e{};
        EXPECT_EQ(p.HandleEvent(&e), 2) << c.value;
        EXPECT_EQ(p.HandleEvent(&e), 0) << c.value;
        EXPECT_EQ(filledOn(p), c.filled) << c.value;
        // the bar starts at the left edge
        if (c.filled) {
            EXPECT_EQ(pixel(20, 40), (uint32_t)p.GetFrontColor());
        }
    }
    // the new value shows only after HandleEvent
    p.SetValue(50);
    EXPECT_EQ(filledOn(p), 0);
    gxEvent e{};
    p.HandleEvent(&e);
    EXPECT_EQ(filledOn(p), 100);
    // right-justified: the bar ends at the right edge
    p.SetJustify(GX_JUSTIFY_RIGHT);
    p.SetValue(25);
    p.HandleEvent(&e);
    EXPECT_EQ(filledOn(p), 50);
    EXPECT_EQ(pixel(20 + 150, 40), (uint32_t)p.GetFrontColor());
    EXPECT_NE(pixel(20 + 149, 40), (uint32_t)p.GetFrontColor());
    p.Reset();
    EXPECT_EQ(p.GetShownValue(), 0);
}

TEST_F(ProgressTest, CaptureOfBars) {
    clear(0xFFFFFF);
    gxProgress* a = gxProgress_Create(10, 20, 220, 40);
    gxProgress* b = gxProgress_Create(10, 80, 220, 40);
    gxProgress_SetValue(a, 37);
    gxProgress_SetValue(b, 80);
    gxProgress_SetValue(nullptr, 1);
    b->SetJustify(GX_JUSTIFY_RIGHT);
    gxEvent e{};
    a->HandleEvent(&e);
    b->HandleEvent(&e);
    EXPECT_EQ(a->Draw(fb), 0);
    EXPECT_EQ(b->Draw(fb), 0);
    EXPECT_FALSE(Capture("progress", "gx_captures").empty());
    delete a;
    delete b;
}

class SignTest : public UiTest {
protected:
    void SetUp() override {
        startUi();
        touch.Install();
        umask(022);
    }
    void TearDown() override {
        touch.Uninstall();
        UiTest::TearDown();
    }
    // One poll cycle of the modal loop in sign mode.
    int Poll(gxSignBox& box, unsigned char state, std::vector<std::pair<unsigned short, unsigned short>> pts) {
        touch.Set(std::move(pts));
        gxEvent e{};
        e.state = state;
        if (!touch.points.empty()) {
            e.x = touch.points.back().first;
            e.y = touch.points.back().second;
        }
        return box.HandleEvent(&e);
    }
    std::string Host(const char* name) { return root + "/data/" + name; }
    FakeTouch touch;
};

TEST_F(SignTest, StrokesAreSavedAsOneBitBmpThatToolsRead) {
    gxSignBox box(10, 20, 300, 100);
    box.Reset();
    EXPECT_EQ(box.GetType(), GX_TYPE_SIGNBOX);
    EXPECT_EQ(box.GetBytesPerRow(), 38);
    // a stroke over two polls, a release, then a second stroke
    EXPECT_EQ(Poll(box, 1, {{20, 30}, {60, 50}}), 2);
    EXPECT_EQ(Poll(box, 2, {{120, 90}, {200, 40}}), 2);
    Poll(box, 3, {});
    Poll(box, 1, {{250, 100}, {300, 110}});
    EXPECT_EQ(box.IsSigned(), 1);
    EXPECT_EQ(box.SaveData("/data/sign.bmp"), 1);

    std::string file = ReadFile(Host("sign.bmp"));
    ASSERT_EQ(file.size(), 62u + 40 * 100);
    EXPECT_EQ(Le32(file, 2), 62u + 4000);
    EXPECT_EQ(Le32(file, 34), 4000u);
    struct stat st;
    ASSERT_EQ(stat(Host("sign.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::string q = "'" + Host("sign.bmp") + "'";
    EXPECT_NE(Shell("file -b " + q).find("PC bitmap, Windows 3.x format, 300 x 100 x 1"), std::string::npos);
    EXPECT_EQ(Shell("identify -format '%m %w %h %z' " + q), "BMP3 300 100 1");
    // PBM: 1 is black, rows top-down and MSB left: the box's own bitmap layout
    std::string pbm = Shell("bmptopnm " + q + " 2>/dev/null");
    const std::string head = "P4\n300 100\n";
    ASSERT_EQ(pbm.substr(0, head.size()), head);
    EXPECT_EQ(pbm.substr(head.size()), std::string((const char*)box.GetBitmap(), 3800));

    // the toolkit's own reader draws the same pixels
    std::unique_ptr<gxImage, void (*)(gxImage*)> img(gxImage::CreateFromFile("/data/sign.bmp"), gxImage::Destroy);
    ASSERT_NE(img, nullptr);
    clear(0x808080);
    gxViewPort vp = {0, 0, fb->GetWidth(), fb->GetHeight(), 0, 0};
    img->Draw(fb, &vp, 0, 0, 0, 0, 300, 100);
    int differ = 0;
    for (int yy = 0; yy < 100; ++yy)
        for (int xx = 0; xx < 240; ++xx) {
            bool ink = box.GetBitmap()[yy * 38 + xx / 8] & (0x80 >> (xx % 8));
            differ += pixel(xx, yy) != (ink ? 0x000000u : 0xFFFFFFu);
        }
    EXPECT_EQ(differ, 0);

    // the box drawn on the screen shows the ink
    clear(0xFFFFFF);
    box.Draw(fb);
    EXPECT_GT(count(10, 20, 230, 100, box.GetFrontColor()), 100);
    Capture("signbox", "gx_captures");
}

TEST_F(SignTest, PenWidthsAndErasing) {
    gxSignBox box(0, 0, 64, 10);
    box.Reset();
    auto ink = [&] {
        int n = 0;
        for (int i = 0; i < 80; ++i) n += __builtin_popcount(box.GetBitmap()[i]);
        return n;
    };
    struct Case {
        unsigned short width;
        unsigned short x, y;
        int pixels;
    } cases[] = {{1, 5, 5, 1}, {2, 5, 5, 4}, {3, 5, 5, 9}, {3, 0, 0, 4}, {3, 63, 9, 4}};
    for (const Case& c : cases) {
        box.Reset();
        box.SetLineWidth(c.width);
        Poll(box, 1, {{c.x, c.y}});
        Poll(box, 3, {});
        EXPECT_EQ(ink(), c.pixels) << c.width << " at " << c.x << "," << c.y;
    }
    box.SetLineWidth(0);
    box.SetLineWidth(4);
    box.Reset();
    Poll(box, 1, {{5, 5}});
    EXPECT_EQ(ink(), 9);   // still 3
    // Backspace erases
    gxEvent bs{};
    bs.key = 8;
    EXPECT_EQ(box.HandleEvent(&bs), 2);
    EXPECT_TRUE(bs.consumed);
    EXPECT_EQ(box.IsSigned(), 0);
    EXPECT_EQ(ink(), 0);
    // an untouched box saves an all-white picture, without filler bytes at 64 wide
    EXPECT_EQ(gxSignBox_SaveData(&box, "/data/empty.bmp"), 0);
    std::string file = ReadFile(Host("empty.bmp"));
    ASSERT_EQ(file.size(), 62u + 80);
    EXPECT_EQ(file.substr(62), std::string(80, '\0'));
    EXPECT_EQ(gxSignBox_SaveData(nullptr, "/data/x.bmp"), -1);
    EXPECT_EQ(box.SaveData("/data/no/such/folder/x.bmp"), -7);
    // a box whose bitmap would pass 65535 bytes has none
    gxSignBox huge(0, 0, 2048, 300);
    EXPECT_EQ(huge.SaveData("/data/h.bmp"), -2);
    EXPECT_EQ(huge.DrawItem(fb, nullptr), -2);
}
