// What the server and power-management threads share: the serial line, packet by
// packet under the line-write lock, and the printer, which only the server thread
// touches (a wake-up asks it to reopen the printer on its next pass; a printer that
// is not open is reopened on every pass until it opens).
#include "qmserver.h"
#include "server_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex callsLock;
std::vector<pthread_t> openers;   // the thread of every printer open, in order
bool pmKnown = false;
pthread_t pmThread;               // the thread that waits for power events

size_t Opens() {
    std::lock_guard<std::mutex> g(callsLock);
    return openers.size();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    for (int k = 0; k < timeoutMs / 20; k++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace

// The library's calls into the host layer come here first (the program exports
// its symbols), so the test sees which thread makes them; both go on to the host
// layer's own functions.
extern "C" {
__attribute__((visibility("default"))) int OsPrnOpen(unsigned int printerType, const char* targetName) {
    using Fn = int (*)(unsigned int, const char*);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "OsPrnOpen");
    {
        std::lock_guard<std::mutex> g(callsLock);
        openers.push_back(pthread_self());
    }
    return real(printerType, targetName);
}

__attribute__((visibility("default"))) int OsPmGetEvent(int timeoutMs) {
    using Fn = int (*)(int);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "OsPmGetEvent");
    {
        std::lock_guard<std::mutex> g(callsLock);
        pmThread = pthread_self();
        pmKnown = true;
    }
    return real(timeoutMs);
}
}

// Two threads writing whole packets to a line that takes only part of each at a
// time: every packet arrives in one piece.
TEST(QmServerLine, PacketsOfTwoThreadsNeverInterleave) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // a small line that fills at once: the writers go in slices with a pause between
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string a(60000, 'A'), b(60000, 'B');
    std::string got;
    std::thread reader([&] {
        char buf[1024];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    });
    int ra = 0, rb = 0;
    std::thread wa([&] { ra = ComWritePacket(p[1], a.data(), (int)a.size()); });
    std::thread wb([&] { rb = ComWritePacket(p[1], b.data(), (int)b.size()); });
    wa.join();
    wb.join();
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(ra, (int)a.size());
    EXPECT_EQ(rb, (int)b.size());
    ASSERT_EQ(got.size(), a.size() + b.size());
    EXPECT_TRUE(got == a + b || got == b + a) << "the packets were interleaved";
}

class QmServerThreads : public QmServer {
protected:
    void SetUp() override {
        QmServer::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // the power-management thread, started by the application's request
        unsigned char flag = 1, sub = 0, buf[16];
        QMInterface::Flush();
        ASSERT_EQ(QMInterface::SendRequest(QM_SUB_PM, &flag, 1), 0);
        ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000), 5);
        ASSERT_TRUE(WaitFor([] {
            std::lock_guard<std::mutex> g(callsLock);
            return pmKnown;
        }));
        std::lock_guard<std::mutex> g(callsLock);
        ASSERT_FALSE(openers.empty()) << "the server opens the printer at start";
        server = openers.front();
    }
    static void Event(const char* number) {
        char events[4096];
        ASSERT_NE(OsHostFile("pm_events", events, sizeof events), nullptr);
        std::ofstream(events, std::ios::app) << number << "\n";
    }
    // Every printer open from the n-th on came from the server thread, none from
    // the power-management thread.
    void OpenedByTheServerOnly(size_t from) {
        std::lock_guard<std::mutex> g(callsLock);
        for (size_t k = from; k < openers.size(); k++) {
            EXPECT_TRUE(pthread_equal(openers[k], server)) << "open " << k;
            EXPECT_FALSE(pthread_equal(openers[k], pmThread)) << "open " << k;
        }
    }
    static std::string PrinterCalls() {
        char dir[4096];
        OsHostFile("printer", dir, sizeof dir);
        std::ifstream in(std::string(dir) + "/calls.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    pthread_t server;
};

TEST_F(QmServerThreads, AWakeUpReopensThePrinterFromTheServerThread) {
    const size_t before = Opens();
    const size_t logged = PrinterCalls().size();
    Event("2");
    ASSERT_TRUE(WaitFor([&] { return Opens() > before; })) << "no reopen after the wake-up";
    OpenedByTheServerOnly(before);
    // The host layer logs the open after the call the test counts has begun.
    EXPECT_TRUE(WaitFor([&] { return PrinterCalls().find("open 0 -> 0", logged) != std::string::npos; }));
}

TEST_F(QmServerThreads, APrinterThatDoesNotOpenIsTriedOnEveryPassUntilItOpens) {
    SetPrinter("open-fails");
    const size_t before = Opens();
    Event("2");
    // the failed reopen leaves the printer closed: the next passes try again
    ASSERT_TRUE(WaitFor([&] { return Opens() >= before + 4; })) << "the closed printer is not tried again";
    SetPrinter("ready");
    const size_t logged = PrinterCalls().size();
    ASSERT_TRUE(WaitFor([&] { return PrinterCalls().find("open 0 -> 0", logged) != std::string::npos; }));
    OpenedByTheServerOnly(before);
    // open again: no further tries (a pass takes 50 ms when idle)
    const size_t opened = Opens();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Opens(), opened);
    // and it prints
    const int pages = Pages();
    const char text[] = "after the reopen\n";
    ASSERT_EQ(QMInterface::Print(text, sizeof text - 1, 5000), 0);
    EXPECT_EQ(Pages(), pages + 1);
}
