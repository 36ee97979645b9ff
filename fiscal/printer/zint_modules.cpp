/*
 * Tests one packed bit of an encoded symbol, giving 0 outside the array or the symbol's own size.
 */
#include "zint_modules.h"

#include <zint.h>

namespace printengine {

int zintModuleIsSet(const zint_symbol* symbol, int row, int col) {
    constexpr int kRows = (int)(sizeof symbol->encoded_data / sizeof symbol->encoded_data[0]);
    constexpr int kCols = (int)sizeof symbol->encoded_data[0] * 8;
    if (!symbol || row < 0 || col < 0 || row >= kRows || col >= kCols) return 0;
    if (row >= symbol->rows || col >= symbol->width) return 0;
    // Column 10 is bit 2 of byte 1.
    return (symbol->encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

} // namespace printengine
