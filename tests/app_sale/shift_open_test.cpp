// The shift's opening against the controller emulator: the department names sent
// before it, the registry's open data and shift number, the event log, and the
// card module's reconciliation after it as the shift settings ask.
#include "shift_fixture.h"

#include "receipt_record.h"

namespace {

TEST_F(ShiftTest, OpenWritesRegistryAndSendsDepartmentsInBatches) {
    // Departments 1 to 20 (one nested two menus deep), with numbers out of range,
    // a duplicate, a long name and an item outside the list root.
    std::string items;
    for (int i = 1; i <= 20; i++) {
        std::string item = "<item depnum=\"" + std::to_string(i) + "\" depname=\"" +
                           (i == 7 ? std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ") : "Dep " + std::to_string(i)) + "\"/>";
        items += i == 18 ? "<menu name=\"m\"><menu>" + item + "</menu></menu>" : item;
        if (i == 3) items += "<item depnum=\"3\" depname=\"second three\"/><item depnum=\"0\" depname=\"zero\"/>"
                             "<item depnum=\"21\" depname=\"x\"/><item depnum=\"-3\" depname=\"y\"/>";
    }
    ASSERT_TRUE(tsupport::WriteFile(DataDir() + "deplist.xml",
                                    "<?xml version=\"1.0\"?><root><item depnum=\"5\" depname=\"outside\"/>"
                                    "<a><deplist>" + items + "</deplist></a></root>"));
    Put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles list_id=\"77\"/>");
    LoadRegistry();

    size_t from = WireSize();
    Open();
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(2, CountOf(sent, 0x60));
    auto firstDep = std::find(sent.begin(), sent.end(), 0x60);
    EXPECT_LT(firstDep - sent.begin(), std::find(sent.begin(), sent.end(), 0x02) - sent.begin());
    EXPECT_EQ("Dep 3", Get("department.3"));
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRST", Get("department.7"));
    EXPECT_EQ("Dep 18", Get("department.18"));
    EXPECT_EQ("Dep 20", Get("department.20"));
    // The second batch holds the last four in document order: 17 to 20.
    std::vector<emu::WireEntry> w = Emu().Wire();
    std::string lastBatch;
    for (const emu::WireEntry& e : w)
        if (e.fromTerminal && e.kind == "packet" && e.bytes.size() > 8 && e.bytes[6] == '6' && e.bytes[7] == '0')
            lastBatch.assign(e.bytes.begin(), e.bytes.end());
    EXPECT_NE(std::string::npos, lastBatch.find("Dep 17"));
    EXPECT_EQ(std::string::npos, lastBatch.find("Dep 16"));

    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("open", AttrIn(reg, "state"));
    EXPECT_FALSE(AttrIn(reg, "open_date").empty());
    EXPECT_FALSE(AttrIn(reg, "open_time").empty());
    EXPECT_FALSE(AttrIn(reg, "open_dt").empty());
    // The registry names the shift just opened as the controller counts it, and
    // the receipts of that shift carry the same number.
    EXPECT_EQ(Get("shift_number"), AttrIn(reg, "shift"));
    Receipt_Reset();
    EXPECT_EQ(std::stoul(Get("shift_number")), Receipt_Current()->shift);
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("OPEN|"));
    EXPECT_EQ(1, CardTotals()); // flagcardtotal 0: reconciled after the opening

    // Opening twice: the warning, nothing sent.
    from = WireSize();
    Shift_Open(Ui(), Order_ReceiptSide());
    EXPECT_TRUE(Shown("СМЕНА УЖЕ ОТКРЫТА!"));
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_EQ(1, CardTotals());
    mxmlDelete(Order_GetRegistry());
    Order_SetRegistry(nullptr);
}

TEST_F(ShiftTest, SecondOpenOfARouteSheetWritesTheLastNames) {
    UseSettings(SettingsXml("useshiftnumber=\"0\" flagcardtotal=\"2\""));
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles open_date=\"01.02.2026\" open_time=\"08:00:00\" "
                 "open_dt=\"2026-02-01 08:00:00\" state=\"close\"/>");
    LoadRegistry();
    Open();
    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("01.02.2026", AttrIn(reg, "open_date"));
    EXPECT_EQ("08:00:00", AttrIn(reg, "open_time"));
    EXPECT_FALSE(AttrIn(reg, "open_date_last").empty());
    EXPECT_FALSE(AttrIn(reg, "open_dt_last").empty());
    EXPECT_EQ("1", AttrIn(reg, "shift")); // no shift numbers: always 1
    EXPECT_EQ(0, CardTotals());           // flagcardtotal 2: only after a close
    mxmlDelete(Order_GetRegistry());
    Order_SetRegistry(nullptr);
}

} // namespace
