// Keypad driver: the terminal key codes, the pressed-key mask bits, and the
// driver that turns the keypad's input records into queued key codes.
//
// The rest of the toolkit never holds a driver: it calls the static functions of
// gxKeyboard, which forward to the single driver instance (or answer 0 without one).
#pragma once

#include <stdint.h>

#include <atomic>

// Terminal key codes: what every key handler compares with. Keys not listed here
// arrive as their Linux key codes (low 8 bits).
enum {
    GXKEY_BACKSPACE = 8,
    GXKEY_ENTER = 13,
    GXKEY_LONG_BACKSPACE = 14,
    GXKEY_CANCEL = 27,
    GXKEY_0 = '0',
    GXKEY_9 = '9',
    GXKEY_F1 = 59,
    GXKEY_F2 = 60,
    GXKEY_NUMLOCK = 69,
    GXKEY_HOME = 102,
    GXKEY_UP = 103,
    GXKEY_DOWN = 108,
    GXKEY_HOME_UP = 135,   // Up released while Home is held
    GXKEY_MENU = 139,
    GXKEY_HOME_DOWN = 140, // Down released while Home is held
};

// Pressed-key mask bits (getKeyMask of a terminal key code).
enum : uint32_t {
    GXMASK_0 = 0x1,          // digits n = 1..9: 1 << n
    GXMASK_CANCEL = 0x400,
    GXMASK_ENTER = 0x800,
    GXMASK_BACKSPACE = 0x1000,
    GXMASK_HOME = 0x2000,
    GXMASK_NUMLOCK = 0x4000,
    GXMASK_F2 = 0x8000,
    GXMASK_F1 = 0x10000,
    GXMASK_UP = 0x20000,
    GXMASK_DOWN = 0x40000,
    GXMASK_MENU = 0x80000,
};

// Linux key code -> terminal key code.
unsigned char gxMapKeyCode(unsigned int linuxCode);
// Mask bit of a terminal key code, 0 for codes without one.
uint32_t gxKeyMaskOf(unsigned char code);

class gxKeyboard {
public:
    static gxKeyboard* handle;

    virtual ~gxKeyboard() {}
    virtual int isHit() = 0;
    virtual unsigned char getKey() = 0;
    virtual void flush() = 0;
    virtual uint32_t getState() = 0;
    virtual uint32_t getKeyMask(char code) = 0;
    // Typed-ahead keys: a screen that reads one key only (a wait that Escape
    // cancels) takes the first queued key of that terminal code and the keys
    // queued before it, which belonged to the road it cancels; the keys after it
    // stay queued for the next screen. 1 when the key was queued, else 0.
    virtual int takeKey(unsigned char code) {
        (void)code;
        return 0;
    }
    // Drops the keys already queued without reading the device: what was typed
    // before a question was drawn does not answer it.
    virtual void dropQueued() {}

    // Facade over the single driver.
    static gxKeyboard* Init();
    static void Done();
    static int IsHit();
    static unsigned char GetKey();
    static uint32_t GetState();
    static uint32_t GetKeyMask(char code);
    static void Flush();
    static int TakeKey(unsigned char code);
    static void DropQueued();

    // What became of the typed keys, counted for the program's own tests (a test
    // that types sees its key taken or thrown away, never a guess from the
    // screen): keys handed to a screen (a wait's Escape included), keys thrown
    // away while queued (a question's fresh start, the keys before a wait's
    // Escape, a flush, a full queue, the driver's end), key polls of modal
    // screens and modal runs begun (counted by the UI manager).
    static std::atomic<unsigned> taken, dropped, modalPolls, modalRuns;
};

class gxPaxProlinKeyboard : public gxKeyboard {
public:
    enum { QUEUE_SIZE = 256 };

    gxPaxProlinKeyboard();
    ~gxPaxProlinKeyboard() override;

    int isHit() override;
    unsigned char getKey() override;
    void flush() override;
    uint32_t getState() override;
    uint32_t getKeyMask(char code) override;
    int takeKey(unsigned char code) override;
    void dropQueued() override {
        dropped += queued;
        queued = 0;
    }

    int isOpen() const { return device >= 0; }

private:
    void queueRelease(unsigned int linuxCode);

    int device;
    uint32_t pressedMask;
    uint32_t backspaceTime;
    unsigned char queue[QUEUE_SIZE];
    uint16_t queued;
};
