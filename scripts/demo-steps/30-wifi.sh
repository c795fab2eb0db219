#!/usr/bin/env bash
# "Configure WiFi": scan for networks on the simulated interface. Its
# networks fill the drop-down, saved as a screenshot over the window; the
# first of them, which the scan selects, is read back from the box.
set -euo pipefail
window=$QV_DEMO_WINDOW

click() { # window x y
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

# An information dialog left open in front of the pane goes first (its OK).
dialog=$(xdotool search --onlyvisible --name '^Information$' 2>/dev/null | head -n1 || true)
if [ -n "$dialog" ]; then
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  click "$dialog" $((WIDTH / 2)) $((HEIGHT - 27))
fi

# The pane's first row sits at a fixed distance from the window's top, the
# scan button at the right edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
row=${QV_DEMO_SCAN_Y:-409}
# The network box's text, through the clipboard.
network() {
  click "$window" 300 "$row"
  xdotool key ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}

selected=
# A click that comes while the utility is yielding to the toolkit asks for
# no scan, and under load the list may not be down by the grab: scan until
# the list comes.
for _ in $(seq 5); do
  click "$window" $((WIDTH - 95)) "$row" # Scan for networks
  sleep 2 # the scan, then its list drops down
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$QV_DEMO_OUT/wifi-scan.png"
  xdotool key Escape
  sleep 0.3
  selected=$(network)
  [ "$selected" = home ] && break
done
[ "$selected" = home ] || { echo "30-wifi: the scan selected '$selected', not the network 'home'" >&2; exit 1; }
echo "30-wifi: the simulated interface's networks, 'home' selected: $QV_DEMO_OUT/wifi-scan.png"
