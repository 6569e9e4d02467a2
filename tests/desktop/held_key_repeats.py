#!/usr/bin/python3
"""A PC key held long enough to repeat stays lit and sounding until it is let go, even when
the program reads the repeat's release before the press that comes with it: the program's
X connection goes through a proxy that hands it every key release 50 ms before anything
after it (x_split_proxy.py), which a busy machine does now and then by itself. The lit
key is read from the X server's pixels every few milliseconds through each hold.

    held_key_repeats.py PROGRAM

Exits 0 when C4 stayed lit through every hold and was drawn released after each key-up."""
import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from held_keys_light import Desktop, X, Q, W, white_key_rect  # noqa: E402

HOLD = 2.0  # the X server starts repeating after 660 ms, 25 times a second


class XKeyboardState(ctypes.Structure):
    _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint),
                ("led_mask", ctypes.c_ulong), ("global_auto_repeat", ctypes.c_int),
                ("auto_repeats", ctypes.c_char * 32)]


def repeats(x):
    state = XKeyboardState()
    x.x11.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.POINTER(XKeyboardState)]
    x.x11.XGetKeyboardControl(x.dpy, ctypes.byref(state))
    return state.global_auto_repeat == 1


def main():
    program = sys.argv[1]
    desk = Desktop(program, split_releases=True)
    x = None
    failures = []
    try:
        wrong = desk.guard()
        if wrong:
            print("FAIL before the first press: " + wrong, file=sys.stderr)
            return 1
        x = X(desk.display)
        if not repeats(x):
            print("FAIL: the virtual display does not repeat held keys", file=sys.stderr)
            return 1
        kx, ky, kw, kh = white_key_rect(60)

        def c4():
            return x.grab(desk.x0 + kx, desk.y0 + ky, kw, kh)

        x.move(desk.x0 + 5, desk.y0 + 100)
        up = c4()
        # Q alone; Q while W is held (only the last key pressed repeats); Q twice in a row.
        for case, others in (("Q alone", []), ("Q with W held", [W]), ("Q again", [])):
            for k in others:
                x.key(k, True)
                time.sleep(0.1)
            t0 = time.monotonic()
            x.key(Q, True)
            lit_at, unlit = None, []
            while time.monotonic() - t0 < HOLD:
                now = time.monotonic() - t0
                lit = not (c4() == up).all()
                if lit and lit_at is None:
                    lit_at = now
                elif not lit and lit_at is not None and (not unlit or unlit[-1][1] is not None):
                    unlit.append([now, None])
                elif lit and unlit and unlit[-1][1] is None:
                    unlit[-1][1] = now
                time.sleep(0.004)
            x.key(Q, False)
            for k in others:
                x.key(k, False)
            t1 = time.monotonic()
            released = None
            while time.monotonic() - t1 < 1.0:
                if (c4() == up).all():
                    released = time.monotonic() - t1
                    break
                time.sleep(0.005)
            spells = ", ".join(f"{a:.3f}-{'end' if b is None else f'{b:.3f}'} s" for a, b in unlit)
            print(f"{case}: lit after {lit_at}, unlit while held: {spells or 'never'}, released after {released}",
                  flush=True)
            if lit_at is None or lit_at > 1.0 or unlit or released is None:
                failures.append(case)
            time.sleep(0.3)
        print(f"key releases the proxy handed over late: {desk.proxy.releases}")
        wrong = desk.guard()
        if wrong:
            print("FAIL after the last press: " + wrong, file=sys.stderr)
            return 1
    finally:
        if x:
            x.close()
        desk.close()
    if failures:
        print("FAIL: " + "; ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
