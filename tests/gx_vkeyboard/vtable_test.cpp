// The application calls many operations through the table of virtual functions,
// so the keyboard appends its own operations right behind its base's last one, in
// the documented order.
#include "vkeyboard.h"
#include "vtable_slots.h"

#include <gtest/gtest.h>

TEST(KeyboardTables, AddedOperationsFollowTheBaseInOrder) {
    const long form = VtableSlot(&gxForm::HandleEvent);
    ASSERT_GT(form, 0);
    const struct {
        const char* name;
        long slot;
        long want;
    } table[] = {
        {"gxVirtualKeyboard::SetActiveColor", VtableSlot(&gxVirtualKeyboard::SetActiveColor), form + 1},
        {"gxVirtualKeyboard::Activate", VtableSlot(&gxVirtualKeyboard::Activate), form + 2},
        {"gxVirtualKeyboard::IsActive", VtableSlot(&gxVirtualKeyboard::IsActive), form + 3},
        {"gxVirtualKeyboard::SetImage", VtableSlot(&gxVirtualKeyboard::SetImage), form + 4},
        {"gxVirtualKeyboard::AddItem", VtableSlot(&gxVirtualKeyboard::AddItem), form + 5},
        {"gxVirtualKeyboard::DrawItem", VtableSlot(&gxVirtualKeyboard::DrawItem), form + 6},
        {"gxVirtualKeyboard::GetEvent", VtableSlot(&gxVirtualKeyboard::GetEvent), form + 7},
    };
    for (const auto& t : table) EXPECT_EQ(t.slot, t.want) << t.name;
}
