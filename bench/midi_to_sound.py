#!/usr/bin/env python3
"""A note from a MIDI input reaching the sound, beside a PC key's, in one run.

Starts a private sound server (tools/private-pulseaudio.sh), a private JACK server
(tools/private-jack.sh, dummy driver), a virtual display with the keyboard on it, and the
JACK peer (varnel-jack-peer) connected to the keyboard's input port. Rounds alternate: Q
pressed through the X test extension, then a note-on for middle C sent from the peer, each
held 150 ms, 0.9 s apart. The latency of one round is the arrival of the onset at the
sound server's recorder minus the moment the event was sent (the X event written, the
note handed to the peer, which sends it in its next JACK cycle); the recorder's own
latency is included, so the figures are upper bounds. Goal for the MIDI note: median at
most 10 ms, p99 at most 15 ms.

    bench/midi_to_sound.py [build-dir] [rounds] [--period FRAMES]
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from key_to_sound import Recorder, start_display  # noqa: E402

MAIN = "^Varnel电子琴1\\.68$"
OUR_PORT = "Varnel keyboard:in"


def figures(name, values, rounds):
    if not values:
        return f"{name}: no note was heard"
    v = sorted(values)
    p99 = v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]
    return (f"{name}: n={len(v)} of {rounds} median={statistics.median(v):.1f} ms p99={p99:.1f} ms "
            f"min={v[0]:.1f} ms max={v[-1]:.1f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("rounds", nargs="?", type=int, default=40)
    ap.add_argument("--period", type=int, default=64, help="the JACK server's period in frames (at 48 kHz)")
    args = ap.parse_args()
    for tool in ("Xvfb", "parec", "pulseaudio", "jackd", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (./test installs it)")

    pulse = os.path.join(ROOT, "tools", "private-pulseaudio.sh")
    jack_script = os.path.join(ROOT, "tools", "private-jack.sh")
    # A sound server of this run's own, stopped at its end.
    pulse_env = dict(os.environ, VARNEL_PULSE_DIR=tempfile.mkdtemp(prefix="varnel-midi-bench-"))
    server = subprocess.check_output([pulse], text=True, env=pulse_env).strip()
    jack = subprocess.check_output([jack_script], text=True, env=dict(os.environ, VARNEL_JACK_PERIOD=str(args.period))
                                   ).strip()
    xvfb, display = start_display()
    env = dict(os.environ, PULSE_SERVER=server, DISPLAY=display, JACK_DEFAULT_SERVER=jack, JACK_NO_START_SERVER="1")
    env.setdefault("VARNEL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2")
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([os.path.join(args.build, "varnel-keyboard")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peer = subprocess.Popen([os.path.join(args.build, "tests", "varnel-jack-peer")], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    recorder = Recorder(env)
    recorder.start()
    try:
        if not peer.stdout.readline().startswith("ready "):
            sys.exit("the JACK peer did not start")
        deadline = time.monotonic() + 20
        wid = None
        while time.monotonic() < deadline and not wid:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", MAIN], env=env,
                                 capture_output=True, text=True).stdout.split()
            wid = out[0] if out else None
            time.sleep(0.2)
        if not wid:
            sys.exit("the keyboard's window did not appear")
        time.sleep(1.5)  # the splash closes, the SoundFont loads, the stream runs
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        connected = False
        while time.monotonic() < deadline + 10 and not connected:
            peer.stdin.write(f"connect varnel-peer:out\t{OUR_PORT}\n")
            line = peer.stdout.readline().strip()
            connected = line.endswith("-> 0") or line.endswith("-> 17")
            if not connected:
                time.sleep(0.3)
        if not connected:
            sys.exit(f"the peer could not connect to {OUR_PORT}")

        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        dpy = x11.XOpenDisplay(display.encode())
        keycode = x11.XKeysymToKeycode(dpy, 0x71)  # q

        def pc_key(down):
            xtst.XTestFakeKeyEvent(dpy, keycode, 1 if down else 0, 0)
            x11.XSync(dpy, 0) if not down else x11.XFlush(dpy)

        def midi_note(down):
            peer.stdin.write("90 3c 64\n" if down else "80 3c 00\n")
            peer.stdin.flush()

        load_before = os.getloadavg()[0]
        pc, midi = [], []
        for _ in range(args.rounds):
            for play, values in ((pc_key, pc), (midi_note, midi)):
                time.sleep(0.9)  # the note before has died away
                t = time.monotonic()
                play(True)
                onset = recorder.onset_after(t)
                time.sleep(0.15)
                play(False)
                if onset is not None:
                    values.append((onset - t) * 1000)
        print(figures("PC key -> sound", pc, args.rounds))
        print(figures(f"MIDI note (JACK, period {args.period}) -> sound", midi, args.rounds))
        if midi:
            med = statistics.median(midi)
            v = sorted(midi)
            p99 = v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]
            print(f"goal for the MIDI note: median <= 10 ms, p99 <= 15 ms: "
                  f"{'met' if med <= 10 and p99 <= 15 else 'missed'}")
        period = os.environ.get("VARNEL_AUDIO_PERIOD_SIZE", "128")
        periods = os.environ.get("VARNEL_AUDIO_PERIODS", "2")
        print(f"(audio buffer {periods} x {period} frames; recorder latency included; load average "
              f"{load_before:.2f} before, {os.getloadavg()[0]:.2f} after, on {os.cpu_count()} processors)")
    finally:
        peer.kill()
        app.terminate()
        recorder.proc.terminate()
        xvfb.terminate()
        subprocess.run([jack_script, "stop", jack], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([pulse, "stop"], env=pulse_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
