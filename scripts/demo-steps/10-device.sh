#!/usr/bin/env bash
# The USB device as the main window shows it, then its information dialog.
set -euo pipefail
sleep 3 # a few polls: serial number, address and network are in
import -window "$QV_DEMO_WINDOW" "$QV_DEMO_OUT/device.png"

# "Show device details" sits at the right end of the serial number's row.
# The button is enabled once a poll has shown the device (no weekly update
# check comes first: the demo's configuration counts one as made just now),
# so the click is repeated until the dialog is up.
eval "$(xdotool getwindowgeometry --shell "$QV_DEMO_WINDOW")"
dialog=
for _ in $(seq 30); do
  xdotool mousemove --window "$QV_DEMO_WINDOW" $((WIDTH - 110)) "${QV_DEMO_DETAILS_Y:-225}" click 1
  for _ in $(seq 10); do
    dialog=$(xdotool search --onlyvisible --name '^Information$' 2>/dev/null | head -n1) && [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] && break
done
[ -n "$dialog" ] || { echo "10-device: no information dialog appeared" >&2; exit 1; }
sleep 0.5
import -window "$dialog" "$QV_DEMO_OUT/device-information.png"
xdotool key --window "$dialog" Escape || true
echo "10-device: $QV_DEMO_OUT/device.png, $QV_DEMO_OUT/device-information.png"
