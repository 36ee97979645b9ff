// The program's build identity.
#include "app_info.h"

#include <stdio.h>
#include <string.h>

namespace {
const char kBuildDate[] = __DATE__;
} // namespace

const char* App_GetBuildDate() { return kBuildDate; }

void App_GetVersionDate(uint16_t* day, uint16_t* month, uint16_t* year) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    unsigned m = 0;
    // For "Dec  9 2025" the match at k = 11 gives month 12; sscanf then skips the padding blanks
    // and reads 9 and 2025.
    for (unsigned k = 0; k < 12; k++)
        if (memcmp(kBuildDate, kMonths + 3 * k, 3) == 0) m = k + 1;
    unsigned d = 0, y = 0;
    sscanf(kBuildDate + 3, "%u %u", &d, &y);
    // A null pointer leaves out a part the caller does not need.
    if (day) *day = (uint16_t)d;
    if (month) *month = (uint16_t)m;
    if (year) *year = (uint16_t)y;
}
