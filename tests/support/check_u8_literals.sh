#!/usr/bin/env bash
# Product code is compiled with -fexec-charset=CP1251 by gcc; the fuzz build compiles a
# CP1251 copy with clang instead. A u8 literal that holds non-ASCII bytes breaks that
# copy, so UTF-8 text in a u8 literal is spelled with universal character names
# (u8"\u0448\u0442." for "шт."). Lists the offending lines and fails when there are any.
set -euo pipefail
cd "$1"
if grep -rnP 'u8R?"[^"]*[^\x00-\x7F]' app gui fiscal platform --include='*.cpp' --include='*.h'; then
  echo "u8 literals above hold non-ASCII bytes: spell them with \\uXXXX" >&2
  exit 1
fi
