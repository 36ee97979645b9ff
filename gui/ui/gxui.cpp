// UI manager: construction and hardware set-up, forms, full and status-line
// redraws, the screen operations in both modes, the modal and idle loops, and
// the UI thread with its command channel.
//
// Command channel (thread mode). The caller writes the command area and sends
// a type-1 message on the manager's private queue; the UI thread copies the
// command area, posts the semaphore, carries the command out and answers with a
// type-2 reply. The end of a modal run has a message type of its own (3), so a
// command reply can never be taken for it. Every message carries the serial of
// its command, so a caller never takes a stale answer meant for someone else.
#include "gxui.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <new>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <mutex>

#include "form.h"
#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "image.h"
#include "keypad.h"
#include "keyscheme.h"
#include "osal.h"
#include "statusline.h"
#include "touch.h"
#include "vkeyboard.h"
#include "widget.h"

namespace {

enum { MSG_COMMAND = 1, MSG_REPLY = 2, MSG_RUN_END = 3 };

enum {
    CMD_DONE = 1, CMD_SHOW, CMD_ENDMODAL, CMD_STATUSLINE, CMD_VKEYBOARD, CMD_KEYBOARD, CMD_BACKGROUND,
    CMD_FONT, CMD_FREEFONT, CMD_SETOPTION, CMD_CLEAROPTION, CMD_DEACTIVATE, CMD_STOP, CMD_START, CMD_BILD,
    CMD_REFRESH, CMD_ENABLESTATUS, CMD_VIEW, CMD_FLUSH, CMD_ACTIVATE, CMD_TEST, CMD_TOUCHCB, CMD_BLOCKKBCB,
};

struct Body {
    int32_t serial;
    int32_t result;
};
static_assert(sizeof(Body) <= sizeof(((gxUIMessage*)nullptr)->body), "message body");

sem_t handshake;           // posted by the UI thread once it has read the command area
std::mutex sendLock;       // one command in flight at a time, from whichever thread
uint32_t lastSerial = 0;   // under sendLock
std::mutex runLock;        // the host's record of the Show whose end is still unread
uint32_t pendingRun = 0;   // under runLock
pthread_t uiThread;
bool uiThreadStarted = false;
std::atomic<bool> stopRequested{false}; // Done when the queue cannot carry it
std::atomic<gxModalPollHook> modalPollHook{nullptr};

struct ThreadArgs {
    unsigned short options;
    int limit;
};

void semWait() {
    while (sem_wait(&handshake) != 0 && errno == EINTR) {
    }
}

// A POSIX semaphore cannot be set: take whatever is left.
void semClear() {
    while (sem_trywait(&handshake) == 0) {
    }
}

int sendMessage(int queue, long type, int32_t serial, int32_t result) {
    gxUIMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    Body b = {serial, result};
    memcpy(m.body, &b, sizeof b);
    return msgsnd(queue, &m, sizeof m.body, 0);
}

// Blocking receive of a type with a given serial; older messages of that type
// are stale (their waiter gave up or never came) and are dropped.
int receiveFor(int queue, long type, int32_t serial, int32_t* result) {
    for (;;) {
        gxUIMessage m;
        ssize_t n = msgrcv(queue, &m, sizeof m.body, type, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        Body b;
        memcpy(&b, m.body, sizeof b);
        if (b.serial == serial) {
            if (result) *result = b.result;
            return 0;
        }
    }
}

// The idle loop's sleep, cut short by a command. The host sends its commands one
// at a time, each after the reply to the one before: the UI description's fonts
// and status line at start-up, a screen's settings. Whether the next one is already
// waiting when the loop looks depends on which thread the scheduler runs first, and
// a command that just missed the look waited out a whole 100 ms sleep. For a while
// after a command (and after the thread starts) the sleep is therefore taken in
// short slices, each followed by a look at the queue, so such a command waits one
// slice at most; the cycle keeps its length in ticks, whichever clock runs them.
// Longer idle spells sleep whole cycles, as before. -1 when no command came.
const uint32_t kIdleSleep = 100, kIdleSlice = 5, kBurstWindow = 1000;
uint32_t lastCommandTick = 0; // one UI manager per process

ssize_t idleSleep(int queue, gxUIMessage& message) {
    const uint32_t start = OsGetTickCount();
    if (queue < 0 || (uint32_t)(start - lastCommandTick) > kBurstWindow) {
        OsSleep(kIdleSleep);
        return -1;
    }
    for (;;) {
        const uint32_t elapsed = OsGetTickCount() - start;
        if (elapsed >= kIdleSleep) return -1;
        OsSleep(kIdleSleep - elapsed < kIdleSlice ? kIdleSleep - elapsed : kIdleSlice);
        ssize_t n = msgrcv(queue, &message, sizeof message.body, MSG_COMMAND, IPC_NOWAIT);
        if (n >= 0) return n;
    }
}

void* threadStart(void* argument) {
    ThreadArgs args = *static_cast<ThreadArgs*>(argument);
    delete static_cast<ThreadArgs*>(argument);
    gxUI::Thread(args.options, args.limit);
    return nullptr;
}

// Installs a picture the manager owns from now on, releasing the one it replaces.
void replaceImage(gxImage*& slot, gxImage* image) {
    if (slot != image) gxImage::Destroy(slot);
    slot = image;
}

// Centre offset of a picture on the screen (0 when it is as large or larger).
void centre(gxImage* image, int screenW, int screenH, int& ox, int& oy) {
    ox = image->GetWidth() < screenW ? (screenW - image->GetWidth()) / 2 : 0;
    oy = image->GetHeight() < screenH ? (screenH - image->GetHeight()) / 2 : 0;
}

} // namespace

extern "C" void* gxUI_ThreadStart(void* argument) { return threadStart(argument); }

gxUI* gxUI::handle = nullptr;
pthread_t gxUI::threadId;
pthread_t gxUI::hostId;
int gxUI::err = 0;

// ------------------------------------------------------------------ construction

gxUI::gxUI(unsigned short opts, int limit)
    : command(), modalForm(nullptr), blockForm(nullptr), options(opts), queue(-1), statusTime(0),
      lastKeyMask(0), keyBlockMask(0), fb(nullptr), background(nullptr), bild(nullptr), resources(nullptr),
      statusLine(nullptr), keyboard(nullptr), injectedKey(0), animationCount(0), keyCallback(nullptr),
      touchCallback(nullptr), blockKbCallback(nullptr), pendingDone(false) {
    err = 0;
    // Private to this process: nobody else may post commands into it.
    queue = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
    if (queue < 0) {
        err = GX_UI_ERR_QUEUE;
        return;
    }
    int w = 0, h = 0;
    int hw = initHardware(w, h);
    // A display that gave no size is an error, not a success without a screen.
    if (hw != 0 || w < 1 || h < 1) {
        err = GX_UI_ERR_DISPLAY;
        return;
    }
    fb = gxFrameBuffer::Init((unsigned short)w, (unsigned short)h);
    if (!fb || !fb->GetFrameBuffer()) {
        delete fb;
        fb = nullptr;
        err = GX_UI_ERR_NOFB;
    } else {
        if (options & GX_UI_CACHE) {
            resources = new (std::nothrow) gxResources(limit);
            if (!resources) err = GX_UI_ERR_CACHE;
        }
        background = gxImage::CreateFromFile("./res/fon.b16");
    }
    gxKeyScheme::Init();
}

gxUI::~gxUI() {
    if (fb) {
        if (blockForm) fb->Del(blockForm);
        blockForm = nullptr;
        delete fb;
        fb = nullptr;
    }
    replaceImage(background, nullptr);
    replaceImage(bild, nullptr);
    gxStatusLock();
    delete statusLine;
    statusLine = nullptr;
    gxStatusUnlock();
    delete keyboard;
    keyboard = nullptr;
    delete resources;
    resources = nullptr;
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    queue = -1;
    gxKeyScheme::Done();
    doneHardware();
    err = 0;
}

int gxUI::initHardware(int& width, int& height) {
    err = 0;
    lastKeyMask = 0;
    keyBlockMask = 0x6000;
    int w = 0, h = 0;
    if (gxPaxProlinFrameBuffer::OpenDisplay(w, h) != 0) {
        err = GX_UI_ERR_DISPLAY;
    } else {
        width = w;
        height = h;
    }
    gxKeyboard::Init();
    gxTouchPad::Init();
    return err;
}

void gxUI::doneHardware() {
    gxTouchPad::Done();
    gxPaxProlinFrameBuffer::CloseDisplay();
    gxKeyboard::Done();
}

gxUI* gxUI::Init(unsigned short opts) { return InitExt(opts, 0); }

gxUI* gxUI::InitExt(unsigned short opts, int limit) {
    if (handle) return handle;
    hostId = pthread_self();
    if (opts & GX_UI_DIRECT) {
        threadId = hostId;
        handle = new (std::nothrow) gxUI(opts, limit);
        if (handle && (opts & GX_UI_REDRAW_IDLE)) handle->draw(nullptr, 0);
        return handle;
    }
    static bool semReady = false;
    if (semReady) sem_destroy(&handshake);
    sem_init(&handshake, 0, 0);
    semReady = true;
    stopRequested = false;
    {
        std::lock_guard<std::mutex> g(runLock);
        pendingRun = 0;
    }
    // Cleared until the UI thread records itself as its first step.
    threadId = pthread_t();
    ThreadArgs* args = new ThreadArgs{opts, limit};
    if (pthread_create(&uiThread, nullptr, gxUI_ThreadStart, args) != 0) {
        delete args;
        return nullptr;
    }
    uiThreadStarted = true;
    semWait();
    return handle;
}

int gxUI::Done() {
    if (!handle) return 0;
    if (!handle->threadMode()) {
        delete handle;
        handle = nullptr;
        err = 0;
        return 0;
    }
    int rc = handle->sendCommand(CMD_DONE, false);
    if (rc == GX_UI_ERR_SEND) stopRequested = true; // the loops notice and end
    int joined = uiThreadStarted ? pthread_join(uiThread, nullptr) : 0;
    uiThreadStarted = false;
    {
        std::lock_guard<std::mutex> g(runLock);
        pendingRun = 0;
    }
    return joined;
}

bool gxUI::threadMode() { return !pthread_equal(threadId, hostId); }

bool gxUI::remote() { return threadMode() && !pthread_equal(pthread_self(), threadId); }

// ------------------------------------------------------------------ getters

gxUI* gxUI::GetUI() { return handle; }
int gxUI::GetLastError() { return err; }
gxFrameBuffer* gxUI::getFB() { return handle ? handle->fb : nullptr; }
void gxUI::SetModalPollHook(gxModalPollHook hook) { modalPollHook = hook; }
int gxUI::IsModal() { return (handle && handle->modalForm.load()) ? 1 : 0; }
unsigned short gxUI::GetOption() { return handle ? handle->options : 0; }
gxStatusLine* gxUI::GetStatusLine() { return handle ? handle->statusLine : nullptr; }
gxVirtualKeyboard* gxUI::GetVirtualKeyboard() { return handle ? handle->keyboard : nullptr; }
gxResources* gxUI::GetResources() { return handle ? handle->resources : nullptr; }
unsigned short gxUI::GetAnimationCount() { return handle ? handle->animationCount : 0; }
unsigned short gxUI::GetWidth() { return getFB() ? getFB()->GetWidth() : 0; }
unsigned short gxUI::GetHeight() { return getFB() ? getFB()->GetHeight() : 0; }
unsigned short gxUI::GetClientWidth() { return getFB() ? getFB()->GetClientWidth() : 0; }
unsigned short gxUI::GetClientHeight() { return getFB() ? getFB()->GetClientHeight() : 0; }

unsigned short gxUI::GetFontWidth(unsigned short slot) {
    gxFont* f = getFB() ? getFB()->GetFont(slot) : nullptr;
    return f ? f->GetWidth() : 0;
}

unsigned short gxUI::GetFontHeight(unsigned short slot) {
    gxFont* f = getFB() ? getFB()->GetFont(slot) : nullptr;
    return f ? f->GetHeight() : 0;
}

void gxUI::GetVersion(char* buf, unsigned int size) {
    if (!buf || size == 0) return;
    snprintf(buf, size, "Version %d.%d.%d.%d Build %s", 1, 2, 0, 1, __DATE__);
}

void gxUI::GetBuildInfo(unsigned short* major, unsigned short* minor, unsigned short* release,
                        unsigned short* build) {
    if (major) *major = 1;
    if (minor) *minor = 2;
    if (release) *release = 0;
    if (build) *build = 1;
}

void gxUI::SetChar(unsigned char code) {
    if (handle) handle->injectedKey = code;
}

// ------------------------------------------------------------------ forms (direct)

int gxUI::Add(gxForm* form) {
    if (!form || !fb) return -1;
    return fb->Add(form);
}

int gxUI::Del(gxForm* form) {
    if (!form || !fb) return -1;
    if (modalForm.load() == form) {
        EndModal(form);
        WaitEndModal();
    }
    if (blockForm == form) blockForm = nullptr;
    return fb->Del(form);
}

int gxUI::Register(gxForm* form) {
    if (!form || !fb) return -1;
    form->SetParent(fb);
    return 0;
}

int gxUI::SetBlockForm(gxForm* form) {
    if (!fb) return -1;
    if (blockForm) fb->Del(blockForm);
    blockForm = nullptr;
    if (!form) return 0;
    int r = fb->Add(form);
    if (r >= 0) blockForm = form;
    return r;
}

// ------------------------------------------------------------------ host side of the commands

int gxUI::sendCommand(int number, bool waitReply, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                      intptr_t a5, intptr_t a6) {
    std::lock_guard<std::mutex> g(sendLock);
    semClear();
    // Serials stay positive: a Show hands its serial back as its result.
    lastSerial = lastSerial % 0x7FFFFFFFu + 1;
    int32_t serial = (int32_t)lastSerial;
    command.number = number;
    command.arg[0] = a1;
    command.arg[1] = a2;
    command.arg[2] = a3;
    command.arg[3] = a4;
    command.arg[4] = a5;
    command.arg[5] = a6;
    command.serial = serial;
    command.refused = 0;
    if (queue < 0 || sendMessage(queue, MSG_COMMAND, serial, 0) != 0) {
        err = GX_UI_ERR_SEND;
        return GX_UI_ERR_SEND;
    }
    semWait();
    // After Done's hand-shake the manager may already be gone: touch nothing.
    if (!waitReply) return (number == CMD_SHOW && command.refused) ? -1 : serial;
    int32_t result = 0;
    if (receiveFor(queue, MSG_REPLY, serial, &result) != 0) {
        err = GX_UI_ERR_SEND;
        return GX_UI_ERR_SEND;
    }
    err = result;
    if (number == CMD_TEST && result == 0) return (int)command.arg[1];
    return result;
}

// Ends a running modal loop of the host's before another screen goes up.
void gxUI::endRunning() {
    gxForm* running = modalForm.load();
    if (running) EndModal(running);
    WaitEndModal();
}

int gxUI::Show(gxForm* form, gxShowCallback callback) {
    if (!form) return -1;
    if (!remote()) return err = runModal(form, callback);
    endRunning();
    int rc = sendCommand(CMD_SHOW, false, (intptr_t)form, (intptr_t)callback);
    if (rc < 0) return rc; // refused (the form's state is -1) or not sent
    std::lock_guard<std::mutex> g(runLock);
    pendingRun = (uint32_t)rc;
    return 0;
}

int gxUI::Show(gxForm* form) { return Show(form, nullptr); }

int gxUI::runModal(gxForm* form, gxShowCallback callback) {
    int r = -1;
    if (form) {
        replaceImage(bild, nullptr);
        modalForm = form;
        gxKeyboard::modalRuns++;
        r = draw(form, 0);
        if (r == 0) r = controlLoop(form, callback);
    }
    modalForm = nullptr;
    return r;
}

int gxUI::runView(gxForm* form) {
    int r = -1;
    if (form) {
        replaceImage(bild, nullptr);
        r = draw(form, 0);
    }
    modalForm = nullptr;
    return r;
}

int gxUI::EndModal(gxForm* form) {
    if (!form) return -1;
    if (!remote()) {
        if (modalForm.load() != form) return -1;
        modalForm = nullptr;
        return 0;
    }
    return sendCommand(CMD_ENDMODAL, false, (intptr_t)form) == GX_UI_ERR_SEND ? GX_UI_ERR_SEND : 0;
}

int gxUI::WaitEndModal() {
    if (!remote()) return 0;
    uint32_t run;
    {
        std::lock_guard<std::mutex> g(runLock);
        run = pendingRun;
        pendingRun = 0;
    }
    if (run) receiveFor(queue, MSG_RUN_END, (int32_t)run, nullptr);
    return 0;
}

int gxUI::View(gxForm* form) {
    if (!form) return -1;
    if (!remote()) return err = runView(form);
    endRunning();
    return sendCommand(CMD_VIEW, true, (intptr_t)form);
}

int gxUI::Refresh() {
    if (remote()) return sendCommand(CMD_REFRESH, true);
    if (fb) fb->ToScreen();
    drawStatusLine();
    // Direct mode: keeps the key callback alive during the caller's own waits;
    // as in the idle loop, only an Escape for the callback leaves the queue.
    if (!threadMode()) getKeyCodeOnly(keyCallback ? (unsigned char)GXKEY_CANCEL : 0);
    return 0;
}

int gxUI::SetStatusLine(gxStatusLine* line) {
    if (remote()) return sendCommand(CMD_STATUSLINE, true, (intptr_t)line);
    gxStatusLock();
    if (statusLine != line) delete statusLine;
    statusLine = line;
    gxStatusUnlock();
    draw(nullptr, 0);
    return 0;
}

int gxUI::EnableStatusLine(unsigned char on) {
    if (remote()) return sendCommand(CMD_ENABLESTATUS, true, on);
    if (statusLine) {
        if (on)
            statusLine->ClearOption(GX_SL_HIDDEN);
        else
            statusLine->SetOption(GX_SL_HIDDEN);
    }
    return 0;
}

int gxUI::SetVirtualKeyboard(gxVirtualKeyboard* k) {
    if (remote()) return sendCommand(CMD_VKEYBOARD, true, (intptr_t)k);
    if (!gxTouchPad::IsPresent()) return GX_UI_ERR_NOTOUCH;
    if (keyboard != k) delete keyboard;
    keyboard = k;
    if (keyboard && fb) keyboard->SetParent(fb);
    return 0;
}

int gxUI::SetKeyboard(gxKeyCallback cb) {
    if (remote()) return sendCommand(CMD_KEYBOARD, true, (intptr_t)cb);
    keyCallback = cb;
    return 0;
}

int gxUI::SetTouchCallBack(gxTouchCallback cb) {
    if (remote()) return sendCommand(CMD_TOUCHCB, true, (intptr_t)cb);
    touchCallback = cb;
    return 0;
}

int gxUI::SetBlockKbCallBack(gxBlockKbCallback cb) {
    if (remote()) return sendCommand(CMD_BLOCKKBCB, true, (intptr_t)cb);
    blockKbCallback = cb;
    return 0;
}

int gxUI::SetBackgroundImage(gxImage* image) {
    if (remote()) return sendCommand(CMD_BACKGROUND, true, (intptr_t)image);
    replaceImage(background, image);
    if (!image) return -1;
    draw(nullptr, 0);
    return 0;
}

int gxUI::ShowBild(gxImage* image) {
    if (remote()) return sendCommand(CMD_BILD, true, (intptr_t)image);
    replaceImage(bild, image);
    if (!image) return -1;
    // The idle loop shows it in thread mode; here nobody else would.
    if (!threadMode()) draw(nullptr, 0);
    return 0;
}

int gxUI::SetFileFontEx(unsigned short slot, const char* path, int w, int h, int px, int py) {
    if (!path) return -1;
    if (remote()) return sendCommand(CMD_FONT, true, slot, (intptr_t)path, w, h, px, py);
    if (!fb) return -4;
    return fb->SetFontEx(slot, path, w, h, px, py);
}

int gxUI::SetFileFont(unsigned short slot, const char* path) { return SetFileFontEx(slot, path, 0, 0, 0, 0); }

int gxUI::FreeFont(unsigned short slot) {
    if (remote()) return sendCommand(CMD_FREEFONT, true, slot);
    if (!fb) return -4;
    if (!fb->GetFont(slot)) return -1;
    fb->DelFont(slot);
    return 0;
}

int gxUI::SetOption(unsigned short bits) {
    if (remote()) return sendCommand(CMD_SETOPTION, true, bits);
    options |= bits;
    return options;
}

int gxUI::ClearOption(unsigned short bits) {
    if (remote()) return sendCommand(CMD_CLEAROPTION, true, bits);
    options &= (unsigned short)~bits;
    return options;
}

int gxUI::Deactivate() {
    if (remote()) return sendCommand(CMD_DEACTIVATE, true);
    return 0;
}

int gxUI::Stop() {
    if (remote()) return sendCommand(CMD_STOP, true);
    doneHardware();
    return 0;
}

int gxUI::Start() {
    if (remote()) return sendCommand(CMD_START, true);
    int w = 0, h = 0;
    return initHardware(w, h);
}

int gxUI::Activate() {
    if (remote()) return sendCommand(CMD_ACTIVATE, true);
    return 0;
}

int gxUI::Flush() {
    if (remote()) return sendCommand(CMD_FLUSH, true) == GX_UI_ERR_SEND ? GX_UI_ERR_SEND : 0;
    gxTouchPad::Flush();
    gxKeyboard::Flush();
    return threadMode() ? 0 : err;
}

int gxUI::Test() {
    if (remote()) return sendCommand(CMD_TEST, true);
    return measureCopy();
}

int gxUI::measureCopy() {
    if (!fb) return -4;
    uint32_t start = OsGetTickCount();
    int n = 0;
    while (n < 100 && fb->ToScreen() == 0) ++n;
    return n ? (int)((OsGetTickCount() - start) / (uint32_t)n) : 0;
}

// ------------------------------------------------------------------ direct operations

int gxUI::SetBlockKbMask(unsigned int mask) {
    keyBlockMask = mask;
    return 0;
}

int gxUI::SetKeyScheme(unsigned short n, const char** table) {
    gxKeyScheme::setScheme(n, table);
    return 0;
}

gxUI* gxUI::BlockInput(unsigned char on) {
    if (on)
        options |= GX_UI_BLOCK_INPUT;
    else
        options &= (unsigned short)~GX_UI_BLOCK_INPUT;
    return this;
}

// ------------------------------------------------------------------ redraws

int gxUI::paintBackground(int top, int rows, bool band) {
    const int W = fb->GetWidth(), H = fb->GetHeight();
    const unsigned long bg = gxColor::GetColor(GX_TYPE_FRAMEBUFFER, 0);
    if (!background) return fb->Fill(nullptr, 0, (short)top, (unsigned short)W, (unsigned short)rows, bg, 0);
    int ox, oy, r = 0;
    centre(background, W, H, ox, oy);
    if (ox || oy) r = fb->Fill(nullptr, 0, (short)top, (unsigned short)W, (unsigned short)rows, bg, 0);
    // The image rows that fall into [top, top + rows).
    int r0 = top > oy ? top : oy;
    int r1 = top + rows < oy + background->GetHeight() ? top + rows : oy + background->GetHeight();
    if (r1 > r0) {
        int d = background->Draw(fb, nullptr, 0, (unsigned short)(r0 - oy), (short)ox, (short)r0,
                                 background->GetWidth(), (unsigned short)(r1 - r0));
        if (band && d != 0) return d; // a band redraw reports a failing image
    }
    return r;
}

int gxUI::draw(gxForm* form, int withBlockForm) {
    if (!fb) return -4;
    bool own = form && form->IsOption(GX_FORM_PARTIAL);
    fb->UpdateClient();
    const int W = fb->GetWidth(), H = fb->GetHeight();
    int r = 0;
    if (!((!form || own) && bild)) r = paintBackground(0, H, false);
    if ((form && !own) || !bild) {
        gxStatusLock();
        if (statusLine && !statusLine->IsOption(GX_SL_HIDDEN)) statusLine->Draw(fb);
        gxStatusUnlock();
    }
    if (form) {
        r = form->Draw(fb);
        if (keyboard) keyboard->Draw(fb);
        if (withBlockForm && blockForm) blockForm->Draw(fb);
    } else if (bild) {
        int ox, oy;
        centre(bild, W, H, ox, oy);
        if (ox || oy) r = fb->Fill(nullptr, 0, 0, (unsigned short)W, (unsigned short)H, gxColor::GetColor(GX_TYPE_FRAMEBUFFER, 0), 0);
        bild->Draw(fb, nullptr, 0, 0, (short)ox, (short)oy, bild->GetWidth(), bild->GetHeight());
    }
    if (r != 0) return r;
    if (own)
        form->ToScreen(fb);
    else
        fb->ToScreen();
    return 0;
}

int gxUI::drawStatusLine() {
    if (!fb) return -4;
    fb->UpdateClient();
    gxStatusLock();
    int r = 0;
    if (!bild && statusLine && !statusLine->IsOption(GX_SL_HIDDEN)) {
        int h = statusLine->GetHeight();
        int top = statusLine->IsOption(GX_SL_BOTTOM) ? fb->GetHeight() - h : 0;
        if (top < 0) top = 0;
        r = paintBackground(top, h, true);
        if (r == 0 || !background) {
            r = statusLine->Draw(fb);
            fb->ToScreen((unsigned short)top, (unsigned short)h);
        }
    }
    gxStatusUnlock();
    return r;
}

// ------------------------------------------------------------------ polls

unsigned char gxUI::getKeyCode() { return pollKey(true, 0); }

unsigned char gxUI::getKeyCodeOnly(unsigned char only) { return pollKey(false, only); }

namespace {

// The program's tests type into a program that runs in a process of its own:
// when GX_KEY_STATS names a file (a test kit sets it; a terminal never does),
// every key poll writes there what became of the typed keys (the counters of
// gxKeyboard) and whether the screen that polls is a wait screen, one line of
// fixed width rewritten in place.
void publishKeyStats(gxForm* form) {
    static int fd = -2;
    if (fd == -2) {
        const char* path = getenv("GX_KEY_STATS");
        fd = path && path[0] ? open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    }
    if (fd < 0) return;
    const int wait = form ? (form->IsOption(GX_FORM_WAIT) ? 1 : 0) : -1;
    const int escape = form ? form->GetControlCodeEscape() : 0;
    char line[80];
    int n = snprintf(line, sizeof line, "%10u %10u %10u %10u %2d %3d\n", gxKeyboard::taken.load(),
                     gxKeyboard::dropped.load(), gxKeyboard::modalRuns.load(), gxKeyboard::modalPolls.load(), wait,
                     escape);
    if (n > 0 && pwrite(fd, line, (size_t)n, 0) < 0) {
        // Nothing to do: the test sees no change and says so.
    }
}

} // namespace

unsigned char gxUI::pollKey(bool any, unsigned char only) {
    unsigned char code = 0, kind = 0;
    if (any ? gxKeyboard::IsHit() != 0 : (only != 0 && gxKeyboard::TakeKey(only))) {
        code = any ? gxKeyboard::GetKey() : only;
        kind = 1;
    } else if (unsigned char injected = injectedKey.exchange(0)) {
        code = injected;
        kind = 2;
    }
    unsigned int mask = gxKeyboard::GetState();
    if (kind != 0 || mask != lastKeyMask) {
        lastKeyMask = mask;
        kind |= 0x10;
    }
    if (kind != 0 && keyCallback) keyCallback(kind, code, mask);
    publishKeyStats(modalForm.load());
    return code;
}

namespace {

void updateGesture(gxEvent* e, gxEvent* prev, int pressX, int pressY) {
    int dx = e->x - prev->x, dy = e->y - prev->y;
    if (dx < -14) e->gesture |= (e->gesture & GX_GESTURE_RIGHT) ? 0x8F : GX_GESTURE_LEFT;
    if (dx > 14) e->gesture |= (e->gesture & GX_GESTURE_LEFT) ? 0x8F : GX_GESTURE_RIGHT;
    if (dy < -14) e->gesture |= (e->gesture & GX_GESTURE_DOWN) ? 0x8F : GX_GESTURE_UP;
    if (dy > 14) e->gesture |= (e->gesture & GX_GESTURE_UP) ? 0x8F : GX_GESTURE_DOWN;
    if (!(e->gesture & 0x1F)) {
        int mx = e->x - pressX, my = e->y - pressY;
        if (mx > 14 || mx < -14 || my > 14 || my < -14) e->gesture |= GX_GESTURE_MOVED;
    }
}

} // namespace

int gxUI::getTouchState(gxEvent* event, gxEvent* previous, unsigned long* pressTime, int* pressX, int* pressY) {
    event->vkey = 0;
    if (!gxTouchPad::IsPresent()) return 0;
    uint32_t now = OsGetTickCount();
    int x = event->x, y = event->y;
    int touched = gxTouchPad::GetState(&x, &y);
    int result;
    if (!touched) {
        if (event->state == GX_TOUCH_PRESSED || event->state == GX_TOUCH_HELD) {
            if ((uint32_t)(now - previous->duration) > 20) {
                updateGesture(event, previous, *pressX, *pressY);
                previous->x = event->x;
                previous->y = event->y;
            }
            event->duration = (uint32_t)(now - *pressTime);
            event->state = GX_TOUCH_RELEASED;
            if (!(event->gesture & 0x1F) && event->duration <= 499) event->gesture |= GX_GESTURE_TAP;
        } else {
            event->duration = 0;
            event->state = GX_TOUCH_NONE;
        }
        result = 0;
    } else {
        event->x = x;
        event->y = y;
        if (event->state == GX_TOUCH_PRESSED || event->state == GX_TOUCH_HELD) {
            if ((uint32_t)(now - previous->duration) > 50) {
                updateGesture(event, previous, *pressX, *pressY);
                previous->duration = now;
                previous->x = event->x;
                previous->y = event->y;
            }
            event->duration = (uint32_t)(now - *pressTime);
            event->state = GX_TOUCH_HELD;
        } else {
            *pressTime = now;
            event->duration = 0;
            event->state = GX_TOUCH_PRESSED;
            previous->duration = now;
            previous->x = *pressX = event->x;
            previous->y = *pressY = event->y;
            event->gesture = 0;
        }
        result = 1;
    }
    if (touchCallback) touchCallback(event);
    return result;
}

// ------------------------------------------------------------------ modal loop

int gxUI::controlLoop(gxForm* form, gxShowCallback callback) {
    uint32_t now = OsGetTickCount();
    const int animated = form->IsAnimate();
    uint32_t stepTime = now, redrawMark = now, slTime = now;
    gxWidget* lastFocused = nullptr;
    int kbResult = 0;
    int statusAnimated = 0;
    if (!animated && statusLine && !statusLine->IsOption(GX_SL_HIDDEN)) statusAnimated = statusLine->IsAnimate();
    animationCount = 0;
    injectedKey = 0;
    gxEvent event, empty, previous;
    memset(&event, 0, sizeof event);
    memset(&empty, 0, sizeof empty);
    memset(&previous, 0, sizeof previous);
    unsigned long pressTime = 0;
    int pressX = 0, pressY = 0;
    bool ownKeyboard = false;
    if (!keyboard && form->GetVirtualKeyboard()) {
        keyboard = form->GetVirtualKeyboard();
        if (fb) keyboard->SetParent(fb);
        ownKeyboard = true;
    }
    if (keyboard) keyboard->Reset();
    gxTouchPad::SetSignMode((unsigned char)form->IsSign());
    form->ResetTime();
    if (form->IsOption(GX_FORM_FRESH_KEYS)) gxKeyboard::DropQueued();
    int toggle = 0;
    int state = 0;

    while (state == 0) {
        int blocked = 0;
        uint32_t cycleStart = OsGetTickCount();
        int activity = 0;
        unsigned int prevMask = lastKeyMask;
        event.key = 0;
        event.consumed = 0;
        activity = getTouchState(&event, &previous, &pressTime, &pressX, &pressY);
        // A wait screen leaves the keys typed ahead for the screen after it.
        const bool wait = form->IsOption(GX_FORM_WAIT) != 0;
        if (gxModalPollHook hook = modalPollHook.load()) hook(form);
        gxKeyboard::modalPolls++;
        if (wait)
            event.key = getKeyCodeOnly(form->IsOption(GX_FORM_ESCAPE) ? form->GetControlCodeEscape() : 0);
        else
            event.key = getKeyCode();
        event.mask = lastKeyMask;
        if (!wait && gxKeyboard::IsHit()) activity = 1;
        if (keyboard) {
            gxWidget* focused = form->GetFocused();
            if (focused == lastFocused) {
                kbResult = keyboard->HandleEvent(&event);
            } else {
                kbResult = 2;
                lastFocused = focused;
                if (focused && focused->IsUseVirtualKeyboard())
                    keyboard->Activate(focused);
                else
                    keyboard->Reset();
            }
        }
        if ((options & GX_UI_KEY_BLOCK) && keyBlockMask != 0 && prevMask == keyBlockMask && event.mask != prevMask) {
            toggle = !toggle;
            if (blockKbCallback) blockKbCallback(toggle);
            state = 2;
        }
        blocked = (options & GX_UI_BLOCK_INPUT) || toggle;
        int r = form->HandleEvent(blocked ? &empty : &event);
        if (r != 0) state = r;
        if (injectedKey.load() && (state == 1 || state == -1)) {
            if (event.key == 0) {
                event.key = injectedKey.exchange(0);
                if (keyCallback) keyCallback(2, event.key, 0);
            }
        }
        if (callback) {
            r = callback(blocked ? &empty : &event, (intptr_t)form);
            if (r == 2) {
                if (state == 0) state = 2;
            } else if (r == 1 || r == 10 || r == -1 || r >= 100) {
                state = r;
            }
        }
        now = OsGetTickCount();
        if (animated && (uint32_t)(now - stepTime) > 50) {
            ++animationCount;
            stepTime = now;
            if (state == 0) state = 2;
        }
        if (state != 0 || kbResult == 2) {
            if (!animated && statusAnimated) {
                ++animationCount;
                stepTime = OsGetTickCount();
            }
            draw(form, toggle);
            activity = 1;
            if (state == 2) state = 0;
        }
        if (threadMode()) {
            int taken = takeModalCommands(form);
            if (taken < 0) {
                state = -1;
                err = 0;
            } else if (taken > 0 && state == 0) {
                draw(form, toggle); // a setting changed what the screen shows
            }
        }
        now = OsGetTickCount();
        if ((uint32_t)(now - redrawMark) > 1000) draw(form, toggle);
        redrawMark = now;
        if (activity || state != 0) continue;
        uint32_t elapsed = OsGetTickCount() - cycleStart;
        if (animated) {
            if (elapsed <= 99) {
                unsigned n = 100 - elapsed / 50;
                while (n != 0) {
                    now = OsGetTickCount();
                    if ((uint32_t)(now - stepTime) > 50) {
                        ++animationCount;
                        stepTime = now;
                        draw(form, toggle);
                    }
                    if ((uint32_t)(now - cycleStart) > 100) break;
                    if (n > 1) OsSleep(50);
                    --n;
                }
            }
        } else if (statusAnimated) {
            do {
                ++animationCount;
                OsSleep(50);
                stepTime = OsGetTickCount();
                drawStatusLine();
            } while ((uint32_t)(OsGetTickCount() - cycleStart) <= 99);
        } else {
            now = OsGetTickCount();
            if ((uint32_t)(now - slTime) > 500) {
                drawStatusLine();
                slTime = now;
            }
            if (elapsed <= 99) OsSleep(100 - elapsed);
        }
    }

    if (keyboard) {
        keyboard->Reset();
        if (ownKeyboard) keyboard = nullptr;
    }
    gxTouchPad::SetSignMode(0);
    if (toggle && blockKbCallback) blockKbCallback(0);
    form->SetState(state);
    animationCount = 0;
    return state;
}

// Commands that reach the UI thread while a modal loop runs. None is dropped:
// EndModal of this form and Done end the loop (Done then runs after it); screens
// of their own (Show, View), suspension and the keyboard swap are refused with
// -1; the settings are carried out here. Returns -1 when the loop must end, else
// the number of settings carried out.
int gxUI::takeModalCommands(gxForm* form) {
    int changed = 0;
    gxUIMessage m;
    while (queue >= 0 && msgrcv(queue, &m, sizeof m.body, MSG_COMMAND, IPC_NOWAIT) >= 0) {
        Command c = command;
        switch (c.number) {
        case CMD_ENDMODAL:
            sem_post(&handshake);
            if ((gxForm*)c.arg[0] == form) return -1;
            break;
        case CMD_DONE:
            sem_post(&handshake);
            pendingDone = true;
            return -1;
        case CMD_SHOW:
            refuseShow(c);
            break;
        case CMD_VIEW:
        case CMD_DEACTIVATE:
        case CMD_STOP:
        case CMD_VKEYBOARD:
            sem_post(&handshake);
            sendMessage(queue, MSG_REPLY, c.serial, -1);
            break;
        default: {
            sem_post(&handshake);
            int r = execute(c);
            sendMessage(queue, MSG_REPLY, c.serial, r);
            ++changed;
            break;
        }
        }
    }
    if (stopRequested) {
        pendingDone = true;
        return -1;
    }
    return changed;
}

// ------------------------------------------------------------------ idle loop

long gxUI::backLoop(gxUIMessage& message) {
    int pictureAnimated = 0;
    animationCount = 0;
    gxEvent event, previous;
    memset(&event, 0, sizeof event);
    memset(&previous, 0, sizeof previous);
    unsigned long pressTime = 0;
    int pressX = 0, pressY = 0;
    if ((options & GX_UI_REDRAW_IDLE) || bild) {
        pictureAnimated = bild ? bild->IsAnimate() : 0;
        draw(nullptr, 0);
    }
    int statusAnimated = 0;
    if (!bild && statusLine && !statusLine->IsOption(GX_SL_HIDDEN)) {
        statusAnimated = statusLine->IsAnimate();
        drawStatusLine();
    }
    uint32_t copyMark = OsGetTickCount();
    statusTime = copyMark;
    for (;;) {
        if (stopRequested) return -1;
        ssize_t n = queue >= 0 ? msgrcv(queue, &message, sizeof message.body, MSG_COMMAND, IPC_NOWAIT) : -1;
        if (n < 0) {
            uint32_t start = OsGetTickCount();
            if (pictureAnimated) {
                do {
                    ++animationCount;
                    OsSleep(50);
                    draw(nullptr, 0);
                } while ((uint32_t)(OsGetTickCount() - start) <= 99);
            } else if (statusAnimated) {
                do {
                    ++animationCount;
                    OsSleep(50);
                    drawStatusLine();
                } while ((uint32_t)(OsGetTickCount() - start) <= 99);
            } else {
                n = idleSleep(queue, message);
            }
        }
        uint32_t now = OsGetTickCount();
        if ((uint32_t)(now - statusTime) > 500) {
            if (!statusAnimated) drawStatusLine();
            statusTime = now;
        }
        getTouchState(&event, &previous, &pressTime, &pressX, &pressY);
        // Keys typed while no form runs (the program is busy, a note is only
        // drawn) stay queued for the next screen; an Escape goes to the key
        // callback, which cancels what the program waits for.
        while (getKeyCodeOnly(keyCallback ? (unsigned char)GXKEY_CANCEL : 0) != 0) {
        }
        now = OsGetTickCount();
        if ((uint32_t)(now - copyMark) > 1000 && fb) fb->ToScreen();
        copyMark = now;
        if (n >= 0) {
            lastCommandTick = OsGetTickCount();
            return (long)n;
        }
    }
}

// ------------------------------------------------------------------ UI thread

int gxUI::execute(const Command& c) {
    err = 0;
    switch (c.number) {
    case CMD_STATUSLINE: return SetStatusLine((gxStatusLine*)c.arg[0]);
    case CMD_VKEYBOARD: return SetVirtualKeyboard((gxVirtualKeyboard*)c.arg[0]);
    case CMD_KEYBOARD: return SetKeyboard((gxKeyCallback)c.arg[0]);
    case CMD_BACKGROUND: return SetBackgroundImage((gxImage*)c.arg[0]);
    case CMD_FONT:
        return SetFileFontEx((unsigned short)c.arg[0], (const char*)c.arg[1], (int)c.arg[2], (int)c.arg[3],
                             (int)c.arg[4], (int)c.arg[5]);
    case CMD_FREEFONT: return FreeFont((unsigned short)c.arg[0]);
    case CMD_SETOPTION: return SetOption((unsigned short)c.arg[0]);
    case CMD_CLEAROPTION: return ClearOption((unsigned short)c.arg[0]);
    case CMD_START: return Start();
    case CMD_BILD: return ShowBild((gxImage*)c.arg[0]);
    case CMD_REFRESH: return Refresh();
    case CMD_ENABLESTATUS: return EnableStatusLine((unsigned char)c.arg[0]);
    case CMD_FLUSH: return Flush();
    case CMD_ACTIVATE: return Activate();
    case CMD_TEST: {
        int avg = measureCopy();
        if (avg < 0) return avg;
        command.arg[1] = avg; // the caller reads it after the reply
        return 0;
    }
    case CMD_TOUCHCB: return SetTouchCallBack((gxTouchCallback)c.arg[0]);
    case CMD_BLOCKKBCB: return SetBlockKbCallBack((gxBlockKbCallback)c.arg[0]);
    default: return 0;
    }
}

// A Show that cannot run now: the caller learns it from its Show, the form
// from its state.
void gxUI::refuseShow(const Command& c) {
    if (c.arg[0]) ((gxForm*)c.arg[0])->SetState(-1);
    command.refused = 1;
    sem_post(&handshake);
}

// Suspended after Deactivate or Stop: nothing is polled or drawn until Start or
// Activate. Returns the command that ends the suspension (Start, Activate, or
// Done, which must not be left waiting for a join).
gxUI::Command gxUI::suspend() {
    for (;;) {
        gxUIMessage m;
        Command c;
        if (stopRequested || queue < 0 || msgrcv(queue, &m, sizeof m.body, MSG_COMMAND, 0) < 0) {
            if (!stopRequested && errno == EINTR) continue;
            c = Command();
            c.number = CMD_DONE;
            return c;
        }
        c = command;
        switch (c.number) {
        case CMD_START:
        case CMD_ACTIVATE:
        case CMD_DONE:
            sem_post(&handshake);
            return c;
        case CMD_ENDMODAL:
            sem_post(&handshake);
            break;
        case CMD_SHOW:
            refuseShow(c);
            break;
        default:
            sem_post(&handshake);
            err = -1;
            sendMessage(queue, MSG_REPLY, c.serial, -1);
            break;
        }
    }
}

void gxUI::Thread(unsigned short opts, int limit) {
    threadId = pthread_self();
    lastCommandTick = OsGetTickCount(); // the host goes on with its settings at once
    gxUI* ui = new (std::nothrow) gxUI(opts, limit);
    handle = ui; // whatever the outcome of the construction
    sem_post(&handshake);
    if (!ui) return;
    for (;;) {
        gxUIMessage m;
        Command c;
        if (ui->pendingDone || ui->backLoop(m) < 0) {
            c = Command();
            c.number = CMD_DONE;
        } else {
            c = ui->command;
            if (c.number == CMD_SHOW) ui->modalForm = (gxForm*)c.arg[0];
            sem_post(&handshake);
        }
        err = 0;
        if (c.number == CMD_DEACTIVATE || c.number == CMD_STOP) {
            if (c.number == CMD_STOP) ui->doneHardware();
            sendMessage(ui->queue, MSG_REPLY, c.serial, 0);
            c = ui->suspend();
        }
        if (c.number == CMD_DONE) {
            delete ui;
            handle = nullptr;
            err = 0;
            return;
        }
        int result;
        switch (c.number) {
        case CMD_SHOW:
            err = result = ui->runModal((gxForm*)c.arg[0], (gxShowCallback)c.arg[1]);
            sendMessage(ui->queue, MSG_RUN_END, c.serial, result);
            break;
        case CMD_VIEW:
            err = result = ui->runView((gxForm*)c.arg[0]);
            sendMessage(ui->queue, MSG_REPLY, c.serial, result);
            break;
        case CMD_ENDMODAL:
            break; // no run to end here, and no reply
        default:
            err = result = ui->execute(c);
            sendMessage(ui->queue, MSG_REPLY, c.serial, result);
            break;
        }
    }
}
