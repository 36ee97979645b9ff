// Reads one module of an encoded zint symbol. Debian's zint 2.11 keeps the module
// rows in its public struct (encoded_data, one bit a module, bit 0 of each byte the
// leftmost of its eight) but does not export the helper that tests one.
#pragma once

struct zint_symbol;

namespace printengine {

// 1 when the module at (row, col) is set (dark); 0 outside the symbol.
int zintModuleIsSet(const zint_symbol* symbol, int row, int col);

} // namespace printengine
