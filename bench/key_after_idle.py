#!/usr/bin/env python3
"""An idle keyboard's processor time, and the first key after a long silence.

Starts a private sound server with a null sink, a virtual display and the keyboard on it
(as key_to_sound.py does), and with nothing played:

1. waits WARM seconds (the window up, nothing sounding) and reads the processor time of
   every thread of the keyboard and of the sound server over SPAN seconds
   (/proc/PID/task/TID/schedstat), with nothing recording;
2. records the sink's monitor in 1 ms pieces, presses Q through the X test extension BASE
   times 0.9 s apart, then IDLE_PRESSES times each after IDLE seconds of silence, and
   prints key down -> sound for both groups. When a sample was heard is read on the sink's
   own clock (the earliest arrivals of the pieces around it), so that a reader that ran late
   on a busy machine does not make a key look late;
3. compares each note after the silence with the notes played 0.9 s apart, sample for
   sample over its first 50 ms from its first sample that is not zero (a note that lost
   the beginning of its attack matches only further on), and counts the samples that are
   not zero in the silence before it (a click where the stream stopped or started again);
4. writes the recording (s16le mono 48 kHz) and one second around the first note after the
   silence as a WAV file, to OUT.raw and OUT-first-key.wav.

    bench/key_after_idle.py [build-dir] [--warm 12] [--span 20] [--idle 30] [--presses 3]
                            [--base 10] [--out /tmp/varnel-key-after-idle]
"""
import argparse
import array
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written into the source tree
from key_to_sound import X11, start_display  # noqa: E402

RATE = 48000
CHUNK_FRAMES = 48  # 1 ms per read
THRESHOLD = 200    # of 32767
ATTACK = RATE // 20  # the first 50 ms


class Recorder(threading.Thread):
    """Keeps every sample of the monitor and when each 1 ms piece arrived."""

    def __init__(self, env):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(
            ["parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=1"], stdout=subprocess.PIPE, env=env)
        self.samples = array.array("h")
        self.arrivals = []  # (samples held after the piece, when it arrived)
        self.lock = threading.Lock()

    def run(self):
        while True:
            data = self.proc.stdout.read(CHUNK_FRAMES * 2)
            if not data:
                return
            now = time.monotonic()
            with self.lock:
                self.samples.frombytes(data[: len(data) // 2 * 2])
                self.arrivals.append((len(self.samples), now))

    def size(self):
        with self.lock:
            return len(self.samples)

    def onset_after(self, start, timeout=1.5):
        """The first loud sample after `start` (its index), or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for i in range(start, len(self.samples)):
                    if abs(self.samples[i]) > THRESHOLD:
                        return i
                start = len(self.samples)
            time.sleep(0.002)
        return None

    def heard_at(self, i, around=2.0):
        """When sample i was heard, on the sink's own clock: each piece arrives no earlier
        than its last sample was heard (plus a constant for the pipe), and sometimes later,
        when this reader or parec was not running. The earliest arrivals in the seconds
        around the sample tell the clock; a late reader does not make a key look late."""
        with self.lock:
            offsets = [arrival - (held - 1) / RATE for held, arrival in self.arrivals
                       if abs(held - i) <= around * RATE]
        return min(offsets) + i / RATE if offsets else None


def thread_times(pid):
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                times[tid] = (f.read().strip(), ns)
        except OSError:
            pass
    return times


def first_nonzero(x, start):
    for i in range(start, len(x)):
        if x[i] != 0:
            return i
    return None


def similarity(x, a, b, n=ATTACK):
    xy = sum(float(x[a + i]) * x[b + i] for i in range(n))
    xx = sum(float(x[a + i]) ** 2 for i in range(n))
    yy = sum(float(x[b + i]) ** 2 for i in range(n))
    return xy / (xx * yy) ** 0.5 if xx > 0 and yy > 0 else 0.0, (xx / yy) ** 0.5 if yy > 0 else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--warm", type=float, default=12)
    parser.add_argument("--span", type=float, default=20)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--presses", type=int, default=3)
    parser.add_argument("--base", type=int, default=10)
    parser.add_argument("--out", default="/tmp/varnel-key-after-idle")
    args = parser.parse_args()
    for tool in ("Xvfb", "parec", "pulseaudio", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (./test installs it)")

    pulse_dir = f"/tmp/varnel-bench-idle-{os.getpid()}"
    server_env = dict(os.environ, VARNEL_PULSE_DIR=pulse_dir)
    server = subprocess.check_output([os.path.join(ROOT, "tools", "private-pulseaudio.sh")], text=True,
                                     env=server_env).strip()
    with open(os.path.join(pulse_dir, "pid")) as f:
        server_pid = int(f.read())
    xvfb, display = start_display()
    env = dict(os.environ, PULSE_SERVER=server, DISPLAY=display)
    env.setdefault("VARNEL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2")
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([os.path.join(args.build, "varnel-keyboard")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    recorder = None
    try:
        time.sleep(1.5)
        wid = subprocess.check_output(["xdotool", "search", "--onlyvisible", "--name", "Varnel"],
                                      env=env, text=True).split()[0]
        subprocess.run(["xdotool", "windowfocus", wid], env=env, check=True)

        # 1. Idle, nothing recording (a recorder keeps the sink, and so the server, busy).
        time.sleep(max(0.0, args.warm - 1.5))
        result = {}
        threads = {}
        # Both over the same span.
        before = {pid: thread_times(pid) for pid in (app.pid, server_pid)}
        time.sleep(args.span)
        after = {pid: thread_times(pid) for pid in (app.pid, server_pid)}
        for who, pid in (("keyboard", app.pid), ("sound server", server_pid)):
            used = []
            for tid, (name, ns) in after[pid].items():
                d = ns - before[pid].get(tid, (name, 0))[1]
                if d > 0:
                    used.append((100.0 * d / 1e9 / args.span, name))
            result[who] = sum(u[0] for u in used)
            threads[who] = sorted(used, reverse=True)[:4]
        print(f"idle, {args.warm:.0f} s after start with nothing played, over {args.span:.0f} s: "
              f"keyboard {result['keyboard']:.3f} % of a core, sound server {result['sound server']:.3f} %")
        print("  busiest keyboard threads: " +
              (", ".join(f"{n} {p:.3f} %" for p, n in threads["keyboard"]) or "none"))

        # 2. Keys.
        recorder = Recorder(env)
        recorder.start()
        time.sleep(0.5)
        keys = X11(display)

        def press():
            start = recorder.size()
            t = time.monotonic()
            keys.key(0x71, True)  # q
            at = recorder.onset_after(start)
            time.sleep(0.3)
            keys.key(0x71, False)
            time.sleep(0.7)  # pieces after the onset, for the clock around it
            arrival = recorder.heard_at(at) if at is not None else None
            return start, at, (arrival - t) * 1000 if arrival else None

        base = []
        for _ in range(args.base):
            time.sleep(0.2)
            base.append(press())
        after_idle = []
        for _ in range(args.presses):
            time.sleep(args.idle)
            after_idle.append(press())
        time.sleep(1.0)
    finally:
        app.terminate()
        app.wait()
        if recorder:
            recorder.proc.terminate()
        xvfb.terminate()
        subprocess.run([os.path.join(ROOT, "tools", "private-pulseaudio.sh"), "stop"], env=server_env)

    x = recorder.samples

    def summary(values):
        values = [v for v in values if v is not None]
        if not values:
            return "none heard"
        return (f"n={len(values)} median={statistics.median(values):.1f} ms "
                f"min={min(values):.1f} ms max={max(values):.1f} ms")

    print(f"key down -> sound, keys 0.9 s apart: {summary([p[2] for p in base])}")
    print(f"key down -> sound, first key after {args.idle:.0f} s of silence: {summary([p[2] for p in after_idle])}"
          f"{'' if all(p[2] is not None for p in after_idle) else '  (NOT ALL HEARD)'}")
    print("  each, in order: " + " ".join("-" if p[2] is None else f"{p[2]:.1f}" for p in after_idle) + " ms")
    starts = [first_nonzero(x, s) for s, at, _ in base if at is not None]
    starts = [s for s in starts if s is not None and s + ATTACK < len(x)]
    for k, (start, at, _) in enumerate(after_idle, 1):
        if at is None:
            continue
        first = first_nonzero(x, start)
        quiet_from = max(start - int(RATE * (args.idle - 5)), 0)  # the note before has died away
        loud = sum(1 for v in x[quiet_from:first] if v != 0)
        sims = [similarity(x, first, s) for s in starts]
        best = max(sims, default=(0.0, 0.0))
        print(f"note {k} after the silence: first 50 ms against the keys 0.9 s apart: correlation "
              f"{best[0]:.4f}, level {best[1]:.3f} of theirs; {(first - quiet_from) / RATE:.1f} s of silence "
              f"before it with {loud} samples not zero")
    with open(args.out + ".raw", "wb") as f:
        x.tofile(f)
    if after_idle and after_idle[0][1] is not None:
        first = first_nonzero(x, after_idle[0][0])
        piece = x[max(first - RATE // 2, 0): first + RATE // 2]
        with wave.open(args.out + "-first-key.wav", "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(piece.tobytes())
    print(f"recording: {args.out}.raw (s16le, mono, {RATE} Hz, {len(x) / RATE:.1f} s); "
          f"the first key after the silence, half a second either side: {args.out}-first-key.wav")


if __name__ == "__main__":
    main()
