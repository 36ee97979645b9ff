#!/usr/bin/env bash
# Runs inside xvfb-run: starts terminal-window on the root, waits for its window,
# presses Return, clicks and drags with the mouse through the X server (XTEST, as
# a person would), captures the window, and closes it.
#   drive.sh TOOL ROOT OUTDIR
set -u
tool=$1 root=$2 out=$3
# The system D-Bus library keeps an allocation of SDL's D-Bus start to the end.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$tool" --root "$root" --scale 2 >"$out/window.log" 2>&1 &
pid=$!
wid=$(timeout 20 xdotool search --sync --name '^terminal-window: ' | head -n 1)
if [ -z "$wid" ]; then
  echo "drive: no window"; kill "$pid"; exit 1
fi
xdotool windowfocus --sync "$wid"
sleep 0.5
xdotool key Return
xdotool mousemove --window "$wid" 40 60 click 1
xdotool mousemove --window "$wid" 100 100 mousedown 1 mousemove --window "$wid" 120 150 \
  mousemove --window "$wid" 140 200 mouseup 1
sleep 0.5
import -window "$wid" "$out/window.png"
# Closed as a person would close it (SDL turns the signal into a quit event).
kill -TERM "$pid"
wait "$pid"
rc=$?
echo "drive: terminal-window ended with status $rc"
exit "$rc"
