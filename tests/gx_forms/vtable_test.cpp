// The application calls many operations through the table of virtual functions,
// so each panel class appends its own operations right behind its base's last one, in
// the documented order.
#include "panel.h"
#include "vtable_slots.h"

#include <gtest/gtest.h>

TEST(PanelTables, AddedOperationsFollowTheBaseInOrder) {
    const long form = VtableSlot(&gxForm::HandleEvent);
    ASSERT_GT(form, 0);
    const struct {
        const char* name;
        long slot;
        long want;
    } table[] = {
        {"gxPanel::IsHide", VtableSlot(&gxPanel::IsHide), form + 1},
        {"gxPanel::IsOpen", VtableSlot(&gxPanel::IsOpen), form + 2},
        {"gxPanel::Hide", VtableSlot(&gxPanel::Hide), form + 3},
        {"gxPanel::Open", VtableSlot(&gxPanel::Open), form + 4},
        {"gxPanel::SetCommandCode", VtableSlot(&gxPanel::SetCommandCode), form + 5},
        {"gxPanel::CorrectMotion", VtableSlot(&gxPanel::CorrectMotion), form + 6},
        {"gxMultiPanel::SetMainForm", VtableSlot(&gxMultiPanel::SetMainForm), form + 1},
        {"gxMultiForm::CorrectMotion", VtableSlot(&gxMultiForm::CorrectMotion), form + 1},
    };
    for (const auto& t : table) EXPECT_EQ(t.slot, t.want) << t.name;
}
