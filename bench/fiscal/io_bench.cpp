// Round trip of one controller exchange: client -> queue 111 -> server thread ->
// pty -> emulator (answering at once) -> server -> queue -> client.
//
// The floor is set by the polling periods, not by the work: the server sleeps
// 50 ms after a pass without work (so a request waits 0-50 ms, and the reply,
// which is never there in the pass that wrote the request, waits one idle sleep),
// and the client polls for the reply every 20 ms. Expect 60-100 ms.
#include "emulator_harness.h"
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

struct Rig {
    std::string root;
    emu::EmulatorProcess emulator;
    bool ok = false;
    Rig() {
        if (!InPrivateIpc()) return;
        root = osal::MakeTerminalRoot("qmbench");
        OsRegSetValue("ro.fw.version", "Q92_M06_P01");
        ok = emulator.Start(root) && QMInterface::Init() == 0;
    }
    ~Rig() {
        emulator.Stop();
        osal::RemoveTerminalRoot(root);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_IoRoundTrip(benchmark::State& state) {
    if (!TheRig().ok) {
        state.SkipWithError("emulator or server did not start");
        return;
    }
    for (auto _ : state) {
        QMCommand c;
        c.CmdStart();
        if (QMInterface::IO(c, 5000) != 0) {
            state.SkipWithError("IO failed");
            break;
        }
    }
}
BENCHMARK(BM_IoRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_BuildAndParse(benchmark::State& state) {
    static const char reply[] = "\x02!01\x1C" "00\x1C" "0000\x1C" "0000\x1C\x03" "D702";
    for (auto _ : state) {
        QMCommand c;
        c.CmdStart();
        benchmark::DoNotOptimize(c.SetPacket((const unsigned char*)reply, 23));
        benchmark::DoNotOptimize(c.GetMainError());
    }
}
BENCHMARK(BM_BuildAndParse);

} // namespace

BENCHMARK_MAIN();
