#!/usr/bin/env bash
# WiFi tests: the tray menu's entry opens the window (the main window's button
# leads to the same place once a device has been polled), the simulated
# interface answers a short ping run, the result is saved as a screenshot, and
# closing the window brings the main window back.
set -euo pipefail
name='^WiFi tests$'

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true; }
wait_for() { # what, then a condition command
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    kill -0 "$QV_DEMO_APP" 2>/dev/null || { echo "ping: the utility ended" >&2; exit 1; }
    sleep 0.1
  done
  echo "ping: $what did not happen" >&2
  exit 1
}
window_open() { window=$(visible "$name"); [ -n "$window" ]; }
window_gone() { [ -z "$(visible "$name")" ]; }
main_shown() { [ -n "$(visible "^$QV_DEMO_TITLE\$")" ]; }
main_hidden() { ! main_shown; }
# The output field's text, through the clipboard: it sits at the window's top left.
output() {
  xdotool mousemove --window "$window" 30 30 click 1 key ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}
run_finished() { output | grep -q 'packet loss'; }

# The tray icon is the only one in the tray host's panel: its context menu,
# then the entry's access key.
panel=$(xdotool search --name '^panel$' | head -n1)
window=
for _ in 1 2 3 4 5; do
  xdotool mousemove --window "$panel" 17 16 click 3
  sleep 0.5
  xdotool key w
  for _ in $(seq 30); do window_open && break; sleep 0.1; done
  [ -n "$window" ] && break
  xdotool key Escape
done
wait_for "the WiFi tests window" window_open
wait_for "the main window hiding" main_hidden

# Focus starts on the output; then the address, the count, the timeout, Start.
xdotool windowfocus --sync "$window"
xdotool key Tab
xdotool type --delay 30 '192.168.1.1'
xdotool key Tab ctrl+a
xdotool type --delay 30 '3'
xdotool key Tab Tab space
wait_for "a finished ping run" run_finished
text=$(output)
echo "$text" | sed 's/^/ping: /'
grep -q '^64 bytes from 192.168.1.1: seq=2 ' <<<"$text" || { echo "ping: the replies are missing" >&2; exit 1; }
xdotool mousemove --window "$window" 30 30 click 1 # the selection off again
sleep 0.5 # let it draw
import -window "$window" "$QV_DEMO_OUT/wifi-tests.png"
echo "demo: WiFi tests window: $QV_DEMO_OUT/wifi-tests.png"

xdotool windowfocus --sync "$window" key alt+c
wait_for "the WiFi tests window closing" window_gone
wait_for "the main window showing again" main_shown
