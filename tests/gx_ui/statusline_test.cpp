// Status line and status objects: geometry, gauges, clock, picture lists,
// visibility, and captures at the top and at the bottom of the screen.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "vtable_slots.h"
#include "image.h"
#include "statusline.h"
#include "ui_fixture.h"
#include "widget.h"

namespace {

// Draws status lines into the back buffer or onto the display and judges them by counting pixels
// of colours chosen to be distinct. Gauges fetch their level through levelOf while drawing, so a
// test sets g_level first, clears the buffer, draws and then counts. The clock tests fix the time
// zone and the system time before formatting. The last test draws nothing and compares virtual
// table positions instead.
unsigned short g_level = 0;
unsigned short levelOf(intptr_t) { return g_level; }

// Pixels of a colour in one row of the back buffer.
int countRow(gxFrameBuffer* fb, int row, uint32_t colour) {
    int n = 0;
    for (int x = 0; x < fb->GetWidth(); ++x)
        if (fb->GetFrameBuffer()[row * fb->GetWidth() + x] == colour) ++n;
    return n;
}

// A one-bit picture with every pixel set.
gxImage* solid(unsigned w, unsigned h) {
    // Rows are padded to whole bytes: a width of 50 takes (50 + 7) / 8 = 7 bytes, so ten rows take
    // 70.
    std::vector<unsigned char> rows((size_t)(w + 7) / 8 * h, 0xFF);
    return gxImage::CreateMemDirect(w, h, rows.data());
}

// The build folder, as ctest hands it to the tests.
std::string binaryDir() {
    const char* dir = getenv("PROJECT_BINARY_DIR");
    // ASSERT macros need a void function, so the failure is only recorded here and the return
    // below must still cope with a null pointer.
    EXPECT_TRUE(dir && *dir) << "PROJECT_BINARY_DIR is not set (run the tests through ctest)";
    return dir ? dir : "";
}

} // namespace

class StatusLine : public UiTest {
protected:
    gxUI* start(int w = 240, int h = 320) {
        MakeRoot(w, h);
        gxUI* ui = gxUI::Init(GX_UI_DIRECT);
        EXPECT_NE(nullptr, ui);
        return ui;
    }
    // Four bytes per pixel. Zeroing removes what earlier draws left, so a count shows the next
    // draw alone; the colours looked for must therefore not be 0.
    void clearBack() { memset(fb()->GetFrameBuffer(), 0, (size_t)fb()->GetWidth() * fb()->GetHeight() * 4); }
};

TEST_F(StatusLine, BottomBandGeometryAndOptions) {
    gxUI* ui = start(320, 480);
    // The line takes its width from the screen, and the bottom option puts its first row at 480 -
    // 20 = 460.
    gxStatusLine* line = new gxStatusLine(20, GX_SL_BOTTOM);
    EXPECT_EQ(GX_TYPE_STATUSLINE, line->GetType());
    EXPECT_EQ(460, line->GetClientY());
    EXPECT_EQ(320, line->GetWidth());
    gxTextObject* t = new gxTextObject(0, 0, 320, 20, nullptr);
    // With transparency off the object paints its back colour over its whole area, which makes the
    // band's edges countable even without a text.
    t->SetTransparency(0);
    t->SetColor(0x000000, 0x123456);
    EXPECT_EQ(0, line->Add(t));
    ui->SetStatusLine(line);
    clearBack();
    EXPECT_EQ(0, ui->drawStatusLine());
    EXPECT_EQ(320, countRow(fb(), 460, 0x123456)); // object row 0 is screen row 460
    EXPECT_EQ(320, countRow(fb(), 479, 0x123456));
    EXPECT_EQ(0, countRow(fb(), 459, 0x123456));
    // IsOption demands all the asked bits: options 1 asked for 3 give 0, while 7 asked for 3 give
    // 1. Asking for no bits gives 0.
    struct {
        unsigned short options, ask;
        int is;
    } cases[] = {{0, 0, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 1}, {7, 3, 1}, {4, 4, 1}};
    for (auto& c : cases) {
        // SetOption only adds bits, so each case has to start from none.
        line->ClearOption(0xFFFF);
        line->SetOption(c.options);
        EXPECT_EQ(c.is, line->IsOption(c.ask)) << c.options << "/" << c.ask;
    }
    // This also drops the bottom option. The position follows the current options, so the line is
    // back at row 0, and the hidden check below looks there.
    line->ClearOption(0xFFFF);
    EXPECT_EQ(0, line->GetClientY());
    // Hidden: the manager draws nothing.
    ui->EnableStatusLine(0);
    EXPECT_TRUE(line->IsOption(GX_SL_HIDDEN));
    clearBack();
    EXPECT_EQ(0, ui->drawStatusLine());
    EXPECT_EQ(0, countRow(fb(), 0, 0x123456));
    ui->EnableStatusLine(1);
    EXPECT_FALSE(line->IsOption(GX_SL_HIDDEN));
}

TEST_F(StatusLine, GaugeFillWidths) {
    gxUI* ui = start();
    gxStatusLine* line = new gxStatusLine(24, 0);
    // The gauge covers rows 2 to 11 and columns 10 to 69; row 5, counted below, lies inside it.
    gxProgressObject* gauge = new gxProgressObject(10, 2, 60, 10, levelOf);
    gauge->SetColor(0x00FF00, 0);
    line->Add(gauge);
    ui->SetStatusLine(line);
    // The width is the level's percentage of 60, cut down to a multiple of the step: level 50
    // gives 30, and step 7 lowers that to 28. Level 150 counts as 100, level 1 gives 0.6 and so no
    // column, and the 0x1000 bit does not change the level.
    struct {
        unsigned short step, level;
        int width;
    } cases[] = {{1, 50, 30}, {7, 50, 28}, {1, 0, 0}, {1, 100, 60}, {1, 150, 60}, {1, 1, 0}, {1, 0x1000 | 50, 30}};
    for (auto& c : cases) {
        gauge->SetStep(c.step);
        g_level = c.level;
        clearBack();
        ASSERT_EQ(0, line->Draw(fb()));
        EXPECT_EQ(c.width, countRow(fb(), 5, 0x00FF00)) << "step " << c.step << " level " << c.level;
    }
    gauge->SetStep(7);
    gauge->SetStep(0); // ignored
    EXPECT_EQ(7, gauge->GetStep());

    // A network gauge (step 3) with a 50-wide level picture at level 33: 15 columns.
    gxNetLevel* net = new gxNetLevel(100, 2, 50, 10, levelOf);
    EXPECT_EQ(3, net->GetStep());
    EXPECT_EQ(1, net->IsBorder());
    net->SetBorder(0);
    net->SetColor(0x0000FF, 0);
    net->SetImage(solid(50, 10));
    net->SetWarningImage(nullptr);
    line->Add(net);
    g_level = 33;
    clearBack();
    line->Draw(fb());
    // 33 % of 50 is 16 after truncation, and step 3 lowers it to 15.
    EXPECT_EQ(15, countRow(fb(), 5, 0x0000FF));

    // A gauge without a callback draws nothing, not even its text.
    gxProgressObject* quiet = new gxProgressObject(160, 2, 60, 10, nullptr);
    quiet->SetText("X");
    quiet->SetTextColor(0xFF00FF);
    line->Add(quiet);
    clearBack();
    line->Draw(fb());
    EXPECT_EQ(0, countRow(fb(), 8, 0xFF00FF));
    // Level 0: no bar, but the mask picture and the text are drawn.
    quiet->SetUserFunc(levelOf);
    quiet->SetMaskImage(solid(4, 4));
    quiet->SetMaskColor(0x808080);
    g_level = 0;
    clearBack();
    line->Draw(fb());
    int text = 0, mask = 0;
    // The sums run over all ten rows of the gauge, since only the presence of text and mask
    // matters here, not their exact place.
    for (int y = 2; y < 12; ++y) text += countRow(fb(), y, 0xFF00FF), mask += countRow(fb(), y, 0x808080);
    EXPECT_GT(text, 0);
    EXPECT_GT(mask, 0);
}

TEST_F(StatusLine, ClockTexts) {
    start();
    // The C library takes over a changed TZ at tzset, so both calls come before any time is
    // formatted.
    setenv("TZ", "UTC", 1);
    tzset();
    ST_TIME t = {2024, 3, 5, 14, 7, 9, 2};
    ASSERT_EQ(0, OsSetTime(&t));
    gxClock clock(0, 0, 200, 20, 0);
    EXPECT_EQ(GX_TYPE_CLOCK, clock.GetType());
    char text[32];
    clock.FormatNow(text, sizeof text);
    EXPECT_EQ(17u, strlen(text));
    // Only 13 of the 17 characters are compared. The last minute digit and the seconds are left
    // out, because the clock may run on between setting and formatting.
    EXPECT_EQ(0, strncmp(text, "05.03.24 14:0", 13)) << text;
    clock.SetFormat("%H:%M");
    clock.FormatNow(text, sizeof text);
    EXPECT_STREQ("14:07", text);
    clock.SetFormat("%a %j");
    clock.FormatNow(text, sizeof text);
    // 31 + 29 + 5 = 65, as 2024 is a leap year.
    EXPECT_STREQ("Tue 065", text); // week day and day of the year
    // This expands to 19 + 14 = 33 characters. A text that is too long is dropped whole, not cut.
    clock.SetFormat("%Y-%m-%d %H:%M:%S and more text");
    clock.FormatNow(text, sizeof text);
    EXPECT_STREQ("", text); // does not fit 23 characters: no text
    clock.SetFormat("");
    clock.FormatNow(text, sizeof text);
    EXPECT_EQ(17u, strlen(text));
}

TEST_F(StatusLine, PictureListsVisibilityAndStops) {
    gxUI* ui = start();
    gxStatusLine* line = new gxStatusLine(30, 0);
    gxImagesObject* images = new gxImagesObject(0, 0, 40, 30);
    // Add returns the new picture's index. A refused null takes up no index, so the first real
    // picture still gets 0.
    EXPECT_EQ(-2, images->Add(nullptr));
    EXPECT_EQ(0, images->Add(solid(10, 10)));
    EXPECT_EQ(1, images->Add(solid(20, 20)));
    EXPECT_EQ(2, images->Add(solid(30, 30)));
    images->SetColor(0xFF0000, 0);
    gxTextObject* after = new gxTextObject(50, 0, 100, 30, "ABC");
    after->SetColor(0x00FF00, 0);
    line->Add(images);
    line->Add(after);
    ui->SetStatusLine(line);
    // Centred in the 40 x 30 box, the 20 x 20 picture covers columns 10 to 29 and rows 5 to 24.
    // Row 15 crosses the smaller picture as well, which is used further down.
    images->SetCurrent(1);
    clearBack();
    EXPECT_EQ(0, line->Draw(fb()));
    EXPECT_EQ(20, countRow(fb(), 15, 0xFF0000)); // the 20 x 20 picture, centred
    // Two rows are added up, because a single row may miss the ink of the letters.
    EXPECT_GT(countRow(fb(), 15, 0x00FF00) + countRow(fb(), 12, 0x00FF00), 0);
    images->SetCurrent(3); // beyond the list: -4, and the band stops there
    clearBack();
    // Objects are drawn in the order they were added, so the failing picture list keeps the text
    // behind it off the band.
    EXPECT_EQ(-4, line->Draw(fb()));
    for (int y = 0; y < 30; ++y) EXPECT_EQ(0, countRow(fb(), y, 0x00FF00));
    // A valid index comes back first, so that hiding is the only reason left for an empty row.
    images->SetCurrent(0);
    images->SetVisible(0);
    clearBack();
    line->Draw(fb());
    EXPECT_EQ(0, countRow(fb(), 15, 0xFF0000));
    images->SetVisible(1); // shown again at the next redraw, nothing else needed
    clearBack();
    line->Draw(fb());
    EXPECT_EQ(10, countRow(fb(), 15, 0xFF0000));
    EXPECT_EQ(nullptr, line->GetByName(nullptr));
    after->SetName("text");
    EXPECT_EQ(after, line->GetByName("text"));
    // An empty font slot stops the band with -13.
    after->SetFont(9);
    EXPECT_EQ(-13, line->Draw(fb()));
}

TEST_F(StatusLine, CapturesAtTopAndBottom) {
    gxUI* ui = start();
    setenv("TZ", "UTC", 1);
    tzset();
    ST_TIME t = {2024, 3, 5, 14, 7, 9, 2};
    ASSERT_EQ(0, OsSetTime(&t));
    gxStatusLine* line = new gxStatusLine(24, GX_SL_FILL);
    line->SetColor(0x00FFFF);
    gxTextObject* text = new gxTextObject(0, 4, 60, 16, "Касса");
    text->SetJustify(GX_JUSTIFY_LEFT);
    gxClock* clock = new gxClock(64, 4, 64, 16, 0);
    clock->SetFormat("%H:%M"); // steady while the test runs
    gxImagesObject* images = new gxImagesObject(132, 0, 24, 24);
    images->Add(gxImage::CreateMemIcon(GX_ICON_PLUG));
    gxBatLevel* battery = new gxBatLevel(160, 0, 36, 24, [](intptr_t) -> unsigned short { return 75 | 0x2000; });
    gxNetLevel* net = new gxNetLevel(200, 0, 36, 24, [](intptr_t) -> unsigned short { return 60; });
    for (gxViewObject* o : std::vector<gxViewObject*>{text, clock, images, battery, net}) line->Add(o);
    EXPECT_EQ(GX_TYPE_BATLEVEL, battery->GetType());
    EXPECT_EQ(GX_TYPE_NETLEVEL, net->GetType());
    ui->SetStatusLine(line);
    // The result is ignored, as the folder may remain from an earlier run.
    mkdir((binaryDir() + "/gx_captures").c_str(), 0755);
    for (bool bottom : {false, true}) {
        // The same line serves both passes and the option is not cleared again, so the top pass
        // has to come first.
        if (bottom) line->SetOption(GX_SL_BOTTOM);
        gxForm* form = plainForm(0x202020);
        ui->Add(form);
        ASSERT_EQ(0, ui->View(form));
        // The form can go before the checks: they and the capture read the display, which keeps
        // the last picture.
        ui->Del(form);
        // At the bottom the 24-row band starts at 320 - 24 = 296.
        int top = bottom ? 296 : 0;
        // Column 238 lies right of the last object, which ends at column 235, so only the band's
        // own fill can colour it.
        EXPECT_EQ(0x00FFFFu, screen(238, top + 1)); // band colour
        EXPECT_EQ(0x202020u, screen(120, bottom ? 100 : 200));                                     // the form
        // The battery's level picture (front colour of the gauge) fills 75 % of its 32 columns.
        int level = 0;
        // Row 12 is the middle of the battery object, which spans columns 160 to 195.
        for (int x = 160; x < 196; ++x) level += screen(x, top + 12) == 0x0000FFu;
        EXPECT_GT(level, 0);
        std::string png = binaryDir() + "/gx_captures/statusline_" + (bottom ? "bottom" : "top") + ".png";
        std::string cmd = binaryDir() + "/tools/screencap/screencap " + root + " " + png;
        EXPECT_EQ(0, system(cmd.c_str()));
    }
}

// Adding, removing or reordering a virtual operation shifts those behind it, and code built
// against the old table would then call the wrong one. Text, picture list and gauge classes each
// extend the status object's table on their own, so slot 31 occurs once for each of them; the
// clock continues behind the text object at 32.
TEST(StatusTables, VirtualOperationsKeepTheirSlots) {
    struct {
        const char* name;
        long slot, want;
    } slots[] = {
        // Behind the container's last operation (GetClientHeight, slot 27).
        {"SetOption", VtableSlot(&gxStatusLine::SetOption), 28},
        {"ClearOption", VtableSlot(&gxStatusLine::ClearOption), 29},
        {"IsOption", VtableSlot(&gxStatusLine::IsOption), 30},
        {"line IsAnimate", VtableSlot(&gxStatusLine::IsAnimate), 31},
        {"line SetColor", VtableSlot(&gxStatusLine::SetColor), 32},
        {"DrawObjects", VtableSlot(&gxStatusLine::DrawObjects), 33},
        {"line Draw", VtableSlot(&gxStatusLine::Draw), 34},
        // Behind the view object's last operation (IsInside, slot 14).
        {"SetColor", VtableSlot(&gxStatusObject::SetColor), 15},
        {"GetFrontColor", VtableSlot(&gxStatusObject::GetFrontColor), 16},
        {"GetBackColor", VtableSlot(&gxStatusObject::GetBackColor), 17},
        {"SetTransparency", VtableSlot(&gxStatusObject::SetTransparency), 18},
        {"SetBorder", VtableSlot(&gxStatusObject::SetBorder), 19},
        {"SetVisible", VtableSlot(&gxStatusObject::SetVisible), 20},
        {"IsTransparency", VtableSlot(&gxStatusObject::IsTransparency), 21},
        {"IsBorder", VtableSlot(&gxStatusObject::IsBorder), 22},
        {"IsVisible", VtableSlot(&gxStatusObject::IsVisible), 23},
        {"IsAnimate", VtableSlot(&gxStatusObject::IsAnimate), 24},
        {"SetJustify", VtableSlot(&gxStatusObject::SetJustify), 25},
        {"SetBackImage", VtableSlot(&gxStatusObject::SetBackImage), 26},
        {"SetFont", VtableSlot(&gxStatusObject::SetFont), 27},
        {"GetFontIndex", VtableSlot(&gxStatusObject::GetFontIndex), 28},
        {"Draw", VtableSlot(&gxStatusObject::Draw), 29},
        {"DrawObject", VtableSlot(&gxStatusObject::DrawObject), 30},
        {"text SetText", VtableSlot(&gxTextObject::SetText), 31},
        {"SetFormat", VtableSlot(&gxClock::SetFormat), 32},
        {"images Add", VtableSlot(&gxImagesObject::Add), 31},
        {"SetCurrent", VtableSlot(&gxImagesObject::SetCurrent), 32},
        {"SetImage", VtableSlot(&gxProgressObject::SetImage), 31},
        {"SetMaskImage", VtableSlot(&gxProgressObject::SetMaskImage), 32},
        {"SetWarningImage", VtableSlot(&gxProgressObject::SetWarningImage), 33},
        {"SetAdditionImage", VtableSlot(&gxProgressObject::SetAdditionImage), 34},
        {"SetAddColors", VtableSlot(&gxProgressObject::SetAddColors), 35},
        {"SetMaskColor", VtableSlot(&gxProgressObject::SetMaskColor), 36},
        {"SetWarnColor", VtableSlot(&gxProgressObject::SetWarnColor), 37},
        {"SetAddColor", VtableSlot(&gxProgressObject::SetAddColor), 38},
        {"SetTextColor", VtableSlot(&gxProgressObject::SetTextColor), 39},
        {"SetStep", VtableSlot(&gxProgressObject::SetStep), 40},
        {"gauge SetText", VtableSlot(&gxProgressObject::SetText), 41},
        {"SetUserFunc", VtableSlot(&gxProgressObject::SetUserFunc), 42},
    };
    // EXPECT lets the loop go on, so one run names every operation that moved.
    for (auto& s : slots) EXPECT_EQ(s.want, s.slot) << s.name;
}
