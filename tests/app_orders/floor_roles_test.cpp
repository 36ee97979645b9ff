// The roles a lower floor asks of the floors above it are handed in whole before
// anything runs (shell/floor_wiring.cpp, as before main() in the program), and the
// wiring's check says so; one that is missing stops the program at once instead
// of failing on its own path. The test seams hold the program's own until a test
// puts its own in place, and give it back after.
#include <gtest/gtest.h>

#include "background_exchanges.h"
#include "fiscal_roles.h"
#include "floor_wiring.h"
#include "kfn.h"
#include "marking.h"
#include "orders.h"
#include "payments.h"
#include "receipt_tender.h"
#include "role.h"
#include "tender.h"

namespace {

TEST(FloorRoles, EveryRoleIsHandedInWhole) {
    EXPECT_TRUE(Floor_RolesHandedIn());
    EXPECT_TRUE(Fiscal_RolesHandedIn());
    // Each played on the floor of the screen it opens.
    EXPECT_EQ(&CardModule_NoControllerMenu(), Fiscal_NoControllerMenu.Held());
    EXPECT_EQ(&Oism_Question(), Fiscal_OismQuestion.Held());
    // The test seams: nothing handed in, the program's own in use.
    EXPECT_EQ(nullptr, Receipt_Tender.Held());
    EXPECT_EQ(&Payments_Tender(), &Receipt_Tender()) << "the program pays through its own tender";
    EXPECT_EQ(nullptr, Receipt_BackgroundExchanges.Held());
    EXPECT_EQ(&BackgroundExchanges_Threads(), &Receipt_BackgroundExchanges());
    EXPECT_EQ(nullptr, Kfn_StartupCalls.Held());
    EXPECT_TRUE(Kfn_StartupCalls.HandedIn());
}

struct Counted final : BackgroundExchanges {
    int pauses = 0, resumes = 0;
    void Pause(gxUI*) override { pauses++; }
    void Resume(gxUI*) override { resumes++; }
};

// A test's own stands while its holder lives, the inner one over the outer; each
// end gives back what was in use before it, down to the program's own.
TEST(FloorRoles, ATestsOwnStandsForItsHoldersLife) {
    Counted outer, inner;
    {
        RoleInUse<BackgroundExchanges> a(Receipt_BackgroundExchanges, outer);
        EXPECT_EQ(&outer, &Receipt_BackgroundExchanges());
        {
            RoleInUse<BackgroundExchanges> b(Receipt_BackgroundExchanges, inner);
            Receipt_BackgroundExchanges().Pause(nullptr);
            EXPECT_EQ(1, inner.pauses);
        }
        Receipt_BackgroundExchanges().Resume(nullptr);
        EXPECT_EQ(1, outer.resumes);
        EXPECT_EQ(0, outer.pauses);
    }
    EXPECT_EQ(nullptr, Receipt_BackgroundExchanges.Held());
    EXPECT_EQ(&BackgroundExchanges_Threads(), &Receipt_BackgroundExchanges());

    // Null hands the program's own back.
    Receipt_BackgroundExchanges.HandIn(&outer);
    Receipt_BackgroundExchanges.HandIn(nullptr);
    EXPECT_EQ(&BackgroundExchanges_Threads(), &Receipt_BackgroundExchanges());

    // A role without a program's own is asked only once handed in.
    Role<BackgroundExchanges> role{"the test's role"};
    EXPECT_FALSE(role.HandedIn());
    role.HandIn(&inner);
    EXPECT_TRUE(role.HandedIn());
    EXPECT_EQ(&inner, &role());
    Role<BackgroundExchanges> seam{"the test's seam", BackgroundExchanges_Threads};
    EXPECT_TRUE(seam.HandedIn());
}

TEST(FloorRolesDeathTest, AMissingRoleStopsTheProgram) {
    static Role<BackgroundExchanges> role{"the test's role"};
    EXPECT_DEATH(role(), "the test's role was never handed in");
    EXPECT_DEATH(role.HandIn(nullptr), "the test's role was handed in empty");
    EXPECT_DEATH(Fiscal_NoControllerMenu.HandIn(nullptr), "no-controller menu's card module settings was handed in empty");
    EXPECT_DEATH(Fiscal_OismQuestion.HandIn(nullptr), "OISM parameters' question was handed in empty");
}

} // namespace
