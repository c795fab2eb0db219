#!/usr/bin/env bash
# The "WiFi connection" list: refresh it, show the simulated devices found on
# the LAN, then identify the selected one and wait for the simulator to count
# its beep.
set -euo pipefail
window=$QV_DEMO_WINDOW
beeps=$QV_DEMO_OUT/sim-beeps

# The buttons sit at fixed distances from the window's bottom and right edges.
eval "$(xdotool getwindowgeometry --shell "$window")"
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}

[ -s "$beeps" ] || { echo "40-lan: the simulator reports no LAN devices" >&2; exit 1; }
devices=$(wc -l <"$beeps")
click $((WIDTH - 92)) $((HEIGHT - 190)) # Refresh device list
sleep 1.5 # both requests of the round and the answers
import -window "$window" "$QV_DEMO_OUT/lan-devices.png"
echo "40-lan: $devices simulated devices on the LAN: $QV_DEMO_OUT/lan-devices.png"

click $((WIDTH / 4)) $((HEIGHT - 50)) # Identify (beep) device
for _ in $(seq 100); do
  beeped=$(awk '$2 > 0 { print $1 }' "$beeps")
  if [ -n "$beeped" ]; then
    echo "40-lan: $beeped beeped"
    exit 0
  fi
  sleep 0.1
done
echo "40-lan: no simulated device beeped" >&2
exit 1
