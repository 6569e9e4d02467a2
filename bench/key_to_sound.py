#!/usr/bin/env python3
"""Key going down to sound coming out of the sound server, as a user meets it.

Starts a private sound server with a null sink (tools/private-pulseaudio.sh), a virtual
display and the keyboard on it, records the sink's monitor with parec, presses Q through
the X test extension N times and finds each note's onset in the recording. The latency of
one press is the arrival time of the onset at the recorder minus the moment the key event
was sent; the recorder's own latency is included, so the figures are an upper bound.

    bench/key_to_sound.py [build-dir] [presses]
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Read only when run as a program: audio_soak.py imports this file with its own arguments.
BUILD = os.path.join(ROOT, "build")
PRESSES = 40
RATE = 48000
CHUNK_FRAMES = 48  # 1 ms per read
THRESHOLD = 200    # of 32767: well above the silence between notes


def start_display():
    """A virtual display of our own: Xvfb picks a free number itself and tells it, so a
    display another program starts at the same moment is never taken for ours."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x600x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        sys.exit("the virtual display did not start")
    return proc, f":{number}"


class X11:
    """Key presses on `display` through the X test extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())

    def key(self, keysym, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.x11.XKeysymToKeycode(self.dpy, keysym), 1 if down else 0, 0)
        if down:
            self.x11.XFlush(self.dpy)
        else:
            self.x11.XSync(self.dpy, 0)  # the release is in before anything else is timed


class Recorder(threading.Thread):
    """Reads the monitor in 1 ms pieces and notes when each loud piece arrived."""

    def __init__(self, env):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(
            ["parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=1"], stdout=subprocess.PIPE, env=env)
        self.loud = []  # (arrival of the first loud sample, estimated)
        self.lock = threading.Lock()

    def run(self):
        size = CHUNK_FRAMES * 2
        while True:
            data = self.proc.stdout.read(size)
            if not data:
                return
            now = time.monotonic()
            samples = memoryview(data).cast("h")
            loud_at = next((i for i, s in enumerate(samples) if abs(s) > THRESHOLD), None)
            if loud_at is not None:
                with self.lock:
                    # The loud sample arrived (len - loud_at) frames before the piece ended.
                    self.loud.append(now - (len(samples) - loud_at) / RATE)

    def onset_after(self, t, timeout=1.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for arrival in self.loud:
                    if arrival >= t:
                        return arrival
            time.sleep(0.002)
        return None


def main():
    for tool in ("Xvfb", "parec", "pulseaudio"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (./test installs it)")
    server = subprocess.check_output([os.path.join(ROOT, "tools", "private-pulseaudio.sh")], text=True).strip()
    xvfb, display = start_display()
    env = dict(os.environ, PULSE_SERVER=server, DISPLAY=display)
    # The SoundFont named, so that figures compare across machines whatever their default.
    env.setdefault("VARNEL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2")
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([os.path.join(BUILD, "varnel-keyboard")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    recorder = Recorder(env)
    recorder.start()
    try:
        time.sleep(1.5)  # the window is up, the SoundFont loaded, the stream running
        wid = subprocess.check_output(["xdotool", "search", "--onlyvisible", "--name", "Varnel"],
                                      env=env, text=True).split()[0]
        subprocess.run(["xdotool", "windowfocus", wid], env=env, check=True)

        keys = X11(display)

        latencies = []
        for _ in range(PRESSES):
            time.sleep(0.9)  # the note before has died away
            t = time.monotonic()
            keys.key(0x71, True)  # q
            onset = recorder.onset_after(t)
            time.sleep(0.15)
            keys.key(0x71, False)
            if onset is not None:
                latencies.append((onset - t) * 1000)
        if not latencies:
            sys.exit("no note was heard")
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(round(0.99 * (len(latencies) - 1))))]
        print(f"key down -> sound at the sound server: n={len(latencies)} of {PRESSES} "
              f"median={statistics.median(latencies):.1f} ms p99={p99:.1f} ms "
              f"min={latencies[0]:.1f} ms max={latencies[-1]:.1f} ms")
        period = os.environ.get("VARNEL_AUDIO_PERIOD_SIZE", "128")
        periods = os.environ.get("VARNEL_AUDIO_PERIODS", "2")
        print(f"(buffer {periods} x {period} frames; recorder latency included)")
    finally:
        app.terminate()
        recorder.proc.terminate()
        xvfb.terminate()


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = sys.argv[1]
    if len(sys.argv) > 2:
        PRESSES = int(sys.argv[2])
    main()
