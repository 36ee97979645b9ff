// The application calls many operations through the table of virtual functions,
// so each widget class appends its own operations right behind its base's last one, in
// the documented order.
#include "checkbox.h"
#include "multiline.h"
#include "progress.h"
#include "vtable_slots.h"

#include <gtest/gtest.h>

// Compares the virtual table index of each listed member function with the index expected from its
// base class. VtableSlot supplies the indices: GetSize gives the anchor for gxObject and
// HandleEvent the one for gxWidget. Each row then expects its function at an anchor plus its
// position among the functions its class adds. The anchors have to hold before the table is built,
// because every expected value is derived from one of them.
TEST(WidgetTables, AddedOperationsFollowTheBaseInOrder) {
    // Both anchors stand for the last slot of their class. A virtual function appended to gxObject
    // or gxWidget moves the derived slots, so the anchor here must then name the new last one.
    const long object = VtableSlot(&gxObject::GetSize), widget = VtableSlot(&gxWidget::HandleEvent);
    ASSERT_GT(object, 0);
    ASSERT_GT(widget, object);
    // gxBox, gxMultiLine, gxProgress and gxSignBox each start again at widget + 1. For example
    // gxBox::SetValue is the ninth function in its group, so it is expected at widget + 9.
    const struct {
        const char* name;
        long slot;
        long want;
    } table[] = {
        {"gxBoxItem::GetLine", VtableSlot(&gxBoxItem::GetLine), object + 1},
        {"gxBoxItem::SetLineMode", VtableSlot(&gxBoxItem::SetLineMode), object + 2},
        {"gxBoxItem::Reset", VtableSlot(&gxBoxItem::Reset), object + 3},
        {"gxBoxItem::GetHeight", VtableSlot(&gxBoxItem::GetHeight), object + 4},
        {"gxBoxItem::IsAnimate", VtableSlot(&gxBoxItem::IsAnimate), object + 5},
        {"gxBoxItem::IsChecked", VtableSlot(&gxBoxItem::IsChecked), object + 6},
        {"gxBoxItem::Check", VtableSlot(&gxBoxItem::Check), object + 7},
        {"gxBoxItem::Draw", VtableSlot(&gxBoxItem::Draw), object + 8},
        {"gxBox::selectItem", VtableSlot(&gxBox::selectItem), widget + 1},
        {"gxBox::checkItem", VtableSlot(&gxBox::checkItem), widget + 2},
        {"gxBox::SetMaxLines", VtableSlot(&gxBox::SetMaxLines), widget + 3},
        {"gxBox::SetControlCodes", VtableSlot(&gxBox::SetControlCodes), widget + 4},
        {"gxBox::SetCheckImage", VtableSlot(&gxBox::SetCheckImage), widget + 5},
        {"gxBox::SetUncheckImage", VtableSlot(&gxBox::SetUncheckImage), widget + 6},
        {"gxBox::AddItem", VtableSlot(&gxBox::AddItem), widget + 7},
        {"gxBox::GetSelected", VtableSlot(&gxBox::GetSelected), widget + 8},
        {"gxBox::SetValue", VtableSlot(&gxBox::SetValue), widget + 9},
        {"gxMultiLine::SetCursorLineShift", VtableSlot(&gxMultiLine::SetCursorLineShift), widget + 1},
        {"gxMultiLine::SetMaxLen", VtableSlot(&gxMultiLine::SetMaxLen), widget + 2},
        {"gxMultiLine::AdjustToLastLine", VtableSlot(&gxMultiLine::AdjustToLastLine), widget + 3},
        {"gxMultiLine::GetValue", VtableSlot(&gxMultiLine::GetValue), widget + 4},
        {"gxMultiLine::SetValue", VtableSlot(&gxMultiLine::SetValue), widget + 5},
        {"gxMultiLine::AddValue", VtableSlot(&gxMultiLine::AddValue), widget + 6},
        {"gxProgress::SetValue", VtableSlot(&gxProgress::SetValue), widget + 1},
        {"gxSignBox::SetLineWidth", VtableSlot(&gxSignBox::SetLineWidth), widget + 1},
        {"gxSignBox::IsSigned", VtableSlot(&gxSignBox::IsSigned), widget + 2},
        {"gxSignBox::SaveData", VtableSlot(&gxSignBox::SaveData), widget + 3},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows how far a shift reaches.
    for (const auto& t : table) EXPECT_EQ(t.slot, t.want) << t.name;
}
