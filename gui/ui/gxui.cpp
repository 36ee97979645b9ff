// UI manager: construction, hardware set-up, getters and the operations that
// need no form. (The loops and the UI thread are being filled in.)
#include "gxui.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "framebuffer.h"
#include "gxfont.h"
#include "keypad.h"
#include "statusline.h"

gxUI* gxUI::handle = nullptr;
pthread_t gxUI::threadId;
pthread_t gxUI::hostId;
int gxUI::err = 0;

// ------------------------------------------------------------------ construction

gxUI::gxUI(unsigned short opts, int /*limit*/)
    : command(), modalForm(nullptr), blockForm(nullptr), options(opts), queue(-1), statusTime(0),
      lastKeyMask(0), keyBlockMask(0), fb(nullptr), background(nullptr), bild(nullptr),
      resources(nullptr), statusLine(nullptr), keyboard(nullptr), injectedKey(0), animationCount(0),
      keyCallback(nullptr), touchCallback(nullptr), blockKbCallback(nullptr) {
    err = 0;
    // Private to this process: nobody else may post commands into it.
    queue = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
    if (queue < 0) {
        err = GX_UI_ERR_QUEUE;
        return;
    }
    int w = 0, h = 0;
    if (initHardware(w, h) != 0 || w < 1 || h < 1) {
        err = GX_UI_ERR_DISPLAY;
        return;
    }
    fb = gxFrameBuffer::Init((unsigned short)w, (unsigned short)h);
    if (!fb || !fb->GetFrameBuffer()) {
        delete fb;
        fb = nullptr;
        err = GX_UI_ERR_NOFB;
        return;
    }
}

gxUI::~gxUI() {
    delete fb;
    fb = nullptr;
    delete statusLine;
    statusLine = nullptr;
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    queue = -1;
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
    return err;
}

void gxUI::doneHardware() {
    gxPaxProlinFrameBuffer::CloseDisplay();
    gxKeyboard::Done();
}

gxUI* gxUI::Init(unsigned short opts) { return InitExt(opts, 0); }

gxUI* gxUI::InitExt(unsigned short opts, int limit) {
    if (handle) return handle;
    hostId = pthread_self();
    threadId = hostId;
    handle = new (std::nothrow) gxUI(opts, limit);
    return handle;
}

int gxUI::Done() {
    if (!handle) return 0;
    delete handle;
    handle = nullptr;
    err = 0;
    return 0;
}

// ------------------------------------------------------------------ getters

gxUI* gxUI::GetUI() { return handle; }
int gxUI::GetLastError() { return err; }
gxFrameBuffer* gxUI::getFB() { return handle ? handle->fb : nullptr; }
int gxUI::IsModal() { return (handle && handle->modalForm) ? 1 : 0; }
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

// ------------------------------------------------------------------ operations (stubs until the loops land)

int gxUI::Add(gxForm*) { return -1; }
int gxUI::Del(gxForm*) { return -1; }
int gxUI::Register(gxForm*) { return -1; }
int gxUI::SetBlockForm(gxForm*) { return fb ? 0 : -1; }
int gxUI::Show(gxForm* form, gxShowCallback) { return form ? 0 : -1; }
int gxUI::Show(gxForm* form) { return Show(form, nullptr); }
int gxUI::EndModal(gxForm* form) { return form ? 0 : -1; }
int gxUI::WaitEndModal() { return 0; }
int gxUI::View(gxForm* form) { return form ? 0 : -1; }
int gxUI::Refresh() { return 0; }

int gxUI::SetStatusLine(gxStatusLine* line) {
    delete statusLine;
    statusLine = line;
    return 0;
}

int gxUI::EnableStatusLine(unsigned char on) {
    if (statusLine) {
        if (on)
            statusLine->ClearOption(GX_SL_HIDDEN);
        else
            statusLine->SetOption(GX_SL_HIDDEN);
    }
    return 0;
}

int gxUI::SetVirtualKeyboard(gxVirtualKeyboard*) { return GX_UI_ERR_NOTOUCH; }
int gxUI::SetKeyboard(gxKeyCallback cb) {
    keyCallback = cb;
    return 0;
}
int gxUI::SetTouchCallBack(gxTouchCallback cb) {
    touchCallback = cb;
    return 0;
}
int gxUI::SetBlockKbCallBack(gxBlockKbCallback cb) {
    blockKbCallback = cb;
    return 0;
}
int gxUI::SetBackgroundImage(gxImage*) { return -1; }
int gxUI::ShowBild(gxImage*) { return -1; }

int gxUI::SetFileFontEx(unsigned short slot, const char* path, int w, int h, int px, int py) {
    if (!path) return -1;
    if (!fb) return -4;
    return fb->SetFontEx(slot, path, w, h, px, py);
}

int gxUI::SetFileFont(unsigned short slot, const char* path) {
    return SetFileFontEx(slot, path, 0, 0, 0, 0);
}

int gxUI::FreeFont(unsigned short slot) {
    if (!fb) return -4;
    if (!fb->GetFont(slot)) return -1;
    fb->DelFont(slot);
    return 0;
}

int gxUI::SetOption(unsigned short bits) {
    options |= bits;
    return options;
}

int gxUI::ClearOption(unsigned short bits) {
    options &= (unsigned short)~bits;
    return options;
}

int gxUI::Deactivate() { return 0; }
int gxUI::Stop() {
    doneHardware();
    return 0;
}
int gxUI::Start() {
    int w = 0, h = 0;
    return initHardware(w, h);
}
int gxUI::Activate() { return 0; }
int gxUI::Flush() { return 0; }
int gxUI::Test() { return fb ? 0 : -4; }

int gxUI::SetBlockKbMask(unsigned int mask) {
    keyBlockMask = mask;
    return 0;
}
int gxUI::SetKeyScheme(unsigned short, const char**) { return 0; }
gxUI* gxUI::BlockInput(unsigned char on) {
    if (on)
        options |= GX_UI_BLOCK_INPUT;
    else
        options &= (unsigned short)~GX_UI_BLOCK_INPUT;
    return this;
}

int gxUI::draw(gxForm*, int) { return fb ? 0 : -4; }
int gxUI::drawStatusLine() { return fb ? 0 : -4; }
int gxUI::controlLoop(gxForm*, gxShowCallback) { return -1; }
long gxUI::backLoop(gxUIMessage&) { return -1; }
unsigned char gxUI::getKeyCode() { return 0; }
int gxUI::getTouchState(gxEvent*, gxEvent*, unsigned long*, int*, int*) { return 0; }
void gxUI::Thread(unsigned short, int) {}
int gxUI::sendCommand(int, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return -6; }
void gxUI::dispatch(int) {}
bool gxUI::threadMode() { return !pthread_equal(threadId, hostId); }
