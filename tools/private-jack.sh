#!/usr/bin/env bash
# Starts a private JACK server on the dummy driver (no sound card needed), for tests and
# benchmarks of the MIDI ports, and prints its name: use it as JACK_DEFAULT_SERVER. Stop
# exactly that server with
#   tools/private-jack.sh stop NAME
# VARNEL_JACK_PERIOD sets the period in frames (default 256 at 48 kHz); VARNEL_JACK_NAME
# the server's name (default: a new one).
#
# JACK's registry holds eight servers for the whole machine, and a server that was killed
# keeps its entry; when they are all taken this frees the entries of our own servers that
# are gone (also by hand: tools/private-jack.sh reclaim) and waits up to 30 s for one to
# end before it gives up. Always stop what you start; the servers of a test process that
# is gone (named varnel-t<pid>-*) are stopped whenever a server starts.
set -euo pipefail
state=${VARNEL_JACK_STATE:-${TMPDIR:-/tmp}}

# Whether process $1 runs (a killed server may stay a zombie for a while).
alive() {
  local st
  st=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$st" ] && [ "$st" != Z ]
}

if [ "${1:-}" = stop ]; then
  name=${2:?usage: $0 stop NAME}
  pidfile=$state/varnel-jack-$name.pid
  clean=1
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    if alive "$pid" && kill -TERM "$pid" 2>/dev/null; then
      for _ in $(seq 150); do
        alive "$pid" || break
        sleep 0.1
      done
      if alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        clean=0
      fi
    else
      clean=0  # it was killed or crashed before
    fi
    rm -f "$pidfile" "$state/varnel-jack-$name.log"
    # JACK takes a server for running as long as its process exists, zombie or not.
    for _ in $(seq 100); do
      [ -e "/proc/$pid" ] || break
      sleep 0.1
    done
  fi
  # A server that was killed leaves its shared memory behind, and its entry in JACK's
  # registry of servers, which holds only eight for the whole machine and frees an entry
  # only when a server of the same name starts again: one is started and stopped cleanly.
  rm -f /dev/shm/jack_"$name"_* /dev/shm/jack_sem.*_"$name"_* 2>/dev/null || true
  if [ "$clean" = 0 ] && [ -z "${VARNEL_JACK_RECLAIMING:-}" ]; then
    export VARNEL_JACK_RECLAIMING=1
    VARNEL_JACK_NAME=$name "$0" >/dev/null 2>&1 && "$0" stop "$name"
  fi
  exit 0
fi

# Frees the registry entries of our servers (named varnel-*) whose process is gone, the
# way JACK itself does: by starting and stopping a server of the same name.
reclaim_dead_servers() {
  [ -z "${VARNEL_JACK_RECLAIMING:-}" ] || return 0
  local dead
  dead=$(/usr/bin/python3 - <<'PY' 2>/dev/null || true
import os, struct
d = open("/dev/shm/jack-shm-registry", "rb").read()
# jackd2 1.9's header: magic, protocol, type, size, header length, entry length, then eight
# servers of a pid and a 256-byte name "jack-<uid>:<name>:".
if d[:4] == b"KCAJ":
    for k in range(8):
        pid = struct.unpack_from("<i", d, 24 + 264 * k)[0]
        name = d[28 + 264 * k:28 + 264 * k + 256].split(b"\0")[0].decode("utf-8", "replace")
        if pid <= 0 or os.path.exists(f"/proc/{pid}"):
            continue
        parts = name.split(":")
        if len(parts) >= 2 and parts[1].startswith("varnel-"):
            print(parts[1])
PY
)
  local n
  for n in $dead; do
    VARNEL_JACK_RECLAIMING=1 VARNEL_JACK_NAME=$n "$0" >/dev/null 2>&1 && VARNEL_JACK_RECLAIMING=1 "$0" stop "$n"
  done
}

# A test names its servers varnel-t<its pid>-*: a test that was killed (a timeout) never
# stopped its own, which are stopped here once that process is gone.
reap_orphans() {
  local pid args name owner
  for pid in $(pgrep -x jackd 2>/dev/null || true); do
    args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
    name=$(sed -n 's/.* -n \(varnel-t[0-9]*-[^ ]*\) .*/\1/p' <<<"$args")
    [ -n "$name" ] || continue
    owner=${name#varnel-t}
    owner=${owner%%-*}
    [ -e "/proc/$owner" ] && continue
    if [ -f "$state/varnel-jack-$name.pid" ]; then
      "$0" stop "$name"
    else
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
}

if [ "${1:-}" = reclaim ]; then
  reap_orphans
  reclaim_dead_servers
  exit 0
fi

command -v jackd >/dev/null || { echo "jackd is missing (tools/setup.sh installs jackd2)" >&2; exit 1; }
[ -n "${VARNEL_JACK_RECLAIMING:-}" ] || reap_orphans
name=${VARNEL_JACK_NAME:-varnel-$$-$RANDOM}
period=${VARNEL_JACK_PERIOD:-256}
log=$state/varnel-jack-$name.log
deadline=$((SECONDS + 30))
while :; do
  # The server outlives this script and must hold nothing of its caller's: a lock, a log
  # or a pipe it inherited would stay taken for as long as the server runs.
  (
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
    done
    JACK_NO_AUDIO_RESERVATION=1 exec setsid jackd --no-realtime -n "$name" -d dummy -r 48000 -p "$period" \
      </dev/null >"$log" 2>&1
  ) &
  pid=$!
  echo "$pid" >"$state/varnel-jack-$name.pid"
  for _ in $(seq 100); do
    if JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1; then
      echo "$name"
      exit 0
    fi
    alive "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  if grep -q "Too many servers already active" "$log" && [ $SECONDS -lt $deadline ]; then
    reclaim_dead_servers
    sleep 1
    continue
  fi
  reason=$(grep -m1 -i -E "too many servers|cannot|failed" "$log" || true)
  rm -f "$state/varnel-jack-$name.pid" /dev/shm/jack_"$name"_* /dev/shm/jack_sem.*_"$name"_* 2>/dev/null || true
  echo "the private JACK server did not start${reason:+: $reason}" >&2
  exit 1
done
