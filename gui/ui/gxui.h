// The UI manager gxUI (one per process: screen, forms, status line, fonts,
// modal and idle loops, UI thread and its command channel) and gxEvent, the
// input record of one loop cycle.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "gxobject.h"

class gxForm;
class gxFrameBuffer;
class gxImage;
class gxResources;
class gxStatusLine;
class gxVirtualKeyboard;

// Input of one loop cycle, 24 bytes with natural alignment; the application
// reads the key at byte 0 and the on-screen keyboard's key at byte 17.
struct gxEvent {
    uint8_t key;       // terminal key code polled in this cycle, 0 none
    uint8_t state;     // touch: 0 none, 1 pressed, 2 held, 3 released
    int32_t x;         // touch point (kept while not touched)
    int32_t y;
    uint32_t duration; // ms since the touch began
    uint8_t gesture;   // GX_GESTURE_* bits
    uint8_t vkey;      // key produced by the on-screen keyboard, 0 none
    uint8_t consumed;  // a handler used the touch
    uint32_t mask;     // pressed-key mask
};
static_assert(sizeof(gxEvent) == 24, "gxEvent is 24 bytes");
static_assert(offsetof(gxEvent, state) == 1, "gxEvent layout");
static_assert(offsetof(gxEvent, x) == 4, "gxEvent layout");
static_assert(offsetof(gxEvent, y) == 8, "gxEvent layout");
static_assert(offsetof(gxEvent, duration) == 12, "gxEvent layout");
static_assert(offsetof(gxEvent, gesture) == 16, "gxEvent layout");
static_assert(offsetof(gxEvent, vkey) == 17, "gxEvent layout");
static_assert(offsetof(gxEvent, consumed) == 18, "gxEvent layout");
static_assert(offsetof(gxEvent, mask) == 20, "gxEvent layout");

enum {
    GX_GESTURE_LEFT = 0x01,
    GX_GESTURE_RIGHT = 0x02,
    GX_GESTURE_UP = 0x04,
    GX_GESTURE_DOWN = 0x08,
    GX_GESTURE_MOVED = 0x10,
    GX_GESTURE_TAP = 0x20,
    GX_GESTURE_REVERSED = 0x80, // always together with the four directions (0x8F)
};

// Touch states of gxEvent::state.
enum { GX_TOUCH_NONE = 0, GX_TOUCH_PRESSED = 1, GX_TOUCH_HELD = 2, GX_TOUCH_RELEASED = 3 };

// UI manager options.
enum {
    GX_UI_REDRAW_IDLE = 0x0002, // the idle loop clears the last form from the screen
    GX_UI_BLOCK_INPUT = 0x0004, // forms and show callbacks get an empty event
    GX_UI_KEY_BLOCK = 0x0008,   // the key-block combination toggles the key block
    GX_UI_CACHE = 0x4000,       // create the image cache
    GX_UI_DIRECT = 0x8000,      // no UI thread: everything runs in the caller's thread
};

// Error codes of the manager.
enum {
    GX_UI_OK = 0,
    GX_UI_ERR_ARG = -1,
    GX_UI_ERR_NOFB = -4,
    GX_UI_ERR_FONT = -5,
    GX_UI_ERR_SEND = -6,
    GX_UI_ERR_DISPLAY = -11,
    GX_UI_ERR_QUEUE = -12,
    GX_UI_ERR_NOTOUCH = -14,
    GX_UI_ERR_CACHE = -15,
};

// Callbacks; they run in the UI thread (the caller's thread in direct mode).
// kind: 0x11 keypad key, 0x12 injected key, 0x10 only the mask changed, 2 injected
// key left by a closing form.
typedef void (*gxKeyCallback)(unsigned char kind, unsigned char code, unsigned int mask);
typedef void (*gxTouchCallback)(gxEvent* event);
typedef void (*gxBlockKbCallback)(int on);
// form: the address of the shown form (pointer-sized on every platform).
// Results: 2 redraw; 1, 10, -1 and >= 100 end the loop with that state.
typedef int (*gxShowCallback)(gxEvent* event, intptr_t form);

// Called by the thread that runs a modal screen at each poll of the keypad, with
// the form it runs: the thread that creates and deletes the forms, at a moment
// when the screen is up and reading keys. A test looks at forms only from here.
typedef void (*gxModalPollHook)(gxForm* form);

// One message of the manager's private queue: 1 command, 2 reply, 3 end of a
// modal run. The body carries the command's serial and, in answers, its result.
struct gxUIMessage {
    long type;
    char body[8];
};

// The UI thread's entry (its argument: the option word and cache limit).
extern "C" void* gxUI_ThreadStart(void* argument);

class gxUI {
public:
    // ---- creation and end
    static gxUI* Init(unsigned short options);
    static gxUI* InitExt(unsigned short options, int limit);
    static int Done();

    // ---- getters, safe without a manager (null or 0 then)
    static gxUI* GetUI();
    static int GetLastError();
    static gxFrameBuffer* getFB();
    static int IsModal();
    static unsigned short GetOption();
    static gxStatusLine* GetStatusLine();
    static gxVirtualKeyboard* GetVirtualKeyboard();
    static gxResources* GetResources();
    static unsigned short GetAnimationCount();
    static unsigned short GetWidth();
    static unsigned short GetHeight();
    static unsigned short GetClientWidth();
    static unsigned short GetClientHeight();
    static unsigned short GetFontWidth(unsigned short slot);
    static unsigned short GetFontHeight(unsigned short slot);
    static void GetVersion(char* buf, unsigned int size);
    static void GetBuildInfo(unsigned short* major, unsigned short* minor, unsigned short* release,
                             unsigned short* build);
    // Injected key: the next key poll delivers it as if typed (no-op without a manager).
    static void SetChar(unsigned char code);
    // One hook for the process (null: none); set before the screens it looks at.
    static void SetModalPollHook(gxModalPollHook hook);

    // ---- forms (direct, in the caller's thread)
    int Add(gxForm* form);
    int Del(gxForm* form);
    int Register(gxForm* form);
    int SetBlockForm(gxForm* form);
    gxForm* GetBlockForm() { return blockForm; }

    // ---- screen operations (commands to the UI thread in thread mode)
    int Show(gxForm* form, gxShowCallback callback);
    int Show(gxForm* form);
    int EndModal(gxForm* form);
    int WaitEndModal();
    int View(gxForm* form);
    int Refresh();
    int SetStatusLine(gxStatusLine* line);
    int EnableStatusLine(unsigned char on);
    int SetVirtualKeyboard(gxVirtualKeyboard* keyboard);
    int SetKeyboard(gxKeyCallback callback);
    int SetTouchCallBack(gxTouchCallback callback);
    int SetBlockKbCallBack(gxBlockKbCallback callback);
    int SetBackgroundImage(gxImage* image);
    int ShowBild(gxImage* image);
    int SetFileFontEx(unsigned short slot, const char* path, int w, int h, int pitchX, int pitchY);
    int SetFileFont(unsigned short slot, const char* path);
    int FreeFont(unsigned short slot);
    int SetOption(unsigned short bits);
    int ClearOption(unsigned short bits);
    int Deactivate();
    int Stop();
    int Start();
    int Activate();
    int Flush();
    int Test();

    // ---- direct operations
    int SetBlockKbMask(unsigned int mask);
    int SetKeyScheme(unsigned short n, const char** table);
    gxUI* BlockInput(unsigned char on);
    unsigned int GetBlockKbMask() { return keyBlockMask; }
    unsigned int GetLastKeyMask() { return lastKeyMask; }
    gxImage* GetBackgroundImage() { return background; }
    gxImage* GetBild() { return bild; }

    // ---- toolkit internals (public for the loops, drivers and tests)
    // Full redraw: background or picture, status line, form, keyboard, block form, copy.
    int draw(gxForm* form, int withBlockForm);
    // Status-line band: background behind it, the line, band copy.
    int drawStatusLine();
    int controlLoop(gxForm* form, gxShowCallback callback);
    long backLoop(gxUIMessage& message);
    unsigned char getKeyCode();
    // The key poll of a screen that reads one key only (a wait form, the idle
    // loop): takes `only` when it is queued (0: no key), an injected key, and
    // reports mask changes; other keys stay queued for the next screen.
    unsigned char getKeyCodeOnly(unsigned char only);
    int getTouchState(gxEvent* event, gxEvent* previous, unsigned long* pressTime, int* pressX,
                      int* pressY);
    // Opens and maps the display, creates the keypad and touch drivers; 0 or -11.
    int initHardware(int& width, int& height);
    void doneHardware();
    // UI thread body.
    static void Thread(unsigned short options, int limit);

    static gxUI* handle;
    static pthread_t threadId;
    static pthread_t hostId;
    static int err;

    gxUI(unsigned short options, int limit);
    ~gxUI();
    gxUI(const gxUI&) = delete;
    gxUI& operator=(const gxUI&) = delete;

private:
    // Command area: written by the caller, read by the UI thread. Argument words
    // are pointer-sized: several carry pointers.
    struct Command {
        int number;
        intptr_t arg[6];
        int32_t serial;  // matches the answers to the command
        int32_t refused; // set by the UI thread before it posts the semaphore
    };
    // Host side of a command: result (or the serial when not waiting for a reply,
    // -1 refused, -6 not sent).
    int sendCommand(int number, bool waitReply, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                    intptr_t a4 = 0, intptr_t a5 = 0, intptr_t a6 = 0);
    bool threadMode();
    // One key poll: any key, or only the code `only` (see getKeyCodeOnly).
    unsigned char pollKey(bool any, unsigned char only);
    // A caller other than the UI thread in thread mode: its operations become commands.
    bool remote();
    void endRunning();
    // The screen of one Show (picture released, form drawn, modal loop) and of
    // one View, in whichever thread draws; -1 for a null form.
    int runModal(gxForm* form, gxShowCallback callback);
    int runView(gxForm* form);
    void refuseShow(const Command& c);
    int measureCopy();
    // Screen background (colour and centred picture) into rows [top, top + rows).
    int paintBackground(int top, int rows, bool band);
    int takeModalCommands(gxForm* form);
    int execute(const Command& c);
    Command suspend();

    Command command;
    std::atomic<gxForm*> modalForm;
    gxForm* blockForm;
    unsigned short options;
    int queue;
    unsigned long statusTime;
    unsigned int lastKeyMask;
    unsigned int keyBlockMask;
    gxFrameBuffer* fb;
    gxImage* background;
    gxImage* bild;
    gxResources* resources;
    gxStatusLine* statusLine;
    gxVirtualKeyboard* keyboard;
    std::atomic<unsigned char> injectedKey;
    unsigned short animationCount;
    gxKeyCallback keyCallback;
    gxTouchCallback touchCallback;
    gxBlockKbCallback blockKbCallback;
    bool pendingDone; // Done arrived during a modal run
};
