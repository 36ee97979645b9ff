// UI manager in direct mode: the modal loop in the caller's thread, fed through
// the keypad and touch FIFOs, with the settable clock.
#include <string.h>

#include <functional>
#include <vector>

#include "image.h"
#include "statusline.h"
#include "ui_fixture.h"

namespace {

// The show callback of a test: a step function run once per cycle.
std::function<int(gxEvent*, int)> g_step;
int g_cycle = 0;
int stepCallback(gxEvent* e, intptr_t) { return g_step(e, ++g_cycle); }

struct KeyCall {
    unsigned char kind, code;
    unsigned int mask;
    bool operator==(const KeyCall& o) const { return kind == o.kind && code == o.code && mask == o.mask; }
};
std::vector<KeyCall> g_keys;
void keyCallback(unsigned char kind, unsigned char code, unsigned int mask) { g_keys.push_back({kind, code, mask}); }

std::vector<gxEvent> g_touches;
void touchCallback(gxEvent* e) { g_touches.push_back(*e); }

std::vector<int> g_blocks;
void blockCallback(int on) { g_blocks.push_back(on); }

} // namespace

class UiDirect : public UiTest {
protected:
    void SetUp() override { g_cycle = 0, g_keys.clear(), g_touches.clear(), g_blocks.clear(); }
    gxUI* start(unsigned short options = GX_UI_DIRECT) {
        MakeRoot();
        gxUI* ui = gxUI::Init(options);
        EXPECT_NE(nullptr, ui);
        EXPECT_EQ(0, gxUI::GetLastError());
        return ui;
    }
};

TEST_F(UiDirect, EnterRecordEndsTheFormWithOne) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    EXPECT_EQ(0, ui->Add(form));
    keys->key(kEnter);
    EXPECT_EQ(1, ui->Show(form));
    EXPECT_EQ(1, form->GetState());
    EXPECT_EQ(0, gxUI::IsModal());
    EXPECT_EQ(0x203040u, screen(120, 200)); // the form was on the display
    EXPECT_EQ(0, ui->Del(form));
    EXPECT_EQ(-1, ui->Del(nullptr));
}

TEST_F(UiDirect, TapOnTheCloseBoxEndsWithMinusOne) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    form->SetOption(GX_FORM_HEADER);
    ui->Add(form);
    // Press, let the loop see it, then release on the close box.
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) touch->touchDown(220, 18);
        if (cycle == 3) touch->touchUp();
        return cycle > 50 ? 100 : 0;
    };
    EXPECT_EQ(-1, ui->Show(form, stepCallback));
    EXPECT_EQ(-1, form->GetState());
    EXPECT_LT(g_cycle, 10);
}

TEST_F(UiDirect, ShowCallbackCapturesAndEndsWithItsResult) {
    gxUI* ui = start();
    gxForm* form = plainForm(0x00A0A0);
    ui->Add(form);
    uint32_t seen = 0;
    struct {
        int result;
        bool ends;
    } results[] = {{0, false}, {3, false}, {99, false}, {2, false}, {-2, false}, {100, true}};
    size_t i = 0;
    g_step = [&](gxEvent*, int) {
        if (!seen) seen = screen(100, 100); // the first full redraw is on the display
        return results[i++].result;
    };
    EXPECT_EQ(100, ui->Show(form, stepCallback));
    EXPECT_EQ(6u, i); // values that do not end the loop left it running
    EXPECT_EQ(0x00A0A0u, seen);
    EXPECT_EQ(100, form->GetState());
    // 1, 10 and -1 end it too.
    for (int end : {1, 10, -1}) {
        g_step = [&](gxEvent*, int) { return end; };
        EXPECT_EQ(end, ui->Show(form, stepCallback));
    }
}

TEST_F(UiDirect, KeyCallbackKinds) {
    gxUI* ui = start();
    ui->SetKeyboard(keyCallback);
    gxForm* form = plainForm();
    ui->Add(form);
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) keys->press(kKey5);
        if (cycle == 3) keys->release(kKey5);
        if (cycle == 5) gxUI::SetChar(13 + 1); // an injected key that does not end the form
        return cycle == 8 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(form, stepCallback));
    std::vector<KeyCall> want = {{0x10, 0, 0x20}, {0x11, '5', 0}, {0x12, 14, 0}};
    EXPECT_EQ(want, g_keys);
}

// Keys typed while the program is busy wait for the next screen that reads keys:
// a wait form takes only its Escape (with what was typed before it), the idle
// poll hands only an Escape to the key callback, and a question drops what was
// taken in before it was drawn.
TEST_F(UiDirect, TypedAheadKeysWaitForTheScreenThatReadsThem) {
    gxUI* ui = start();
    gxForm* wait = plainForm();
    wait->SetOption(GX_FORM_WAIT);
    gxForm* reader = plainForm();
    reader->ClearOption(GX_FORM_ENTER | GX_FORM_ESCAPE);
    ui->Add(wait);
    ui->Add(reader);
    std::vector<int> seen;
    // The reader collects its keys for a few cycles.
    auto read = [&](gxForm* form) {
        seen.clear();
        g_cycle = 0;
        g_step = [&](gxEvent* e, int cycle) {
            if (e->key) seen.push_back(e->key);
            return cycle == 6 ? 100 : 0;
        };
        return ui->Show(form, stepCallback);
    };
    // Typed during a wait: neither Enter nor the digit ends it or is lost.
    g_step = [&](gxEvent* e, int cycle) {
        if (cycle == 1) keys->key(kKey1), keys->key(kEnter);
        if (e->key) seen.push_back(e->key);
        return cycle == 5 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(wait, stepCallback));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(100, read(reader));
    EXPECT_EQ((std::vector<int>{'1', 13}), seen);

    // Escape cancels the wait with the keys typed before it; those after it stay.
    g_cycle = 0;
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) keys->key(kKey2), keys->key(kCancel), keys->key(kKey3);
        return cycle == 20 ? 100 : 0;
    };
    EXPECT_EQ(-1, ui->Show(wait, stepCallback));
    EXPECT_EQ(100, read(reader));
    EXPECT_EQ((std::vector<int>{'3'}), seen);

    // A wait that cannot be cancelled keeps the Escape for the next screen too.
    wait->ClearOption(GX_FORM_ESCAPE);
    g_cycle = 0;
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) keys->key(kCancel);
        return cycle == 4 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(wait, stepCallback));
    EXPECT_EQ(100, read(reader));
    EXPECT_EQ((std::vector<int>{27}), seen);

    // Between forms: without a key callback nothing leaves the queue; with one,
    // only an Escape reaches it.
    keys->key(kKey4);
    keys->key(kCancel);
    ui->Refresh();
    ui->SetKeyboard(keyCallback);
    keys->key(kKey5);
    ui->Refresh();
    ui->SetKeyboard(nullptr);
    ASSERT_EQ(1u, g_keys.size());
    EXPECT_EQ((KeyCall{0x11, 27, 0}), g_keys[0]);
    EXPECT_EQ(100, read(reader));
    EXPECT_EQ((std::vector<int>{'5'}), seen);

    // A question drops what the program took in before it showed; a key typed
    // on it answers it.
    g_cycle = 0;
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) keys->key(kKey6);
        return cycle == 3 ? 100 : 0;
    };
    wait->SetOption(GX_FORM_ESCAPE);
    EXPECT_EQ(100, ui->Show(wait, stepCallback)); // '6' now queued
    reader->SetOption(GX_FORM_FRESH_KEYS);
    g_cycle = 0;
    seen.clear();
    g_step = [&](gxEvent* e, int cycle) {
        if (e->key) seen.push_back(e->key);
        if (cycle == 2) keys->key(kKey7);
        return cycle == 6 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(reader, stepCallback));
    EXPECT_EQ((std::vector<int>{'7'}), seen);
}

TEST_F(UiDirect, TouchStatesAndGestures) {
    gxUI* ui = start();
    ui->SetTouchCallBack(touchCallback);
    gxForm* form = plainForm();
    form->SetOption(GX_FORM_NO_CLOSEBOX);
    ui->Add(form);
    // A tap of 200 ms without movement.
    g_step = [&](gxEvent*, int cycle) {
        switch (cycle) {
        case 1: touch->touchDown(100, 200); break;
        case 2: osal::AdvanceClock(100); touch->touchMove(100, 200); break;
        case 3: osal::AdvanceClock(100); touch->touchUp(); break;
        }
        return cycle == 6 ? 100 : 0;
    };
    ui->Show(form, stepCallback);
    // States in order, repeats folded (the driver may report the release point
    // for one more poll).
    std::vector<int> states;
    const gxEvent* released = nullptr;
    for (auto& e : g_touches) {
        if (states.empty() || states.back() != e.state) states.push_back(e.state);
        if (e.state == GX_TOUCH_RELEASED) released = &e;
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 0}), states);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(GX_GESTURE_TAP, released->gesture);
    EXPECT_EQ(200u, released->duration);

    // A 40-pixel drag to the left within a cycle, then back to the right.
    g_touches.clear();
    g_cycle = 0;
    g_step = [&](gxEvent*, int cycle) {
        switch (cycle) {
        case 1: touch->touchDown(150, 150); break;
        case 2: osal::AdvanceClock(60); touch->touchMove(110, 150); break;
        case 3: osal::AdvanceClock(60); touch->touchMove(150, 150); break;
        case 4: osal::AdvanceClock(60); touch->touchUp(); break;
        }
        return cycle == 6 ? 100 : 0;
    };
    ui->Show(form, stepCallback);
    ASSERT_GE(g_touches.size(), 5u);
    EXPECT_EQ(GX_GESTURE_LEFT, g_touches[2].gesture);
    EXPECT_EQ(0x8F, g_touches[3].gesture);

    // A slow drag, 2 pixels a cycle: only "moved".
    g_touches.clear();
    g_cycle = 0;
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) touch->touchDown(100, 100);
        if (cycle > 1 && cycle <= 11) {
            osal::AdvanceClock(60);
            touch->touchMove(100 - 2 * (cycle - 1), 100);
        }
        if (cycle == 12) touch->touchUp();
        return cycle == 14 ? 100 : 0;
    };
    ui->Show(form, stepCallback);
    uint8_t last = 0;
    for (auto& e : g_touches)
        if (e.state == GX_TOUCH_RELEASED) last = e.gesture;
    EXPECT_EQ(GX_GESTURE_MOVED, last);
}

TEST_F(UiDirect, BlockedInputGivesAnEmptyEvent) {
    gxUI* ui = start();
    ui->SetKeyboard(keyCallback);
    gxForm* form = plainForm();
    ui->Add(form);
    EXPECT_EQ(ui, ui->BlockInput(1));
    std::vector<uint8_t> seen;
    g_step = [&](gxEvent* e, int cycle) {
        seen.push_back(e->key);
        if (cycle == 1) keys->key(kEnter);
        return cycle == 4 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(form, stepCallback)); // Enter did not end the form
    for (uint8_t k : seen) EXPECT_EQ(0, k);
    ASSERT_FALSE(g_keys.empty()); // the key callback still saw the key
    EXPECT_EQ(13, g_keys.back().code);
    ui->BlockInput(0);
    EXPECT_EQ(0, gxUI::GetOption() & GX_UI_BLOCK_INPUT);
}

TEST_F(UiDirect, KeyBlockCombinationShowsTheBlockForm) {
    gxUI* ui = start(GX_UI_DIRECT | GX_UI_KEY_BLOCK);
    ui->SetBlockKbCallBack(blockCallback);
    gxChildForm* block = new gxChildForm(40, 100, 160, 60);
    block->SetOption(GX_FORM_FILL);
    block->SetColors(0xFFFFFF, 0xC00000);
    EXPECT_GE(ui->SetBlockForm(block), 0);
    gxForm* form = plainForm();
    ui->Add(form);
    uint32_t during = 0;
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 1) {
            keys->press(kHome);
            keys->press(kAlpha);
        }
        if (cycle == 3) keys->release(kAlpha); // the mask leaves 0x6000: toggle
        if (cycle == 5) {
            keys->release(kHome);
            during = pixel(120, 130);
        }
        return cycle == 8 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(form, stepCallback));
    EXPECT_EQ(0xC00000u, during);
    EXPECT_EQ((std::vector<int>{1, 0}), g_blocks); // on, then off when the loop ended
}

TEST_F(UiDirect, DirectOperations) {
    MakeRoot();
    gxUI* ui = gxUI::Init(GX_UI_DIRECT | GX_UI_REDRAW_IDLE);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(ui, gxUI::Init(0));
    EXPECT_EQ(0xFFFFFFu, screen(5, 5)); // Init with 0x0002 drew the empty screen
    EXPECT_EQ(GX_UI_DIRECT | 0x000A, ui->SetOption(0x0008));
    EXPECT_EQ(GX_UI_DIRECT | 0x0008, ui->ClearOption(0x0002));
    EXPECT_EQ(GX_UI_DIRECT | 0x0008, gxUI::GetOption());
    EXPECT_EQ(-1, ui->FreeFont(7));
    EXPECT_EQ(0, ui->FreeFont(2));
    EXPECT_NE(nullptr, fb()->GetFont(2));
    EXPECT_EQ(-1, ui->SetFileFont(3, nullptr));
    EXPECT_EQ(-5, ui->SetFileFont(3, "font.bmp"));
    EXPECT_EQ(16, gxUI::GetFontHeight(0));
    EXPECT_EQ(0, gxUI::GetFontHeight(9));
    char version[64];
    gxUI::GetVersion(version, sizeof version);
    EXPECT_EQ(0, strncmp(version, "Version 1.2.0.1 Build ", 22));
    EXPECT_EQ(22 + strlen(__DATE__), strlen(version));
    char tiny[4] = "abc";
    gxUI::GetVersion(tiny, 0);
    EXPECT_STREQ("abc", tiny);
    unsigned short a, b, c, d;
    gxUI::GetBuildInfo(&a, &b, &c, &d);
    EXPECT_EQ(1, a);
    EXPECT_EQ(1, d);
    EXPECT_GE(ui->Test(), 0);
    EXPECT_EQ(0, ui->Stop());
    EXPECT_EQ(0, ui->Test()); // no display memory: the first copy fails
    EXPECT_EQ(0, ui->SetBlockKbMask(0x1234));
    EXPECT_EQ(0, ui->Start());
    EXPECT_EQ(0x6000u, ui->GetBlockKbMask());
    // The background: a picture narrower and lower than the screen is centred on
    // the background colour.
    EXPECT_EQ(-1, ui->SetBackgroundImage(nullptr));
    gxImage* pic = gxImage::CreateMemIcon(GX_ICON_BATTERY_LEVEL); // 32 x 24, all ink
    pic->SetColor(0x00FF00);
    EXPECT_EQ(0, ui->SetBackgroundImage(pic));
    EXPECT_EQ(0x00FF00u, screen(120, 160));
    EXPECT_EQ(0xFFFFFFu, screen(5, 5));
    // A picture over everything without a form.
    gxImage* bild = gxImage::CreateMemIcon(GX_ICON_BATTERY_LEVEL);
    bild->SetColor(0x0000FF);
    EXPECT_EQ(0, ui->ShowBild(bild));
    EXPECT_EQ(0x0000FFu, screen(120, 160));
    gxForm* form = plainForm();
    ui->Add(form);
    EXPECT_EQ(0, ui->View(form)); // destroys the picture
    EXPECT_EQ(nullptr, ui->GetBild());
    EXPECT_EQ(0x203040u, screen(120, 160));
    EXPECT_EQ(-1, ui->EndModal(form)); // not the modal form
    EXPECT_EQ(0, ui->Flush());
    // Flush reports the error as it stood: here a Start that found no display.
    EXPECT_EQ(0, ui->Stop());
    OsUnlink("/dev/graphics/fb0");
    EXPECT_EQ(GX_UI_ERR_DISPLAY, ui->Start());
    EXPECT_EQ(GX_UI_ERR_DISPLAY, ui->Flush());
    gxUI::Done();
    EXPECT_EQ(nullptr, gxUI::GetUI());
    EXPECT_EQ(0, gxUI::GetWidth());
}

TEST_F(UiDirect, NoTouchScreenRefusesTheKeyboard) {
    MakeRoot();
    OsUnlink("/dev/tp");
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(GX_UI_ERR_NOTOUCH, ui->SetVirtualKeyboard(nullptr));
}

TEST_F(UiDirect, StatusBandRepaintsTheBackgroundBehindIt) {
    // A background 240 x 200 whose row r has colour r (oy = 60), a status line 80
    // high: the band shows the background colour above the picture and the
    // picture's own rows below, at the top and at the bottom.
    gxUI* ui = start();
    std::vector<unsigned char> data(54 + 240 * 200 * 4, 0);
    data[10] = 54;
    data[18] = 240;
    data[22] = 200;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 240; ++x) {
            uint32_t c = 0x010000u * (uint32_t)y + 0x80;
            memcpy(&data[54 + ((size_t)y * 240 + x) * 4], &c, 4);
        }
    gxImage* bg = gxImage::CreateFromData(data.data(), (unsigned)data.size(), "b16");
    ASSERT_NE(nullptr, bg);
    ASSERT_EQ(0, ui->SetBackgroundImage(bg));
    gxStatusLine* line = new gxStatusLine(80, 0);
    ui->SetStatusLine(line);
    for (bool bottom : {false, true}) {
        if (bottom) line->SetOption(GX_SL_BOTTOM);
        memset(fb()->GetFrameBuffer(), 0x55, 240 * 320 * 4); // anything
        ASSERT_EQ(0, ui->drawStatusLine());
        int top = bottom ? 240 : 0;
        for (int row = top; row < top + 80; ++row) {
            uint32_t want = (row >= 60 && row < 260) ? 0x010000u * (uint32_t)(row - 60) + 0x80 : 0xFFFFFFu;
            ASSERT_EQ(want, screen(7, row)) << "row " << row << (bottom ? " bottom" : " top");
        }
        EXPECT_EQ(0x55555555u, pixel(7, bottom ? 239 : 80)); // nothing outside the band
    }
}

namespace {

// A form that counts its full redraws and may claim to animate.
struct CountingForm : gxForm {
    int draws = 0;
    int animate = 0;
    int Draw(gxFrameBuffer* fb) override {
        ++draws;
        return gxForm::Draw(fb);
    }
    int IsAnimate() override { return animate; }
};

} // namespace

TEST_F(UiDirect, RedrawCadence) {
    gxUI* ui = start();
    CountingForm* form = new CountingForm;
    ui->Add(form);
    // A static form: drawn by Show, after a cycle longer than a second, and by the
    // cycle whose state ends the run.
    g_step = [&](gxEvent*, int cycle) {
        if (cycle == 20) osal::AdvanceClock(1500);
        return cycle == 30 ? 100 : 0;
    };
    EXPECT_EQ(100, ui->Show(form, stepCallback));
    EXPECT_EQ(3, form->draws);
    // An animated form is redrawn at every animation step (more than 50 ms apart).
    form->draws = 0;
    form->animate = 1;
    g_cycle = 0;
    uint32_t t0 = OsGetTickCount();
    uint16_t maxCount = 0;
    g_step = [&](gxEvent*, int cycle) {
        maxCount = std::max<uint16_t>(maxCount, gxUI::GetAnimationCount());
        return cycle == 20 ? 100 : 0;
    };
    ui->Show(form, stepCallback);
    uint32_t elapsed = OsGetTickCount() - t0;
    EXPECT_GE(form->draws, (int)(elapsed / 100)); // at least one per 100 ms of loop time
    EXPECT_GT(maxCount, 10);
    EXPECT_EQ(0, gxUI::GetAnimationCount()); // reset when the run ended
}
