// terminal-window: the simulated terminal in a window of the desktop.
//
//   terminal-window [--root DIR] [--scale N]
//
// Shows the framebuffer of the terminal root live, scaled (N times, default 2; the
// window may be resized), turns keys of the keyboard into the terminal's keypad
// keys and mouse clicks and drags into touches: the same input records inputctl
// writes into the root's keypad and touch FIFOs. The root defaults to
// TERMINAL_ROOT. Closing the window ends the program.
#include "input_records.h"
#include "osal.h"
#include "terminal_root.h"

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace inputrec;

namespace {

// Keyboard key -> the terminal keypad's Linux key code.
struct KeyMapEntry {
    SDL_Keycode key;
    uint16_t code;
};
const KeyMapEntry kKeyMap[] = {
    {SDLK_1, 2},           {SDLK_2, 3},           {SDLK_3, 4},           {SDLK_4, 5},
    {SDLK_5, 6},           {SDLK_6, 7},           {SDLK_7, 8},           {SDLK_8, 9},
    {SDLK_9, 10},          {SDLK_0, 11},          {SDLK_KP_1, 2},        {SDLK_KP_2, 3},
    {SDLK_KP_3, 4},        {SDLK_KP_4, 5},        {SDLK_KP_5, 6},        {SDLK_KP_6, 7},
    {SDLK_KP_7, 8},        {SDLK_KP_8, 9},        {SDLK_KP_9, 10},       {SDLK_KP_0, 11},
    {SDLK_RETURN, 28},     {SDLK_KP_ENTER, 28},   {SDLK_ESCAPE, 223},    {SDLK_BACKSPACE, 14},
    {SDLK_DELETE, 15},     {SDLK_UP, 103},        {SDLK_DOWN, 108},      {SDLK_HOME, 102},
    {SDLK_TAB, 69},        {SDLK_NUMLOCKCLEAR, 69}, {SDLK_F1, 59},       {SDLK_F2, 60},
    {SDLK_MENU, 139},      {SDLK_APPLICATION, 139},
};

int KeyCode(SDL_Keycode key) {
    for (const KeyMapEntry& e : kKeyMap)
        if (e.key == key) return e.code;
    return -1;
}

// One input FIFO (or file) of the root. A FIFO is opened once the program reads
// it; records that find no reader, or a full FIFO, are dropped, as keys pressed
// at a terminal that is off.
class Device {
public:
    explicit Device(const char* terminalPath) : path_(OsMapPath(std::string(terminalPath))) {}
    ~Device() {
        if (fd_ >= 0) close(fd_);
    }
    void send(const std::vector<OsInputEvent>& records) {
        if (fd_ < 0 && !open()) {
            note("no reader yet, input dropped");
            return;
        }
        std::vector<char> bytes(records.size() * sizeof(OsInputEvent));
        memcpy(bytes.data(), records.data(), bytes.size());
        // The whole batch in one write: a FIFO takes it whole or not at all.
        ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n == (ssize_t)bytes.size()) return;
        if (n < 0 && errno == EAGAIN) {
            note("the reader is behind, input dropped");
            return;
        }
        // The reader went away (EPIPE): open again at the next input.
        close(fd_);
        fd_ = -1;
        note("the reader went away, input dropped");
    }

private:
    bool open() {
        struct stat st;
        if (stat(path_.c_str(), &st) != 0) return false;
        if (S_ISFIFO(st.st_mode))
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        else
            fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd_ >= 0) noted_ = false;
        return fd_ >= 0;
    }
    void note(const char* what) {
        if (!noted_) fprintf(stderr, "terminal-window: %s: %s\n", path_.c_str(), what);
        noted_ = true;
    }
    std::string path_;
    int fd_ = -1;
    bool noted_ = false;
};

int usage() {
    fprintf(stderr, "usage: terminal-window [--root DIR] [--scale N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int scale = 2;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("TERMINAL_ROOT", argv[++i], 1);
        } else if (strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = atoi(argv[++i]);
            if (scale < 1 || scale > 8) return usage();
        } else {
            return usage();
        }
    }
    const char* root = getenv("TERMINAL_ROOT");
    if (!root || !*root) {
        fprintf(stderr, "terminal-window: no terminal root (--root DIR or TERMINAL_ROOT)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    OsFbInfo info = {240, 320, 240, 320, 32, 240 * 4};
    OsFbGetInfo(0, &info);
    const uint32_t bytesPer = info.bits_per_pixel / 8;
    if ((bytesPer != 4 && bytesPer != 2) || info.xres == 0 || info.yres == 0 || info.xres > 4096 ||
        info.yres > 4096 || info.line_length < info.xres * bytesPer) {
        fprintf(stderr, "terminal-window: unusable screen geometry %ux%u, %u bits\n", info.xres, info.yres,
                info.bits_per_pixel);
        return 1;
    }
    const std::string fbPath = OsMapPath(std::string("/dev/graphics/fb0"));
    const TouchMap touch = ReadTouchMap();
    Device keypad("/dev/keypad"), tp("/dev/tp");

    // A 240 x 320 screen needs no graphics driver: software drawing works on any
    // X server, virtual ones included.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "terminal-window: no display: %s\n", SDL_GetError());
        return 1;
    }
    std::string title = std::string("terminal-window: ") + root;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          int(info.xres) * scale, int(info.yres) * scale, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, bytesPer == 4 ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB565,
                                     SDL_TEXTUREACCESS_STREAMING, int(info.xres), int(info.yres))
                 : nullptr;
    if (!texture) {
        fprintf(stderr, "terminal-window: cannot open the window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // Mouse positions arrive in screen pixels whatever the window's size.
    SDL_RenderSetLogicalSize(renderer, int(info.xres), int(info.yres));

    const size_t frameBytes = size_t(info.line_length) * info.yres;
    std::vector<uint8_t> frame(frameBytes, 0);
    bool touching = false;
    bool running = true;
    int fbFd = -1;
    while (running) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            switch (ev.type) {
            case SDL_QUIT: running = false; break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (ev.key.repeat) break; // the keypad repeats nothing
                int code = KeyCode(ev.key.keysym.sym);
                if (code < 0) break;
                keypad.send({Event(EvKey, uint16_t(code), ev.type == SDL_KEYDOWN ? 1 : 0), Event(EvSyn, 0, 0)});
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEMOTION:
            case SDL_MOUSEBUTTONUP: {
                if (ev.type != SDL_MOUSEMOTION && ev.button.button != SDL_BUTTON_LEFT) break;
                if (ev.type == SDL_MOUSEMOTION && !touching) break;
                int x = ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x;
                int y = ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y;
                x = x < 0 ? 0 : (x >= int(info.xres) ? int(info.xres) - 1 : x);
                y = y < 0 ? 0 : (y >= int(info.yres) ? int(info.yres) - 1 : y);
                int ax, ay;
                ToAxes(touch, x, y, &ax, &ay);
                std::vector<OsInputEvent> records;
                if (ev.type == SDL_MOUSEBUTTONUP) {
                    touching = false;
                    records = {Event(EvKey, BtnTouch, 0), Event(EvSyn, 0, 0)};
                } else {
                    if (ev.type == SDL_MOUSEBUTTONDOWN) {
                        touching = true;
                        records.push_back(Event(EvKey, BtnTouch, 1));
                    }
                    for (const OsInputEvent& r : Point(ax, ay)) records.push_back(r);
                }
                tp.send(records);
                break;
            }
            default: break;
            }
        }
        // The screen: the framebuffer file as the toolkit last wrote it.
        if (fbFd < 0) fbFd = open(fbPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fbFd >= 0) {
            ssize_t n = pread(fbFd, frame.data(), frame.size(), 0);
            if (n < (ssize_t)frame.size()) memset(frame.data() + (n > 0 ? n : 0), 0, frame.size() - size_t(n > 0 ? n : 0));
        }
        SDL_UpdateTexture(texture, nullptr, frame.data(), int(info.line_length));
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Delay(33);
    }
    if (fbFd >= 0) close(fbFd);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
