#!/usr/bin/env bash
# Runs a command on an X display of its own. Real-window tests run side by
# side; on one shared display a window opening or closing takes the input
# focus from another test's window, and its keys and selection with it.
# -noreset: by default the server resets when its last client leaves, and a
# program started while it resets (the next start of a test that starts the
# app again and again) cannot open the display.
set -uo pipefail
dir=$(mktemp -d /tmp/velmor-display.XXXXXX)
# Xvfb picks a free display number itself and writes it out once it serves.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
stop() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap 'stop; exit 143' TERM INT
for _ in $(seq 1 400); do
  [ -s "$dir/display" ] && [ "$(wc -l <"$dir/display")" -ge 1 ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
n=$(head -n 1 "$dir/display")
if [ -z "$n" ]; then
  echo "own_display: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  stop
  exit 1
fi
export DISPLAY=:$n
"$@"
rc=$?
stop
exit $rc
