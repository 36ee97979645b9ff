// Keypad driver over the terminal's "/dev/keypad" input device.
#include "keypad.h"

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// Linux input record kinds and the key codes the driver treats specially.
const uint16_t EV_KEY_TYPE = 1;
// The digits 1 to 9 have consecutive codes 2 to 10, with 0 after them at 11, so gxMapKeyCode can
// turn 1 to 9 into characters with one offset but needs a separate case for 0.
const unsigned LINUX_KEY_1 = 2, LINUX_KEY_2 = 3, LINUX_KEY_3 = 4, LINUX_KEY_9 = 10, LINUX_KEY_0 = 11;
const unsigned LINUX_KEY_BACKSPACE = 14, LINUX_KEY_TAB = 15, LINUX_KEY_ENTER = 28, LINUX_KEY_CANCEL = 223;

// A Backspace held longer than this is a long Backspace.
const uint32_t LONG_BACKSPACE_MS = 1000;

} // namespace

// Code 4 gives '1' + 2 = '3'. Codes without a case pass through as their low 8 bits, which is also
// how the combination codes queueRelease stores, such as GXKEY_HOME_UP (135), come out of the
// queue unchanged.
unsigned char gxMapKeyCode(unsigned int c) {
    if (c >= LINUX_KEY_1 && c <= LINUX_KEY_9) return (unsigned char)('1' + (c - LINUX_KEY_1));
    switch (c) {
    case LINUX_KEY_0: return '0';
    case LINUX_KEY_BACKSPACE: return GXKEY_BACKSPACE;
    case LINUX_KEY_TAB: return GXKEY_LONG_BACKSPACE;
    case LINUX_KEY_ENTER: return GXKEY_ENTER;
    case LINUX_KEY_CANCEL: return GXKEY_CANCEL;
    default: return (unsigned char)(c & 0xFF);
    }
}

// Expects a terminal code, so getState runs gxMapKeyCode first. '5' gives 1 << 5 = 0x20. A code
// without a bit gives 0, which leaves pressedMask as it was on press and release alike.
uint32_t gxKeyMaskOf(unsigned char code) {
    if (code >= '0' && code <= '9') return 1u << (code - '0');
    switch (code) {
    case GXKEY_CANCEL: return GXMASK_CANCEL;
    case GXKEY_ENTER: return GXMASK_ENTER;
    case GXKEY_BACKSPACE: return GXMASK_BACKSPACE;
    case GXKEY_HOME: return GXMASK_HOME;
    case GXKEY_NUMLOCK: return GXMASK_NUMLOCK;
    case GXKEY_F2: return GXMASK_F2;
    case GXKEY_F1: return GXMASK_F1;
    case GXKEY_UP: return GXMASK_UP;
    case GXKEY_DOWN: return GXMASK_DOWN;
    case GXKEY_MENU: return GXMASK_MENU;
    default: return 0;
    }
}

// ------------------------------------------------------------------ facade

gxKeyboard* gxKeyboard::handle = nullptr;
// The counters are static, so they keep their totals when Init replaces the driver or Done ends
// it.
std::atomic<unsigned> gxKeyboard::taken{0}, gxKeyboard::dropped{0}, gxKeyboard::modalPolls{0},
    gxKeyboard::modalRuns{0};

gxKeyboard* gxKeyboard::Init() {
    delete handle; // a second Init replaces the driver instead of leaking it
    handle = nullptr;
    gxKeyboard* kb = new gxPaxProlinKeyboard();
    handle = kb;
    // The new queue is empty, so this flush reads the records already waiting in the device and
    // discards their releases; keys typed before the start are not delivered.
    kb->flush();
    return kb;
}

void gxKeyboard::Done() {
    delete handle;
    handle = nullptr;
}

int gxKeyboard::IsHit() { return handle ? handle->isHit() : 0; }
unsigned char gxKeyboard::GetKey() { return handle ? handle->getKey() : 0; }
uint32_t gxKeyboard::GetState() { return handle ? handle->getState() : 0; }
uint32_t gxKeyboard::GetKeyMask(char code) { return handle ? handle->getKeyMask(code) : 0; }
void gxKeyboard::Flush() {
    if (handle) handle->flush();
}
int gxKeyboard::TakeKey(unsigned char code) { return handle ? handle->takeKey(code) : 0; }
void gxKeyboard::DropQueued() {
    if (handle) handle->dropQueued();
}

// ------------------------------------------------------------------ driver

gxPaxProlinKeyboard::gxPaxProlinKeyboard() : pressedMask(0), backspaceTime(0), queued(0) {
    memset(queue, 0, sizeof queue);
    // O_NONBLOCK lets the read loop in getState end when no record is waiting. If the open fails,
    // device stays negative, getState answers 0 and the queue never fills.
    device = OsOpen("/dev/keypad", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

gxPaxProlinKeyboard::~gxPaxProlinKeyboard() {
    dropped += queued;
    if (device >= 0) close(device);
}

// The queue holds codes as they were before mapping, because getKey and takeKey run gxMapKeyCode
// on the way out. A long Backspace is therefore stored as 15, which maps to GXKEY_LONG_BACKSPACE
// (14); a stored 14 would come out as a plain Backspace.
void gxPaxProlinKeyboard::queueRelease(unsigned int code) {
    if (queued >= QUEUE_SIZE) {
        // Nobody fetched the keys: the oldest one goes.
        memmove(queue, queue + 1, QUEUE_SIZE - 1);
        dropped++;
    } else {
        queued++;
    }
    unsigned char stored = (unsigned char)(code & 0xFF);
    // A backspaceTime of 0 means no press is on record. The unsigned difference survives a wrap of
    // the tick counter: from 0xFFFFFF00 to 0x00000400 is 0x500 = 1280 ms, a long press.
    if (code == LINUX_KEY_BACKSPACE && backspaceTime != 0 &&
        (uint32_t)(OsGetTickCount() - backspaceTime) > LONG_BACKSPACE_MS) {
        stored = LINUX_KEY_TAB;
        backspaceTime = 0;
    } else if ((pressedMask & GXMASK_HOME) && code == GXKEY_UP) {
        stored = GXKEY_HOME_UP;
    } else if ((pressedMask & GXMASK_HOME) && code == GXKEY_DOWN) {
        stored = GXKEY_HOME_DOWN;
    } else if ((pressedMask & GXMASK_NUMLOCK) && code == LINUX_KEY_1) {
        // While NumLock is held, 1, 2 and 3 act as Up, Down and Menu. The digit must be released
        // before NumLock, since NumLock's own release clears the bit tested here.
        stored = GXKEY_UP;
    } else if ((pressedMask & GXMASK_NUMLOCK) && code == LINUX_KEY_2) {
        stored = GXKEY_DOWN;
    } else if ((pressedMask & GXMASK_NUMLOCK) && code == LINUX_KEY_3) {
        stored = GXKEY_MENU;
    }
    // Both branches above leave queued counting the new key, so its slot is queued - 1; with a
    // full queue that is 255, the slot freed by the shift.
    queue[queued - 1] = stored;
}

uint32_t gxPaxProlinKeyboard::getState() {
    if (device < 0) return 0;
    OsInputEvent ev;
    while (read(device, &ev, sizeof ev) == (ssize_t)sizeof ev) {
        if (ev.type != EV_KEY_TYPE) continue;
        uint32_t bit = gxKeyMaskOf(gxMapKeyCode(ev.code));
        if (ev.value == 1) {
            pressedMask |= bit;
            if (ev.code == LINUX_KEY_BACKSPACE) backspaceTime = OsGetTickCount();
        } else if (ev.value == 0) {
            // Keys are queued on release, not on press. Only the released key's own bit is cleared
            // first, so a Home or NumLock still held remains visible to queueRelease.
            pressedMask &= ~bit;
            queueRelease(ev.code);
        }
        // Auto-repeat (2) is not a key of its own.
    }
    return pressedMask;
}

unsigned char gxPaxProlinKeyboard::getKey() {
    // The device is read only when the queue is empty; otherwise the oldest queued key is handed
    // out without a poll.
    if (queued == 0) getState();
    if (queued == 0) return 0;
    unsigned char code = queue[0];
    queued--;
    memmove(queue, queue + 1, queued);
    taken++;
    return gxMapKeyCode(code);
}

int gxPaxProlinKeyboard::isHit() {
    getState();
    return queued != 0 ? 1 : 0;
}

int gxPaxProlinKeyboard::takeKey(unsigned char code) {
    getState();
    for (uint16_t i = 0; i < queued; i++) {
        if (gxMapKeyCode(queue[i]) != code) continue;
        // With four keys queued and the match at i = 2, queued becomes 4 - 3 = 1, the last key
        // moves to the front, two count as dropped and one as taken.
        queued = (uint16_t)(queued - (i + 1));
        memmove(queue, queue + i + 1, queued);
        dropped += i;
        taken++;
        return 1;
    }
    return 0;
}

void gxPaxProlinKeyboard::flush() {
    // The device is read only when nothing is queued (as a key fetch would).
    if (queued == 0) getState();
    dropped += queued;
    queued = 0;
    // A Backspace held across the flush has lost its start time and will count as a short one when
    // released. pressedMask is kept, because those keys are still down.
    backspaceTime = 0;
}

uint32_t gxPaxProlinKeyboard::getKeyMask(char code) { return gxKeyMaskOf((unsigned char)code); }
