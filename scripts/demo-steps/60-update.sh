#!/usr/bin/env bash
# Checks for updates from the tray menu, follows the offered update on the
# page, and waits through the firmware update to its completed page, saving
# a screenshot of each step.
set -euo pipefail

# This xdotool ends its search with an X error when any window (a tooltip's,
# another client's) goes while it looks: such a search is made again, as
# its empty answer would say that nothing is up.
search() {
  local out
  for _ in $(seq 50); do
    out=$(xdotool search "$@" 2>&1) || true
    grep -q "X Error" <<<"$out" || { grep -E '^[0-9]+$' <<<"$out" || true; return 0; }
  done
  return 1
}
window_titled() { search --onlyvisible --name "^$1\$" | head -n1; }
# Asked of the one window, which no other window's end can disturb.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
wait_window() { # title, seconds
  local w
  for _ in $(seq $(($2 * 10))); do
    w=$(window_titled "$1") && [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
shot() { # window (or root), name
  sleep 0.7
  import -window "$1" "$QV_DEMO_OUT/$2.png" 2>/dev/null || import -window root "$QV_DEMO_OUT/$2.png"
  echo "demo: $QV_DEMO_OUT/$2.png"
}

# The tray icon sits in the tray host's panel; its menu's "Check for updates"
# entry has the access key c.
# The main window is up once start-up has installed the tray icon.
main=$(wait_window "${QV_DEMO_TITLE:-QV-734wifi Config Utility V2606.1}" 30) ||
  { echo "demo: no main window" >&2; exit 1; }
sleep 1
# The tray host's panel stands at the screen's bottom right corner.
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
xdotool mousemove $((screen_w - 16)) $((screen_h - 16)) click 3
sleep 1
xdotool key c

# The check resets the interface twice, waiting for it each time.
answer=
HEIGHT=0
for _ in $(seq 600); do
  answer=$(window_titled "Check for updates") || true
  if [ -n "$answer" ]; then
    # The answer has replaced "Connecting…" once the page offers the update.
    eval "$(xdotool getwindowgeometry --shell "$answer" 2>/dev/null)" || true
    [ "$HEIGHT" -gt 110 ] && break
  fi
  sleep 0.1
done
[ -n "$answer" ] || { echo "demo: no update check dialog" >&2; exit 1; }
sleep 1
shot "$answer" update-check

# The progress dialog has no title, so the whole screen is watched: each
# page it shows and each position of its gauge is saved as it comes, from
# the first, which the link opens. The screen the watcher starts on is the
# offer's, saved above.
ready=$QV_DEMO_OUT/.watching
rm -f "$ready"
/usr/bin/python3 "$(dirname "$0")/screen-changes.py" "$QV_DEMO_OUT/update-progress" "$ready" &
watcher=$!
trap 'kill $watcher 2>/dev/null || true; rm -f "$ready"' EXIT
until [ -e "$ready" ]; do
  kill -0 $watcher 2>/dev/null || { echo "demo: the screen watcher ended" >&2; exit 1; }
  sleep 0.1
done

# Follow the page's update link: click down the page until the dialog goes.
# The clicks are placed in the dialog, wherever it stands and however high
# it has grown; a loaded utility may take the link's click late, so its
# dialog is given time to go before the link counts as missed.
dy=10
while viewable "$answer"; do
  eval "$(xdotool getwindowgeometry --shell "$answer" 2>/dev/null)" || true
  [ $dy -le $((HEIGHT - 50)) ] || break
  xdotool mousemove --window "$answer" 40 $dy click 1 2>/dev/null || true
  dy=$((dy + 6))
  sleep 0.3
done
deadline=$((SECONDS + 60))
while viewable "$answer" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
! viewable "$answer" || { echo "demo: the update link was not found" >&2; exit 1; }
# The update has ended once the main window is back; the completed page is
# the dialog opened after it. The untitled windows up while the main window
# is hidden are the progress pages' (listed first: the main window shows
# before the completed dialog opens).
untitled() { search --onlyvisible --name '^$' | sort || true; }
main_shown() { [ -n "$(window_titled "${QV_DEMO_TITLE:-QV-734wifi Config Utility V2606.1}")" ]; }
alive() { kill -0 "${QV_DEMO_APP:-$$}" 2>/dev/null && kill -0 $watcher 2>/dev/null; }
# Under load the update takes minutes; the deadline only stops a stuck one.
# The main window, asked by its id whatever the searches say, hides at the
# link and shows again only once the update has succeeded, together with
# the completed page: a step that still has not found that page long after
# has failed, and says so then.
deadline=$((SECONDS + 600))
progress=
hidden=
back=
while :; do
  now=$(untitled)
  if main_shown; then
    [ -n "$(comm -13 <(echo "$progress") <(echo "$now"))" ] && break
  else
    progress=$(sort -u <(echo "$progress") <(echo "$now"))
  fi
  if viewable "$main"; then
    [ -z "$hidden" ] || back=${back:-$SECONDS}
  else
    hidden=1
  fi
  [ -z "$back" ] || [ $((SECONDS - back)) -lt 120 ] ||
    { echo "demo: the update has completed but its completed page was not found" >&2; exit 1; }
  alive && [ $SECONDS -lt $deadline ] || { echo "demo: the firmware update did not complete" >&2; exit 1; }
  sleep 0.2
done
kill $watcher
wait $watcher || true
# Saved once two grabs in a row agree: the page has been drawn.
grab=$QV_DEMO_OUT/.grab.png
last=
for _ in $(seq 100); do
  import -window root "$grab"
  sig=$(identify -format '%#' "$grab")
  [ "$sig" = "$last" ] && break
  last=$sig
done
mv "$grab" "$QV_DEMO_OUT/update-completed.png"
echo "demo: $QV_DEMO_OUT/update-completed.png"
