// The start-up: a user interface that cannot be made ends the program before the
// settings are touched; the GPRS step picks its connection; the program itself
// runs its steps in their order on a sample terminal root.
#include "app_fixture.h"
#include "emulator_harness.h"
#include "private_ipc.h"
#include "startup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Startup = AppFixture;

TEST_F(Startup, NoUserInterfaceEndsBeforeTheSettings) {
    struct {
        const char* name;
        const char* file; // null: no file
        int result;
    } cases[] = {
        {"missing", nullptr, -1},
        {"not well-formed", "<?xml version=\"1.0\"?><UIDESCRIPTION><UI></UIDESCRIPTION>", -2},
        {"no UI element", "<?xml version=\"1.0\"?><UIDESCRIPTION><ui options=\"0\"/></UIDESCRIPTION>", -3},
    };
    // A broken settings file would end in a reboot if the start-up got that far.
    ASSERT_TRUE(write(SETTINGS_FILE, "broken"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(host(APP_RES_DIR "parvela_ui.xml").c_str());
        if (c.file) {
            ASSERT_TRUE(write(APP_RES_DIR "parvela_ui.xml", c.file));
        }
        EXPECT_EQ(c.result, App_Run());
        EXPECT_EQ(nullptr, gxUI::GetUI());
        EXPECT_FALSE(rebooted());
    }
}

TEST_F(Startup, GprsConnectionChoice) {
    struct {
        const char* name;
        const char* settings;
        const char* want;
    } cases[] = {
        {"switched off", "<shift><settings initgprs=\"0\"/></shift><connections><conn name=\"g\" type=\"GPRS\"/></connections>",
         nullptr},
        {"first GPRS in document order, any case",
         "<connections><conn name=\"w\" type=\"WIFI\"/><CONN name=\"low\" type=\"gprs\"/><conn name=\"up\" type=\"GPRS\"/>"
         "</connections>",
         "low"},
        {"switched on", "<shift><settings initgprs=\"1\"/></shift><connections><conn name=\"g\" type=\"GPRS\"/></connections>",
         "g"},
        {"nameless and other elements skipped",
         "<connections><conn type=\"GPRS\"/><link name=\"l\" type=\"GPRS\"/><conn name=\"n\" type=\"Gprs\"/></connections>",
         "n"},
        {"no GPRS connection", "<connections><conn name=\"e\" type=\"ETH1\"/></connections>", nullptr},
        {"no connections section", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write(SETTINGS_FILE, std::string("<?xml version=\"1.0\"?><parvela>") + c.settings + "</parvela>"));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        const char* got = App_GprsConnectionName();
        if (c.want) {
            EXPECT_STREQ(c.want, got);
        } else {
            EXPECT_EQ(nullptr, got);
            EXPECT_EQ(0, App_InitGprs(nullptr)); // nothing done
        }
    }
}

// The program on a sample root (the run command's data) with the controller
// connected: every start-up step in order up to the main menu, which stays up.
TEST_F(Startup, ProgramRunsItsStepsInOrder) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    const char* bin = getenv("PROJECT_BINARY_DIR");
    ASSERT_TRUE(src && bin);
    ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
    osal::SetClockMode(osal::ClockMode::Real);
    emu::EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start(root));
    ASSERT_NO_FATAL_FAILURE(copyRes("parvela_ui.xml"));
    for (const char* f : {"settings.xml", "users.xml"}) {
        ASSERT_TRUE(write(std::string(APP_DATA_DIR) + f, tsupport::ReadFile(std::string(src) + "/res/sample/" + f)));
    }
    std::string log = root + "/cashapp.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(host("/data/app/MAINAPP").c_str()) != 0) _exit(90);
        if (!freopen(log.c_str(), "w", stderr)) _exit(91);
        std::string prog = std::string(bin) + "/app/cashapp";
        execl(prog.c_str(), "cashapp", (char*)nullptr);
        _exit(92);
    }
    // Wait for the main menu step (bounded; the program never ends by itself).
    std::string text;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && text.find("start-up step 19") == std::string::npos; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(50000);
        text = tsupport::ReadFile(log);
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    text = tsupport::ReadFile(log);
    ASSERT_FALSE(ended) << text;
    // The controller was started and checked on the way.
    std::vector<emu::WireEntry> wire = emulator.Wire();
    bool identity = false;
    for (const emu::WireEntry& e : wire)
        identity |= e.fromTerminal && e.kind == "packet" && e.bytes.size() > 8 && e.bytes[6] == '9' && e.bytes[7] == '7';
    EXPECT_TRUE(identity);
    size_t at = 0;
    for (int step = 1; step <= 19; step++) {
        size_t next = text.find("start-up step " + std::to_string(step) + ":", at);
        ASSERT_NE(std::string::npos, next) << "step " << step << "\n" << text;
        at = next;
    }
    EXPECT_FALSE(rebooted());
}

} // namespace
