// The card reader over the host layer's swipe file: the tracks become the "MSR"
// element, failures give -1, and no track data reaches a log.
#include <gtest/gtest.h>

#include <string>

#include "msr.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "xml_helpers.h"

namespace {

class Msr : public ::testing::Test {
protected:
    void SetUp() override { root = osal::MakeTerminalRoot("msr"); }
    void TearDown() override {
        Msr_Close();
        osal::RemoveTerminalRoot(root);
    }
    void swipe(const std::string& lines) { ASSERT_TRUE(tsupport::WriteFile(root + "/.host/msr", lines)); }
    // The waiting element as text, attached to a fresh parent.
    std::string result() {
        mxml_node_t* parent = mxmlNewElement(MXML_NO_PARENT, "card");
        Msr_AttachResult(parent);
        char* text = Xml_SaveString(parent);
        std::string s = text ? text : "";
        free(text);
        mxmlDelete(parent);
        return s;
    }
    std::string root;
};

TEST_F(Msr, SwipedTracksBecomeTheMsrElement) {
    swipe("track1=0:\ntrack2=0:4276123456789012=2512101\ntrack3=0:\n");
    EXPECT_EQ(Msr_Poll(), 0); // not open: the reader is not touched, the swipe waits
    ASSERT_EQ(Msr_Open(), 0);
    EXPECT_EQ(Msr_Poll(), 1);
    EXPECT_EQ(result(), "<card><MSR><TRACK1 err=\"0\" /><TRACK2 err=\"0\">4276123456789012=2512101</TRACK2>"
                        "<TRACK3 err=\"0\" /></MSR></card>\n");
    EXPECT_EQ(Msr_Poll(), 0); // no new swipe

    swipe("track1=0:%B4276\ntrack2=0:4276\ntrack3=5:\n");
    EXPECT_EQ(Msr_Poll(), -1); // one track failed
    EXPECT_NE(result().find("<TRACK3 err=\"5\" />"), std::string::npos);
    swipe("read=-3\n");
    EXPECT_EQ(Msr_Poll(), -1);
    EXPECT_EQ(result(), "<card><MSR err=\"-3\" /></card>\n");

    std::string beeps = tsupport::ReadFile(root + "/.host/pm_calls.log");
    EXPECT_EQ(beeps, "beep 4 200\nbeep 1 200\nbeep 1 200\n");
    EXPECT_EQ(tsupport::ReadFile(root + "/.host/msr.log").find("4276"), std::string::npos);
}

} // namespace
