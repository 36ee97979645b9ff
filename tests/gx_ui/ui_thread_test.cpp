// UI manager in thread mode: the UI thread, its command channel, modal runs
// driven from the application's thread, suspension, and the end of the thread.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "keypad.h"
#include "statusline.h"
#include "test_support.h"
#include "ui_fixture.h"

namespace {

// Lines of /proc/sysvipc/msg after its header: the queues of this IPC namespace.
std::vector<std::string> queues() {
    std::ifstream f("/proc/sysvipc/msg");
    std::vector<std::string> out;
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) out.push_back(line);
    return out;
}

// A form that notes its state and whether a run was still going when it was deleted.
struct NotingForm : gxForm {
    static int stateAtDelete;
    static int modalAtDelete;
    ~NotingForm() override {
        stateAtDelete = GetState();
        modalAtDelete = gxUI::IsModal();
    }
};
int NotingForm::stateAtDelete = 0;
int NotingForm::modalAtDelete = 0;

std::atomic<int> g_callbacks{0};
int countingCallback(gxEvent*, intptr_t) {
    ++g_callbacks;
    return 0;
}

// What the modal poll hook saw.
std::atomic<gxForm*> g_hookForm{nullptr};
std::atomic<int> g_hookCalls{0};
std::atomic<bool> g_hookOffTheTestThread{false};
pthread_t g_testThread;
void pollHook(gxForm* form) {
    g_hookForm = form;
    g_hookOffTheTestThread = !pthread_equal(pthread_self(), g_testThread);
    ++g_hookCalls;
}

} // namespace

class UiThread : public UiTest {
protected:
    gxUI* start(unsigned short options = 0) {
        MakeRoot();
        gxUI* ui = gxUI::Init(options);
        EXPECT_NE(nullptr, ui);
        EXPECT_EQ(ui, gxUI::GetUI());
        return ui;
    }
};

TEST_F(UiThread, ShowReturnsAtOnceAndEscapeEndsTheRun) {
    gxUI* ui = start();
    EXPECT_EQ(0, gxUI::GetLastError());
    EXPECT_EQ(240, gxUI::GetWidth());
    gxForm* form = plainForm();
    ASSERT_EQ(0, ui->Add(form));
    EXPECT_EQ(0, ui->Show(form, countingCallback));
    EXPECT_EQ(1, gxUI::IsModal()); // set before Show returned
    keys->key(kCancel);
    EXPECT_EQ(0, ui->WaitEndModal());
    EXPECT_EQ(-1, form->GetState());
    EXPECT_EQ(0, gxUI::IsModal());
    EXPECT_GT(g_callbacks.load(), 0); // the callback ran in the UI thread
    EXPECT_EQ(0, ui->WaitEndModal()); // nothing running: at once
    // Enter ends it with 1; the display showed the form meanwhile.
    EXPECT_EQ(0, ui->Show(form));
    keys->key(kEnter);
    ui->WaitEndModal();
    EXPECT_EQ(1, form->GetState());
    EXPECT_EQ(0x203040u, screen(100, 100));
    EXPECT_EQ(0, ui->Del(form));
}

// The modal poll hook runs on the UI thread with the form it runs, at each poll
// of the keypad while the screen is up; without the hook nothing is called.
TEST_F(UiThread, ModalPollHookRunsOnTheUiThreadWithTheRunningForm) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    ASSERT_EQ(0, ui->Add(form));
    g_testThread = pthread_self();
    gxUI::SetModalPollHook(pollHook);
    EXPECT_EQ(0, ui->Show(form));
    EXPECT_TRUE(tsupport::WaitUntil([] { return g_hookCalls.load() >= 2; }, 30000));
    EXPECT_EQ(form, g_hookForm.load());
    EXPECT_TRUE(g_hookOffTheTestThread.load());
    keys->key(kCancel);
    EXPECT_EQ(0, ui->WaitEndModal());
    gxUI::SetModalPollHook(nullptr);
    const int calls = g_hookCalls.load();
    const unsigned polls = gxKeyboard::modalPolls;
    EXPECT_EQ(0, ui->Show(form));
    tsupport::WaitUntil([&] { return gxKeyboard::modalPolls - polls >= 2; }, 30000);
    keys->key(kCancel);
    EXPECT_EQ(0, ui->WaitEndModal());
    EXPECT_EQ(calls, g_hookCalls.load());
    EXPECT_EQ(0, ui->Del(form));
}

TEST_F(UiThread, ShowOverShowAndDelOfTheRunningForm) {
    gxUI* ui = start();
    gxForm* first = plainForm();
    gxForm* second = plainForm(0x400000);
    ui->Add(first);
    ui->Add(second);
    EXPECT_EQ(0, ui->Show(first));
    EXPECT_EQ(0, ui->Show(second)); // ends the first with -1 before it shows
    EXPECT_EQ(-1, first->GetState());
    EXPECT_EQ(1, gxUI::IsModal());
    // EndModal of another form leaves the run going.
    EXPECT_EQ(0, ui->EndModal(first));
    EXPECT_EQ(1, gxUI::IsModal());
    EXPECT_EQ(0, ui->EndModal(second));
    ui->WaitEndModal();
    EXPECT_EQ(-1, second->GetState());

    NotingForm* noted = new NotingForm;
    noted->SetOption(GX_FORM_ENTER);
    ui->Add(noted);
    EXPECT_EQ(0, ui->Show(noted));
    EXPECT_EQ(0, ui->Del(noted)); // ends the run first
    EXPECT_EQ(-1, NotingForm::stateAtDelete);
    EXPECT_EQ(0, NotingForm::modalAtDelete);
}

TEST_F(UiThread, SettingsThroughTheChannel) {
    gxUI* ui = start();
    EXPECT_EQ(0x000A, ui->SetOption(0x000A) & 0x000A);
    EXPECT_EQ(0x0008, ui->ClearOption(0x0002));
    EXPECT_EQ(-1, ui->FreeFont(7));
    EXPECT_EQ(0, ui->FreeFont(2));
    EXPECT_EQ(-5, ui->SetFileFont(3, "font.bmp"));
    EXPECT_GE(ui->Test(), 0);
    EXPECT_EQ(0, ui->Refresh());
    EXPECT_EQ(0, ui->Flush());
    gxStatusLine* line = new gxStatusLine(20, GX_SL_FILL);
    line->SetColor(0x00FF00);
    EXPECT_EQ(0, ui->SetStatusLine(line));
    EXPECT_EQ(line, gxUI::GetStatusLine());
    EXPECT_EQ(0x00FF00u, screen(10, 10));
    EXPECT_EQ(-1, ui->View(nullptr));
    gxForm* form = plainForm(0x112233);
    ui->Add(form);
    EXPECT_EQ(0, ui->View(form));
    EXPECT_EQ(0x112233u, screen(100, 100));
    EXPECT_EQ(0x00FF00u, screen(10, 10));
}

TEST_F(UiThread, DeactivateStopAndStart) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    ui->Add(form);
    EXPECT_EQ(0, ui->Deactivate());
    EXPECT_EQ(-1, ui->SetOption(1)); // refused, nothing changed
    EXPECT_EQ(0, gxUI::GetOption() & 1);
    EXPECT_EQ(0, ui->EndModal(form));
    EXPECT_EQ(-1, ui->View(form)); // the UI thread's error
    form->SetState(1);
    EXPECT_EQ(-1, ui->Show(form)); // refused: the state says so
    EXPECT_EQ(-1, form->GetState());
    EXPECT_EQ(0, gxUI::IsModal());
    EXPECT_EQ(0, ui->WaitEndModal());
    EXPECT_EQ(0, ui->Activate());
    EXPECT_EQ(1, ui->SetOption(1) & 1);

    ui->SetBlockKbMask(0x1234);
    EXPECT_EQ(0, ui->Stop());
    EXPECT_EQ(nullptr, gxPaxProlinFrameBuffer::screenMem);
    EXPECT_EQ(-1, ui->Refresh());
    EXPECT_EQ(0, ui->Start());
    EXPECT_EQ(0x6000u, ui->GetBlockKbMask());
    EXPECT_NE(nullptr, gxPaxProlinFrameBuffer::screenMem);
    EXPECT_EQ(0, ui->Show(form));
    keys->key(kEnter);
    ui->WaitEndModal();
    EXPECT_EQ(1, form->GetState());
}

TEST_F(UiThread, DoneEndsARunningModalLoop) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    ui->Add(form);
    EXPECT_EQ(0, ui->Show(form));
    EXPECT_EQ(0, gxUI::Done()); // joins
    EXPECT_EQ(nullptr, gxUI::GetUI());
    // A new Init starts a new thread.
    gxUI* again = gxUI::Init(0);
    ASSERT_NE(nullptr, again);
    gxForm* f2 = plainForm();
    again->Add(f2);
    again->Show(f2);
    keys->key(kEnter);
    again->WaitEndModal();
    EXPECT_EQ(1, f2->GetState());
}

TEST_F(UiThread, DisplayFailureStillGivesAManager) {
    MakeRoot();
    OsUnlink("/dev/graphics/fb0");
    gxUI* ui = gxUI::Init(0);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(-11, gxUI::GetLastError());
    EXPECT_EQ(nullptr, gxUI::getFB());
    EXPECT_EQ(-4, ui->FreeFont(1));
}

// Run in a private IPC namespace so that only this test's queues are counted.
TEST(UiThreadQueues, FiftyInitDoneCyclesLeaveNoQueue) {
    if (!getenv("GX_PRIVATE_IPC")) {
        std::string cmd = "GX_PRIVATE_IPC=1 unshare --ipc /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=UiThreadQueues.FiftyInitDoneCyclesLeaveNoQueue > /dev/null";
        // unshare needs the right to make namespaces; without it the test runs here.
        if (system("unshare --ipc true 2>/dev/null") == 0) {
            EXPECT_EQ(0, system(cmd.c_str()));
            return;
        }
    }
    std::string root = osal::MakeTerminalRoot("gxqueues");
    osal::SetClockMode(osal::ClockMode::Manual, 1000);
    size_t before = queues().size();
    for (int i = 0; i < 50; ++i) {
        gxUI* ui = gxUI::Init(0);
        ASSERT_NE(nullptr, ui);
        std::vector<std::string> q = queues();
        ASSERT_EQ(before + 1, q.size());
        std::istringstream fields(q.back());
        std::string key, id, perms;
        fields >> key >> id >> perms;
        EXPECT_EQ("600", perms); // private to this process
        ASSERT_EQ(0, gxUI::Done());
        ASSERT_EQ(before, queues().size()) << "cycle " << i;
    }
    // The same through ipcs: no queue line in this namespace beyond those before.
    if (before == 0) {
        EXPECT_NE(0, system("ipcs -q | grep -q '^0x'"));
    }
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
}

// Without a command queue (the namespace allows none) the manager still comes
// up and reports -12; every command is refused with -6, and Done still ends the
// UI thread instead of leaving it running for ever.
TEST(UiThreadQueues, NoQueueRefusesCommandsAndDoneStillEnds) {
    if (!getenv("GX_PRIVATE_IPC")) {
        if (system("unshare --ipc true 2>/dev/null") != 0) GTEST_SKIP() << "no IPC namespaces here";
        std::string cmd = "GX_PRIVATE_IPC=1 unshare --ipc sh -c 'echo 0 > /proc/sys/kernel/msgmni && exec /proc/" +
                          std::to_string(getpid()) +
                          "/exe --gtest_filter=UiThreadQueues.NoQueueRefusesCommandsAndDoneStillEnds' > /dev/null";
        EXPECT_EQ(0, system(cmd.c_str()));
        return;
    }
    std::string root = osal::MakeTerminalRoot("gxnoqueue");
    osal::SetClockMode(osal::ClockMode::Manual, 1000);
    gxUI* ui = gxUI::Init(0);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(GX_UI_ERR_QUEUE, gxUI::GetLastError());
    gxForm* form = new gxForm();
    EXPECT_EQ(GX_UI_ERR_SEND, ui->SetOption(1));
    EXPECT_EQ(0, gxUI::GetOption() & 1);
    EXPECT_EQ(GX_UI_ERR_SEND, ui->Show(form));
    EXPECT_EQ(0, gxUI::IsModal());
    EXPECT_EQ(GX_UI_ERR_SEND, ui->EndModal(form));
    EXPECT_EQ(GX_UI_ERR_SEND, ui->View(form));
    EXPECT_EQ(GX_UI_ERR_SEND, ui->Flush());
    EXPECT_EQ(GX_UI_ERR_SEND, ui->Refresh());
    EXPECT_EQ(0, gxUI::Done());
    EXPECT_EQ(nullptr, gxUI::GetUI());
    delete form;
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
}

TEST_F(UiThread, StressShowEndModalWithAStatusWriter) {
    gxUI* ui = start();
    gxStatusLine* line = new gxStatusLine(20, GX_SL_FILL);
    gxTextObject* text = new gxTextObject(0, 0, 240, 20, "start");
    line->Add(text);
    ASSERT_EQ(0, ui->SetStatusLine(line));
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        char buf[32];
        int i = 0;
        while (!stop) {
            snprintf(buf, sizeof buf, "text %d", i++);
            text->SetText(buf); // from another thread, while the band may redraw
            if (i % 4 == 0) ui->EnableStatusLine((unsigned char)(i % 8 == 0));
            ++writes;
            std::this_thread::yield();
        }
    });
    gxForm* a = plainForm();
    gxForm* b = plainForm(0x101010);
    ui->Add(a);
    ui->Add(b);
    for (int i = 0; i < 200; ++i) {
        gxForm* f = (i & 1) ? b : a;
        ASSERT_EQ(0, ui->Show(f, (i % 3 == 0) ? countingCallback : nullptr));
        if (i % 5 == 0) keys->key(kEnter);
        else ui->EndModal(f);
        ui->WaitEndModal();
        ASSERT_TRUE(f->GetState() == 1 || f->GetState() == -1) << i;
    }
    stop = true;
    writer.join();
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(0, gxUI::Done());
}

TEST_F(UiThread, CommandsFromAnotherThreadDuringAModalRun) {
    gxUI* ui = start();
    gxForm* form = plainForm();
    ui->Add(form);
    ASSERT_EQ(0, ui->Show(form));
    int option = 0, refresh = -5;
    std::thread t([&] {
        option = ui->SetOption(0x0100); // carried out inside the run, not left waiting
        refresh = ui->Refresh();
    });
    t.join();
    EXPECT_EQ(0x0100, option & 0x0100);
    EXPECT_EQ(0, refresh);
    EXPECT_EQ(1, gxUI::IsModal()); // the run goes on
    keys->key(kEnter);
    ui->WaitEndModal();
    EXPECT_EQ(1, form->GetState());
}
