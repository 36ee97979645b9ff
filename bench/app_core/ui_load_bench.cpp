// Start-up's UI description step: Ui_LoadUiFile of the shipped res/parvela_ui.xml
// (the UI thread started, the colour scheme, the three screen fonts and the status
// line; at 480x800 the size variant's fonts and status line over them), as the
// program calls it, on a terminal root of each panel size. Each iteration is one
// load on the real clock; the manager is ended (untimed) before the next one.
//
//   build/rel/bench/app_core/ui_load_bench [--benchmark_filter=...]
#include "settings.h"
#include "terminal_root.h"
#include "ui_loader.h"

#include "gxui.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

void LoadUiFile(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::string root = osal::MakeTerminalRoot("ui-load");
    osal::MakeFramebuffer(w, h);
    const std::string app = root + "/data/app/MAINAPP";
    for (const std::string& d : {root + "/data/app", app}) mkdir(d.c_str(), 0755);
    if (symlink(RES_DIR, (app + "/res").c_str()) != 0) {
        state.SkipWithError("cannot link res/");
        return;
    }
    for (auto _ : state) {
        int error = 0;
        gxUI* ui = Ui_LoadUiFile(APP_RES_DIR "parvela_ui.xml", &error);
        state.PauseTiming();
        if (!ui || error != 0) {
            state.SkipWithError("the UI description did not load");
            break;
        }
        gxUI::Done();
        state.ResumeTiming();
    }
    osal::RemoveTerminalRoot(root);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

} // namespace

BENCHMARK(LoadUiFile)
    ->Args({240, 320})
    ->Args({480, 800})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
