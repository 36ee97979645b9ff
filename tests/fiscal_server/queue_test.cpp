// Queue 111 across processes, and the client's waits for int results. The test
// process itself never runs a server: servers run in child processes, as in two
// programs started one after the other on the terminal.
#include "emulator_harness.h"
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "qmlog.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs body in a child process and returns its pid; the child ends with body's result.
pid_t Spawn(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    pid_t p = fork();
    if (p == 0) {
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    return p;
}

// The exit status of a child, or 128 + the signal that ended it.
int Reap(pid_t p) {
    int st = 0;
    if (waitpid(p, &st, 0) != p) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Init, then one controller command through the server; 0 when it worked.
int InitAndRunCommand() {
    QMInterface::msgQueue = -1; // a fresh program has not met the queue yet
    int r = QMInterface::Init();
    if (r != 0) {
        fprintf(stderr, "Init gave %d\n", r);
        return 10;
    }
    QMCommand c;
    if (c.CmdStart() <= 0) return 11;
    r = QMInterface::IO(c, 8000);
    if (r != 0) {
        fprintf(stderr, "IO gave %d\n", r);
        return 12;
    }
    return c.GetMainError() == 0 ? 0 : 13;
}

class QueueAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
        root = osal::MakeTerminalRoot("qmqueue");
        ASSERT_EQ(OsRegSetValue("ro.fw.version", "Q92_M06_P01"), 0);
        ASSERT_TRUE(emulator.Start(root)) << "emulator did not start";
    }
    void TearDown() override {
        for (pid_t p : children) {
            kill(p, SIGKILL);
            Reap(p);
        }
        int q = msgget(QM_QUEUE_KEY, 0);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
        emulator.Stop();
        osal::RemoveTerminalRoot(root);
    }
    std::string root;
    emu::EmulatorProcess emulator;
    std::vector<pid_t> children;
};

TEST_F(QueueAcrossProcesses, QueueOfAKilledServerIsReplacedAndALiveOneIsKept) {
    // The first program starts the server, runs a command and stays alive.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = Spawn([&] {
        int rc = InitAndRunCommand();
        char b = (char)rc;
        if (write(ready[1], &b, 1) != 1) return 20;
        for (;;) pause();
    });
    children.push_back(first);
    close(ready[1]);
    char rc = -1;
    ASSERT_EQ(read(ready[0], &rc, 1), 1);
    close(ready[0]);
    ASSERT_EQ(rc, 0) << "the first program's command failed";
    const int firstQueue = msgget(QM_QUEUE_KEY, 0);
    ASSERT_GE(firstQueue, 0);

    // While it lives, another program uses its server and never takes it over.
    pid_t second = Spawn([&] {
        int r = InitAndRunCommand();
        if (r != 0) return r;
        return QMInterface::GetMsqQueue() == firstQueue ? 0 : 30;
    });
    EXPECT_EQ(Reap(second), 0);
    EXPECT_EQ(msgget(QM_QUEUE_KEY, 0), firstQueue);

    // The first program dies without a word; its queue stays behind.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_EQ(Reap(first), 128 + SIGKILL);
    children.clear();
    ASSERT_EQ(msgget(QM_QUEUE_KEY, 0), firstQueue);

    // The next program removes it, starts its own server, and its command works.
    pid_t third = Spawn(InitAndRunCommand);
    EXPECT_EQ(Reap(third), 0);
    int q = msgget(QM_QUEUE_KEY, 0);
    EXPECT_GE(q, 0);
    EXPECT_NE(q, firstQueue);
    std::string log = tsupport::ReadFile(OsMapPath(std::string("/tmp/qmserver.log")));
    // Its server sent the last reply, to the second program, which received it last.
    EXPECT_NE(log.find("### msg queue of ended processes removed (last receiver " + std::to_string(second) +
                       ", last sender " + std::to_string(first) + ") ###"),
              std::string::npos)
        << log;
}

// A server that needs longer than the start's pause to make its queue (a busy
// machine) is waited for: the program gets its controller, not "no service".
// Here the server is held where it first sets a terminal property.
TEST_F(QueueAcrossProcesses, ServerSlowerThanTheStartPauseIsWaitedFor) {
    char lockPath[4096];
    ASSERT_NE(OsHostFile("properties.lock", lockPath, sizeof lockPath), nullptr);
    int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    pid_t program = Spawn(InitAndRunCommand);
    children.push_back(program);
    // Past the client's 3-s pause, the server is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(msgget(QM_QUEUE_KEY, 0), -1) << "the server made its queue while held";
    flock(lock, LOCK_UN);
    close(lock);
    EXPECT_EQ(Reap(program), 0) << "the program did not get its controller";
    children.clear();
}

// Threads of this process.
int Threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The program stops the server it started: the server thread (and the power
// thread it started) end, the queue goes, and a later Init starts a new server
// whose commands work. Twice over, in one program.
TEST_F(QueueAcrossProcesses, StopEndsTheServerAndInitStartsItAgain) {
    pid_t program = Spawn([] {
        const int before = Threads();
        for (int round = 0; round < 2; round++) {
            if (int r = InitAndRunCommand()) return 20 + r;
            // The power thread too: the terminal's sleep is switched on.
            unsigned char on[2] = {1, 1};
            unsigned char sub = 0, reply[8];
            if (QMInterface::SendRequest(QM_SUB_PM, on, sizeof on) != 0 ||
                QMInterface::RecvResponse(&sub, reply, sizeof reply, 8000) < 0)
                return 40;
            if (Threads() < before + 2) return 41;
            if (QMInterface::Stop() != 0) return 42;
            if (Threads() != before) return 43;
            if (msgget(QM_QUEUE_KEY, 0) >= 0) return 44;
            if (QMInterface::GetMsqQueue() != -1) return 45;
        }
        return 0;
    });
    children.push_back(program);
    EXPECT_EQ(Reap(program), 0);
    children.clear();
}

// A queue 111 made by another local user is never taken: whoever made it would
// read every fiscal request and could answer as the controller.
TEST_F(QueueAcrossProcesses, QueueOfAnotherUserIsNeverTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "making a queue of another user needs root";
    const uid_t stranger = 12345, program = 23456;
    auto makeForeignQueue = [&](int mode) {
        pid_t maker = Spawn([&] {
            if (setgid(stranger) != 0 || setuid(stranger) != 0) return 40;
            return msgget(QM_QUEUE_KEY, IPC_CREAT | IPC_EXCL | mode) >= 0 ? 0 : 41;
        });
        EXPECT_EQ(Reap(maker), 0);
        return msgget(QM_QUEUE_KEY, 0);
    };
    for (int mode : {0666, 0600}) {
        SCOPED_TRACE(mode);
        const int foreign = makeForeignQueue(mode);
        ASSERT_GE(foreign, 0);
        // A program of a third user may not remove it: refused, with a line that says why.
        std::string errors = root + "/init-errors.txt";
        pid_t user = Spawn([&] {
            if (!freopen(errors.c_str(), "w", stderr)) return 50;
            if (setgid(program) != 0 || setuid(program) != 0) return 51;
            QMInterface::msgQueue = -1;
            if (QMInterface::Init() != QM_ERR_NO_SERVICE) return 52;
            return QMInterface::GetMsqQueue() == -1 ? 0 : 53;
        });
        EXPECT_EQ(Reap(user), 0);
        std::string said = tsupport::ReadFile(errors);
        EXPECT_NE(said.find(mode == 0666 ? "message queue 111 belongs to user 12345, not to this program's user 23456"
                                         : "message queue 111 belongs to another user"),
                  std::string::npos)
            << said;
        EXPECT_EQ(msgget(QM_QUEUE_KEY, 0), foreign); // left as it was, no server behind it
        struct msqid_ds ds;
        ASSERT_EQ(msgctl(foreign, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_lrpid, 0);
        EXPECT_EQ(ds.msg_lspid, 0);
        if (mode == 0600) break;

        // A program that may remove it (root) does, and runs its own server.
        pid_t owner = Spawn(InitAndRunCommand);
        EXPECT_EQ(Reap(owner), 0);
        int q = msgget(QM_QUEUE_KEY, 0);
        ASSERT_GE(q, 0);
        EXPECT_NE(q, foreign);
        ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_perm.cuid, 0u);
        std::string log = tsupport::ReadFile(OsMapPath(std::string("/tmp/qmserver.log")));
        EXPECT_NE(log.find("### msg queue of user 12345 removed ###"), std::string::npos) << log;
        msgctl(q, IPC_RMID, nullptr);
    }
}

// A queue is the program's own only when its user both made it and owns it: one
// made by another user and handed to the program's user (IPC_SET), or made by
// the program's user and handed to another, is not taken; the program, creator
// or owner, removes it and starts its own server.
TEST_F(QueueAcrossProcesses, QueueHandedOverWithIpcSetIsNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "making a queue of another user needs root";
    const uid_t stranger = 12345, program = 23456;
    const struct {
        const char* name;
        uid_t maker, owner;
    } cases[] = {
        {"made by another user, handed to the program's", stranger, program},
        {"made by the program's user, handed to another", program, stranger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t maker = Spawn([&] {
            if (setgid(c.maker) != 0 || setuid(c.maker) != 0) return 40;
            int q = msgget(QM_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0600);
            struct msqid_ds ds;
            if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0) return 41;
            ds.msg_perm.uid = c.owner;
            return msgctl(q, IPC_SET, &ds) == 0 ? 0 : 42;
        });
        ASSERT_EQ(Reap(maker), 0);
        const int handed = msgget(QM_QUEUE_KEY, 0);
        ASSERT_GE(handed, 0);
        struct msqid_ds ds;
        ASSERT_EQ(msgctl(handed, IPC_STAT, &ds), 0);
        ASSERT_EQ(ds.msg_perm.cuid, c.maker);
        ASSERT_EQ(ds.msg_perm.uid, c.owner);
        std::string errors = root + "/init-errors.txt";
        pid_t user = Spawn([&] {
            if (!freopen(errors.c_str(), "w", stderr)) return 50;
            if (setgid(program) != 0 || setuid(program) != 0) return 51;
            QMInterface::msgQueue = -1;
            QMInterface::Init();
            return QMInterface::GetMsqQueue() == handed ? 52 : 0;
        });
        EXPECT_EQ(Reap(user), 0) << "the handed-over queue was taken";
        EXPECT_NE(msgget(QM_QUEUE_KEY, 0), handed) << "the handed-over queue is still there";
        int q = msgget(QM_QUEUE_KEY, 0);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    }
}

// ---------------------------------------------------------------- int-result waits

class ResultWait : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("qmwait");
        queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        ASSERT_GE(queue, 0);
        QMInterface::msgQueue = queue; // a queue with nobody behind it: the test answers
        osal::SetClockMode(osal::ClockMode::Manual, 0);
    }
    void TearDown() override {
        QMInterface::msgQueue = -1;
        msgctl(queue, IPC_RMID, nullptr);
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    std::string root;
    int queue = -1;
};

// The log copy and the USB services wait for their int result in the same receive
// and 20 ms pause loop as every reply wait: the pauses run on the host layer's
// clock, which the manual clock shows, instead of spinning on the processor.
TEST_F(ResultWait, LogCopyAndUsbWaitsPauseBetweenTries) {
    struct Case {
        long type;
        std::function<int()> call;
    } cases[] = {
        {QM_MSG_COPYLOG, [] { return QMInterface::CopyLog(); }},
        {QM_MSG_USB_EXIST, [] { return QMInterface::USBExist(); }},
        {QM_MSG_USB_ADD, [] { return QMInterface::USBFileAddData("a.txt", (const unsigned char*)"abc", 3); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        osal::SetClockMode(osal::ClockMode::Manual, 0);
        auto result = std::async(std::launch::async, c.call);
        QMQueueMessage m;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool asked = false;
        while (!(asked = msgrcv(queue, &m, QM_PAYLOAD, c.type, IPC_NOWAIT) >= 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(asked);
        // Half a second of 20 ms pauses without an answer.
        while (OsGetTickCount() < 500 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(OsGetTickCount(), 500u);
        m.mtype = QM_MSG_RAW;
        int32_t answer = 1234;
        memcpy(m.data, &answer, sizeof answer);
        ASSERT_EQ(msgsnd(queue, &m, sizeof answer, 0), 0);
        EXPECT_EQ(result.get(), 1234);
    }
}

} // namespace
