#!/usr/bin/python3
"""A song after a stall of the whole process, and a stall in mid-song, as heard at the sound
server.

Starts a private sound server with a null sink, a virtual display and the keyboard on it (a
copy in a scratch folder, so its sound.ini stays there), and records the sink's monitor.

  1. A one-note recording (录音, Q, 录音) is played with a click on 播放 N times; each time,
     from the click to the note's first sound. Then the process is stopped for S seconds
     (kill -STOP, kill -CONT) and the same is measured N times again. Without the stall
     moving anything, both lie within a few milliseconds.
  2. A woodblock struck every 120 ms (40 strokes) is played; 2 s in, the process is stopped
     for S seconds. The gap across the stall, the steps after it, and (for a stall shorter
     than a note, which skips no tick) how far the strokes after it lie from the line of
     those before it.

The recorder's own latency is in every figure alike.

    bench/song_after_stall.py [--build DIR] [--stall S] [--n N]
"""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from audio_soak import CHUNK, RATE, X11, Recorder, arrival_of  # noqa: E402
from key_to_sound import start_display  # noqa: E402

THRESHOLD = 0.01


def first_sound_after(recorder, t, limit=2.0):
    """Arrival at the recorder of the first loud sample after monotonic time t."""
    time.sleep(limit)
    x, arrivals = recorder.samples()
    ends = np.array([a[0] for a in arrivals])
    times = np.array([a[1] for a in arrivals])
    k = int(np.searchsorted(times, t))
    if k >= len(ends):
        return None
    start = int(ends[k - 1]) if k > 0 else 0
    loud = np.flatnonzero(np.abs(x[start:]) > THRESHOLD)
    return arrival_of(start + int(loud[0]), arrivals, ends) - t if len(loud) else None


def onsets(x):
    """Attacks, in ms from the start of `x`: where the 1 ms level first exceeds THRESHOLD and
    four times the loudest of the 20 ms before it, at least 60 ms apart; timed by the first
    sample above half of THRESHOLD in that millisecond or the three before it."""
    n = len(x) // CHUNK
    env = np.sqrt(np.mean(x[:n * CHUNK].reshape(n, CHUNK).astype(np.float64) ** 2, axis=1))
    found = []
    for i in range(22, n):
        if env[i] > THRESHOLD and env[i] > 4 * env[i - 22:i - 2].max() and (not found or i - found[-1] > 60):
            found.append(i)
    out = []
    for i in found:
        seg = np.abs(x[(i - 3) * CHUNK:(i + 1) * CHUNK])
        out.append((i - 3) + int(np.argmax(seg > THRESHOLD / 2)) / CHUNK)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--stall", type=float, default=0.5)
    ap.add_argument("--n", type=int, default=5)
    args = ap.parse_args()
    for tool in ("Xvfb", "parec", "pulseaudio", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (./test installs it)")

    work = tempfile.mkdtemp(prefix="varnel-stall-")
    shutil.copy2(os.path.join(args.build, "varnel-keyboard"), work)
    song = os.path.join(work, "woodblock.txt")
    with open(song, "wb") as f:
        # A woodblock, struck every 120 ms and let go after 60: every attack after silence.
        f.write(b"emid\r\n115\r\n" + " ".join(["76@16", "p@16"] * 40).encode())
    pulse_env = dict(os.environ, VARNEL_PULSE_DIR=os.path.join(work, "pulse"))
    script = os.path.join(ROOT, "tools", "private-pulseaudio.sh")
    server = subprocess.check_output([script], text=True, env=pulse_env).strip()
    xvfb, display = start_display()
    env = dict(os.environ, PULSE_SERVER=server, DISPLAY=display,
               VARNEL_ASSETS_DIR=os.path.join(args.build, "assets"))
    env.setdefault("VARNEL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2")
    for name in ("QT_QPA_PLATFORM", "VARNEL_AUDIO_PERIOD_SIZE", "VARNEL_AUDIO_PERIODS", "VARNEL_AUDIO_DRIVER"):
        env.pop(name, None)
    app = subprocess.Popen([os.path.join(work, "varnel-keyboard")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    recorder = Recorder(env)
    recorder.start()

    def xdo(*a):
        subprocess.run(["xdotool", *a], env=env, check=False, capture_output=True)

    def stall():
        os.kill(app.pid, signal.SIGSTOP)
        time.sleep(args.stall)
        os.kill(app.pid, signal.SIGCONT)

    try:
        wid = subprocess.check_output(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Varnel电子琴1"],
                                      env=env, text=True).split()[0]
        time.sleep(1.5)
        xdo("windowfocus", "--sync", wid)
        x = X11(display)

        # 1. A one-note recording, played before and after a stall.
        xdo("mousemove", "--window", wid, "320", "167", "click", "1")  # 录音
        time.sleep(0.3)
        x.key(0x71, True)
        time.sleep(0.1)
        x.key(0x71, False)
        time.sleep(0.2)
        xdo("mousemove", "--window", wid, "320", "167", "click", "1")
        time.sleep(1.0)
        xdo("mousemove", "--window", wid, "422", "167")  # onto 播放

        button = x.xtst.XTestFakeButtonEvent
        button.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

        def play_once():
            button(x.dpy, 1, 1, 0)
            x.x11.XFlush(x.dpy)
            time.sleep(0.03)
            t = time.monotonic()
            button(x.dpy, 1, 0, 0)  # the click is taken on the release
            x.x11.XFlush(x.dpy)
            return first_sound_after(recorder, t, 1.2)

        before = [play_once() for _ in range(args.n)]
        stall()
        time.sleep(1.0)
        after = [play_once() for _ in range(args.n)]

        # 2. The woodblock, stopped 2 s in.
        xdo("mousemove", "--window", wid, "634", "169", "click", "1")  # 打开
        time.sleep(1.5)
        xdo("type", "--delay", "5", song)
        xdo("key", "Return")
        time.sleep(1.0)
        xdo("windowfocus", "--sync", wid)
        song_from = recorder.frames_now()
        xdo("mousemove", "--window", wid, "422", "167", "click", "1")
        time.sleep(2.0)
        stall()
        time.sleep(4.0)
    finally:
        app.terminate()
        try:
            app.wait(5)
        except subprocess.TimeoutExpired:
            app.kill()
        recorder.proc.terminate()
        recorder.join(2)
        xvfb.terminate()
        subprocess.run([script, "stop"], env=pulse_env, check=False)
        shutil.rmtree(work, ignore_errors=True)

    fmt = lambda v: ", ".join("none" if d is None else f"{d * 1000:.0f}" for d in v)  # noqa: E731
    print(f"click on 播放 to the first sound, ms: before the stall {fmt(before)}; "
          f"after a {args.stall:g} s stall {fmt(after)}")
    heard_before = [d for d in before if d is not None]
    heard_after = [d for d in after if d is not None]
    if heard_before and heard_after:
        print(f"  median after minus median before: "
              f"{(np.median(heard_after) - np.median(heard_before)) * 1000:+.1f} ms")

    x, _ = recorder.samples()
    on = onsets(x[song_from:])
    if len(on) < 10:
        print(f"mid-song stall: only {len(on)} strokes heard")
        return
    gaps = np.diff(on)
    big = int(np.argmax(gaps))
    print(f"mid-song stall of {args.stall:g} s: {len(on)} strokes; steps before it "
          f"{np.round(gaps[max(big - 3, 0):big], 1).tolist()} ms, across it {gaps[big]:.1f} ms "
          f"(the stall and a step: {args.stall * 1000 + 120:.0f}), after it {np.round(gaps[big + 1:big + 6], 1).tolist()} ms")
    if args.stall < 0.1 and big > 3:
        k = np.arange(len(on))
        slope, icpt = np.polyfit(k[:big + 1], np.array(on[:big + 1]), 1)
        off = np.abs(np.array(on) - (slope * k + icpt))[big + 2:]
        print(f"  the strokes after it against the line of those before: p90 {np.percentile(off, 90):.1f} ms, "
              f"max {off.max():.1f} ms")


if __name__ == "__main__":
    main()
