#!/usr/bin/python3
"""A held PC key is always drawn lit, and drawn released after its key-up, in the real
program on a virtual X display of its own: hundreds of presses of Q (middle C), each
read back from the X server's pixels while it is held and after it is let go, mixed with
mouse presses on another key, another PC key held before or across, songs played to
their end just before, auto-repeat, and processors kept busy.

    held_keys_light.py PROGRAM [--presses N] [--load N] [--shots DIR] [--seed N]

Before the first press and after the last, exactly one keyboard window is on the display,
it is the started program's, and it has the X focus (a keyboard left running from an
earlier start can otherwise take the keys while the window on top shows nothing). Input
goes through the X test extension; screenshots are read with XGetImage. --shots keeps
screenshots of the window with Q and a mouse key held at once, and of any failure.
Exits 0 when every press was drawn lit and released, 1 otherwise."""
import argparse
import ctypes
import fcntl
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = "^Varnel电子琴1\\.68$"
Q, W, E, R, T = 0x71, 0x77, 0x65, 0x72, 0x74
KINDS = ["plain", "w-before", "w-across", "mouse", "song", "repeat"]
LIMIT = 1.0  # seconds a repaint may take on a loaded machine


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class X:
    """Screenshots and XTest input through libX11 and libXtst."""

    def __init__(self, display):
        self.x11 = x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def grab(self, x, y, w, h):
        img = self.x11.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise RuntimeError("XGetImage failed")
        im = img.contents
        buf = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        a = np.frombuffer(buf, dtype=np.uint8).reshape(im.height, im.bytes_per_line // 4, 4)[:, :w, :]
        rgb = a[:, :, [2, 1, 0]].copy()
        self.x11.XFree(im.data)
        self.x11.XFree(img)
        return rgb

    def key(self, keysym, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.x11.XKeysymToKeycode(self.dpy, keysym), 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)


def png(path, rgb):
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[r].tobytes() for r in range(h))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def white_key_rect(note):
    """The lower part of a white key in mainWindow (the black keys cover the upper part):
    the shape box 外形框1 is at (64, 191), white key i at 3 + 18 i within it."""
    octave, rest = divmod(note - 36, 12)
    i = octave * 7 + [0, None, 1, None, 2, 3, None, 4, None, 5, None, 6][rest]
    return 64 + 3 + 18 * i + 3, 191 + 75, 12, 30


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Desktop:
    """A virtual display of its own (chosen under the lock desktop_test.sh uses), a private
    sound server, and a copy of the program in a scratch folder, so that its settings stay
    there."""

    def __init__(self, program, split_releases=False):
        self.work = tempfile.mkdtemp(prefix="varnel-held-keys-")
        self.procs = []
        self.app = None
        self.proxy = None
        self.split_releases = split_releases
        self.pulse_env = dict(os.environ, VARNEL_PULSE_DIR=os.path.join(self.work, "pulse"))
        self.pulse_script = os.path.join(REPO, "tools", "private-pulseaudio.sh")
        try:
            self._start(program)
        except BaseException:
            self.close()
            raise

    def _free(self, n):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return False
        with open("/proc/net/unix") as f:
            return not any(line.rstrip().endswith(f"/tmp/.X11-unix/X{n}") for line in f)

    def _start(self, program):
        lock_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "varnel-desktop-test-display.lock")
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for n in range(20, 90):
                if not self._free(n):
                    continue
                xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                         "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and xvfb.poll() is None:
                    if subprocess.run(["xdpyinfo", "-display", f":{n}"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL).returncode == 0:
                        break
                    time.sleep(0.05)
                if xvfb.poll() is None:
                    self.procs.append(xvfb)
                    self.display = f":{n}"
                    break
                xvfb.kill()
            else:
                raise RuntimeError("no virtual display could be started")
        server = subprocess.check_output([self.pulse_script], text=True, env=self.pulse_env,
                                         stderr=subprocess.DEVNULL).strip()
        bindir = os.path.join(self.work, "bin")
        os.makedirs(bindir)
        shutil.copy2(program, os.path.join(bindir, "varnel-keyboard"))
        assets = os.environ.get("VARNEL_ASSETS_DIR") or os.path.join(os.path.dirname(os.path.abspath(program)),
                                                                      "assets")
        self.env = dict(os.environ, DISPLAY=self.display, PULSE_SERVER=server, VARNEL_ASSETS_DIR=assets,
                        XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"))
        for name in ("QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        app_env = self.env
        if self.split_releases:
            # The program's X connection goes through a proxy that hands it every key
            # release late (x_split_proxy.py); shared memory cannot pass through it.
            from x_split_proxy import XSplitProxy
            self.proxy = XSplitProxy(self.display)
            app_env = dict(self.env, DISPLAY=self.proxy.display, QT_XCB_NO_MITSHM="1")
        self.stderr = open(os.path.join(self.work, "program.err"), "wb")
        self.app = subprocess.Popen([os.path.join(bindir, "varnel-keyboard")], env=app_env,
                                    stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + 20
        while not self.windows():
            if time.monotonic() > deadline or self.app.poll() is not None:
                raise RuntimeError("the keyboard's window did not appear: " + self.program_stderr())
            time.sleep(0.1)
        self.wid = self.windows()[0]
        geo = self.xdo("getwindowgeometry", "--shell", self.wid)
        g = dict(line.split("=", 1) for line in geo.split())
        self.x0, self.y0 = int(g["X"]), int(g["Y"])
        time.sleep(1.5)  # the splash closes, the SoundFont loads
        self.focus()

    def program_stderr(self):
        with open(os.path.join(self.work, "program.err"), errors="replace") as f:
            return f.read()

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def windows(self):
        return self.xdo("search", "--onlyvisible", "--name", MAIN).split()

    def focus(self):
        self.xdo("windowfocus", "--sync", self.wid)

    def guard(self):
        """None when exactly one keyboard window is on the display, it is the started
        program's and it has the X focus; otherwise what is wrong."""
        wins = self.windows()
        if len(wins) != 1:
            return f"{len(wins)} keyboard windows on the display ({wins}), expected exactly one"
        pid = self.xdo("getwindowpid", wins[0])
        if pid != str(self.app.pid):
            return f"the keyboard window belongs to pid {pid}, not to the started program ({self.app.pid})"
        focus = self.xdo("getwindowfocus")
        if focus != wins[0]:
            return f"the X focus is on window {focus}, not on the keyboard's ({wins[0]})"
        return None

    def click(self, x, y):
        self.xdo("mousemove", "--window", self.wid, str(x), str(y), "click", "1")

    def close(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(5)
            except subprocess.TimeoutExpired:
                self.app.kill()
        if self.proxy:
            self.proxy.close()
        for p in self.procs:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run([self.pulse_script, "stop"], env=self.pulse_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("--presses", type=int, default=200)
    ap.add_argument("--load", type=int, default=1, help="busy processes in every other block of 20 presses")
    ap.add_argument("--shots")
    ap.add_argument("--seed", type=int, default=19)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    for tool in ("Xvfb", "xdotool", "xdpyinfo", "pulseaudio", "pactl"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is missing (tools/setup.sh installs it)", file=sys.stderr)
            return 1
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    desk = Desktop(args.program)
    x = None
    spinners = []
    failures = []
    lit_after, released_after = [], []
    try:
        wrong = desk.guard()
        if wrong:
            print("FAIL before the first press: " + wrong, file=sys.stderr)
            return 1
        x = X(desk.display)

        def shot(rect):
            kx, ky, kw, kh = rect
            return x.grab(desk.x0 + kx, desk.y0 + ky, kw, kh)

        def window_shot(name):
            if args.shots:
                png(os.path.join(args.shots, name), x.grab(desk.x0, desk.y0, 786, 325))

        c4, e4 = white_key_rect(60), white_key_rect(64)
        rest = (desk.x0 + 5, desk.y0 + 100)  # the pointer rests on the window's body
        x.move(*rest)
        up = shot(c4)
        x.key(Q, True)
        time.sleep(0.3)
        down = shot(c4)
        x.key(Q, False)
        time.sleep(0.3)
        if (down == up).all():
            print("FAIL: C4 looks the same held and let go: nothing to compare", file=sys.stderr)
            return 1
        # A recording of three notes for 播放: 录音, E R T, 录音.
        desk.click(320, 167)
        time.sleep(0.3)
        for k in (E, R, T):
            x.key(k, True)
            time.sleep(0.15)
            x.key(k, False)
            time.sleep(0.05)
        desk.click(320, 167)
        time.sleep(0.3)
        desk.focus()

        for i in range(args.presses):
            loaded = args.load > 0 and (i // 20) % 2 == 1
            if loaded and not spinners:
                spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
            elif not loaded and spinners:
                for p in spinners:
                    p.kill()
                    p.wait()
                spinners = []
            kind = KINDS[i % len(KINDS)]
            hold = 1.0 if kind == "repeat" else 0.3 + rnd.random() * 0.2
            if kind == "song":
                desk.click(422, 167)  # 播放: the recording, to its end
                time.sleep(1.5)
                desk.focus()
            if kind in ("w-before", "w-across"):
                x.key(W, True)
                time.sleep(0.05 + rnd.random() * 0.1)
                if kind == "w-before":
                    x.key(W, False)
            if kind == "mouse":
                ex, ey, _, _ = e4
                x.move(desk.x0 + ex + 4, desk.y0 + ey + 10)
                x.button(True)
                time.sleep(0.05 + rnd.random() * 0.05)
            t0 = time.monotonic()
            x.key(Q, True)
            seen = None
            while time.monotonic() - t0 < LIMIT:
                if not (shot(c4) == up).all():
                    seen = time.monotonic() - t0
                    break
                time.sleep(0.005)
            # Drawn lit, and still so 0.15 s and 0.3 s into the hold and at its end.
            checks = {}
            for at in (0.15, 0.3, hold):
                delay = t0 + at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                checks[at] = bool((shot(c4) == down).all())
            if kind == "mouse" and i < 30:
                window_shot(f"press{i}-Q-and-mouse-E4-held.png")
            t1 = time.monotonic()
            x.key(Q, False)
            if kind == "w-across":
                x.key(W, False)
            if kind == "mouse":
                x.button(False)
                x.move(*rest)
            released = None
            while time.monotonic() - t1 < LIMIT:
                if (shot(c4) == up).all():
                    released = time.monotonic() - t1
                    break
                time.sleep(0.005)
            if seen is not None:
                lit_after.append(seen)
            if released is not None:
                released_after.append(released)
            if seen is None or not all(checks.values()) or released is None:
                failures.append(i)
                window_shot(f"fail{i}.png")
                print(f"press {i} ({kind}{', loaded' if loaded else ''}): lit after {seen}, "
                      f"lit at {checks}, released after {released}", flush=True)
            time.sleep(0.1 + rnd.random() * 0.2)

        wrong = desk.guard()
        if wrong:
            print("FAIL after the last press: " + wrong, file=sys.stderr)
            return 1
    finally:
        for p in spinners:
            p.kill()
        if x:
            x.close()
        desk.close()

    def figures(values):
        v = sorted(values)
        return f"median {v[len(v) // 2] * 1000:.1f} ms, max {v[-1] * 1000:.1f} ms" if v else "none"

    print(f"drawn lit after the key-down: {figures(lit_after)}; drawn released after the key-up: "
          f"{figures(released_after)}")
    print(f"{args.presses} presses, {len(failures)} not drawn lit and released")
    if failures:
        print("FAIL: presses " + ", ".join(map(str, failures)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
