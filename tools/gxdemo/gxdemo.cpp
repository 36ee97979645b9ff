// gxdemo: draws the toolkit's sample screen into the framebuffer of a terminal
// root (fills, lines, borders, shadows, text in every built-in font, a FreeType
// line and a VFN line), so that a person can look at it through screencap.
//
//   TERMINAL_ROOT=/path gxdemo [--make WIDTHxHEIGHT] [--ttf HOSTFILE] [--serif HOSTFILE]
//
// --make creates the framebuffer file first (else the root must have one).
// The TrueType files are copied into the root (/res/fonts/), and the VFN sample
// is made there from the serif face, rendered by the toolkit's own rasteriser.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "framebuffer.h"
#include "gxfont.h"
#include "gxui.h"
#include "osal.h"
#include "terminal_root.h"

namespace {

bool copyIntoRoot(const char* hostPath, const char* terminalPath) {
    FILE* in = fopen(hostPath, "rb");
    if (!in) return false;
    int fd = OsOpen(terminalPath, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = write(fd, buf, n) == (ssize_t)n;
    fclose(in);
    close(fd);
    return ok;
}

// Writes a VFN file of 256 glyphs from a scalable font.
bool makeVfn(const char* fontPath, int pixels, const char* vfnPath) {
    gxRasterFont rf;
    if (RasterizeFont(fontPath, pixels, pixels, &rf) != 0) return false;
    bool ok = rf.width < 100 && rf.height < 100;
    int fd = ok ? OsOpen(vfnPath, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        char hdr[17];
        snprintf(hdr, sizeof hdr, "00256\r\n%02d\r\n%02d\r\n\x1A", rf.height, rf.width);
        size_t size = (size_t)256 * rf.bytesPerGlyph;
        ok = write(fd, hdr, 16) == 16 && write(fd, rf.raster, size) == (ssize_t)size;
        close(fd);
    } else {
        ok = false;
    }
    free(rf.raster);
    return ok;
}

void text(gxFrameBuffer* fb, unsigned short slot, short x, short y, const char* s, unsigned long colour) {
    gxFont* f = fb->GetFont(slot);
    if (!f) return;
    f->DrawString(fb, nullptr, s, 0, 0, 0, x, y, (unsigned short)(fb->GetWidth() - x), f->GetHeight(), colour);
}

} // namespace

int main(int argc, char** argv) {
    int makeW = 0, makeH = 0;
    const char* ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--make") && i + 1 < argc && sscanf(argv[i + 1], "%dx%d", &makeW, &makeH) == 2) {
            ++i;
        } else if (!strcmp(argv[i], "--ttf") && i + 1 < argc) {
            ttf = argv[++i];
        } else if (!strcmp(argv[i], "--serif") && i + 1 < argc) {
            serif = argv[++i];
        } else {
            fprintf(stderr, "usage: gxdemo [--make WIDTHxHEIGHT] [--ttf FILE] [--serif FILE]\n");
            return 2;
        }
    }
    if (!getenv("TERMINAL_ROOT")) {
        fprintf(stderr, "gxdemo: set TERMINAL_ROOT to the terminal root\n");
        return 2;
    }
    if (makeW > 0) {
        OsMkdir("/.host", 0755);
        OsMkdir("/dev", 0755);
        OsMkdir("/dev/graphics", 0755);
    }
    if (makeW > 0 && osal::MakeFramebuffer(makeW, makeH, 32) != 0) {
        fprintf(stderr, "gxdemo: cannot make a %dx%d framebuffer\n", makeW, makeH);
        return 1;
    }
    OsMkdir("/res", 0755);
    OsMkdir("/res/fonts", 0755);
    if (!copyIntoRoot(ttf, "/res/fonts/sans.ttf")) fprintf(stderr, "gxdemo: cannot copy %s\n", ttf);
    if (!copyIntoRoot(serif, "/res/fonts/serif.ttf") || !makeVfn("/res/fonts/serif.ttf", 14, "/res/fonts/serif.vfn"))
        fprintf(stderr, "gxdemo: cannot make the VFN sample from %s\n", serif);

    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    gxFrameBuffer* fb = gxUI::getFB();
    if (!ui || !fb) {
        fprintf(stderr, "gxdemo: no display (error %d)\n", gxUI::GetLastError());
        gxUI::Done();
        return 1;
    }
    if (ui->SetFileFontEx(6, "/res/fonts/sans.ttf", 0, 13, 0, 0) != 0) fprintf(stderr, "gxdemo: no FreeType font\n");
    if (ui->SetFileFont(7, "/res/fonts/serif.vfn") != 0) fprintf(stderr, "gxdemo: no VFN font\n");

    const unsigned short W = fb->GetWidth(), H = fb->GetHeight();
    fb->Fill(nullptr, 0, 0, W, H, 0xFFFFFF, 0);
    // Title bar with the FreeType line.
    fb->Fill(nullptr, 0, 0, W, 20, 0x008000, 0);
    text(fb, 6, 4, 3, "Касса №1", 0xFFFFFF);
    // Swatches, a shadow across two of them, a framed box.
    fb->Fill(nullptr, 8, 24, 40, 18, 0xFF0000, 0);
    fb->Fill(nullptr, 56, 24, 40, 18, 0x00FF00, 0);
    fb->Fill(nullptr, 104, 24, 40, 18, 0x0000FF, 0);
    fb->Shadow(nullptr, 76, 33, 48, 9);
    fb->Border(nullptr, 152, 24, 80, 18, 0x000000);
    fb->Fill(nullptr, 154, 26, 76, 14, 0xFFFF00, 0);
    // Lines: plain, doubled, dotted, sloped.
    fb->Line(nullptr, 8, 46, 130, 46, 0x000000, 0);
    fb->Line(nullptr, 8, 49, 130, 49, 0x0000FF, GX_LINE_DOUBLE);
    fb->Line(nullptr, 8, 53, 130, 53, 0x000000, GX_LINE_DOTTED);
    fb->Line(nullptr, 140, 45, 232, 56, 0xFF0000, 0);
    fb->Line(nullptr, 236, 24, 236, 56, 0x000000, GX_LINE_DOUBLE | GX_LINE_DOTTED);
    // Text: the VFN sample, then every built-in font type.
    text(fb, 7, 4, 58, "VFN: Чек продажи", 0x000000);
    text(fb, 0, 4, 76, "Шрифт 0: АБВ abc №5", 0x000000);
    text(fb, 1, 4, 92, "Тип 1 ЖЁ", 0x800000);
    text(fb, 2, 4, 124, "Т2 Щя", 0x000080);
    text(fb, 3, 4, 172, "12:34 -5.6 ЖA", 0x008000);
    text(fb, 4, 4, 188, "78.90 Ab", 0x008000);
    text(fb, 5, 4, 220, "123.4", 0x008000);
    // A framed panel with a shadow at the bottom.
    fb->Shadow(nullptr, 14, 280, 200, 30);
    fb->Fill(nullptr, 8, 274, 200, 30, 0x3F3FFF, 0);
    fb->Border(nullptr, 8, 274, 200, 30, 0xFFFFFF);
    text(fb, 0, 16, 281, "ИТОГ: 123.45", 0xFFFF00);

    int rc = fb->ToScreen();
    if (rc != 0) fprintf(stderr, "gxdemo: copy to the screen failed (%d)\n", rc);
    gxUI::Done();
    return rc == 0 ? 0 : 1;
}
