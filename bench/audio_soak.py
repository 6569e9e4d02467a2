#!/usr/bin/python3
"""A minute of playing, as a user plays, recorded at the sound server.

Starts a private sound server with a null sink (tools/private-pulseaudio.sh), a virtual
display and the keyboard on it, and records the sink's monitor with parec. Then it plays:
first the Q key pressed through the X test extension (held half a second, then let ring
out), then a song of 200 notes 120 ms apart (two pitches in turn), opened with 打开 and
played with 播放.

It reports:
  - dropouts: digital silence (16 or more samples of exactly zero) inside a sounding note,
    and where each one fell (which press, or how far into the song);
  - key to sound: from the key event sent to the note's first sound at the recorder
    (recorder latency included, so an upper bound), median and p90; half the presses are
    sent through XTest from this process, half by starting xdotool, whose own start-up
    is then included;
  - key up to release: from each XTest key-up to where the note has fallen 12 dB (the
    instrument's own damping included);
  - the song's onsets, found as the steepest rise of the level, against a straight line
    fitted through each pitch's notes: residual p50, p90 and max;
  - the buffer the output started with (its line on stderr) and the one it settled on
    (sound.ini).

    bench/audio_soak.py [--build DIR] [--busy | --awake] [--pinned | --pin-frames N] [--fresh] [--presses N]

--busy keeps both cores busy with two spinning processes; --awake keeps them from idling
with spinners at idle priority, which take no time from anyone; --pinned sets the old fixed
2 x 128 frame buffer (VARNEL_AUDIO_PERIOD_SIZE=128, VARNEL_AUDIO_PERIODS=2); --fresh
forgets the buffer learned in earlier runs first.
"""
import argparse
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from key_to_sound import X11, start_display  # noqa: E402

RATE = 48000
CHUNK = 48              # frames per read: 1 ms
THRESHOLD = 0.006       # about 200 of 32767: well above the silence between key presses
ZERO_RUN = 16           # exact zeros in a row that no sounding note produces by itself
NOTE_MS = 120
SONG_NOTES = 200


class Recorder(threading.Thread):
    """Keeps every sample, and when each 1 ms piece arrived."""

    def __init__(self, env):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(
            ["parec", "-d", "nullsink.monitor", "--raw", "--format=float32le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=1"], stdout=subprocess.PIPE, env=env)
        self.pieces = []   # bytes
        self.arrivals = []  # (frames before the piece's end, monotonic time of arrival)
        self.frames = 0
        self.lock = threading.Lock()

    def run(self):
        while True:
            data = self.proc.stdout.read(CHUNK * 4)
            if not data:
                return
            now = time.monotonic()
            with self.lock:
                self.pieces.append(data)
                self.frames += len(data) // 4
                self.arrivals.append((self.frames, now))

    def frames_now(self):
        with self.lock:
            return self.frames

    def samples(self):
        with self.lock:
            return np.frombuffer(b"".join(self.pieces), dtype="<f4"), list(self.arrivals)


def arrival_of(index, arrivals, ends):
    """When sample `index` reached the recorder."""
    k = int(np.searchsorted(ends, index, side="right"))
    k = min(k, len(arrivals) - 1)
    end, t = arrivals[k]
    return t - (end - index) / RATE


def zero_runs(x):
    """Start indices of runs of ZERO_RUN or more exact zeros."""
    zero = np.concatenate(([False], x == 0.0, [False]))
    edges = np.flatnonzero(np.diff(zero.astype(np.int8)))
    starts, stops = edges[::2], edges[1::2]
    return starts[(stops - starts) >= ZERO_RUN]


def percentile(values, p):
    return float(np.percentile(np.asarray(values), p)) if len(values) else float("nan")


def forget_learned_buffer(ini):
    """Drops the [audio buffer] section of sound.ini, keeping everything else."""
    if not os.path.exists(ini):
        return
    with open(ini, "rb") as f:
        lines = f.read().split(b"\n")
    out, skipping = [], False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith(b"["):
            skipping = stripped.lower() == b"[audio buffer]"
        if not skipping:
            out.append(line)
    with open(ini, "wb") as f:
        f.write(b"\n".join(out))


def learned_buffer(ini):
    if not os.path.exists(ini):
        return None
    text = open(ini, "rb").read().decode("gb18030", "replace")
    parser = configparser.ConfigParser(strict=False, interpolation=None)
    try:
        parser.read_string(text)
    except configparser.Error:
        return None
    for section in parser.sections():
        if section.lower() == "audio buffer":
            return {k: int(v) / 1000.0 for k, v in parser[section].items() if v.strip().isdigit()}
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--busy", action="store_true")
    ap.add_argument("--awake", action="store_true",
                    help="keep the processors from idling with spinners at idle priority (SCHED_IDLE)")
    ap.add_argument("--pinned", action="store_true")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--pin-frames", type=int, help="pin the buffer to this many frames (two periods)")
    ap.add_argument("--presses", type=int, default=20)
    args = ap.parse_args()
    for tool in ("Xvfb", "parec", "pulseaudio", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (./test installs it)")

    sound_ini = os.path.join(args.build, "sound.ini")
    if args.fresh:
        forget_learned_buffer(sound_ini)
    work = tempfile.mkdtemp(prefix="varnel-soak-")
    song = os.path.join(work, "song.txt")
    with open(song, "wb") as f:
        # Two pitches in turn: a note repeated at one pitch can begin in antiphase with
        # its own ringing tail, which hides its attack from the onset search.
        f.write(b"emid\r\n4\r\n" + " ".join(["72@8", "79@8"] * (SONG_NOTES // 2)).encode() + b"\r\n")

    pulse_dir = os.path.join(work, "pulse")
    pulse_env = dict(os.environ, VARNEL_PULSE_DIR=pulse_dir)
    script = os.path.join(ROOT, "tools", "private-pulseaudio.sh")
    server = subprocess.check_output([script], text=True, env=pulse_env).strip()
    xvfb, display = start_display()
    env = dict(os.environ, PULSE_SERVER=server, DISPLAY=display)
    # The SoundFont named, so that figures compare across machines whatever their default.
    env.setdefault("VARNEL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2")
    env.pop("QT_QPA_PLATFORM", None)
    for name in ("VARNEL_AUDIO_PERIOD_SIZE", "VARNEL_AUDIO_PERIODS", "VARNEL_AUDIO_DRIVER"):
        env.pop(name, None)
    if args.pinned:
        env.update(VARNEL_AUDIO_PERIOD_SIZE="128", VARNEL_AUDIO_PERIODS="2")
    elif args.pin_frames:
        env.update(VARNEL_AUDIO_PERIOD_SIZE=str(args.pin_frames // 2), VARNEL_AUDIO_PERIODS="2")

    busy = []
    if args.busy:
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]
    elif args.awake:
        # They take only time nobody else wants, but a processor that never idles wakes no
        # thread late: this shows what the machine's idle wake-ups cost.
        busy = [subprocess.Popen(["chrt", "-i", "0", sys.executable, "-c", "while True: pass"])
                for _ in range(os.cpu_count() or 2)]
    stderr_path = os.path.join(work, "stderr.txt")
    app = subprocess.Popen([os.path.join(args.build, "varnel-keyboard")], env=env,
                           stdout=subprocess.DEVNULL, stderr=open(stderr_path, "wb"))
    recorder = Recorder(env)
    recorder.start()
    presses = []  # monotonic time of each key-down
    key_ups = []  # and of each key-up sent through XTest
    try:
        time.sleep(2.0)  # the window is up, the SoundFont loaded, the stream running
        wid = subprocess.check_output(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Varnel"],
                                      env=env, text=True).split()[0]
        subprocess.run(["xdotool", "windowfocus", wid], env=env, check=True)
        x = X11(display)

        for i in range(args.presses):
            # Every other press comes from a new xdotool process, as a user's script would
            # send it: its own start-up (about 9 ms) is part of that figure.
            by_tool = i % 2 == 1
            t = time.monotonic()
            if by_tool:
                subprocess.run(["xdotool", "keydown", "q"], env=env, check=True)
            else:
                x.key(0x71, True)  # q: middle C
            presses.append((t, by_tool))
            time.sleep(0.5)
            if by_tool:
                subprocess.run(["xdotool", "keyup", "q"], env=env, check=True)
            else:
                key_ups.append(time.monotonic())
                x.key(0x71, False)
            time.sleep(1.0)  # the note rings out
        time.sleep(0.5)

        # 打开 shows the file dialog, which takes the song's path; then 播放.
        subprocess.run(["xdotool", "mousemove", "--window", wid, "634", "169", "click", "1"], env=env, check=True)
        time.sleep(1.5)
        subprocess.run(["xdotool", "type", "--delay", "5", song], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        time.sleep(1.0)
        subprocess.run(["xdotool", "windowfocus", wid], env=env, check=False)
        song_from = recorder.frames_now()
        subprocess.run(["xdotool", "mousemove", "--window", wid, "422", "167", "click", "1"], env=env, check=True)
        time.sleep(SONG_NOTES * NOTE_MS / 1000 + 2.0)
    finally:
        app.terminate()
        try:
            app.wait(5)
        except subprocess.TimeoutExpired:
            app.kill()
        for p in busy:
            p.kill()
        time.sleep(0.2)
        recorder.proc.terminate()
        recorder.join(2)
        xvfb.terminate()
        subprocess.run([script, "stop"], env=pulse_env, check=False)

    x, arrivals = recorder.samples()
    ends = np.array([a[0] for a in arrivals])
    times = np.array([a[1] for a in arrivals])
    dropouts = 0
    where = []  # each dropout: in which press or where in the song

    # Keys: the first sound after each press; dropouts while the key is held.
    latencies, tool_latencies = [], []
    for t, by_tool in presses:
        k = int(np.searchsorted(times, t))
        start = max(int(ends[k - 1]) - 2 * CHUNK if k > 0 else 0, 0)
        loud = np.flatnonzero(np.abs(x[start:start + RATE]) > THRESHOLD)
        if not len(loud):
            continue
        onset = start + int(loud[0])
        latency = (arrival_of(onset, arrivals, ends) - t) * 1000
        if latency < 0:
            continue
        (tool_latencies if by_tool else latencies).append(latency)
        runs = zero_runs(x[onset:onset + int(0.45 * RATE)])
        dropouts += len(runs)
        where += [f"press {len(latencies) + len(tool_latencies)} +{r * 1000 / RATE:.0f} ms" for r in runs]

    # Key up to release: from the key-up sent to where the note's level (over 2 ms) has
    # fallen 12 dB below where it was just before; the instrument's own damping is included,
    # so only differences between builds say something.
    releases = []
    for t in key_ups:
        k = int(np.searchsorted(times, t))
        if k == 0 or k >= len(ends):
            continue
        at = int(ends[k - 1])
        before = x[max(at - 10 * CHUNK, 0):at]
        level = float(np.sqrt(np.mean(before * before))) if len(before) else 0.0
        if level < THRESHOLD:
            continue
        seg = x[at - 5 * CHUNK:at + RATE // 2].astype(np.float64)
        rms = np.sqrt(np.convolve(seg * seg, np.ones(2 * CHUNK) / (2 * CHUNK), "valid"))
        low = np.flatnonzero(rms < level / 4)
        if len(low):
            releases.append((arrival_of(at - 5 * CHUNK + int(low[0]) + 2 * CHUNK, arrivals, ends) - t) * 1000)

    # The song: each note's onset is the steepest rise of the level (over 1 ms) within
    # 40 ms of where the previous note of its pitch puts it. The two pitches add their
    # energy, so every attack is a rise, which one pitch repeated does not give: a note
    # can begin in antiphase with its own ringing tail.
    residuals, found = [], 0
    loud = np.flatnonzero(np.abs(x[song_from:]) > THRESHOLD)
    if len(loud):
        first = song_from + int(loud[0])
        step = RATE * NOTE_MS // 1000
        runs = zero_runs(x[first:first + SONG_NOTES * step])
        dropouts += len(runs)
        where += [f"song {r / RATE:.2f} s" for r in runs]

        def steepest_rise(expected):
            lo = expected - RATE // 25 - CHUNK
            seg = x[lo:expected + RATE // 25 + CHUNK].astype(np.float64)
            level = np.sqrt(np.convolve(seg * seg, np.ones(CHUNK) / CHUNK, "valid"))
            rise = level[CHUNK:] / (level[:-CHUNK] + 1e-9)
            return lo + int(np.argmax(rise)) + CHUNK

        onsets = [first, steepest_rise(first + step)]
        for k in range(2, SONG_NOTES):
            expected = onsets[k - 2] + 2 * step
            if expected + RATE // 25 + CHUNK > len(x):
                break
            onsets.append(steepest_rise(expected))
        found = len(onsets)
        for parity in (0, 1):
            k = np.arange(2 + parity, found, 2)
            if len(k) > 3:
                t = np.array([onsets[i] for i in k], dtype=np.float64) / RATE * 1000
                slope, intercept = np.polyfit(k, t, 1)
                residuals += [(int(i) + 1, float(r)) for i, r in zip(k, np.abs(t - (slope * k + intercept)))]
        residuals.sort()

    load = 'busy' if args.busy else 'kept awake' if args.awake else 'idle'
    buffer = 'pinned 2 x 128' if args.pinned else f'pinned 2 x {args.pin_frames // 2}' if args.pin_frames else 'default'
    print(f"run: {load}, {buffer}{', fresh' if args.fresh else ''}")
    shown = where[:10] + ([f"{len(where) - 10} more"] if len(where) > 10 else [])
    print(f"dropouts: {dropouts}" + (f" ({', '.join(shown)})" if shown else ""))
    for label, values in (("XTest from this process", latencies), ("xdotool, its start-up included", tool_latencies)):
        if values:
            print(f"key to sound ({label}): n={len(values)} median={percentile(values, 50):.1f} ms "
                  f"p90={percentile(values, 90):.1f} ms max={max(values):.1f} ms")
        else:
            print(f"key to sound ({label}): no note was heard")
    if releases:
        print(f"key up to release, -12 dB (XTest): n={len(releases)} median={percentile(releases, 50):.1f} ms "
              f"p90={percentile(releases, 90):.1f} ms")
    if residuals:
        values = [r for _, r in residuals]
        print(f"song onsets: {found} of {SONG_NOTES}; residual against a straight line "
              f"p50={percentile(values, 50):.2f} ms p90={percentile(values, 90):.2f} ms "
              f"max={max(values):.2f} ms")
        outliers = [(note, round(r, 2)) for note, r in residuals if r > 2]
        if outliers:
            print(f"song notes more than 2 ms off (note number, ms): {outliers}")
    else:
        print("song onsets: the song was not heard")
    stderr = open(stderr_path, "rb").read().decode("utf-8", "replace")
    start_line = re.search(r"varnel: sound through .*", stderr)
    print(f"started: {start_line.group(0) if start_line else '(no line on stderr)'}")
    learned = learned_buffer(sound_ini)
    if learned:
        print("settled: " + ", ".join(f"{k} {v:.1f} ms" for k, v in learned.items()))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
