# Sourced by scripts/demo. end_utility PID SECONDS ends the utility, a child
# of the calling shell (or the launcher it runs under), as the end of a
# session does: SIGTERM, then SIGKILL once SECONDS have passed. It fails,
# saying why, unless the utility ended by itself with status 0: a crash or
# a hang at the exit is a fault the demo has to show.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
end_utility() {
  local pid=$1 seconds=$2 status killed=
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + seconds))
  # An ended child stays a zombie until it is waited for.
  while [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || echo Z)" != Z ]; do
    if [ $SECONDS -ge $deadline ]; then
      # What a launcher runs would outlive it.
      kill -KILL $(descendants "$pid") "$pid" 2>/dev/null || true
      killed=1
      break
    fi
    sleep 0.1
  done
  wait "$pid" 2>/dev/null && status=0 || status=$?
  if [ -n "$killed" ]; then
    echo "demo: the utility did not end within $seconds s of SIGTERM and was killed" >&2
  elif [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
    echo "demo: the utility died of signal $(kill -l "$status") at its end (status $status)" >&2
  elif [ "$status" -ne 0 ]; then
    echo "demo: the utility ended with status $status" >&2
  fi
  [ -z "$killed" ] && [ "$status" -eq 0 ]
}
