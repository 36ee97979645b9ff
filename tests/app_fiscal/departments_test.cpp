// The department names sent to the controller from the settings when the
// terminal has no department file.
#include "fiscal_fixture.h"

#include "departments.h"

namespace {

std::string Settings(const std::string& extra) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>") + extra +
           "</parvela>";
}

TEST_F(FiscalApp, DepartmentsFromSettingsWhenTheFileIsAbsent) {
    UseSettings(Settings(u8R"(<deplist><item depnum="2" depname="Молоко"/></deplist>)"));
    size_t from = WireSize();
    Dep_SendNames(Ui());
    EXPECT_EQ(std::vector<int>{0x60}, Sent(from));
    EXPECT_FALSE(Get("department.2").empty());
    // No list at all: nothing is sent, nothing is said.
    UseSettings(Settings(""));
    from = WireSize();
    Dep_SendNames(Ui());
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_TRUE(Messages().empty());
}

} // namespace
