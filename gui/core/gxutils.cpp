// Byte-order writers, case lowering, the dotted-quad parser and the file-size query.
#include "gxutils.h"

#include <stdint.h>
#include <sys/stat.h>

#include "terminal_root.h"

void word_to_intel(unsigned short value, unsigned char* out) {
    out[0] = (unsigned char)(value & 0xFF);
    out[1] = (unsigned char)(value >> 8);
}

void dword_to_intel(unsigned int value, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

char* str_lwr(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return text;
}

// Scans from the last character to the first, filling out[3] first, so that
// blanks are accepted only left of a group's digits.
int inet_aton(const char* text, unsigned char* out) {
    if (!text || !out) return 0;
    out[0] = out[1] = out[2] = out[3] = 0;
    int len = 0;
    while (text[len]) ++len;
    if (len == 0) return 0;
    int i = len - 1;
    for (int group = 3; group >= 0; --group) {
        int value = 0, place = 1, digits = 0;
        while (i >= 0 && text[i] >= '0' && text[i] <= '9') {
            int d = text[i] - '0';
            // Leading zeros add nothing; once the place passes 100 only zeros may follow.
            if (d != 0) {
                if (place > 100) return 0;
                value += d * place;
                if (value > 255) return 0;
            }
            if (place <= 100) place *= 10;
            ++digits;
            --i;
        }
        if (digits == 0) return 0;
        out[group] = (unsigned char)value;
        while (i >= 0 && text[i] == ' ') --i;
        if (i < 0) return group == 0 ? 1 : 0;
        if (text[i] != '.' || group == 0) return 0;
        --i; // past the dot
    }
    return 0;
}

extern "C" int _SYS_FILE_SIZE_NAME(const char* path) {
    struct stat st;
    if (!path || OsStat(path, &st) != 0) return -1;
    return (int)(int32_t)st.st_size;
}
