"""An X connection that hands a program its key releases late: a proxy on a display number
of its own that passes everything between the program and the real X server, and waits
after every KeyRelease it passes before it passes anything else. A key held down repeats
as a release and a press with the same time stamp; a program that takes the release for a
real one when the press is not there yet lets go of the key (an X client reads its events
one at a time, and a busy machine can leave the press unread for a while: the proxy makes
that happen every time)."""
import os
import socket
import struct
import threading
import time

KEY_RELEASE = 3
GENERIC_EVENT = 35


class XSplitProxy:
    def __init__(self, display, gap=0.05):
        self.server_path = f"/tmp/.X11-unix/X{display.lstrip(':')}"
        self.gap = gap
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for n in range(120, 200):
            path = f"/tmp/.X11-unix/X{n}"
            if os.path.exists(path) or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            try:
                self.listener.bind(path)
            except OSError:
                continue
            self.path, self.display = path, f":{n}"
            break
        else:
            raise RuntimeError("no free display number for the proxy")
        self.listener.listen(8)
        self.closed = False
        self.releases = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        self.listener.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.server_path)
            threading.Thread(target=self._pass, args=(client, server), daemon=True).start()
            threading.Thread(target=self._events, args=(server, client), daemon=True).start()

    @staticmethod
    def _pass(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        XSplitProxy._hang_up(src, dst)

    @staticmethod
    def _hang_up(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _events(self, server, client):
        """Server to program, message by message (little-endian: the program is local)."""
        buf = b""
        setup_done = False
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                buf += data
                out = b""
                while True:
                    if not setup_done:
                        if len(buf) < 8:
                            break
                        size = 8 + 4 * struct.unpack_from("<H", buf, 6)[0]
                    else:
                        if len(buf) < 32:
                            break
                        kind = buf[0] & 0x7F
                        size = 32 + 4 * struct.unpack_from("<I", buf, 4)[0] if kind in (1, GENERIC_EVENT) else 32
                    if len(buf) < size:
                        break
                    msg, buf = buf[:size], buf[size:]
                    out += msg
                    if not setup_done:
                        setup_done = True
                    elif msg[0] & 0x7F == KEY_RELEASE:
                        client.sendall(out)
                        out = b""
                        self.releases += 1
                        time.sleep(self.gap)
                if out:
                    client.sendall(out)
        except OSError:
            pass
        self._hang_up(server, client)
