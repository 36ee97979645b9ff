#include "helpers.h"

#include <stdio.h>
#include <sys/stat.h>


#include "terminal_root.h"

namespace gxt {

const uint32_t kGrey = 0x808080;

std::string Q(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

std::vector<uint32_t> Magick(const std::string& args, int w, int h, int frames, bool strict) {
    int st = 0;
    std::string raw = Shell("convert " + args + " -depth 8 rgb:- 2>/dev/null", &st);
    std::vector<uint32_t> px;
    if (strict) {
        EXPECT_EQ(st, 0) << args;
    }
    EXPECT_EQ(raw.size(), (size_t)w * h * 3 * frames) << args;
    if (raw.size() != (size_t)w * h * 3 * frames) return px;
    px.resize((size_t)w * h * frames);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)(uint8_t)raw[3 * i] << 16 | (uint32_t)(uint8_t)raw[3 * i + 1] << 8 |
                (uint8_t)raw[3 * i + 2];
    return px;
}

std::vector<uint32_t> MagickRgba(const std::string& args, int w, int h) {
    int st = 0;
    std::string raw = Shell("convert " + args + " -depth 8 rgba:- 2>/dev/null", &st);
    std::vector<uint32_t> px;
    EXPECT_EQ(st, 0) << args;
    EXPECT_EQ(raw.size(), (size_t)w * h * 4) << args;
    if (raw.size() != (size_t)w * h * 4) return px;
    px.resize((size_t)w * h);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)(uint8_t)raw[4 * i + 3] << 24 | (uint32_t)(uint8_t)raw[4 * i] << 16 |
                (uint32_t)(uint8_t)raw[4 * i + 1] << 8 | (uint8_t)raw[4 * i + 2];
    return px;
}

bool Identify(const std::string& file, int* w, int* h) {
    int st = 0;
    std::string out = Shell("identify -format '%w %h\\n' " + Q(file + "[0]") + " 2>/dev/null", &st);
    return st == 0 && sscanf(out.c_str(), "%d %d", w, h) == 2;
}

void PutLe16(std::string& b, size_t at, unsigned v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)((v >> 8) & 0xFF);
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

long Ae(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n;
}

std::vector<uint32_t> GifStoredOrder(const std::vector<uint32_t>& rows, int w, int h) {
    std::vector<uint32_t> out;
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < h; y += step[p])
            out.insert(out.end(), rows.begin() + (size_t)y * w, rows.begin() + (size_t)(y + 1) * w);
    return out;
}

void ImageTest::SetUp() {
    root_ = osal::MakeTerminalRoot("gximages");
    dir_ = root_ + "/data/img";
    mkdir(dir_.c_str(), 0755);
}

std::string ImageTest::Make(const std::string& name, const std::string& cmd) {
    std::string c = cmd;
    for (size_t at; (at = c.find("RAW")) != std::string::npos;) c.replace(at, 3, Q(Host("pattern.rgba")));
    for (size_t at; (at = c.find(" F")) != std::string::npos;) c.replace(at, 2, " " + Q(Host(name)));
    for (size_t at; (at = c.find(":F")) != std::string::npos;) c.replace(at, 2, ":" + Q(Host(name)));
    int st = 0;
    Shell(c + " 2>/dev/null", &st);
    EXPECT_EQ(st, 0) << cmd;
    return Term(name);
}

void ImageTest::TearDown() { osal::RemoveTerminalRoot(root_); }

std::vector<uint32_t> ImageTest::DrawWindow(gxImage* img, int sw, int sh, unsigned short srcX,
                                            unsigned short srcY, short dstX, short dstY,
                                            unsigned short w, unsigned short h, int* rc) {
    gxFrameBuffer* fb = gxFrameBuffer::Init((unsigned short)sw, (unsigned short)sh);
    EXPECT_NE(fb, nullptr);
    if (fb == nullptr) return {};
    uint32_t* px = fb->GetFrameBuffer();
    for (int i = 0; i < sw * sh; ++i) px[i] = kGrey;
    gxViewPort vp = {0, 0, (unsigned short)sw, (unsigned short)sh, 0, 0};
    int r = img->Draw(fb, &vp, srcX, srcY, dstX, dstY, w, h);
    if (rc) *rc = r;
    std::vector<uint32_t> out(px, px + (size_t)sw * sh);
    delete fb;
    return out;
}

std::vector<uint32_t> ImageTest::DrawWhole(gxImage* img, int w, int h, int* rc) {
    return DrawWindow(img, w, h, 0, 0, 0, 0, (unsigned short)w, (unsigned short)h, rc);
}

std::vector<uint32_t> Compose(int sw, int sh, const std::vector<uint32_t>& pic, int pw, int ph,
                              int srcX, int srcY, int dstX, int dstY, int w, int h) {
    std::vector<uint32_t> out((size_t)sw * sh, kGrey);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = srcX + x, sy = srcY + y, dx = dstX + x, dy = dstY + y;
            if (sx < 0 || sy < 0 || sx >= pw || sy >= ph || dx < 0 || dy < 0 || dx >= sw || dy >= sh)
                continue;
            out[(size_t)dy * sw + dx] = pic[(size_t)sy * pw + sx];
        }
    return out;
}

} // namespace gxt
