// The battery level word: 22 % and no flags until the monitor measures.
#include "battery.h"

std::atomic<uint16_t>& Battery_LevelWord() {
    static std::atomic<uint16_t> word{22};
    return word;
}

unsigned short Battery_GetLevel() { return Battery_LevelWord().load(); }
