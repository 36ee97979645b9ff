/*
 * Supplies the picture tests with reference pixels, fixtures, drawn screens and a way to compare
 * them. Convert looks a command up under the key CachePath makes and runs it only on a miss;
 * Magick and MagickRgba turn the bytes it returns into pixels. Make uses the same cache for
 * fixture files, which live below the root that SetUp creates and TearDown removes. DrawWindow
 * produces the actual screen, Compose and GifStoredOrder the expected one, and Ae counts the
 * differences. Caching depends on PROJECT_BINARY_DIR; without it the commands run each time.
 */
#include "helpers.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>


#include "terminal_root.h"

namespace gxt {

// The header's extern declaration gives this const external linkage; without it the constant would
// be local to this file.
const uint32_t kGrey = 0x808080;

std::string Q(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
        // added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

// ImageMagick's answers are kept in the build tree (image_cache/), by a hash of
// what they depend on: ImageMagick's version, the command with the test's own
// folder left out, and the bytes of every file it reads. A run after the first
// converts nothing again.
namespace {

uint64_t Fnv(const std::string& s, uint64_t h = 1469598103934665603ull) {
    // The unsigned char keeps bytes above 127 from being sign-extended before the xor. The product
    // wraps at 64 bits.
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string CacheDir() {
    const char* build = getenv("PROJECT_BINARY_DIR");
    // An empty result switches the cache off, in CachePath and in Keep.
    if (!build || !build[0]) return "";
    std::string dir = std::string(build) + "/image_cache";
    // The result is ignored because the folder usually exists already. Only the last level is
    // created.
    mkdir(dir.c_str(), 0755);
    return dir;
}

const std::string& MagickVersion() {
    // Runs once per process, at the first key made. A different version changes the keys, so older
    // entries are no longer found.
    static const std::string v = Shell("convert -version 2>/dev/null | head -1");
    return v;
}

// The quoted file names of a command (Q() quotes each), without a frame suffix.
std::vector<std::string> QuotedFiles(const std::string& cmd) {
    std::vector<std::string> out;
    for (size_t at = cmd.find('\''); at != std::string::npos;) {
        size_t end = cmd.find('\'', at + 1);
        if (end == std::string::npos) break;
        std::string f = cmd.substr(at + 1, end - at - 1);
        // '/a/b.gif[0]' names the file /a/b.gif, whose bytes belong in the key.
        if (!f.empty() && f.back() == ']' && f.find('[') != std::string::npos) f.erase(f.rfind('['));
        struct stat st;
        // Other quoted arguments, such as colours and drawing commands, are dropped here because
        // they are not absolute paths of existing regular files.
        if (!f.empty() && f[0] == '/' && stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(f);
        at = cmd.find('\'', end + 1);
    }
    return out;
}

// The cache file of a command, or "" without a cache. The files it reads count
// by their names and bytes, not by their folders (a test's root is new each run).
std::string CachePath(const std::string& kind, std::string cmd) {
    const std::string cache = CacheDir();
    if (cache.empty()) return "";
    std::string key = kind + "\n" + MagickVersion() + "\n";
    for (const std::string& f : QuotedFiles(cmd)) {
        key += f.substr(f.rfind('/') + 1) + "\n" + tsupport::ReadFile(f) + "\n";
        const std::string dir = f.substr(0, f.rfind('/') + 1);
        // '/tmp/r1/data/img/a.gif' becomes '<DIR>/a.gif', so a test's new root finds the entry of
        // the last run.
        for (size_t at; (at = cmd.find(dir)) != std::string::npos;) cmd.replace(at, dir.size(), "<DIR>/");
    }
    key += cmd;
    char name[32];
    snprintf(name, sizeof name, "/%016llx", (unsigned long long)Fnv(key));
    return cache + name;
}

// Stored whole or not at all (several test processes may fill the same entry).
void Keep(const std::string& path, const std::string& data) {
    if (path.empty()) return;
    const std::string part = path + ".part" + std::to_string(getpid());
    // A rename within one folder is atomic, so a reader sees a complete entry or none. The process
    // id keeps parallel writers apart, and the unlink clears up after a failed write or rename.
    if (tsupport::WriteFile(part, data)) rename(part.c_str(), path.c_str());
    unlink(part.c_str());
}

} // namespace

std::string Convert(const std::string& args, int* status) {
    const std::string cached = CachePath("decode", args);
    struct stat st;
    if (!cached.empty() && stat(cached.c_str(), &st) == 0) {
        std::string entry = tsupport::ReadFile(cached);
        // An entry is one digit for the exit status followed by the output. An empty file lacks
        // the digit and counts as a miss.
        if (!entry.empty()) {
            *status = entry[0] - '0';
            return entry.substr(1);
        }
    }
    std::string out = Shell("convert " + args + " 2>/dev/null", status);
    // Only a status of one digit fits the format; after any other the command runs again next
    // time.
    if (*status >= 0 && *status <= 9) Keep(cached, std::string(1, (char)('0' + *status)) + out);
    return out;
}

std::vector<uint32_t> Magick(const std::string& args, int w, int h, int frames, bool strict) {
    int st = 0;
    std::string raw = Convert(args + " -depth 8 rgb:-", &st);
    std::vector<uint32_t> px;
    if (strict) {
        EXPECT_EQ(st, 0) << args;
    }
    EXPECT_EQ(raw.size(), (size_t)w * h * 3 * frames) << args;
    // An empty vector goes back after the failed expectation, so the loop below cannot read past
    // raw, and Ae then reports -1.
    if (raw.size() != (size_t)w * h * 3 * frames) return px;
    px.resize((size_t)w * h * frames);
    // The uint8_t casts stop bytes above 127 from spreading sign bits into the other channels.
    // Bytes 12 34 56 (hex) give 0x123456.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)(uint8_t)raw[3 * i] << 16 | (uint32_t)(uint8_t)raw[3 * i + 1] << 8 |
                (uint8_t)raw[3 * i + 2];
    return px;
}

std::vector<uint32_t> MagickRgba(const std::string& args, int w, int h) {
    int st = 0;
    std::string raw = Convert(args + " -depth 8 rgba:-", &st);
    std::vector<uint32_t> px;
    EXPECT_EQ(st, 0) << args;
    EXPECT_EQ(raw.size(), (size_t)w * h * 4) << args;
    if (raw.size() != (size_t)w * h * 4) return px;
    px.resize((size_t)w * h);
    // Alpha comes last in the stream but goes to the top: 11 22 33 FF gives 0xFF112233.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)(uint8_t)raw[4 * i + 3] << 24 | (uint32_t)(uint8_t)raw[4 * i] << 16 |
                (uint32_t)(uint8_t)raw[4 * i + 1] << 8 | (uint8_t)raw[4 * i + 2];
    return px;
}

bool Identify(const std::string& file, int* w, int* h) {
    int st = 0;
    std::string out = Shell("identify -format '%w %h\\n' " + Q(file + "[0]") + " 2>/dev/null", &st);
    // Both numbers must be parsed as well, so output without a size counts as failure.
    return st == 0 && sscanf(out.c_str(), "%d %d", w, h) == 2;
}

void PutLe16(std::string& b, size_t at, unsigned v) {
    // Overwrites bytes in place, so b must already reach past at + 1.
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)((v >> 8) & 0xFF);
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

long Ae(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // A difference in size gives -1, which fails a comparison with 0. The mask below leaves the
    // top byte out of the count.
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n;
}

std::vector<uint32_t> GifStoredOrder(const std::vector<uint32_t>& rows, int w, int h) {
    std::vector<uint32_t> out;
    // Four passes: with 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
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
    // Done before the key is made, so that the bytes of pattern.rgba count in it.
    for (size_t at; (at = c.find("RAW")) != std::string::npos;) c.replace(at, 3, Q(Host("pattern.rgba")));
    // The key: the command with its inputs' bytes (the file it writes is not
    // there yet) and the name it writes.
    const std::string cached = CachePath("make " + name, c);
    // Replaces each " F", also at the start of a longer word, so a command must not contain one
    // for another purpose.
    for (size_t at; (at = c.find(" F")) != std::string::npos;) c.replace(at, 2, " " + Q(Host(name)));
    for (size_t at; (at = c.find(":F")) != std::string::npos;) c.replace(at, 2, ":" + Q(Host(name)));
    struct stat st;
    // If the entry cannot be copied to the fixture, the command runs as on a miss.
    if (!cached.empty() && stat(cached.c_str(), &st) == 0 && WriteFile(Host(name), ReadFile(cached))) return Term(name);
    int status = 0;
    Shell(c + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << cmd;
    if (status == 0) Keep(cached, ReadFile(Host(name)));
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
    // The result of Draw is not judged here; a caller who wants to check it passes rc.
    if (rc) *rc = r;
    std::vector<uint32_t> out(px, px + (size_t)sw * sh);
    delete fb;
    return out;
}

std::vector<uint32_t> ImageTest::DrawWhole(gxImage* img, int w, int h, int* rc) {
    // The picture's size serves as both screen and window, so nothing is offset or scaled.
    return DrawWindow(img, w, h, 0, 0, 0, 0, (unsigned short)w, (unsigned short)h, rc);
}

std::vector<uint32_t> Compose(int sw, int sh, const std::vector<uint32_t>& pic, int pw, int ph,
                              int srcX, int srcY, int dstX, int dstY, int w, int h) {
    std::vector<uint32_t> out((size_t)sw * sh, kGrey);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = srcX + x, sy = srcY + y, dx = dstX + x, dy = dstY + y;
            // Clips each pixel against picture and screen, so a window may reach beyond both. With
            // srcX 3 and dstX 10, picture column 3 appears in screen column 10.
            if (sx < 0 || sy < 0 || sx >= pw || sy >= ph || dx < 0 || dy < 0 || dx >= sw || dy >= sh)
                continue;
            out[(size_t)dy * sw + dx] = pic[(size_t)sy * pw + sx];
        }
    return out;
}

} // namespace gxt
