#!/usr/bin/env bash
# save FILE: records the host's routes and addresses; compare FILE: fails when they
# differ now. Lifetimes of dynamic addresses are left out (they count down).
set -euo pipefail
snapshot() {
  ip route show table all 2>/dev/null || ip route
  ip -br addr
}
case "${1:-}" in
  save) snapshot >"$2" ;;
  compare)
    now=$(mktemp)
    trap 'rm -f "$now"' EXIT
    snapshot >"$now"
    if ! diff -u "$2" "$now"; then
      echo "the host's routes or addresses changed during the tests" >&2
      exit 1
    fi
    echo "host routes and addresses unchanged" ;;
  *) echo "usage: $0 save|compare FILE" >&2; exit 2 ;;
esac
