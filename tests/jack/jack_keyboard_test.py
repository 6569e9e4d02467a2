#!/usr/bin/python3
"""The keyboard played from another program's MIDI port on a private JACK server, as a user
meets it: the real program on a virtual X display of its own with a private sound server,
and a JACK client (varnel-jack-peer) that sends notes into the keyboard's input port.

    jack_keyboard_test.py CASE PROGRAM PEER [--shots DIR]

Cases:
  note_lights_and_sounds   a note-on lights its key, drawn as Q draws it, and sounds at its
                           pitch in the sound server's recording; the note-off ends both; a
                           chord lights its three keys
  recording_matches_pc_keys  录音, notes from the port, 录音, 保存 give the file that the same
                           notes played on the PC keys give
  client_gone_while_held   the sending program quits while its note is held: the sound ends
                           and the key goes up
  input_window             the MIDI输入 window lists the peer ticked; unticked, its notes
                           play no more
  input_choice_lasts       a hardware port unticked in the MIDI输入 window stays unconnected
                           when the program is started again, and plays once ticked
  hotplug_physical         a hardware keyboard's port (a physical JACK port) that appears
                           while the keyboard runs is connected by the keyboard itself
  output_port_vanishes     the chosen JACK output port goes away: the keyboard says so and
                           Q sounds on the built-in synthesizer
  flood_and_junk           10,000 events a second for 5 s with junk among them (running
                           status, clock bytes inside messages, SysEx never ended and of
                           100 KB, random bytes, resets): Q still lights its key within
                           300 ms every half second, and afterwards nothing sounds
  output_port_receives     the peer's input port chosen in the settings window receives the
                           instrument, Q's note-on and note-off, and all notes off at 退出
  output_port_closed_from_tray  the same with the program in a tray host's panel, ended by
                           the tray menu's 关闭
Exits 0 when the case holds, 1 otherwise, 77 (skipped) when jackd is missing."""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "desktop"))
from held_keys_light import X, Desktop, png, white_key_rect  # noqa: E402

Q, W, E = 0x71, 0x77, 0x65
KEYS = {60: Q, 62: W, 64: E}
WHITE_NOTES = [n for n in range(36, 97) if n % 12 in (0, 2, 4, 5, 7, 9, 11)]
RATE = 48000
OUR_PORT = "Varnel keyboard:in"
RECORD_BUTTON, SAVE_BUTTON = (320, 167), (684, 169)
SETTINGS_TITLE = "^Varnel电子琴设置窗口$"
INPUTS_TITLE = "^MIDI输入$"
INSTRUMENT_BUTTONS = {1: (501, 81), 8: (539, 117)}  # 效果1 (piano), 效果8 (organ)


class Jack:
    """A private JACK server of the test's own (tools/private-jack.sh)."""

    def __init__(self):
        self.script = os.path.join(REPO, "tools", "private-jack.sh")
        self.name = subprocess.check_output([self.script], text=True).strip()

    def stop(self):
        subprocess.run([self.script, "stop", self.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Peer:
    """varnel-jack-peer: writes commands, reads what it prints."""

    def __init__(self, program, env, *args):
        self.proc = subprocess.Popen([program, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            raise RuntimeError("the JACK peer did not start")
        self.name = line.split(" ", 1)[1].strip()
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def send(self, *data):
        self.command(" ".join(f"{b:02x}" for b in data))

    def wait_for(self, prefix, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.lines:
                if line.startswith(prefix):
                    return line
            time.sleep(0.02)
        return None

    def connect_to_keyboard(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.lines.clear()
            self.command(f"connect {self.name}:out\t{OUR_PORT}")
            line = self.wait_for("connect ", 2)
            if line and (line.endswith("-> 0") or line.endswith("-> 17")):  # 17: EEXIST, made already
                return True
            time.sleep(0.3)
        return False

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Recorder(threading.Thread):
    """The sound server's null sink, read in 10 ms pieces, each stamped on arrival."""

    def __init__(self, env):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(["parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                                      "--channels=1", "--latency-msec=10"], stdout=subprocess.PIPE, env=env)
        self.pieces = []
        self.start()

    def run(self):
        while True:
            data = self.proc.stdout.read(RATE // 100 * 2)
            if not data:
                return
            self.pieces.append((time.monotonic(), np.frombuffer(data, dtype="<i2").astype(np.float64)))

    def between(self, t0, t1):
        parts = [p for t, p in list(self.pieces) if t0 <= t < t1]
        return np.concatenate(parts) if parts else np.zeros(0)

    def level(self, t0, t1):
        s = self.between(t0, t1)
        return float(np.sqrt(np.mean(s * s))) if len(s) else 0.0

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def pitch(samples):
    """The fundamental of a held note: the strongest peak of the spectrum between 100 and
    1000 Hz, refined to a fraction of a bin."""
    n = len(samples)
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(n)))
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    band = (freqs > 100) & (freqs < 1000)
    k = int(np.argmax(np.where(band, spectrum, 0)))
    a, b, c = spectrum[k - 1], spectrum[k], spectrum[k + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0
    return (k + shift) * RATE / n


class Case:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.jack = Jack()
        os.environ["JACK_DEFAULT_SERVER"] = self.jack.name
        os.environ["JACK_NO_START_SERVER"] = "1"
        self.desk = None
        self.peer = None
        self.recorder = None
        self.x = None
        try:
            self.desk = Desktop(args.program)
            self.x = X(self.desk.display)
            self.recorder = Recorder(self.desk.env)
            self.peer = Peer(args.peer, self.desk.env)
            if not self.peer.connect_to_keyboard():
                raise RuntimeError(f"the peer could not connect to {OUR_PORT}: " + self.desk.program_stderr())
            self.desk.focus()
            self.x.move(self.desk.x0 + 5, self.desk.y0 + 100)
        except BaseException:
            self.close()
            raise

    def check(self, ok, what):
        print(("ok: " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def key_shot(self, note):
        kx, ky, kw, kh = white_key_rect(note)
        return self.x.grab(self.desk.x0 + kx, self.desk.y0 + ky, kw, kh)

    def window_shot(self, name):
        if self.args.shots:
            os.makedirs(self.args.shots, exist_ok=True)
            png(os.path.join(self.args.shots, name), self.x.grab(self.desk.x0, self.desk.y0, 786, 325))

    def wait_shot(self, note, want, seconds=1.0):
        """Waits until key `note` is drawn as `want` (pixels); True when it was."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if (self.key_shot(note) == want).all():
                return True
            time.sleep(0.01)
        return False

    def wait_lit(self, note, up, seconds=1.0):
        """Waits until key `note` is drawn otherwise than `up`; True when it was."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not (self.key_shot(note) == up).all():
                return True
            time.sleep(0.01)
        return False

    def instrument(self, number):
        self.desk.click(*INSTRUMENT_BUTTONS[number])
        time.sleep(0.3)
        self.desk.focus()

    def close(self):
        if self.peer:
            self.peer.quit()
        if self.recorder:
            self.recorder.stop()
        if self.x:
            self.x.close()
        if self.desk:
            self.desk.close()
        self.jack.stop()


def note_lights_and_sounds(c):
    c.instrument(1)
    ups = {n: c.key_shot(n) for n in (60, 64, 67)}
    up = ups[60]
    # Q first: what a lit key looks like, and its pitch.
    t0 = time.monotonic()
    c.x.key(Q, True)
    time.sleep(0.6)
    q_down = c.key_shot(60)
    c.x.key(Q, False)
    q_pitch = pitch(c.recorder.between(t0 + 0.15, t0 + 0.55))
    time.sleep(1.5)
    c.check(not (q_down == up).all(), "Q draws key 60 lit")

    # A cycle of the private server (not real-time) that the keyboard misses on a busy
    # machine lets go of what the port holds: the note is struck again when it did.
    for _ in range(3):
        t0 = time.monotonic()
        c.peer.send(0x90, 60, 100)
        lit = c.wait_shot(60, q_down, 3.0)
        time.sleep(max(0.0, t0 + 0.6 - time.monotonic()))
        if lit and (c.key_shot(60) == q_down).all():
            break
        c.peer.send(0x80, 60, 0)
        c.wait_shot(60, up, 3.0)
        time.sleep(1.0)
    c.check(lit, "a note-on from the port lights key 60 as Q does")
    held = c.recorder.level(t0 + 0.15, t0 + 0.55)
    f = pitch(c.recorder.between(t0 + 0.15, t0 + 0.55))
    c.check(abs(f - 261.6) < 4, f"it sounds at 262 Hz ({f:.1f} Hz; Q: {q_pitch:.1f} Hz)")
    t1 = time.monotonic()
    c.peer.send(0x80, 60, 0)
    c.check(c.wait_shot(60, up), "its note-off draws key 60 up")
    time.sleep(2.0)
    after = c.recorder.level(t1 + 1.5, t1 + 2.0)
    # Levels: a held note is some hundreds (less when the machine is busy and the stream
    # drops out), silence 0.
    c.check(held > 50 and after < held / 10, f"the note-off ends the sound (level {held:.0f} held, {after:.0f} after)")

    # A chord: three keys lit at once, the screenshot kept.
    # On a busy machine the private server (not real-time) can run late; a cycle the
    # keyboard misses lets go of what the port holds, and the chord is played again.
    lit = False
    for _ in range(3):
        for n in (60, 64, 67):
            c.peer.send(0x90, n, 90)
        time.sleep(0.5)
        lit = all(not (c.key_shot(n) == ups[n]).all() for n in (60, 64, 67))
        if lit:
            break
    c.check(lit, "a chord C-E-G lights its three keys")
    c.window_shot("chord-held-from-the-port.png")
    for n in (60, 64, 67):
        c.peer.send(0x80, n, 0)
    c.check(all(c.wait_shot(n, ups[n]) for n in (60, 64, 67)), "the chord's note-offs draw the keys up")


def save_song(c, path):
    """保存, the file's name typed into the dialog, then the message that it was saved."""
    c.desk.click(*SAVE_BUTTON)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if c.desk.xdo("getwindowfocus") != c.desk.wid:
            break
        time.sleep(0.1)
    time.sleep(0.5)
    c.desk.xdo("type", "--delay", "20", path)
    c.desk.xdo("key", "Return")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not os.path.exists(path):
        time.sleep(0.1)
    time.sleep(0.5)
    c.desk.xdo("key", "Return")  # the message that the song was saved
    time.sleep(0.5)
    c.desk.focus()


def record(c, play, watch=False):
    """录音, the schedule played through `play(note, down)`, 录音. With `watch`, each held
    key is looked at while it is held; returns False when one was not drawn lit until its
    release (a cycle the keyboard missed let go of the port's notes, or carried a note-on)."""
    ups = {n: c.key_shot(n) for n in KEYS} if watch else {}
    c.desk.click(*RECORD_BUTTON)
    time.sleep(0.3)
    c.desk.focus()
    t = time.monotonic()
    # Holds of 350 ms and rests of 300 ms: the recording's 100 ms clock starts again at every
    # key-down, so each edge is 50 ms from a tick and both ways of playing fall into the same
    # ticks.
    schedule = [(0.05, 60, True), (0.40, 60, False), (0.70, 62, True), (1.05, 62, False), (1.35, 64, True),
                (1.70, 64, False)]
    held, seen, whole = None, False, True
    for at, note, down in schedule:
        while True:
            delay = t + at - time.monotonic()
            if delay <= 0:
                break
            if held is not None and delay > 0.04:
                lit = not (c.key_shot(held) == ups[held]).all()
                if seen and not lit and whole:
                    print(f"key {held} drawn up before its release", flush=True)
                    whole = False
                seen = seen or lit
                time.sleep(0.02)
            else:
                time.sleep(delay)
        play(note, down)
        if watch:
            if not down and not seen and whole:
                print(f"key {note} never drawn lit while held", flush=True)
                whole = False
            held, seen = (note, False) if down else (None, False)
    time.sleep(0.40)
    c.desk.click(*RECORD_BUTTON)
    time.sleep(0.3)
    c.desk.focus()
    return whole


def recording_matches_pc_keys(c):
    work = c.desk.work
    record(c, lambda note, down: c.x.key(KEYS[note], down))
    by_keys = os.path.join(work, "by-pc-keys.txt")
    save_song(c, by_keys)
    c.desk.click(370, 167)  # 停止播放 leaves nothing over for the next recording
    time.sleep(0.3)
    # A cycle of the private server (not real-time) that the keyboard misses on a busy
    # machine lets go of what the port holds: the notes are recorded again when a key was
    # not lit for the whole of its hold.
    for attempt in range(3):
        if record(c, lambda note, down: c.peer.send(0x90 if down else 0x80, note, 100 if down else 0), watch=True):
            break
        print(f"again: a key from the port was not lit for the whole of its hold (take {attempt + 1})", flush=True)
        c.desk.click(370, 167)
        time.sleep(1.0)
    by_port = os.path.join(work, "by-port.txt")
    save_song(c, by_port)
    if not (os.path.exists(by_keys) and os.path.exists(by_port)):
        c.check(False, "both recordings were saved")
        return
    a, b = open(by_keys, "rb").read(), open(by_port, "rb").read()
    print("by PC keys:", a, "\nby the port:", b)
    c.check(a == b and b"60@" in b, "the notes from the port are saved as the same notes from the PC keys")


def client_gone_while_held(c):
    c.instrument(8)  # an organ: a held note never fades by itself
    up = c.key_shot(60)
    # The key lights when the window next paints, on a busy machine a while after the note
    # sounds: waited for. A cycle of the private server (not real-time) that the keyboard
    # misses lets go of what the port holds, and the note is then struck again.
    held, lit = 0.0, False
    for _ in range(3):
        c.peer.send(0x90, 60, 100)
        if not c.wait_lit(60, up, 3.0):
            continue
        t0 = time.monotonic()
        time.sleep(0.5)
        held = c.recorder.level(t0, t0 + 0.5)
        lit = not (c.key_shot(60) == up).all()
        if lit:
            break
    c.check(held > 50 and lit, f"the note sounds (level {held:.0f}) and key 60 is lit")
    t1 = time.monotonic()
    c.peer.kill()  # no note-off ever comes
    c.peer = None
    c.check(c.wait_shot(60, up, 2.0), "key 60 goes up within 2 s of the sender's going")
    time.sleep(max(0.0, t1 + 2.5 - time.monotonic()))
    after = c.recorder.level(t1 + 2.0, t1 + 2.5)
    c.check(after < held / 10, f"nothing sounds 2 s after (level {after:.0f}, held {held:.0f})")
    c.check(c.desk.app.poll() is None, "the keyboard still runs")


def flood_and_junk(c):
    c.instrument(8)  # an organ: a note left on would sound on for ever
    ups = {n: c.key_shot(n) for n in WHITE_NOTES}
    up = ups[60]
    c.peer.lines.clear()
    c.peer.command("storm 5 10000 22")
    start = time.monotonic()
    slow = []
    while time.monotonic() - start < 5:
        t = time.monotonic()
        c.x.key(Q, True)
        lit = c.wait_lit(60, up, 0.3)
        c.x.key(Q, False)
        if not lit:
            slow.append(round(t - start, 1))
        time.sleep(max(0.0, t + 0.5 - time.monotonic()))
    c.check(not slow, f"Q lights its key within 300 ms all through the flood (late at {slow} s)")
    c.check(c.peer.wait_for("stormed", 30) is not None, "the peer sent the whole flood")
    # On a busy machine the keyboard is still working through what the flood left queued
    # when the peer is done: waited for until silent, which a note left on never is.
    t1 = time.monotonic()
    after, quiet_at = None, None
    while time.monotonic() - t1 < 10:
        t = time.monotonic()
        time.sleep(0.5)
        after = c.recorder.level(t, t + 0.5)
        if after < 20:
            quiet_at = t - t1
            break
    c.check(quiet_at is not None, f"nothing sounds once the flood is over (level {after:.0f} 10 s after)")
    if quiet_at is not None:
        print(f"silent {quiet_at:.1f} s after the peer's last event", flush=True)
    c.check(c.desk.app.poll() is None, "the keyboard still runs")
    lit = [n for n in WHITE_NOTES if not c.wait_shot(n, ups[n], 0.1)]
    c.check(not lit, f"every white key is up (lit: {lit})")


def hotplug_physical(c):
    up = c.key_shot(60)
    hw = Peer(c.args.peer, c.desk.env, "--physical", "varnel-hw")
    try:
        deadline = time.monotonic() + 5
        lit = False
        while time.monotonic() < deadline and not lit:
            hw.send(0x90, 60, 100)
            lit = c.wait_lit(60, up, 0.3)
            hw.send(0x80, 60, 0)
            time.sleep(0.2)
        c.check(lit, "a physical port plugged in later plays without a click, within 5 s")
        c.check(c.wait_shot(60, up), "and its note-off draws the key up")
    finally:
        hw.quit()


def output_port_vanishes(c):
    c.check(choose_last_device(c), "the peer's port is chosen in the settings window")
    c.peer.kill()
    c.peer = None
    deadline = time.monotonic() + 5
    told = False
    while time.monotonic() < deadline and not told:
        told = c.desk.xdo("getwindowfocus") != c.desk.wid
        time.sleep(0.1)
    c.window_shot("output-port-gone-message.png")
    c.check(told, "a message comes up when the chosen port goes away")
    c.desk.xdo("key", "Return")
    time.sleep(0.5)
    c.desk.focus()
    t0 = time.monotonic()
    c.x.key(Q, True)
    time.sleep(0.6)
    c.x.key(Q, False)
    level = c.recorder.level(t0 + 0.1, t0 + 0.6)
    c.check(level > 50, f"Q sounds on the built-in synthesizer (level {level:.0f})")


def find_window(c, title):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        wids = c.desk.xdo("search", "--onlyvisible", "--name", title).split()
        if wids:
            return wids[0]
        time.sleep(0.1)
    return None


def open_inputs(c):
    """图形按钮3, then 按钮3 (MIDI输入) in the settings window: the two windows' ids, or None."""
    c.desk.click(536, 169)  # 图形按钮3
    settings = find_window(c, SETTINGS_TITLE)
    c.check(settings is not None, "the settings window opens")
    if not settings:
        return None, None
    time.sleep(0.3)
    c.desk.xdo("mousemove", "--window", settings, "155", "241", "click", "1")  # 按钮3, MIDI输入
    inputs = find_window(c, INPUTS_TITLE)
    c.check(inputs is not None, "its MIDI输入 button opens the MIDI输入 window")
    if inputs:
        time.sleep(0.5)
    return settings, inputs


def inputs_shot(c, inputs, name):
    geo = dict(line.split("=", 1) for line in c.desk.xdo("getwindowgeometry", "--shell", inputs).split())
    box = c.x.grab(int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"]))
    if c.args.shots:
        os.makedirs(c.args.shots, exist_ok=True)
        png(os.path.join(c.args.shots, name), box)


def toggle_first_input(c, settings, inputs):
    """输入1 ticked or unticked, then 关闭 and the settings window's 取消."""
    c.desk.xdo("mousemove", "--window", inputs, "34", "56", "click", "1")  # 输入1
    time.sleep(0.5)
    c.desk.xdo("mousemove", "--window", inputs, "158", "358", "click", "1")  # 按钮1, 关闭
    time.sleep(0.3)
    c.desk.xdo("mousemove", "--window", settings, "196", "207", "click", "1")  # 按钮2, 取消
    time.sleep(0.3)
    c.desk.focus()


def input_window(c):
    up = c.key_shot(60)
    c.peer.send(0x90, 60, 100)
    c.check(c.wait_lit(60, up), "a note from the ticked input lights its key")
    c.peer.send(0x80, 60, 0)
    c.check(c.wait_shot(60, up), "and its note-off draws it up")
    settings, inputs = open_inputs(c)
    if not inputs:
        return
    inputs_shot(c, inputs, "midi-input-window.png")
    toggle_first_input(c, settings, inputs)  # 输入1: the peer, unticked
    c.peer.send(0x90, 60, 100)
    c.check(not c.wait_lit(60, up), "an unticked input's note lights nothing")
    c.peer.send(0x80, 60, 0)


def plays(c, port, up, seconds):
    """Notes sent from `port` until key 60 lights, for at most `seconds`: whether it did."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        port.send(0x90, 60, 100)
        lit = c.wait_lit(60, up, 0.3)
        port.send(0x80, 60, 0)
        c.wait_shot(60, up, 1.0)
        if lit:
            return True
        time.sleep(0.2)
    return False


def tray_icon(c, panel):
    """The program's icon embedded in the tray host's panel, or None."""
    tree = subprocess.run(["xwininfo", "-tree", "-id", panel], env=c.desk.env, capture_output=True,
                          text=True).stdout
    for line in tree.splitlines():
        if '"varnel-keyboard"' in line:
            return line.split()[0]
    return None


def restart_program(c, panel=None):
    """The program ended as the session's end ends it, and started again from its folder.
    With a tray host's `panel`, it starts in the tray, and a click on its icon shows it."""
    d = c.desk
    d.app.terminate()
    d.app.wait(10)
    d.app = subprocess.Popen([os.path.join(d.work, "bin", "varnel-keyboard")], env=d.env,
                             stdout=subprocess.DEVNULL, stderr=d.stderr)
    deadline = time.monotonic() + 20
    while not d.windows():
        if time.monotonic() > deadline or d.app.poll() is not None:
            raise RuntimeError("the keyboard's window did not appear again: " + d.program_stderr())
        icon = tray_icon(c, panel) if panel else None
        if icon:
            d.xdo("mousemove", "--window", icon, "8", "8", "click", "1")
            time.sleep(0.5)
        time.sleep(0.1)
    d.wid = d.windows()[0]
    g = dict(line.split("=", 1) for line in d.xdo("getwindowgeometry", "--shell", d.wid).split())
    d.x0, d.y0 = int(g["X"]), int(g["Y"])
    time.sleep(1.5)  # the splash closes, the SoundFont loads
    d.focus()


def input_choice_lasts(c):
    c.peer.quit()  # the hardware port below is then the only input listed
    up = c.key_shot(60)
    hw = Peer(c.args.peer, c.desk.env, "--physical", "varnel-hw")
    try:
        c.check(plays(c, hw, up, 5), "a hardware port is connected without a click")
        settings, inputs = open_inputs(c)
        if not inputs:
            return
        toggle_first_input(c, settings, inputs)  # unticked
        c.check(not plays(c, hw, up, 1.5), "unticked, its notes light nothing")
        restart_program(c)
        time.sleep(3.0)  # rounds enough of the keyboard's look for new ports
        c.check(not plays(c, hw, up, 1.5), "after a restart its notes still light nothing: the choice lasted")
        settings, inputs = open_inputs(c)
        if not inputs:
            return
        inputs_shot(c, inputs, "midi-input-window-after-restart.png")
        toggle_first_input(c, settings, inputs)  # ticked again
        c.check(plays(c, hw, up, 5), "ticked again after the restart, it plays")
    finally:
        hw.quit()


def choose_last_device(c):
    """The settings window, its device list's last entry, OK."""
    c.desk.click(536, 169)  # 图形按钮3
    wid = find_window(c, SETTINGS_TITLE)
    if not wid:
        return False
    time.sleep(0.3)
    c.desk.xdo("mousemove", "--window", wid, "156", "48", "click", "1")  # 设备名组合框1 opens its list
    time.sleep(0.5)
    c.desk.xdo("key", "End", "Return")
    time.sleep(0.3)
    c.window_shot("settings-window-jack-port-chosen.png")
    c.desk.xdo("mousemove", "--window", wid, "115", "207", "click", "1")  # 按钮1, OK
    time.sleep(0.5)
    c.desk.focus()
    return True


class PeerMissedCycle(Exception):
    """The peer did not run a cycle whose bytes the case looks for: it cannot tell."""


def chosen_port_receives_q(c):
    """The peer's port chosen in the settings window; Q's note reaches it."""
    c.peer.lines.clear()
    c.check(choose_last_device(c), "the settings window opened and closed")
    c.x.key(Q, True)
    time.sleep(0.3)
    c.x.key(Q, False)
    time.sleep(0.5)
    got = [line.split(" recv ", 1)[1] for line in list(c.peer.lines) if " recv " in line]
    print("the peer received:", got)
    note_on = "90 3c 64" in got
    c.check(note_on and any(g.startswith("c0 ") for g in got[:got.index("90 3c 64")]),
            "the instrument's program change arrives first (at OK)")
    c.check(note_on and got[got.index("90 3c 64") + 1:] in (["80 3c 00"], ["90 3c 00"]),
            "Q's note-on and note-off arrive at the chosen JACK port")
    c.peer.lines.clear()


def all_notes_off_at_the_end(c, how):
    """The program ends (`how` was just done): all notes off has arrived at the peer."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and c.desk.app.poll() is None:
        time.sleep(0.05)
    time.sleep(0.3)
    got = [line.split(" recv ", 1)[1] for line in list(c.peer.lines) if " recv " in line]
    print(f"at {how} the peer received:", got)
    c.check(c.desk.app.poll() is not None, f"{how} ends the program")
    if "b0 7b 00" not in got and any(" missed " in line for line in list(c.peer.lines)):
        # The peer itself did not run the cycle that may have carried it: nothing is known
        # of what the keyboard sent, and the case is played again from the start.
        raise PeerMissedCycle(f"the peer missed a JACK cycle at {how}")
    c.check("b0 7b 00" in got, f"all notes off arrives at {how}")


def output_port_receives(c):
    chosen_port_receives_q(c)
    c.desk.click(728, 15)  # 退出
    all_notes_off_at_the_end(c, "退出")


def output_port_closed_from_tray(c):
    # A tray host on the display (trayer, as the desktop cases run it), and the program
    # started again so that it sits in the tray.
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                             "200", "--heighttype", "pixel", "--height", "32"], env=c.desk.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    c.desk.procs.insert(0, tray)  # stopped with the display
    deadline = time.monotonic() + 10
    panel = None
    while time.monotonic() < deadline and not panel:
        panel = (c.desk.xdo("search", "--name", "^panel$").split() or [None])[0]
        time.sleep(0.1)
    if not panel:
        c.check(False, "trayer showed its panel")
        return
    restart_program(c, panel)
    if not c.peer.connect_to_keyboard():
        c.check(False, "the peer connected to the keyboard started again")
        return
    chosen_port_receives_q(c)
    icon = tray_icon(c, panel)
    c.check(icon is not None, "the keyboard's icon is in the tray")
    if not icon:
        return
    menu = None
    for _ in range(3):
        c.desk.xdo("mousemove", "--window", icon, "8", "8", "click", "3")
        menu = find_window(c, "^菜单$")
        if menu:
            break
    c.check(menu is not None, "the tray menu opens")
    if not menu:
        return
    c.desk.xdo("mousemove", "640", "790")  # the pointer off the menu: the keys start from its top
    c.desk.xdo("key", *(["Down"] * 7), "Return")  # 关闭, its seventh item
    all_notes_off_at_the_end(c, "the tray's 关闭")


CASES = {f.__name__: f for f in (note_lights_and_sounds, recording_matches_pc_keys, client_gone_while_held,
                                 input_window, input_choice_lasts, output_port_receives,
                                 output_port_closed_from_tray, flood_and_junk, hotplug_physical,
                                 output_port_vanishes)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("program")
    ap.add_argument("peer")
    ap.add_argument("--shots")
    args = ap.parse_args()
    if not shutil.which("jackd"):
        print("SKIP: jackd is missing (tools/setup.sh installs jackd2)")
        return 77
    for tool in ("Xvfb", "xdotool", "xdpyinfo", "pulseaudio", "parec"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is missing (tools/setup.sh installs it)", file=sys.stderr)
            return 1
    for attempt in range(3):
        c = Case(args)
        try:
            CASES[args.case](c)
            if c.failures and args.shots:
                c.window_shot(f"{args.case}-failed.png")
        except PeerMissedCycle as e:
            print(f"again: {e}", flush=True)
            continue
        finally:
            c.close()
        return 1 if c.failures else 0
    print("FAIL: the peer missed a cycle in every attempt", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
