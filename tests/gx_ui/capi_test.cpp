// Flat functions: null objects and a round trip through a manager.
#include <gtest/gtest.h>

#include "gxui_capi.h"
#include "statusline_capi.h"
#include "ui_fixture.h"

// Calls the flat functions first without a manager or objects, where each returns a fixed fallback
// value or simply comes back, and then on a live manager, status line and text object. The second
// part needs the root before the manager, and the manager before the line is attached.
TEST(GxFlat, NullObjects) {
    EXPECT_EQ(-1, gxUI_Add(nullptr, nullptr));
    EXPECT_EQ(-1, gxUI_Show(nullptr, nullptr));
    EXPECT_EQ(-1, gxUI_WaitEndModal(nullptr));
    EXPECT_EQ(-1, gxUI_SetOption(nullptr, 1));
    EXPECT_EQ(nullptr, gxUI_BlockInput(nullptr, 1));
    EXPECT_EQ(nullptr, gxUI_GetUI());
    EXPECT_EQ(0, gxUI_GetWidth());
    EXPECT_EQ(0, gxUI_IsModal());
    EXPECT_EQ(0, gxUI_Done(nullptr));
    EXPECT_EQ(255, gxStatusObject_GetType(nullptr));
    EXPECT_EQ(-1, gxStatusLine_Add(nullptr, nullptr));
    EXPECT_EQ(0, gxStatusLine_SetOption(nullptr, 1));
    EXPECT_EQ(0, gxStatusLine_IsOption(nullptr, 1));
    EXPECT_EQ(nullptr, gxStatusLine_GetByName(nullptr, "x"));
    EXPECT_EQ(-1, gxImagesObject_Add(nullptr, nullptr));
    gxTextObject_SetText(nullptr, "x");
    gxProgressObject_SetStep(nullptr, 3);
}

class GxFlatUi : public UiTest {};

TEST_F(GxFlatUi, RoundTrip) {
    MakeRoot();
    gxUI* ui = gxUI_Init(GX_UI_DIRECT);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(240, gxUI_GetWidth());
    gxStatusLine* line = gxStatusLine_Create(20, 0);
    gxTextObject* t = gxTextObject_Create(0, 0, 100, 20, "a");
    EXPECT_EQ(-1, gxStatusLine_Add(line, nullptr));
    EXPECT_EQ(0, gxStatusLine_Add(line, t));
    // The name is set after Add and is still found, so the lookup reads the name as it stands when
    // asked.
    gxStatusObject_SetName(t, "txt");
    EXPECT_EQ(t, gxStatusLine_GetByName(line, "txt"));
    EXPECT_EQ(GX_TYPE_TEXTOBJECT, gxStatusObject_GetType(t));
    EXPECT_EQ(0, gxUI_SetStatusLine(ui, line));
    EXPECT_EQ(line, gxUI_GetStatusLine());
    // The attached line takes its 20 rows from the client area: 320 - 20 = 300.
    EXPECT_EQ(300, gxUI_GetClientHeight());
    EXPECT_EQ(ui, gxUI_BlockInput(ui, 1));
    // Blocking adds its bit and leaves the direct mode bit set.
    EXPECT_EQ(GX_UI_DIRECT | GX_UI_BLOCK_INPUT, gxUI_GetOption());
    EXPECT_EQ(0, gxUI_Done(ui));
}
