# Sourced by the test command: a private X display and PulseAudio server.
# start_test_env exports DISPLAY and the Pulse variables; stop_test_env
# stops exactly the processes it started.

start_test_env() {
  TEST_ENV_DIR=$(mktemp -d /tmp/velmor-test-env.XXXXXX)
  export TEST_ENV_DIR
  local base=$TEST_ENV_DIR

  # X display: the first free number from 90 up; not reset when its last client leaves (a
  # program started during a reset cannot open the display).
  local n=90
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp -noreset >"$base/xvfb.log" 2>&1 &
  echo $! >"$base/xvfb.pid"
  export DISPLAY=:$n
  for _ in $(seq 1 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.05; done

  # PulseAudio: a virtual speaker (default sink) and a virtual microphone fed by a null sink.
  mkdir -p "$base/run/pulse" "$base/state"
  export XDG_RUNTIME_DIR=$base/run PULSE_RUNTIME_PATH=$base/run/pulse PULSE_STATE_PATH=$base/state
  export PULSE_COOKIE=$base/cookie PULSE_SERVER=unix:$base/run/pulse/native
  printf 'autospawn = no\n' >"$base/client.conf"
  export PULSE_CLIENTCONFIG=$base/client.conf
  cat >"$base/ci.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk format=float32le rate=48000 channels=2 sink_properties=device.description=Virtual_Speaker
load-module module-null-sink sink_name=micfeed format=s16le rate=44100 channels=1 sink_properties=device.description=Mic_Feed
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties=device.description=Virtual_Microphone
set-default-sink spk
set-default-source mic
PA
  pulseaudio -n -F "$base/ci.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes \
    --use-pid-file=yes --log-target=file:"$base/pulse.log" || echo "test-env: pulseaudio did not start" >&2
  for _ in $(seq 1 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  # Keep the idle null sinks running, else the first data comes late.
  pacat -r -d spk.monitor --latency-msec=10 >/dev/null 2>&1 &
  echo $! >"$base/keeper1.pid"
  pacat -r -d micfeed.monitor --latency-msec=10 >/dev/null 2>&1 &
  echo $! >"$base/keeper2.pid"
  export VELMOR_TEST_ENV=1
}

stop_test_env() {
  local base=${TEST_ENV_DIR:-}
  [ -n "$base" ] && [ -d "$base" ] || return 0
  for f in keeper1 keeper2 xvfb; do
    [ -f "$base/$f.pid" ] && kill "$(cat "$base/$f.pid")" 2>/dev/null || true
  done
  [ -f "$base/run/pulse/pid" ] && kill "$(cat "$base/run/pulse/pid")" 2>/dev/null || true
  for f in keeper1 keeper2 xvfb; do
    [ -f "$base/$f.pid" ] && wait "$(cat "$base/$f.pid")" 2>/dev/null || true
  done
  rm -rf "$base"
}
