// Whole loads of the same files through the toolkit and through the reference
// libraries, each ending in 32-bit 0x00RRGGBB pixels. Run by hand.
//
//   GIF:  gxGIF (parse, then the LZW decode of a draw) against giflib's
//         DGifOpenFileName + DGifSlurp + the palette expansion to 32 bits.
//   JPEG: gxImage::CreateFromFile + Draw against libjpeg-turbo reading the file and
//         decompressing into the same 32-bit frame buffer, through its own API
//         (tjDecompress2, TJPF_BGRX) and through libjpeg's (16 rows a call of
//         jpeg_read_scanlines, JCS_EXT_BGRX). The pictures are photograph-like:
//         detail and noise in every block, quality 85, 4:2:0.
//   PNG:  gxImage::CreateFromFile + Draw against libpng reading the file into
//         B, G, R, 0 pixels (png_set_bgr, png_set_filler).
// JPEG and PNG run at five sizes: their items/s should stay flat (cost linear in
// the pixels). Before timing, every toolkit result is compared with the library's
// pixel by pixel; a difference stops the program.
//
//   gx_images_bench [--benchmark_...]     (needs ImageMagick's convert)
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "gxgif.h"
#include "image.h"
#include "terminal_root.h"

namespace {

std::string gRoot;
const int kGifW = 2000, kGifH = 1500;
// up to the largest photograph worth showing on a terminal, which draws it in part
const int kSizes[][2] = {{320, 240}, {640, 480}, {1000, 1000}, {1280, 960}, {2000, 2000}};
const int kSizeCount = (int)(sizeof kSizes / sizeof kSizes[0]);

std::string Host(const std::string& terminalPath) { return gRoot + terminalPath; }
std::string Sized(const char* ext, int i) {
    return "/data/pic" + std::to_string(kSizes[i][0]) + "." + ext;
}

std::string ReadHostFile(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

// ------------------------------------------------------------------ references

bool GiflibLoad(const std::string& path, std::vector<uint32_t>& out) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (gif == nullptr) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage& im = gif->SavedImages[0];
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        uint32_t palette[256] = {0};
        for (int i = 0; map && i < map->ColorCount && i < 256; ++i)
            palette[i] = (uint32_t)map->Colors[i].Red << 16 | (uint32_t)map->Colors[i].Green << 8 | map->Colors[i].Blue;
        const size_t n = (size_t)im.ImageDesc.Width * im.ImageDesc.Height;
        out.resize(n);
        for (size_t i = 0; i < n; ++i) out[i] = palette[im.RasterBits[i]];
    }
    DGifCloseFile(gif, &err);
    return ok;
}

// Both JPEG references write w x h pixels with a stride of pitch pixels (w when not
// given) into out (the frame buffer's memory, so that all three decoders fill the
// same lines).
bool TurboLoad(const std::string& path, uint32_t* out, int w, int h, int pitch = 0) {
    if (pitch == 0) pitch = w;
    std::string bytes = ReadHostFile(path);
    if (bytes.empty()) return false;
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) return false;
    int pw = 0, ph = 0, sub = 0, space = 0;
    bool ok = tjDecompressHeader3(tj, (const unsigned char*)bytes.data(), (unsigned long)bytes.size(), &pw, &ph, &sub,
                                  &space) == 0 &&
              pw == w && ph == h &&
              tjDecompress2(tj, (const unsigned char*)bytes.data(), (unsigned long)bytes.size(), (unsigned char*)out, w,
                            pitch * 4, h, TJPF_BGRX, 0) == 0;
    tjDestroy(tj);
    return ok;
}

bool ScanlinesLoad(const std::string& path, uint32_t* out, int w, int h, int pitch = 0) {
    if (pitch == 0) pitch = w;
    std::string bytes = ReadHostFile(path);
    if (bytes.empty()) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, (const unsigned char*)bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    const bool ok = (int)cinfo.output_width == w && (int)cinfo.output_height == h;
    while (ok && cinfo.output_scanline < cinfo.output_height) {
        const unsigned n = std::min(16u, cinfo.output_height - cinfo.output_scanline);
        JSAMPROW rows[16];
        for (unsigned k = 0; k < n; ++k) rows[k] = (JSAMPROW)(out + (size_t)(cinfo.output_scanline + k) * pitch);
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    if (ok) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool LibpngLoad(const std::string& path, std::vector<uint32_t>& out, int* w, int* h) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *w = (int)png_get_image_width(png, info);
    *h = (int)png_get_image_height(png, info);
    out.resize((size_t)*w * *h);
    std::vector<png_bytep> rows((size_t)*h);
    for (int y = 0; y < *h; ++y) rows[(size_t)y] = (png_bytep)(out.data() + (size_t)y * *w);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

// ------------------------------------------------------------------ the toolkit

// The whole frame buffer as the view port (a null port means the UI manager's
// screen, and there is no UI manager here).
gxViewPort Whole(gxFrameBuffer& fb) { return gxViewPort{0, 0, fb.GetWidth(), fb.GetHeight(), 0, 0}; }

// The back buffer of a frame buffer of the picture's size, as a plain vector.
std::vector<uint32_t> Pixels(gxFrameBuffer& fb) {
    const uint32_t* p = fb.GetFrameBuffer();
    return std::vector<uint32_t>(p, p + (size_t)fb.GetWidth() * fb.GetHeight());
}

bool ToolkitGifLoad(const char* path, gxFrameBuffer& fb) {
    gxGIF gif(path);
    if (gif.GetWidth() == 0) return false;
    gxViewPort vp = Whole(fb);
    gif.DrawAt(0, &fb, &vp, 0, 0, 0, 0, gif.GetWidth(), gif.GetHeight());
    return true;
}

bool ToolkitLoad(const char* path, gxFrameBuffer& fb, short dstX = 0) {
    gxImage* img = gxImage::CreateFromFile(path);
    if (img == nullptr) return false;
    gxViewPort vp = Whole(fb);
    int rc = img->Draw(&fb, &vp, 0, 0, dstX, 0, img->GetWidth(), img->GetHeight());
    gxImage::Destroy(img);
    return rc == 0;
}

// ------------------------------------------------------------------ benchmarks

void BM_GifToolkitLoad(benchmark::State& state) {
    gxPaxProlinFrameBuffer fb(kGifW, kGifH);
    for (auto _ : state) {
        if (!ToolkitGifLoad("/data/big.gif", fb)) {
            state.SkipWithError("the toolkit could not read the file");
            break;
        }
        benchmark::DoNotOptimize(fb.GetFrameBuffer());
    }
    state.SetItemsProcessed(state.iterations() * kGifW * kGifH);
}

void BM_GifGiflibLoad(benchmark::State& state) {
    std::vector<uint32_t> out;
    const std::string path = Host("/data/big.gif");
    for (auto _ : state) {
        if (!GiflibLoad(path, out)) {
            state.SkipWithError("giflib could not read the file");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kGifW * kGifH);
}

void ToolkitSized(benchmark::State& state, const char* ext) {
    const int i = (int)state.range(0), w = kSizes[i][0], h = kSizes[i][1];
    gxPaxProlinFrameBuffer fb((unsigned short)w, (unsigned short)h);
    const std::string path = Sized(ext, i);
    for (auto _ : state) {
        if (!ToolkitLoad(path.c_str(), fb)) {
            state.SkipWithError("the toolkit could not read the file");
            break;
        }
        benchmark::DoNotOptimize(fb.GetFrameBuffer());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

template <bool (*Load)(const std::string&, std::vector<uint32_t>&, int*, int*)>
void LibrarySized(benchmark::State& state, const char* ext) {
    const int i = (int)state.range(0);
    const std::string path = Host(Sized(ext, i));
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    for (auto _ : state) {
        Load(path, out, &w, &h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSizes[i][0] * kSizes[i][1]);
    state.SetLabel(std::to_string(kSizes[i][0]) + "x" + std::to_string(kSizes[i][1]));
}

template <bool (*Load)(const std::string&, uint32_t*, int, int, int)>
void JpegLibrary(benchmark::State& state) {
    const int i = (int)state.range(0), w = kSizes[i][0], h = kSizes[i][1];
    gxPaxProlinFrameBuffer fb((unsigned short)w, (unsigned short)h);
    const std::string path = Host(Sized("jpg", i));
    for (auto _ : state) {
        if (!Load(path, fb.GetFrameBuffer(), w, h, w)) {
            state.SkipWithError("libjpeg-turbo could not read the file");
            break;
        }
        benchmark::DoNotOptimize(fb.GetFrameBuffer());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void BM_JpegToolkitLoadDraw(benchmark::State& state) { ToolkitSized(state, "jpg"); }
void BM_JpegTurbo(benchmark::State& state) { JpegLibrary<TurboLoad>(state); }
void BM_JpegScanlines16(benchmark::State& state) { JpegLibrary<ScanlinesLoad>(state); }
void BM_PngToolkitLoadDraw(benchmark::State& state) { ToolkitSized(state, "png"); }
void BM_PngLibpng(benchmark::State& state) { LibrarySized<LibpngLoad>(state, "png"); }

BENCHMARK(BM_GifToolkitLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifGiflibLoad)->Unit(benchmark::kMillisecond);

// The toolkit's time over each reference's, the three decoders timed back to back
// on every round, into the same frame buffer, in an order that turns round, so that
// the load of a shared machine falls on all alike. The counters are the median of
// the rounds' ratios and their quartiles (how noisy the rounds were). The second
// argument draws the picture one pixel right of the frame buffer's left edge (a
// frame buffer one pixel wider): its rows then start off the 16-byte boundaries,
// which changes how libjpeg-turbo stores them.
void BM_JpegToolkitOverLibjpegTurbo(benchmark::State& state) {
    const int i = (int)state.range(0), w = kSizes[i][0], h = kSizes[i][1], x = (int)state.range(1);
    gxPaxProlinFrameBuffer fb((unsigned short)(w + x), (unsigned short)h);
    const std::string path = Sized("jpg", i), host = Host(path);
    std::vector<double> overTurbo, overScanlines;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        double t[3];
        const int first = (int)(overTurbo.size() % 3);
        for (int k = 0; k < 3; ++k) {
            const int which = (first + k) % 3;
            Clock::time_point t0 = Clock::now();
            if (which == 0) ToolkitLoad(path.c_str(), fb, (short)x);
            else if (which == 1) TurboLoad(host, fb.GetFrameBuffer() + x, w, h, w + x);
            else ScanlinesLoad(host, fb.GetFrameBuffer() + x, w, h, w + x);
            t[which] = std::chrono::duration<double>(Clock::now() - t0).count();
            benchmark::DoNotOptimize(fb.GetFrameBuffer());
        }
        overTurbo.push_back(t[0] / t[1]);
        overScanlines.push_back(t[0] / t[2]);
    }
    auto at = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[(size_t)(q * (double)(v.size() - 1) + 0.5)];
    };
    state.counters["tj"] = at(overTurbo, 0.5);
    state.counters["tj_q1"] = at(overTurbo, 0.25);
    state.counters["tj_q3"] = at(overTurbo, 0.75);
    state.counters["rows16"] = at(overScanlines, 0.5);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (x ? " at x=1" : ""));
}

// On a shared machine the fastest of many repetitions is the steadiest figure:
//   gx_images_bench --benchmark_filter=Jpeg --benchmark_repetitions=30
//                   --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_JpegToolkitLoadDraw)->DenseRange(0, kSizeCount - 1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_JpegTurbo)->DenseRange(0, kSizeCount - 1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_JpegScanlines16)->DenseRange(0, kSizeCount - 1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_JpegToolkitOverLibjpegTurbo)->ArgsProduct({benchmark::CreateDenseRange(0, kSizeCount - 1, 1), {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PngToolkitLoadDraw)->DenseRange(0, kSizeCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngLibpng)->DenseRange(0, kSizeCount - 1)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------ set-up

bool Convert(const std::string& args, const std::string& terminalPath) {
    std::string cmd = "/usr/bin/convert " + args + " '" + Host(terminalPath) + "'";
    return system(cmd.c_str()) == 0;
}

// The toolkit's pixels must be the library's before any time is worth comparing.
bool SamePixels() {
    std::vector<uint32_t> ref;
    {
        gxPaxProlinFrameBuffer fb(kGifW, kGifH);
        if (!ToolkitGifLoad("/data/big.gif", fb) || !GiflibLoad(Host("/data/big.gif"), ref) || Pixels(fb) != ref) {
            std::vector<uint32_t> got = Pixels(fb);
            size_t bad = 0, first = 0;
            for (size_t k = 0; k < got.size() && k < ref.size(); ++k)
                if (got[k] != ref[k] && bad++ == 0) first = k;
            fprintf(stderr, "gx_images_bench: GIF pixels differ from giflib's (%zu of %zu, first %zu: %06x %06x)\n", bad,
                    ref.size(), first, got[first], ref[first]);
            return false;
        }
    }
    for (int i = 0; i < kSizeCount; ++i) {
        const int w = kSizes[i][0], h = kSizes[i][1];
        gxPaxProlinFrameBuffer fb((unsigned short)w, (unsigned short)h);
        int rw = 0, rh = 0;
        bool ok = ToolkitLoad(Sized("png", i).c_str(), fb) && LibpngLoad(Host(Sized("png", i)), ref, &rw, &rh);
        for (uint32_t& p : ref) p &= 0xFFFFFF;   // libpng's filler byte
        if (!ok || rw != w || rh != h || Pixels(fb) != ref) {
            fprintf(stderr, "gx_images_bench: PNG pixels at %dx%d differ from libpng's\n", w, h);
            return false;
        }
        // libjpeg-turbo's pad byte is 0xFF; the frame buffer's top byte is 0
        ref.assign((size_t)w * h, 0);
        std::vector<uint32_t> rows = ref;
        ok = ToolkitLoad(Sized("jpg", i).c_str(), fb) && TurboLoad(Host(Sized("jpg", i)), ref.data(), w, h) &&
             ScanlinesLoad(Host(Sized("jpg", i)), rows.data(), w, h);
        for (uint32_t& p : ref) p &= 0xFFFFFF;
        for (uint32_t& p : rows) p &= 0xFFFFFF;
        if (!ok || Pixels(fb) != ref || rows != ref) {
            fprintf(stderr, "gx_images_bench: JPEG pixels at %dx%d differ from libjpeg-turbo's\n", w, h);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    gRoot = osal::MakeTerminalRoot("imgbench");
    // Photograph-like pictures: the GIF dithered to 256 colours; the JPEG (baseline,
    // 4:2:0, quality 85) and PNG (8-bit RGB) files a fractal plasma with noise.
    bool made = Convert("rose: -resize " + std::to_string(kGifW) + "x" + std::to_string(kGifH) + "! -colors 256",
                        "/data/big.gif");
    // The larger pictures repeat the smallest one, so that every size has the same
    // detail per pixel, with a light noise on top: it leaves deflate no long repeats
    // to find, and every JPEG block its fine detail, as a photograph's sensor does.
    made = made && Convert("-seed 7 -size 320x240 plasma:fractal -depth 8", "/data/tile.ppm");
    for (int i = 0; made && i < kSizeCount; ++i) {
        const std::string src = "-size " + std::to_string(kSizes[i][0]) + "x" + std::to_string(kSizes[i][1]) +
                                " tile:'" + Host("/data/tile.ppm") + "'";
        const std::string noisy = src + " -seed 3 -attenuate 0.3 +noise Uniform -depth 8 -type TrueColor";
        made = Convert(noisy + " -quality 85 -sampling-factor 2x2", Sized("jpg", i)) && Convert(noisy, Sized("png", i));
    }
    if (!made || !SamePixels()) {
        fprintf(stderr, "gx_images_bench: could not make the pictures or the pixels differ\n");
        osal::RemoveTerminalRoot(gRoot);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    osal::RemoveTerminalRoot(gRoot);
    return 0;
}
