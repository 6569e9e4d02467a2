#!/usr/bin/env bash
# Starts a private sound server with a null sink, for measuring real audio output on a
# machine without a sound card. Prints the PULSE_SERVER value to use; stop it with
#   tools/private-pulseaudio.sh stop
# What was played can be recorded with: parec -d nullsink.monitor
set -euo pipefail
dir=${VARNEL_PULSE_DIR:-/tmp/varnel-pulse}
if [ "${1:-}" = stop ]; then
  [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
  rm -rf "$dir"
  exit 0
fi
mkdir -p "$dir"
if [ -S "$dir/native" ] && PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
  echo "unix:$dir/native"
  exit 0
fi
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
  -L "module-null-sink sink_name=nullsink rate=48000" -L module-always-sink \
  >"$dir/log" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 50); do
  PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
echo "unix:$dir/native"
