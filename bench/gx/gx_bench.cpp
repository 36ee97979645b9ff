// The whole-screen copy alone (ToScreen) against a plain memcpy of the same bytes,
// a full-screen fill plus copy, and a screen of text plus copy, at 240x320 and
// 480x800.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "framebuffer.h"
#include "gxfont.h"

namespace {

// A frame buffer whose display memory is a shared mapping of the screen's size,
// page-aligned like the device's.
struct Screen {
    gxPaxProlinFrameBuffer fb;
    uint32_t* display;
    size_t pixels;
    Screen(int w, int h) : fb((unsigned short)w, (unsigned short)h), pixels((size_t)w * h) {
        void* m = mmap(nullptr, pixels * 4, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        display = m == MAP_FAILED ? nullptr : (uint32_t*)m;
        if (display) memset(display, 0, pixels * 4);
        gxPaxProlinFrameBuffer::screenMem = display;
        gxPaxProlinFrameBuffer::screenMemSize = display ? pixels * 4 : 0;
    }
    ~Screen() {
        gxPaxProlinFrameBuffer::screenMem = nullptr;
        gxPaxProlinFrameBuffer::screenMemSize = 0;
        if (display) munmap(display, pixels * 4);
    }
};

// The copy alone: the back buffer is drawn once, before timing.
void BM_ToScreen(benchmark::State& state) {
    Screen s((int)state.range(0), (int)state.range(1));
    s.fb.Fill(nullptr, 0, 0, s.fb.GetWidth(), s.fb.GetHeight(), 0x123456, 0);
    for (auto _ : state) {
        s.fb.ToScreen();
        benchmark::DoNotOptimize(s.display);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.pixels * 4);
}

void BM_FillToScreen(benchmark::State& state) {
    Screen s((int)state.range(0), (int)state.range(1));
    uint32_t colour = 0;
    for (auto _ : state) {
        s.fb.Fill(nullptr, 0, 0, s.fb.GetWidth(), s.fb.GetHeight(), colour++ & 0xFFFFFF, 0);
        s.fb.ToScreen();
        benchmark::DoNotOptimize(s.display);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.pixels * 4);
}

// A screen full of 12x16 text over a filled background, then the copy.
void BM_TextScreen(benchmark::State& state) {
    Screen s((int)state.range(0), (int)state.range(1));
    gxFont* font = s.fb.GetFont((unsigned short)state.range(2));
    const int W = s.fb.GetWidth(), H = s.fb.GetHeight();
    const int cols = W / font->GetWidth(), rows = H / font->GetHeight();
    std::vector<char> line((size_t)cols + 1, 0);
    const char sample[] = "ИТОГ 123.45 Касса №1 abcXYZ ";
    for (int i = 0; i < cols; ++i) line[i] = sample[i % (sizeof sample - 1)];
    for (auto _ : state) {
        s.fb.Fill(nullptr, 0, 0, (unsigned short)W, (unsigned short)H, 0xFFFFFF, 0);
        for (int r = 0; r < rows; ++r)
            font->DrawString(&s.fb, nullptr, line.data(), 0, 0, 0, 0, (short)(r * font->GetHeight()),
                             (unsigned short)W, font->GetHeight(), 0x000000);
        s.fb.ToScreen();
        benchmark::DoNotOptimize(s.display);
    }
    state.counters["chars"] = (double)cols * rows;
}

// The same bytes from the same back buffer into the same display memory, copied
// by memcpy itself.
void BM_Memcpy(benchmark::State& state) {
    Screen s((int)state.range(0), (int)state.range(1));
    s.fb.Fill(nullptr, 0, 0, s.fb.GetWidth(), s.fb.GetHeight(), 0x123456, 0);
    const uint32_t* back = s.fb.GetFrameBuffer();
    for (auto _ : state) {
        memcpy(s.display, back, s.pixels * 4);
        benchmark::DoNotOptimize(s.display);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.pixels * 4);
}

} // namespace

BENCHMARK(BM_ToScreen)->Args({240, 320})->Args({480, 800});
BENCHMARK(BM_FillToScreen)->Args({240, 320})->Args({480, 800});
BENCHMARK(BM_TextScreen)->Args({240, 320, 0})->Args({480, 800, 0})->Args({480, 800, 2});
BENCHMARK(BM_Memcpy)->Args({240, 320})->Args({480, 800});
BENCHMARK_MAIN();
