// GIF pictures: the toolkit's own parser and LZW decoder against ImageMagick.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "gxgif.h"
#include "helpers.h"
#include "terminal_root.h"

using namespace gxt;

namespace {

// A unique_ptr skips its deleter when it holds null, so the result of a failed load can be kept in
// an Image as well.
struct ImageDeleter {
    void operator()(gxImage* i) const { gxImage::Destroy(i); }
};
using Image = std::unique_ptr<gxImage, ImageDeleter>;

// Null for a null image and for a picture of another class, so the tests assert that the load
// worked before they use the result.
gxGIF* AsGif(const Image& i) { return dynamic_cast<gxGIF*>(i.get()); }

// ImageMagick's first frame of a GIF over a grey logical screen.
std::vector<uint32_t> Flattened(const std::string& host, int w, int h) {
    // The grey equals kGrey, with which DrawFrame fills its screen, so uncovered and transparent
    // pixels agree on both sides. The "[0]" stays inside the quotes, out of reach of the shell's
    // globbing.
    return Magick(Q(host + "[0]") + " -background '#808080' -flatten -alpha off", w, h);
}

// ImageMagick's frames of a GIF, each as the whole logical screen over grey.
std::vector<uint32_t> Coalesced(const std::string& host, int w, int h, int frames) {
    // The frames come out one after another, w * h * frames pixels in all, and Frame cuts one out.
    // Coalescing applies each frame's disposal before the next frame is laid on top.
    return Magick(Q(host) + " -coalesce -background '#808080' -alpha remove -alpha off", w, h, frames);
}
std::vector<uint32_t> Frame(const std::vector<uint32_t>& all, int w, int h, int k) {
    // Frame k starts at pixel k * w * h: frame 2 of a 70 x 46 animation starts at 6440. The cast
    // keeps the product out of int range limits.
    return std::vector<uint32_t>(all.begin() + (size_t)k * w * h, all.begin() + (size_t)(k + 1) * w * h);
}

// ---- a small GIF writer for streams ImageMagick would not make

struct BitWriter {
    std::string out;
    // Bits waiting to be written, the oldest lowest; n counts them and is below 8 between calls.
    uint32_t acc = 0;
    unsigned n = 0;
    void put(unsigned code, unsigned size) {
        // A new code goes above the waiting bits, because GIF fills bytes from the low end. Clear
        // code 4 followed by code 1, both of 3 bits, leaves 4 | 1 << 3 = 12 in acc. With at most 7
        // bits waiting and codes of at most 12, 19 bits are enough.
        acc |= code << n;
        n += size;
        while (n >= 8) {
            out += (char)(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
    }
};

// The minimum code size byte and the sub-blocks of a stream of codes: a clear
// code first, the codes, an end code. Code sizes grow as a decoder expects.
std::string Lzw(unsigned minCode, const std::vector<unsigned>& codes, bool endCode = true) {
    // With minCode 2 the literals are 0 to 3, clear is 4, the end code 5, the first free entry 6,
    // and codes start at 3 bits.
    const unsigned clear = 1u << minCode;
    unsigned size = minCode + 1, limit = 1u << size, running = clear + 2;
    BitWriter w;
    auto emit = [&](unsigned c) {
        w.put(c, size);
        // The first code after a clear defines no table entry but is counted here too, hence > and
        // not >=. With minCode 2, running goes from 6 to 7, 8 and 9 over three codes, so the
        // fourth is the first one written in 4 bits. At 12 bits the size stops growing and running
        // rests at 4097, because a full table takes no more entries.
        if (running <= 4096 && ++running > limit && size <= 11) {
            limit <<= 1;
            ++size;
        }
        // The reset follows put, since a clear code is itself still written in the size that was
        // valid before it.
        if (c == clear) {
            running = clear + 2;
            size = minCode + 1;
            limit = 1u << size;
        }
    };
    emit(clear);
    for (unsigned c : codes) emit(c);
    if (endCode) emit(clear + 1);
    // Leftover bits are padded with zeros to a whole byte. Codes that end on a byte border get no
    // padding, which the "data ends early" case relies on.
    if (w.n) w.out += (char)(w.acc & 0xFF);
    std::string s(1, (char)minCode);
    // A sub-block's length is a single byte, so the data is cut every 255 bytes: 600 bytes become
    // blocks of 255, 255 and 90. The zero length added at the end closes the chain.
    for (size_t at = 0; at < w.out.size(); at += 255) {
        std::string part = w.out.substr(at, 255);
        s += (char)part.size();
        s += part;
    }
    return s + std::string(1, '\0');
}

// The braces build the string from two characters, so a zero byte is kept and does not end it.
// Values above 65535 lose their upper bits.
std::string Le16(unsigned v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }

std::string Table(const std::vector<uint32_t>& t) {
    std::string s;
    for (uint32_t c : t) s += std::string{(char)(c >> 16), (char)(c >> 8), (char)c};
    return s;
}

// Header and logical screen; the global table's size is taken from table (a power of two).
std::string Header(unsigned w, unsigned h, const std::vector<uint32_t>& table) {
    std::string s = "GIF89a" + Le16(w) + Le16(h);
    unsigned flags = 0;
    if (!table.empty()) {
        unsigned exp = 1;
        while ((1u << exp) < table.size()) ++exp;
        // The low three bits hold the exponent minus one: four colours give exp 2 and flags 0x81.
        // The smallest table that can be announced has two entries, which is why exp starts at 1.
        flags = 0x80 | (exp - 1);
    }
    s += (char)flags;
    // The background index and the pixel aspect ratio, both zero.
    s += std::string(2, '\0');
    return s + Table(table);
}

// Bit 0 of flags switches the transparent index on, and the bits from 2 upwards hold the disposal.
// The block goes directly before the image block it applies to.
std::string Control(unsigned flags, unsigned delay, unsigned tindex) {
    return std::string("\x21\xF9\x04", 3) + (char)flags + Le16(delay) + (char)tindex + std::string(1, '\0');
}

std::string Block(unsigned left, unsigned top, unsigned w, unsigned h, const std::string& lzw,
                  const std::vector<uint32_t>& local = {}) {
    // lzw has to be complete from the minimum code size to the closing zero, as Lzw returns it.
    // Without a local table the flag stays clear and the frame uses the global one.
    std::string s = "\x2C" + Le16(left) + Le16(top) + Le16(w) + Le16(h);
    unsigned flags = 0;
    if (!local.empty()) {
        unsigned exp = 1;
        while ((1u << exp) < local.size()) ++exp;
        flags = 0x80 | (exp - 1);
    }
    s += (char)flags;
    return s + Table(local) + lzw;
}

// Four different colours, none of them kGrey, so a drawn pixel cannot pass for an untouched one.
const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

} // namespace

class GifTest : public ImageTest {
protected:
    // The bytes are written through the host path and loaded through the terminal path of the same
    // fixture. Loading a name again replaces the file, and bytes the parser refuses give a null
    // Image.
    Image Load(const std::string& name, const std::string& bytes) {
        WriteFile(Host(name), bytes);
        return Image(gxImage::CreateFromFile(Term(name).c_str()));
    }
    std::vector<uint32_t> DrawFrame(gxGIF* g, unsigned count, int sw, int sh, unsigned short srcX = 0,
                                    unsigned short srcY = 0, short dstX = 0, short dstY = 0) {
        gxFrameBuffer* fb = gxFrameBuffer::Init((unsigned short)sw, (unsigned short)sh);
        uint32_t* px = fb->GetFrameBuffer();
        for (int i = 0; i < sw * sh; ++i) px[i] = kGrey;
        gxViewPort vp = {0, 0, (unsigned short)sw, (unsigned short)sh, 0, 0};
        // The window asked for is as large as the screen and may be larger than the picture. The
        // result must be 0 even in tests where the frame leaves the screen grey.
        EXPECT_EQ(g->DrawAt(count, fb, &vp, srcX, srcY, dstX, dstY, (unsigned short)sw, (unsigned short)sh), 0);
        // The pixels are copied out before the frame buffer they belong to is deleted.
        std::vector<uint32_t> out(px, px + (size_t)sw * sh);
        delete fb;
        return out;
    }
};

TEST_F(GifTest, DebianAndGeneratedFilesDrawLikeImageMagick) {
    std::vector<std::string> files = {"/usr/share/doc/cmake-data/CMakeLogo.gif"};
    for (const char* f : {"logo100.gif", "logo64.gif", "logoLarge.gif", "logoMed.gif", "pwrdLogo100.gif",
                          "pwrdLogo150.gif", "pwrdLogo175.gif", "pwrdLogo200.gif", "pwrdLogo75.gif"})
        files.push_back(std::string("/usr/share/tcltk/tk8.6/images/") + f);
    for (const char* f : {"back.gif", "bomb.gif", "c.gif", "down.gif", "folder.gif", "folder.open.gif", "left.gif",
                          "up.gif", "world2.gif"})
        files.push_back(std::string("/usr/share/doc/cscope/contrib/webcscope/icons/") + f);
    Make("rose.gif", "convert rose: F");
    Make("transparent.gif", "convert rose: -fill white -draw 'rectangle 10,10,30,30' -transparent white F");
    Make("grey2.gif", "convert rose: -colors 2 F");
    Make("comment.gif", "convert rose: -comment 'made for a test' F");
    // A 30 x 20 frame inside a 100 x 100 page: the reference is the whole page, so GetWidth and
    // GetHeight have to report the logical screen for the sizes to match.
    Make("offset.gif", "convert -size 30x20 xc:red -set page 100x100+10+20 F");
    for (const char* f : {"rose.gif", "transparent.gif", "grey2.gif", "comment.gif", "offset.gif"})
        files.push_back(Host(f));
    int checked = 0;
    for (const std::string& f : files) {
        std::string bytes = ReadFile(f);
        // Pictures of packages that are not installed read as empty and are passed over.
        if (bytes.empty()) continue;
        Image img = Load("copy.gif", bytes);
        ASSERT_NE(img, nullptr) << f;
        int w = img->GetWidth(), h = img->GetHeight();
        std::vector<uint32_t> ref = Flattened(f, w, h);
        EXPECT_EQ(Ae(DrawFrame(AsGif(img), 0, w, h), ref), 0) << f;
        ++checked;
    }
    // Five files are generated above, so at least one installed picture has to take part as well.
    EXPECT_GE(checked, 6);
}

TEST_F(GifTest, InterlacedRowsAreDrawnInStoredOrder) {
    Make("inter.gif", "convert rose: -interlace GIF F");
    std::vector<std::string> files = {Host("inter.gif")};
    if (!ReadFile("/usr/share/tcltk/tk8.6/images/tai-ku.gif").empty())
        files.push_back("/usr/share/tcltk/tk8.6/images/tai-ku.gif");
    for (const std::string& f : files) {
        Image img = Load("i.gif", ReadFile(f));
        ASSERT_NE(img, nullptr) << f;
        int w = img->GetWidth(), h = img->GetHeight();
        // ImageMagick puts interlaced rows back in place, so its answer is shuffled into file
        // order before the comparison. This works because the frame fills the whole screen.
        std::vector<uint32_t> ref = GifStoredOrder(Flattened(f, w, h), w, h);
        EXPECT_EQ(Ae(DrawFrame(AsGif(img), 0, w, h), ref), 0) << f;
    }
}

TEST_F(GifTest, AnimationCountChoosesTheFrameAndDisposalOneDrawsEarlierFrames) {
    // Two small frames at different places leave part of the rose uncovered, so it shows whether
    // the earlier frames were kept or cleared.
    const char* sub = "\\( -size 20x10 xc:red -set page +5+5 \\) \\( -size 10x20 xc:blue -set page +30+10 \\)";
    Make("keep.gif", std::string("convert -dispose None -delay 10 rose: ") + sub + " F");
    Make("clear.gif", std::string("convert -dispose Background -delay 10 rose: ") + sub + " F");
    for (const char* name : {"keep.gif", "clear.gif"}) {
        Image img(gxImage::CreateFromFile(Term(name).c_str()));
        ASSERT_NE(img, nullptr) << name;
        gxGIF* g = AsGif(img);
        EXPECT_EQ(g->GetFrameCount(), 3);
        EXPECT_EQ(img->IsAnimate(), 1);
        std::vector<uint32_t> all = Coalesced(Host(name), 70, 46, 3);
        // The count wraps round at the three frames: 7 gives frame 1, 8 gives frame 2 and 300
        // gives frame 0. In the window check after the loop, the 70 x 46 picture read from (3, 4)
        // has 67 x 42 pixels left.
        for (unsigned count : {0u, 1u, 2u, 7u, 8u, 300u})
            EXPECT_EQ(Ae(DrawFrame(g, count, 70, 46), Frame(all, 70, 46, count % 3)), 0) << name << " " << count;
        // a window of frame 2 moved on a larger screen
        EXPECT_EQ(Ae(DrawFrame(g, 2, 100, 100, 3, 4, 10, 20),
                     Compose(100, 100, Frame(all, 70, 46, 2), 70, 46, 3, 4, 10, 20, 67, 42)),
                  0)
            << name;
    }
    Image single(gxImage::CreateFromFile(Make("one.gif", "convert rose: F").c_str()));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->IsAnimate(), 0);
    // With a single frame, count 5 must still draw that frame.
    EXPECT_EQ(Ae(DrawFrame(AsGif(single), 5, 70, 46), Flattened(Host("one.gif"), 70, 46)), 0);
}

// Frames far larger than the read buffer, extensions between them: the parse
// measures each frame's sub-blocks, goes back and reads them whole, across the
// buffer's borders.
TEST_F(GifTest, LargeAnimatedFileDrawsLikeImageMagick) {
    // The fixed seed makes the plasma frame repeatable. It covers only 300 x 200 of the screen, so
    // the mirrored rose must remain visible around it.
    Make("large.gif", "convert -dispose None -delay 10 \\( rose: -resize 420x300! \\) -comment 'between frames' "
                      "\\( rose: -resize 420x300! -flop \\) \\( -seed 4 -size 300x200 plasma:fractal -set page +60+50 \\) "
                      "-loop 0 F");
    // Guards the purpose of the test: a fixture that compressed well would be too small to cross
    // the read buffer's borders.
    ASSERT_GT(ReadFile(Host("large.gif")).size(), 200000u);
    Image img(gxImage::CreateFromFile(Term("large.gif").c_str()));
    ASSERT_NE(img, nullptr);
    gxGIF* g = AsGif(img);
    ASSERT_EQ(g->GetFrameCount(), 3);
    std::vector<uint32_t> all = Coalesced(Host("large.gif"), 420, 300, 3);
    for (unsigned count : {0u, 1u, 2u})
        EXPECT_EQ(Ae(DrawFrame(g, count, 420, 300), Frame(all, 420, 300, count)), 0) << count;
}

TEST_F(GifTest, FrozenTableWithoutClearCodeMatchesImageMagick) {
    // Literals only until the table is full (4096 entries), then entry 4095 twice:
    // a frozen table gives the same two pixels both times.
    std::vector<uint32_t> table(256);
    // An odd multiplier gives each index a different low 24 bits, so a wrongly decoded index shows
    // up as a wrong colour.
    for (unsigned i = 0; i < 256; ++i) table[i] = (i * 0x9E3779B1u) & 0xFFFFFF;
    // Clear is 256, the end code 257 and the first free entry 258, defined by the second literal.
    // Literal number n thus defines entry 256 + n, and number 3839 defines 4095.
    const unsigned k = 4095 - 256;   // literals after which entry 4095 is defined
    std::vector<unsigned> codes, want;
    for (unsigned i = 1; i <= k; ++i) codes.push_back((i * 7) & 0xFF);
    want = codes;
    // No clear code follows, so from here on the decoder has to go on with 12-bit codes and the
    // full table.
    codes.push_back(4095);
    codes.push_back(4095);
    // Entry 4095 is the last literal but one followed by the last literal, so each use adds these
    // two pixels.
    for (int r = 0; r < 2; ++r) {
        want.push_back(codes[k - 2]);
        want.push_back(codes[k - 1]);
    }
    const unsigned w = 64, h = 62;
    // The stream has 3839 + 4 = 3843 pixels so far, and 125 more literals fill the 64 x 62 frame.
    // Decoding them correctly also shows that the code size did not change after the table filled
    // up.
    while (want.size() < w * h) {
        codes.push_back((unsigned)want.size() & 0xFF);
        want.push_back((unsigned)want.size() & 0xFF);
    }
    Image img = Load("full.gif", Header(w, h, table) + Block(0, 0, w, h, Lzw(8, codes)) + ";");
    ASSERT_NE(img, nullptr);
    std::vector<uint32_t> expected;
    for (unsigned v : want) expected.push_back(table[v]);
    std::vector<uint32_t> got = DrawFrame(AsGif(img), 0, w, h);
    EXPECT_EQ(Ae(got, expected), 0);
    EXPECT_EQ(Ae(got, Flattened(Host("full.gif"), w, h)), 0);
}

TEST_F(GifTest, TransparentIndexAndFrameOffsetOfCraftedFrames) {
    // frame of 3 x 2 at (10, 20) of a 100 x 100 screen; index 1 transparent
    std::vector<unsigned> px = {0, 1, 2, 3, 1, 0};
    std::string file = Header(100, 100, kFour) + Control(0x01, 5, 1) + Block(10, 20, 3, 2, Lzw(2, px)) + ";";
    Image img = Load("t.gif", file);
    ASSERT_NE(img, nullptr);
    std::vector<uint32_t> got = DrawFrame(AsGif(img), 0, 100, 100);
    std::vector<uint32_t> want(100 * 100, kGrey);
    // Pixel i = 3 is the first of the second row: index 21 * 100 + 10 = 2110, white. Pixels 1 and
    // 4 have the transparent index and stay grey.
    for (int i = 0; i < 6; ++i)
        if (px[i] != 1) want[(20 + i / 3) * 100 + 10 + i % 3] = kFour[px[i]];
    EXPECT_EQ(Ae(got, want), 0);
    EXPECT_EQ(Ae(got, Flattened(Host("t.gif"), 100, 100)), 0);
}

// One image block read on its own, drawn and put pixel by pixel through the
// frame's own operations, in the window of the logical screen they are given.
TEST_F(GifTest, FramePartReadsItsBlockAndDrawsItselfInAWindow) {
    std::vector<unsigned> px = {0, 1, 2, 3, 1, 0};
    const std::string head = Header(100, 100, kFour), block = Block(10, 20, 3, 2, Lzw(2, px));
    WriteFile(Host("p.gif"), head + block + ";");
    int fd = OsOpen(Term("p.gif").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The header takes 25 bytes, so the block starts at 25 and the part at 26. The constructor
    // moves position on to the byte after the block, 42.
    unsigned int position = (unsigned)head.size() + 1;   // just after the 0x2C introducer
    ASSERT_EQ(lseek(fd, position, SEEK_SET), (off_t)position);
    gxGIFpart part(fd, position, 0x04, 7, 0);   // disposal 1
    EXPECT_EQ(position, head.size() + block.size());
    // the caller reads the next introducer from fd: it stands right after the block
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)position);
    char next = 0;
    EXPECT_EQ(read(fd, &next, 1), 1);
    EXPECT_EQ(next, ';');
    EXPECT_EQ(part.GetDisposal(), 1);
    // a block cut short: its data cannot be read, position 0
    unsigned int cut = (unsigned)(head.size() + block.size() - 3);
    // The cut at 39 leaves two of the four bytes that the sub-block's length byte promises, and no
    // closing zero.
    ASSERT_EQ(truncate(Host("p.gif").c_str(), cut), 0);
    unsigned int again = (unsigned)head.size() + 1;
    ASSERT_EQ(lseek(fd, again, SEEK_SET), (off_t)again);
    gxGIFpart broken(fd, again, 0, 0, 0);
    EXPECT_EQ(again, 0u);
    // Drawing comes after the close, so part must already hold its data in memory.
    close(fd);

    gxFrameBuffer* fb = gxFrameBuffer::Init(40, 40);
    uint32_t* screen = fb->GetFrameBuffer();
    std::fill(screen, screen + 40 * 40, kGrey);
    // frame pixel (1, 1) is (11, 21) of the logical screen; the window starts at (5, 10)
    EXPECT_EQ(part.PutPixel(1, 1, fb, 5, 10, 0, 0, 20, 20, 0xABCDEF), 0);
    EXPECT_EQ(screen[11 * 40 + 6], 0xABCDEFu);
    part.PutPixel(1, 1, fb, 12, 10, 0, 0, 20, 20, 0x123456);   // left of the window
    // A window 6 wide from 5 covers columns 5 to 10, so column 11 is the first one outside.
    part.PutPixel(1, 1, fb, 5, 10, 0, 0, 6, 20, 0x123456);     // right of it
    EXPECT_EQ(std::count(screen, screen + 40 * 40, 0x123456u), 0);
    std::fill(screen, screen + 40 * 40, kGrey);
    const unsigned long palette[4] = {kFour[0], kFour[1], kFour[2], kFour[3]};
    EXPECT_EQ(part.Draw(palette, 0, fb, 5, 10, 2, 3, 30, 30, 4), 0);
    std::vector<uint32_t> want(40 * 40, kGrey);
    // The frame's first pixel, (10, 20) on the logical screen, lies (5, 10) into the window, and
    // the target offset (2, 3) brings it to (7, 13).
    for (int i = 0; i < 6; ++i) want[(3 + 20 - 10 + i / 3) * 40 + 2 + 10 - 5 + i % 3] = kFour[px[i]];
    EXPECT_EQ(Ae(std::vector<uint32_t>(screen, screen + 40 * 40), want), 0);
    std::fill(screen, screen + 40 * 40, kGrey);
    EXPECT_EQ(broken.Draw(palette, 0, fb, 0, 0, 0, 0, 40, 40, 4), 0);   // no data: nothing drawn
    EXPECT_EQ(std::count(screen, screen + 40 * 40, kGrey), 40 * 40);
    delete fb;
}

TEST_F(GifTest, FramesThatCannotBeDrawnLeaveTheScreen) {
    // Eight different indices, one per column, show exactly where drawing stops or a colour is
    // missing.
    std::vector<unsigned> px = {0, 1, 2, 3, 4, 5, 6, 7};
    // Each file must load although its frame is only partly drawable. In the last case the table's
    // next free entry is 6 when code 7 arrives, so decoding ends after the first pixel. In "data
    // ends early" the codes take 3 + 3 + 3 + 3 + 4 = 16 bits.
    struct Case {
        const char* what;
        std::string file;
        std::vector<uint32_t> want;   // 8 x 1 screen
    } cases[] = {
        {"no colour table", Header(8, 1, {}) + Block(0, 0, 8, 1, Lzw(3, px)) + ";", std::vector<uint32_t>(8, kGrey)},
        {"indices past a two-entry table", Header(8, 1, {0x112233, 0x445566}) + Block(0, 0, 8, 1, Lzw(3, px)) + ";",
         {0x112233, 0x445566, kGrey, kGrey, kGrey, kGrey, kGrey, kGrey}},
        {"local table wins", Header(8, 1, {1, 2}) + Block(0, 0, 8, 1, Lzw(3, px), kFour) + ";",
         {kFour[0], kFour[1], kFour[2], kFour[3], kGrey, kGrey, kGrey, kGrey}},
        {"minimum code size 12", Header(8, 1, kFour) + Block(0, 0, 8, 1, std::string("\x0C\x02\x00\x00\x00", 5)) + ";",
         std::vector<uint32_t>(8, kGrey)},
        // clear and four codes fill exactly two bytes: no end code, no padding bits
        {"data ends early", Header(8, 1, kFour) + Block(0, 0, 8, 1, Lzw(2, {0, 1, 2, 3}, false)) + ";",
         {kFour[0], kFour[1], kFour[2], kFour[3], kGrey, kGrey, kGrey, kGrey}},
        {"screen and frame of 65535 x 65535", Header(65535, 65535, kFour) + Block(0, 0, 65535, 65535, Lzw(2, {0, 1, 2, 3})) + ";",
         {kFour[0], kFour[1], kFour[2], kFour[3], kGrey, kGrey, kGrey, kGrey}},
        {"code not yet in the table", Header(8, 1, kFour) + Block(0, 0, 8, 1, Lzw(2, {0, 7, 2})) + ";",
         {kFour[0], kGrey, kGrey, kGrey, kGrey, kGrey, kGrey, kGrey}},
    };
    for (const Case& c : cases) {
        Image img = Load("d.gif", c.file);
        ASSERT_NE(img, nullptr) << c.what;
        // Compares the full 32-bit values, so the top byte counts here, unlike in Ae.
        EXPECT_EQ(DrawFrame(AsGif(img), 0, 8, 1), c.want) << c.what;
    }
}

TEST_F(GifTest, BrokenFilesGiveNoneAndVersionsAreNotChecked) {
    Make("r.gif", "convert rose: F");
    std::string good = ReadFile(Host("r.gif"));
    const std::string head = Header(4, 1, kFour), block = Block(0, 0, 4, 1, Lzw(2, {0, 1, 2, 3}));
    // Valid up to the trailer, which is left off so that a case can append another byte in its
    // place.
    const std::string small = head + block;
    // Changes one byte in a copy, so good stays intact for the cases that follow.
    auto with = [&](size_t at, char v) {
        std::string b = good;
        b[at] = v;
        return b;
    };
    // loads says whether a picture must come back. Strings with zero bytes inside are built with
    // an explicit length, otherwise they would end at the first zero.
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"version 87a", [&] { std::string b = good; b.replace(3, 3, "87a"); return b; }(), true},
        {"version xyz", [&] { std::string b = good; b.replace(3, 3, "xyz"); return b; }(), true},
        {"third byte not F", with(2, 'X'), false},
        {"no trailer", good.substr(0, good.size() - 1), false},
        {"cut inside the data", good.substr(0, good.size() / 2), false},
        {"cut inside the global table", good.substr(0, 20), false},
        {"unknown introducer", small + "\x99", false},
        {"control block of size 5", Header(4, 1, kFour) + std::string("\x21\xF9\x05\x00\x00\x00\x00\x00", 8) + ";", false},
        {"no frame at all", Header(4, 1, kFour) + ";", false},
        {"screen width 0", [&] { std::string b = good; b[6] = b[7] = 0; return b; }(), false},
        {"extensions skipped", head + std::string("\x21\xFE\x03" "abc\x00", 7) +
                                   std::string("\x21\xFF\x0B" "NETSCAPE2.0\x03\x01\x00\x00\x00", 19) + block + ";",
         true},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        Image img = Load("b.gif", c.bytes);
        EXPECT_EQ(img != nullptr, c.loads) << c.what;
    }
    // the same pixels whatever the version says
    Image a = Load("a.gif", cases[0].bytes);
    ASSERT_NE(a, nullptr);
    // The reference is read from the unchanged file, so only the three version bytes differ
    // between the two sides.
    EXPECT_EQ(Ae(DrawFrame(AsGif(a), 0, 70, 46), Flattened(Host("r.gif"), 70, 46)), 0);
    // GIF is never read from memory
    EXPECT_EQ(gxImage::CreateFromData((const unsigned char*)good.data(), (unsigned)good.size(), "gif"), nullptr);
}

TEST_F(GifTest, SizeCountsFramesAndTables) {
    std::string file = Header(4, 1, kFour) + Block(0, 0, 4, 1, Lzw(2, {0, 1, 2, 3})) +
                       Block(0, 0, 4, 1, Lzw(2, {3, 2, 1, 0}), kFour) + ";";
    Image img = Load("s.gif", file);
    ASSERT_NE(img, nullptr);
    // One byte less than Lzw returns, because the minimum code size is not counted with the data.
    // The length bytes and the closing zero are: four codes give 3 packed bytes and a count of 5.
    unsigned int data1 = (unsigned)Lzw(2, {0, 1, 2, 3}).size() - 1, data2 = (unsigned)Lzw(2, {3, 2, 1, 0}).size() - 1;
    // One chain, then a part and a chain node for each frame. Only the second frame has a local
    // table, counted as 16 bytes for its four colours.
    unsigned int parts = sizeof(gxChain) + (sizeof(gxGIFpart) + data1 + sizeof(gxChainNode)) +
                         (sizeof(gxGIFpart) + 16 + data2 + sizeof(gxChainNode));
    // The other 16 bytes are the global table, and the last term is the file's terminal path with
    // its ending zero.
    EXPECT_EQ(img->GetSize(), sizeof(gxGIF) + parts + 16 + Term("s.gif").size() + 1);
}
