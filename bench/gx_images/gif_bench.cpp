// Full decode of one large GIF frame: the toolkit's LZW decoder (into 32-bit
// pixels, as a draw does) against giflib's DGifSlurp (palette indices only) of
// the same file from memory. Run by hand.
//
//   gx_images_bench [--benchmark_...]     (needs ImageMagick's convert)
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gxgif.h"
#include "terminal_root.h"

namespace {

// State shared by the whole program: main fills it once before any benchmark runs, and the
// benchmarks only read it, so file access and parsing stay out of the timings.
std::string gRoot;
std::string gBytes;                       // the file
gxGifScreen gScreen;
std::vector<gxGifFrameData> gFrames;
const int kW = 2000, kH = 1500;

// Called by gxGifParse during main's set-up. gxGifReadFrame takes position by reference, and a
// position of 0 afterwards counts as failure, so that frame is not stored. Stored frames stay in
// gFrames until main frees them.
bool keep(void*, int fd, unsigned int& position, uint8_t flags, uint16_t delay, uint8_t tindex) {
    gxGifFrameData f;
    gxGifReadFrame(fd, position, flags, delay, tindex, &f);
    if (position == 0) return false;
    gFrames.push_back(f);
    return true;
}

struct Memory {
    const std::string* bytes;
    size_t pos;
};

// Input callback for giflib. It never copies past the end: with 10 bytes left and 255 asked for,
// it copies 10 and returns 10, then 0 on the next call.
int readMemory(GifFileType* gif, GifByteType* out, int n) {
    Memory* m = (Memory*)gif->UserData;
    size_t left = m->bytes->size() - m->pos;
    size_t k = (size_t)n < left ? (size_t)n : left;
    memcpy(out, m->bytes->data() + m->pos, k);
    m->pos += k;
    return (int)k;
}

void BM_ToolkitDecode(benchmark::State& state) {
    std::vector<uint32_t> screen((size_t)kW * kH);
    gxPixelTarget t = {screen.data(), kW, kW, kH};
    gxDrawWindow win = {0, 0, 0, 0, kW, kH};
    for (auto _ : state) {
        // The global table's size is kept as an exponent: 8 gives 1 << 8 = 256 entries.
        gxGifDecodeFrame(gFrames[0], gScreen.globalTable, 1u << gScreen.globalExp, t, win);
        benchmark::DoNotOptimize(screen.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_GiflibSlurp(benchmark::State& state) {
    for (auto _ : state) {
        // Reading moves pos, so each pass needs a new reader starting at 0.
        Memory m = {&gBytes, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&m, readMemory, &err);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib could not read the file");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &err);
    }
    // Both benchmarks count 2000 x 1500 = 3,000,000 pixels a pass, which makes their items/s
    // comparable.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_ToolkitDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    gRoot = osal::MakeTerminalRoot("gifbench");
    std::string host = gRoot + "/data/big.gif";
    // a photograph-like picture: 256 dithered colours, little repetition
    std::string cmd = "convert rose: -resize " + std::to_string(kW) + "x" + std::to_string(kH) +
                      "! -colors 256 '" + host + "'";
    // The order matters: convert must write the file before it is parsed, and the empty check
    // guards the gFrames[0] that BM_ToolkitDecode uses. The parser gets the path without gRoot,
    // convert the full host path.
    if (system(cmd.c_str()) != 0 || gxGifParse("/data/big.gif", &gScreen, keep, nullptr) != 0 ||
        gFrames.empty()) {
        fprintf(stderr, "gx_images_bench: could not make or read %s\n", host.c_str());
        osal::RemoveTerminalRoot(gRoot);
        return 1;
    }
    FILE* f = fopen(host.c_str(), "rb");
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) gBytes.append(buf, n);
    if (f) fclose(f);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Only after the run, since BM_ToolkitDecode reads these frames and the global table on every
    // pass.
    for (gxGifFrameData& fr : gFrames) gxGifFreeFrame(&fr);
    gxGifFreeScreen(&gScreen);
    osal::RemoveTerminalRoot(gRoot);
    return 0;
}
