// Shared pieces of the picture-decoder tests: a terminal root with a folder for
// fixtures, ImageMagick as the reference decoder, and a memory frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "framebuffer.h"
#include "gxobject.h"
#include "image.h"
#include "test_support.h"

namespace gxt {

extern const uint32_t kGrey;   // what the screen holds before a picture is drawn

// Runs a shell command; its standard output, and its exit status in *status.
using tsupport::Shell;
// Quotes a text for the shell.
std::string Q(const std::string& s);

// "convert ARGS" (its output, its exit status in *status), answered from the
// build tree's cache when the same command ran on the same files before.
std::string Convert(const std::string& args, int* status);
// ImageMagick's decode of a picture as 0x00RRGGBB pixels: "convert <args> -depth 8 rgb:-".
// Fails the test when the size is not w x h x frames.
// strict: the exit status must be 0 (a file with a harmless fault makes convert
// warn and answer 1 while it still decodes).
std::vector<uint32_t> Magick(const std::string& args, int w, int h, int frames = 1, bool strict = true);
// The same with alpha: 0xAARRGGBB.
std::vector<uint32_t> MagickRgba(const std::string& args, int w, int h);
// Width and height of a picture as ImageMagick sees its first frame.
bool Identify(const std::string& file, int* w, int* h);

using tsupport::ReadFile;
using tsupport::WriteFile;
void PutLe16(std::string& b, size_t at, unsigned v);
void PutLe32(std::string& b, size_t at, uint32_t v);

// Number of pixels that differ (ImageMagick's AE metric without fuzz).
long Ae(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// Reorders rows of a w-wide picture as an interlaced GIF stores them.
std::vector<uint32_t> GifStoredOrder(const std::vector<uint32_t>& rows, int w, int h);

// Every test gets a terminal root of its own; fixtures go to "/data/img" in it.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Host path and terminal path of a fixture name.
    std::string Host(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Term(const std::string& name) { return "/data/img/" + name; }

    // Makes a fixture with a shell command that writes the file F (RAW: the file
    // "pattern.rgba"); returns its terminal path.
    std::string Make(const std::string& name, const std::string& cmd);

    // Screen of w x h, grey; draws the image whole at (0, 0) and returns the screen.
    std::vector<uint32_t> DrawWhole(gxImage* img, int w, int h, int* rc = nullptr);
    // Draws a window into a screen of sw x sh through a view port covering it.
    std::vector<uint32_t> DrawWindow(gxImage* img, int sw, int sh, unsigned short srcX,
                                     unsigned short srcY, short dstX, short dstY, unsigned short w,
                                     unsigned short h, int* rc = nullptr);

    std::string root_;
    std::string dir_;
};

// A grey screen with a picture's pixels copied in at (x, y); pixels equal to skip
// (when given) are left grey. The expected result of a window draw.
std::vector<uint32_t> Compose(int sw, int sh, const std::vector<uint32_t>& pic, int pw, int ph,
                              int srcX, int srcY, int dstX, int dstY, int w, int h);

} // namespace gxt
