// Scrolling a long list menu (a route sheet of many orders) from the first entry to
// the last and back by the arrow keys, one key event at a time as the screen gets
// them, with or without drawing the menu after each step. Times are per one-way
// scroll (count - 1 steps).
//
//   build/rel/bench/gx/gx_menu_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "keypad.h"
#include "menu.h"
#include "osal.h"
#include "terminal_root.h"

namespace {

struct Ui {
    std::string root;
    Ui() {
        root = osal::MakeTerminalRoot("menu-bench");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        osal::MakeFramebuffer(240, 320);
        if (!gxUI::InitExt(GX_UI_DIRECT, 0)) fprintf(stderr, "the UI did not start\n");
    }
    ~Ui() {
        gxUI::Done();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
};

// A list menu of count two-line entries like the order list's, in the UI's frame buffer.
gxMenu* OrderList(int count) {
    gxMenu* m = new gxMenu("МАРШРУТ", nullptr, GX_MENU_LIST);
    m->SetMaxLines(2);
    for (int i = 0; i < count; i++) {
        char text[64];
        snprintf(text, sizeof text, "%d ООО Клиент номер %d\n%d.00", 5001 + i, i + 1, 100 + i);
        m->AddItem(text, nullptr, 0, 0);
    }
    gxUI::getFB()->Add(m);
    return m;
}

// state.range(0): entries; range(1): 1 to draw the menu after every step.
void Scroll(benchmark::State& state, bool down) {
    Ui ui;
    const int count = (int)state.range(0);
    const bool draw = state.range(1) != 0;
    gxMenu* m = OrderList(count);
    gxFrameBuffer* fb = gxUI::getFB();
    gxEvent key{};
    key.key = down ? GXKEY_DOWN : GXKEY_UP;
    for (auto _ : state) {
        state.PauseTiming();
        m->SelectOnReset((unsigned short)(down ? 0 : count - 1));
        m->Reset();
        state.ResumeTiming();
        for (int i = 1; i < count; i++) {
            key.consumed = 0;
            m->HandleEvent(&key);
            if (draw) m->DrawWidgets(fb);
        }
        if (m->GetSelected() != (down ? count : 1)) {
            state.SkipWithError("the selection did not reach the other end");
            break;
        }
    }
    fb->Del(m);
    state.SetLabel(draw ? "keys+draw" : "keys");
}

void ScrollDown(benchmark::State& state) { Scroll(state, true); }
void ScrollUp(benchmark::State& state) { Scroll(state, false); }

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1000, 0})->Args({5000, 0})->Args({1000, 1})->Args({5000, 1})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(ScrollDown)->Apply(Sizes);
BENCHMARK(ScrollUp)->Apply(Sizes);
BENCHMARK_MAIN();
