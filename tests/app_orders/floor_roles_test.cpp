// The roles a lower floor asks of the floors above it are handed in whole before
// anything runs (shell/floor_wiring.cpp, as before main() in the program), and an
// incomplete one stops the program at once instead of failing on its own path.
#include <gtest/gtest.h>

#include "fiscal_roles.h"
#include "background_exchanges.h"
#include "order_registry.h"
#include "orders.h"
#include "receipt_tender.h"
#include "shift.h"
#include "tender.h"

namespace {

TEST(FloorRoles, EveryRoleIsHandedInWhole) {
    EXPECT_TRUE(Fiscal_RolesSet());
    EXPECT_TRUE(ShiftBook_Complete(&Shift_Book()));
    ASSERT_TRUE(Receipt_TenderSet());
    EXPECT_EQ(&Payments_Tender(), &Receipt_Tender()) << "the program pays through its own tender";
    EXPECT_TRUE(BackgroundExchanges_Complete(&Receipt_BackgroundExchanges()));
}

// Each entry counts: a role missing any one of them is incomplete.
TEST(FloorRoles, EachMissingEntryMakesTheRoleIncomplete) {
    ShiftBook book{};
    EXPECT_FALSE(ShiftBook_Complete(&book));
    EXPECT_FALSE(ShiftBook_Complete(nullptr));
    ShiftBook noOpened = *Order_ShiftBook(), noGate = *Order_ShiftBook();
    noOpened.Opened = nullptr;
    noGate.MayOpen = nullptr;
    EXPECT_FALSE(ShiftBook_Complete(&noOpened));
    EXPECT_FALSE(ShiftBook_Complete(&noGate));
    for (BackgroundExchanges e : {BackgroundExchanges{nullptr, BackgroundExchanges_Threads()->Resume},
                                  BackgroundExchanges{BackgroundExchanges_Threads()->Pause, nullptr}})
        EXPECT_FALSE(BackgroundExchanges_Complete(&e));
    EXPECT_FALSE(BackgroundExchanges_Complete(nullptr));
}

TEST(FloorRolesDeathTest, AnIncompleteRoleStopsTheProgram) {
    ShiftBook book{};
    EXPECT_DEATH(Shift_SetBook(&book), "registry book is incomplete");
    EXPECT_DEATH(Receipt_SetTender(nullptr), "tender was never handed in");
    EXPECT_DEATH(
        {
            Fiscal_SetScreens(nullptr);
            Fiscal_Screens();
        },
        "controller's screens of the floors above were not handed in");
    BackgroundExchanges exchanges{};
    EXPECT_DEATH(Receipt_SetBackgroundExchanges(&exchanges), "background exchanges are incomplete");
}

} // namespace
