// Images: factory dispatch and refusals, the image cache and the release rules,
// memory icons (inline data, direct bitmaps, the 17 built-in icons) drawn at
// clipped edges, and a labelled capture of the built-in icons.
#include "image.h"
#include "ui_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// An image class of the test: counts live objects, has a file name and a size.
class CountedImage : public gxImage {
public:
    static int live;
    explicit CountedImage(const char* path, unsigned short w = 4, unsigned short h = 4) {
        SetFileName(path);
        width = w, height = h;
        live++;
    }
    ~CountedImage() override { live--; }
    int Draw(gxFrameBuffer*, gxViewPort*, unsigned short, unsigned short, short, short, unsigned short,
             unsigned short) override {
        return 0;
    }
};
int CountedImage::live = 0;

// Writes a B16 picture of w x h pixels of one colour at a terminal path.
void writeB16(const char* path, int w, int h, uint32_t colour) {
    std::vector<unsigned char> file(54 + (size_t)w * h * 4, 0);
    file[10] = 54;
    file[18] = (unsigned char)w, file[19] = (unsigned char)(w >> 8);
    file[22] = (unsigned char)h, file[23] = (unsigned char)(h >> 8);
    for (size_t i = 0; i < (size_t)w * h; i++) memcpy(&file[54 + i * 4], &colour, 4);
    FILE* f = OsFopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

// Writes a w x h RGB PNG of one colour at a terminal path with libpng.
void writePng(const char* path, int w, int h, uint32_t colour) {
    FILE* f = OsFopen(path, "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        FAIL() << "png";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row((size_t)w * 3);
    for (int x = 0; x < w; x++)
        row[x * 3] = (png_byte)(colour >> 16), row[x * 3 + 1] = (png_byte)(colour >> 8), row[x * 3 + 2] = (png_byte)colour;
    for (int y = 0; y < h; y++) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

bool bitOf(const unsigned char* rows, int w, int x, int y) {
    return rows[(size_t)y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8));
}

class Images : public UiTest {};

TEST_F(Images, FactoryRefusals) {
    startUi();
    writeB16("/data/pic.b16", 2, 2, 0x123456);
    const char* paths[] = {"/data/pic.jpeg", "/data/pic", "./res/fon", "/data/pic.txt", "/data/pic.",
                           "/data/missing.b16"};
    for (const char* p : paths) EXPECT_EQ(gxImage::CreateFromFile(p), nullptr) << p;
    EXPECT_EQ(gxImage::CreateFromFile(nullptr), nullptr);
    // Inline icon data that ends at its width byte 0: no height byte is read.
    char* bare = (char*)malloc(2);
    bare[0] = 0x01;
    bare[1] = 0;
    EXPECT_EQ(gxImage::CreateFromFile(bare), nullptr);
    free(bare);
    const unsigned char data[] = {8, 2, 0xFF, 0x81};
    EXPECT_EQ(gxImage::CreateFromData(nullptr, 4, nullptr), nullptr);
    EXPECT_EQ(gxImage::CreateFromData(data, 0, nullptr), nullptr);
    // Type words are exact: no upper case, no dot, and GIF never from memory.
    const char* types[] = {"PNG", ".png", "gif", "jpeg", "xyz", ""};
    for (const char* t : types) EXPECT_EQ(gxImage::CreateFromData(data, 4, t), nullptr) << t;
    // One-bit data with a zero size is no image.
    const unsigned char empty[] = {0, 5, 0xFF};
    EXPECT_EQ(gxImage::CreateFromData(empty, 3, nullptr), nullptr);
    // Nor is data shorter than the rows its header promises (16 x 3: 6 bytes).
    const unsigned char rows[] = {16, 3, 1, 2, 3, 4, 5, 6};
    for (unsigned int length : {1u, 2u, 7u}) EXPECT_EQ(gxImage::CreateFromData(rows, length, nullptr), nullptr) << length;
    std::unique_ptr<gxImage> whole(gxImage::CreateFromData(rows, 8, nullptr));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->GetWidth(), 16);
}

TEST_F(Images, ExtensionIsLowerCasedAndPicksTheDecoder) {
    startUi();
    writeB16("/data/PIC.B16", 3, 2, 0x00FF00);
    gxImage* img = gxImage::CreateFromFile("/data/PIC.B16");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 3);
    EXPECT_EQ(img->GetHeight(), 2);
    EXPECT_STREQ(img->GetFileName(), "/data/PIC.B16");
    clear(0);
    EXPECT_EQ(img->Draw(fb, nullptr, 0, 0, 5, 6, 3, 2), 0);
    EXPECT_EQ(count(5, 6, 3, 2, 0x00FF00), 6);
    gxImage::Destroy(img);
}

TEST_F(Images, FactoryPicksTheDecoderByExtensionAndTypeWord) {
    startUi();
    writePng("/data/logo.PNG", 3, 2, 0x00FF00);
    gxImage* png = gxImage::CreateFromFile("/data/logo.PNG"); // the extension is lower-cased
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->GetWidth(), 3);
    clear(0);
    png->Draw(fb, nullptr, 0, 0, 1, 1, 3, 2);
    EXPECT_EQ(count(1, 1, 3, 2, 0x00FF00), 6);
    gxImage::Destroy(png);
    ASSERT_EQ(OsRename("/data/logo.PNG", "/data/logo.jpeg"), 0);
    EXPECT_EQ(gxImage::CreateFromFile("/data/logo.jpeg"), nullptr); // four letters: no decoder
    // From memory the type word is exact.
    std::vector<unsigned char> bytes;
    {
        writePng("/data/mem.png", 2, 2, 0x0000FF);
        FILE* f = OsFopen("/data/mem.png", "rb");
        ASSERT_NE(f, nullptr);
        int c;
        while ((c = fgetc(f)) != EOF) bytes.push_back((unsigned char)c);
        fclose(f);
    }
    gxImage* fromMem = gxImage::CreateFromData(bytes.data(), (unsigned int)bytes.size(), "png");
    ASSERT_NE(fromMem, nullptr);
    EXPECT_EQ(fromMem->GetFileName(), nullptr); // images from memory have no name
    gxImage::Destroy(fromMem);
    EXPECT_EQ(gxImage::CreateFromData(bytes.data(), (unsigned int)bytes.size(), "PNG"), nullptr);
}

TEST_F(Images, InlineIconDataFromAPath) {
    startUi();
    const char path[] = {0x01, 8, 2, (char)0xFF, (char)0x81, 0};
    gxImage* img = gxImage::CreateFromFile(path);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 8);
    EXPECT_EQ(img->GetHeight(), 2);
    EXPECT_EQ(img->GetFileName(), nullptr);
    clear(0xFFFFFF);
    img->Draw(fb, nullptr, 0, 0, 10, 10, 8, 2); // never coloured: draws black
    EXPECT_EQ(count(10, 10, 8, 1, 0x000000), 8);
    EXPECT_EQ(count(10, 11, 8, 1, 0x000000), 2);
    EXPECT_EQ(pixel(10, 11), 0u);
    EXPECT_EQ(pixel(17, 11), 0u);
    EXPECT_EQ(count(9, 9, 10, 4, 0x000000), 10); // nothing outside
    gxImage::Destroy(img);
}

TEST_F(Images, DirectImagesComputeTheirLengthInFullWidth) {
    startUi();
    // 300 x 300: 38 bytes a row.
    std::vector<unsigned char> rows(38 * 300);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (unsigned char)(i * 7);
    std::unique_ptr<gxImage> small(gxImage::CreateMemDirect(300, 300, rows.data()));
    ASSERT_NE(small, nullptr);
    gxMemIcon* m = static_cast<gxMemIcon*>(small.get());
    EXPECT_EQ(memcmp(m->GetBitmap(), rows.data(), rows.size()), 0);
    EXPECT_EQ(m->GetSize(), sizeof(gxMemIcon) + rows.size());
    // Beyond 65535 bytes of bitmap: copied whole, the last row drawable.
    std::vector<unsigned char> big(256 * 300, 0);
    big[256 * 299 + 255] = 0x01; // the last pixel of the last row
    gxImage* wide = gxImage::CreateMemDirect(2048, 300, big.data());
    ASSERT_NE(wide, nullptr);
    wide->SetColor(0xFF0000);
    clear(0);
    wide->Draw(fb, nullptr, 2047, 299, 7, 9, 1, 1);
    EXPECT_EQ(pixel(7, 9), 0xFF0000u);
    gxImage::Destroy(wide);
    // Sizes that do not fit the 16-bit fields, and empty arguments, are refused.
    unsigned char one[16] = {0xFF};
    EXPECT_EQ(gxImage::CreateMemDirect(70000, 1, one), nullptr);
    EXPECT_EQ(gxImage::CreateMemDirect(1, 70000, big.data()), nullptr);
    EXPECT_EQ(gxImage::CreateMemDirect(0, 5, one), nullptr);
    EXPECT_EQ(gxImage::CreateMemDirect(5, 0, one), nullptr);
    EXPECT_EQ(gxImage::CreateMemDirect(5, 5, nullptr), nullptr);
}

TEST_F(Images, BuiltInIconsHaveTheirSizesAndPictures) {
    struct { int w, h; } sizes[GX_ICON_COUNT] = {{36, 36}, {36, 36}, {36, 24}, {32, 24}, {18, 12}, {32, 24},
                                                 {36, 24}, {40, 40}, {40, 40}, {40, 40}, {40, 40}, {4, 4},
                                                 {22, 20}, {18, 22}, {24, 18}, {20, 16}, {22, 22}};
    for (int n = 0; n < GX_ICON_COUNT; n++) {
        _GX_TypeMemIcon icon = (_GX_TypeMemIcon)n;
        EXPECT_EQ(gxMemIcon::GetWidth(icon), sizes[n].w) << n;
        EXPECT_EQ(gxMemIcon::GetHeight(icon), sizes[n].h) << n;
        std::unique_ptr<gxImage> img(gxImage::CreateMemIcon(icon));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(static_cast<gxMemIcon*>(img.get())->GetBitmap(), gxMemIcon::GetData(icon)) << "used in place";
        int set = 0;
        for (int y = 0; y < sizes[n].h; y++)
            for (int x = 0; x < sizes[n].w; x++) set += bitOf(gxMemIcon::GetData(icon), sizes[n].w, x, y);
        EXPECT_GT(set, 0) << n;
        if (n != GX_ICON_BATTERY_LEVEL) {
            EXPECT_LT(set, sizes[n].w * sizes[n].h) << n << " is not a plain block";
        }
    }
    // A few pixels that make each picture what it is.
    auto at = [](int n, int x, int y) {
        return bitOf(gxMemIcon::GetData((_GX_TypeMemIcon)n), gxMemIcon::GetWidth((_GX_TypeMemIcon)n), x, y);
    };
    EXPECT_TRUE(at(GX_ICON_CLOSE, 0, 0) && at(GX_ICON_CLOSE, 17, 17));     // frame, cross centre
    EXPECT_TRUE(at(GX_ICON_RING, 0, 0) && !at(GX_ICON_RING, 17, 17));      // frame, hollow ring
    EXPECT_TRUE(at(GX_ICON_CHECK_OFF, 0, 0) && !at(GX_ICON_CHECK_OFF, 20, 20));
    EXPECT_TRUE(at(GX_ICON_CHECK_ON, 17, 28));                             // the tick's bottom
    EXPECT_TRUE(!at(GX_ICON_RADIO_OFF, 20, 20) && at(GX_ICON_RADIO_ON, 20, 20));
    EXPECT_TRUE(at(GX_ICON_BATTERY, 34, 12) && !at(GX_ICON_BATTERY, 34, 2)); // contact on the right
    EXPECT_TRUE(at(GX_ICON_NET_LEVEL, 27, 1) && !at(GX_ICON_NET_LEVEL, 3, 1) && at(GX_ICON_NET_LEVEL, 3, 22)); // bars rise to the right
    // Numbers above 16.
    EXPECT_EQ(gxImage::CreateMemIcon((_GX_TypeMemIcon)17), nullptr);
    EXPECT_EQ(gxMemIcon::GetWidth((_GX_TypeMemIcon)17), 0);
    EXPECT_EQ(gxMemIcon::GetHeight((_GX_TypeMemIcon)17), 0);
    EXPECT_EQ(gxMemIcon::GetData((_GX_TypeMemIcon)17), nullptr);
}

TEST_F(Images, IconsDrawnAtClippedEdgesMatchTheirBits) {
    startUi();
    const int W = fb->GetWidth(), H = fb->GetHeight();
    struct { int x, y; } places[] = {{-5, -7}, {W - 10, H - 9}, {-30, H - 3}, {W - 1, -20}};
    for (int n = 0; n < GX_ICON_COUNT; n++) {
        _GX_TypeMemIcon icon = (_GX_TypeMemIcon)n;
        const int iw = gxMemIcon::GetWidth(icon), ih = gxMemIcon::GetHeight(icon);
        for (auto& p : places) {
            clear(0);
            EXPECT_EQ(gxMemIcon::DrawIcon(fb, nullptr, 0, 0, (short)p.x, (short)p.y, (unsigned short)iw,
                                          (unsigned short)ih, icon, 0xFF0000),
                      0);
            int wrong = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    int bx = x - p.x, by = y - p.y;
                    bool in = bx >= 0 && by >= 0 && bx < iw && by < ih && bitOf(gxMemIcon::GetData(icon), iw, bx, by);
                    wrong += (pixel(x, y) == 0xFF0000u) != in;
                }
            EXPECT_EQ(wrong, 0) << "icon " << n << " at " << p.x << "," << p.y;
        }
    }
}

TEST_F(Images, SourceWindowAndViewPortClip) {
    startUi();
    gxImage* img = gxImage::CreateMemIcon(GX_ICON_BATTERY_LEVEL); // 32 x 24, all set
    img->SetColor(0x0000FF);
    // Window from (30, 20) of the image: only 2 x 4 pixels are left of it.
    clear(0);
    img->Draw(fb, nullptr, 30, 20, 50, 50, 10, 10);
    EXPECT_EQ(count(0, 0, fb->GetWidth(), fb->GetHeight(), 0x0000FF), 8);
    EXPECT_EQ(count(50, 50, 2, 4, 0x0000FF), 8);
    // A source offset beyond the image draws nothing.
    clear(0);
    EXPECT_EQ(img->Draw(fb, nullptr, 32, 0, 50, 50, 10, 10), 0);
    EXPECT_EQ(count(0, 0, fb->GetWidth(), fb->GetHeight(), 0x0000FF), 0);
    // A view port cuts the picture and translates it.
    gxViewPort vp{100, 100, 10, 5, 95, 98};
    clear(0);
    img->Draw(fb, &vp, 0, 0, 0, 0, 32, 24); // lands at (95, 98), clipped to (100, 100) 10 x 5
    EXPECT_EQ(count(0, 0, fb->GetWidth(), fb->GetHeight(), 0x0000FF), 50);
    EXPECT_EQ(count(100, 100, 10, 5, 0x0000FF), 50);
    // Errors.
    EXPECT_EQ(img->Draw(nullptr, nullptr, 0, 0, 0, 0, 4, 4), -4);
    EXPECT_EQ(gxMemIcon::drawInternal(fb, nullptr, 0, 0, 0, 0, 4, 4, 0, 4, 4, nullptr), -1);
    EXPECT_EQ(gxMemIcon::DrawIcon(fb, nullptr, 0, 0, 0, 0, 4, 4, (const unsigned char*)nullptr, 0), -1);
    gxImage::Destroy(img);
}

TEST_F(Images, WithoutCacheEveryRequestDecodesAndDestroyDeletes) {
    startUi();
    writeB16("/data/fon.b16", 2, 2, 0x123456);
    gxImage* a = gxImage::CreateFromFile("/data/fon.b16");
    gxImage* b = gxImage::CreateFromFile("/data/fon.b16");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    gxImage::Destroy(a);
    gxImage::Destroy(b);
    gxImage::Destroy(nullptr);
    EXPECT_EQ(gxImage::Remove("/data/fon.b16"), 0);
    EXPECT_EQ(gxImage::Remove("/data/fon.b16"), -1); // already gone
    EXPECT_EQ(gxImage::Remove(nullptr), 0);
}

class ImageCache : public UiTest {
protected:
    void startCache(int limit) {
        Setup s;
        s.options = GX_UI_DIRECT | GX_UI_CACHE;
        s.cacheLimit = limit;
        startUi(s);
        cache = gxUI::GetResources();
        ASSERT_NE(cache, nullptr);
    }
    gxResources* cache = nullptr;
};

TEST_F(ImageCache, SamePathGivesTheSameObjectThatSurvivesDestroy) {
    startCache(0);
    if (HasFatalFailure()) return;
    writeB16("/data/fon.b16", 4, 3, 0xABCDEF);
    gxImage* a = gxImage::CreateFromFile("/data/fon.b16");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gxImage::CreateFromFile("/data/fon.b16"), a);
    EXPECT_EQ(cache->Search("/data/fon.b16"), a);
    // Another text for the same file is another entry.
    gxImage* b = gxImage::CreateFromFile("/data/../data/fon.b16");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    gxImage::Destroy(a);
    clear(0);
    EXPECT_EQ(a->Draw(fb, nullptr, 0, 0, 0, 0, 4, 3), 0); // still usable
    EXPECT_EQ(pixel(3, 2), 0xABCDEFu);
    // Remove drops it from the cache, deletes it and the file.
    EXPECT_EQ(gxImage::Remove("/data/fon.b16"), 0);
    EXPECT_EQ(cache->Search("/data/fon.b16"), nullptr);
    EXPECT_EQ(gxImage::CreateFromFile("/data/fon.b16"), nullptr);
    // Images from memory and inline icons never enter the cache.
    const char inlineIcon[] = {0x01, 8, 1, (char)0xFF, 0};
    gxImage* i = gxImage::CreateFromFile(inlineIcon);
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(cache->Holds(i));
    gxImage::Destroy(i);
}

TEST_F(ImageCache, DestroySparesOnlyTheCachedObjectItself) {
    startCache(0);
    if (HasFatalFailure()) return;
    CountedImage* cached = new CountedImage("/data/x.b16");
    cache->Add(cached);
    ASSERT_EQ(cache->Search("/data/x.b16"), cached);
    // An uncached image of the same file name belongs to its holder.
    CountedImage* other = new CountedImage("/data/x.b16");
    EXPECT_EQ(CountedImage::live, 2);
    gxImage::Destroy(other);
    EXPECT_EQ(CountedImage::live, 1);
    gxImage::Destroy(cached);
    EXPECT_EQ(CountedImage::live, 1);
    // An image without a file name is never cached.
    CountedImage* unnamed = new CountedImage(nullptr);
    cache->Add(unnamed);
    EXPECT_FALSE(cache->Holds(unnamed));
    gxImage::Destroy(unnamed);
    EXPECT_EQ(CountedImage::live, 1);
    gxUI::Done(); // the cache deletes what it holds
    EXPECT_EQ(CountedImage::live, 0);
}

TEST_F(ImageCache, LimitRefusesWithoutEvicting) {
    // Measure the list size with one image in it, then allow exactly that.
    unsigned int oneImage;
    {
        gxResources probe;
        probe.Add(new CountedImage("/data/a.b16"));
        oneImage = probe.GetSize();
    }
    ASSERT_EQ(CountedImage::live, 0);
    startCache((int)oneImage);
    if (HasFatalFailure()) return;
    CountedImage* a = new CountedImage("/data/a.b16");
    cache->Add(a);
    EXPECT_TRUE(cache->Holds(a));
    CountedImage* b = new CountedImage("/data/b.b16");
    cache->Add(b);
    EXPECT_FALSE(cache->Holds(b)); // refused; a stays
    EXPECT_TRUE(cache->Holds(a));
    EXPECT_EQ(cache->GetSize(), oneImage);
    gxImage::Destroy(b); // the caller's own: deleted
    EXPECT_EQ(CountedImage::live, 1);
}

TEST_F(ImageCache, RefusedFileIsDecodedAgainOnTheNextRequest) {
    startCache(64); // too small for any picture
    if (HasFatalFailure()) return;
    writeB16("/data/big.b16", 8, 8, 0x111111);
    gxImage* a = gxImage::CreateFromFile("/data/big.b16");
    gxImage* b = gxImage::CreateFromFile("/data/big.b16");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(cache->Search("/data/big.b16"), nullptr);
    gxImage::Destroy(a);
    gxImage::Destroy(b);
}

TEST_F(Images, CaptureOfTheBuiltInIcons) {
    startUi(Setup{480, 320});
    clear(0x203040);
    // Six columns of 80 x 100 cells: the icon in white on a dark tile, its number below.
    for (int n = 0; n < GX_ICON_COUNT; n++) {
        _GX_TypeMemIcon icon = (_GX_TypeMemIcon)n;
        int cx = (n % 6) * 80, cy = (n / 6) * 106;
        fb->Fill(nullptr, (short)(cx + 4), (short)(cy + 4), 72, 56, 0x000000, 0);
        int iw = gxMemIcon::GetWidth(icon), ih = gxMemIcon::GetHeight(icon);
        gxMemIcon::DrawIcon(fb, nullptr, 0, 0, (short)(cx + 40 - iw / 2), (short)(cy + 32 - ih / 2),
                            (unsigned short)iw, (unsigned short)ih, icon, 0xFFFFFF);
        char label[16];
        snprintf(label, sizeof label, "%d", n);
        text(cx + 40 - (int)strlen(label) * 6, cy + 64, label, 0xFFFF00);
        snprintf(label, sizeof label, "%dx%d", iw, ih);
        text(cx + 40 - (int)strlen(label) * 6, cy + 82, label, 0xA0C0FF);
    }
    std::string path = Capture("icons", "gx_captures");
    ASSERT_FALSE(path.empty());
    printf("icon grid: %s\n", path.c_str());
}

} // namespace
