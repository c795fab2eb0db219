#!/usr/bin/env bash
# Opens Help from the main window and About from the tray menu, saves a
# screenshot of each, and closes them again from the keyboard: Enter presses
# the Help dialog's default OK button, Escape the About dialog's OK.
set -euo pipefail

# Id of the visible window of exactly this title, once there is one.
wait_for_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "demo: no window \"$1\" appeared" >&2
  return 1
}

wait_until_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "demo: the window \"$1\" did not close" >&2
  return 1
}

close_with_key() {
  xdotool windowfocus --sync "$2"
  xdotool key --clearmodifiers "$3"
  wait_until_gone "$1"
}

# Help sits at the right end of the window's header.
eval "$(xdotool getwindowgeometry --shell "$QV_DEMO_WINDOW")"
xdotool mousemove --window "$QV_DEMO_WINDOW" $((WIDTH - 63)) 83 click 1
help=$(wait_for_window "Help")
sleep 0.5 # let it draw
import -window "$help" "$QV_DEMO_OUT/help.png"
close_with_key "Help" "$help" Return

# The tray icon is the utility's window docked in trayer's panel; "a" picks
# "&About" from its menu.
read -r x y w h < <(xwininfo -root -tree | awk '
  /"panel": \("panel" "trayer"\)/ { inpanel = 1; next }
  inpanel && /"qv734wifi-utility"/ { split($NF, at, "+"); split($(NF-1), size, "[x+]"); print at[2], at[3], size[1], size[2]; exit }')
[ -n "${h:-}" ] || { echo "demo: no tray icon found" >&2; exit 1; }
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
sleep 0.7 # the menu opens
xdotool key a
about=$(wait_for_window "About QV-734wifi Config Utility")
sleep 0.5
import -window "$about" "$QV_DEMO_OUT/about.png"
close_with_key "About QV-734wifi Config Utility" "$about" Escape
echo "demo: Help and About: $QV_DEMO_OUT/help.png, $QV_DEMO_OUT/about.png"
