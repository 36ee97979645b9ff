// The background upload against the back-office kit: the marker, the package on
// the server, the retry after a refusal, and the stop during the pause.
#include "exchange_fixture.h"

#include "order_file.h"
#include "terminal_root.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace extest;
using tsupport::BoFolder;
using tsupport::BoScheme;

namespace {

class UploadTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        if (HasFatalFailure()) return;
        tsupport::WriteFile(work("r.xml"),
                            "<?xml version=\"1.0\"?><orderfiles list_id=\"77\" fr=\"123\"><file name=\"srv/123-77-1.xml\"/>"
                            "<file name=\"123-77-2.xml\"/><userfile name=\"u.xml\"/><file/></orderfiles>");
        tsupport::WriteFile(work("123-77-1.xml"), "<?xml version=\"1.0\"?><order list_id=\"77\" state=\"paid\"/>");
        tsupport::WriteFile(work("123-77-2.xml"), "<?xml version=\"1.0\"?><order list_id=\"77\"/>");
    }
    std::string marker() const { return Host("/data/app/MAINAPP/data/upload.tmp"); }
    bool markerGone() const { return access(marker().c_str(), F_OK) != 0; }
    // Polls a condition for up to 30 s (the thread's pace, not a timed check).
    template <class F> static bool Eventually(F f) {
        for (int i = 0; i < 600; i++) {
            if (f()) return true;
            usleep(50000);
        }
        return f();
    }
};

} // namespace

TEST_F(UploadTest, PackageReachesServerAndMarkerGoes) {
    BoFolder f = folder(Kit().full ? BoScheme::Sftp : BoScheme::Ftp);
    setClient("<uploadback " + entryOf(f) + " timeout=\"1\"/>");
    Upload_MarkPending(); // no thread: nothing is written
    EXPECT_TRUE(markerGone());
    ASSERT_EQ(0, Upload_Start(nullptr));
    Upload_MarkPending();
    EXPECT_EQ(4, (int)tsupport::ReadFile(marker()).size());
    ASSERT_TRUE(Eventually([&] { return !tsupport::ReadFile(f.file("123-77.xml")).empty(); }));
    EXPECT_TRUE(Eventually([&] { return markerGone(); }));
    mxml_node_t* doc;
    mxml_node_t* package = Element(f.file("123-77.xml"), "order_package", &doc);
    ASSERT_NE(nullptr, package);
    EXPECT_EQ("3", AttrOf(package, "count"));
    EXPECT_EQ("1", AttrOf(package, "count_fail"));
    EXPECT_EQ("123", AttrOf(package, "fr"));
    std::vector<std::string> files;
    for (mxml_node_t* o = mxmlFindElement(package, package, "order", nullptr, nullptr, MXML_DESCEND_FIRST); o;
         o = mxmlFindElement(o, package, "order", nullptr, nullptr, MXML_NO_DESCEND))
        files.push_back(AttrOf(o, "file") + ":" + AttrOf(o, "state") + ":" + AttrOf(o, "comment"));
    EXPECT_EQ((std::vector<std::string>{"123-77-1.xml:paid:(absent)", "123-77-2.xml:(absent):(absent)", "u.xml:fail:"}),
              files);
    mxmlDelete(doc);
    EXPECT_TRUE(tsupport::ReadFile(f.file("123-77.tmp")).empty());

    // A second event sends again over the file that is there.
    tsupport::WriteFile(work("123-77-2.xml"), "<?xml version=\"1.0\"?><order list_id=\"77\" state=\"cancel\"/>");
    sleep(1); // a new second, a new stamp
    Upload_MarkPending();
    EXPECT_TRUE(Eventually([&] { return tsupport::ReadFile(f.file("123-77.xml")).find("cancel") != std::string::npos; }));
    EXPECT_TRUE(Eventually([&] { return markerGone(); }));
    Upload_Stop(nullptr);
    EXPECT_EQ(0, Upload_IsRunning());
}

TEST_F(UploadTest, RetriesAfterRefusalAndStopsDuringPause) {
    BoFolder f = folder(BoScheme::Http);
    // A folder the server does not have refuses the upload.
    std::string entry = entryOf(f);
    entry.replace(entry.find(f.url), f.url.size(), f.url + "/later");
    setClient("<uploadback " + entry + " timeout=\"1\"/>");
    ASSERT_EQ(0, Upload_Start(nullptr));
    Upload_MarkPending();
    sleep(1);
    EXPECT_FALSE(markerGone());
    tsupport::Shell("mkdir -m 0777 '" + f.file("later") + "'");
    EXPECT_TRUE(Eventually([&] { return !tsupport::ReadFile(f.file("later/123-77.xml")).empty(); }));
    EXPECT_TRUE(Eventually([&] { return markerGone(); }));
    Upload_Stop(nullptr);

    // A long pause after a refusal: the stop ends it.
    entry = entryOf(f);
    entry.replace(entry.find(f.url), f.url.size(), f.url + "/never");
    setClient("<uploadback " + entry + " timeout=\"3600\"/>");
    ASSERT_EQ(0, Upload_Start(nullptr));
    Upload_MarkPending();
    sleep(1);
    Upload_Stop(nullptr); // returns: the test would time out otherwise
    EXPECT_EQ(0, Upload_IsRunning());
    EXPECT_FALSE(markerGone());
}

TEST_F(UploadTest, NoEntryNoThread) {
    setClient("<uploadback login=\"x\"/>");
    EXPECT_EQ(-1, Upload_Start(nullptr));
    EXPECT_EQ(0, Upload_IsRunning());
    Upload_MarkPending();
    EXPECT_TRUE(markerGone());
    Upload_WaitSent(ui); // returns at once
    EXPECT_TRUE(messages.empty());
}

TEST_F(UploadTest, ThreadKeepsTheWorkDirectoryItStartedWithWhenTheSettingsAreReloaded) {
    // The settings tree belongs to the application thread, which may reload it
    // while the upload runs: the thread reads none of it, and goes on with the
    // work directory in force when it started.
    BoFolder f = folder(Kit().full ? BoScheme::Sftp : BoScheme::Ftp);
    setClient("<uploadback " + entryOf(f) + " timeout=\"1\"/>");
    ASSERT_EQ(0, Upload_Start(nullptr));
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/app/MAINAPP/data/settings.xml"),
                                    "<?xml version=\"1.0\"?><parvela><common><workdir>elsewhere</workdir></common>"
                                    "<client><uploadback " + entryOf(f) + "/></client></parvela>"));
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    Upload_MarkPending();
    EXPECT_TRUE(Eventually([&] { return !tsupport::ReadFile(f.file("123-77.xml")).empty(); }));
    Upload_Stop(nullptr);
    EXPECT_FALSE(workHas("../elsewhere"));
}

// The upload over SFTP to a server whose key exchange trickles (a byte every
// half second, never ending): stopping the thread, as the program does under its
// wait screen, ends the exchange at once, and the package stays to be sent.
TEST_F(UploadTest, StopEndsAnExchangeWithATricklingSftpServer) {
    const std::string peer = Host("/data/tmp/trickle");
    tsupport::Shell("mkdir -p '" + peer + "'");
    const std::string pid = tsupport::Shell("setsid /usr/bin/python3 '" SLOW_PEER_SCRIPT "' ssh '" + peer +
                                            "/port' 0.5 </dev/null >'" + peer + "/log' 2>&1 & echo $!");
    ASSERT_GT(atoi(pid.c_str()), 0);
    struct Stop {
        int pid;
        ~Stop() { kill(pid, SIGTERM); }
    } stopPeer{atoi(pid.c_str())};
    ASSERT_TRUE(Eventually([&] { return !tsupport::ReadFile(peer + "/port").empty(); }));
    const std::string port = std::to_string(atoi(tsupport::ReadFile(peer + "/port").c_str()));
    setClient("<uploadback url=\"sftp://127.0.0.1:" + port + "/upload\" login=\"u\" pass=\"p\" timeout=\"1\"/>");
    ASSERT_EQ(0, Upload_Start(nullptr));
    Upload_MarkPending();
    auto logged = [&](const std::string& line) {
        return ("\n" + tsupport::ReadFile(peer + "/log")).find("\n" + line) != std::string::npos;
    };
    ASSERT_TRUE(Eventually([&] { return logged("slow ssh\n"); }));
    std::future<void> stopped = std::async(std::launch::async, [] { Upload_Stop(nullptr); });
    if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the stop still waits for the exchange 20 s on";
        fflush(stdout);
        _exit(1);
    }
    EXPECT_EQ(0, Upload_IsRunning());
    EXPECT_TRUE(Eventually([&] { return logged("slow-end ssh "); }));
    EXPECT_FALSE(markerGone());
}
