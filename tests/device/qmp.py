"""A client of QEMU's machine protocol (QMP) on a Unix socket: the greeting,
the capabilities, and commands whose answers must come within a deadline.
The harness and the panel recorder each hold one, on sockets of their own,
so that sampling the panel never waits behind a key press or a screen.

    client = QmpClient("/run/qmp.sock")
    client.command("screendump", filename="/tmp/screen.ppm")
    client.peer_pid()      # the QEMU process that answers
    client.close()

A stuck QEMU must not stop a run: every read has a deadline, and a machine
that is cut closes the socket, both reported as OSError (TimeoutError,
ConnectionError). QEMU's refusal of a command is a QmpError. The events QEMU
sends between answers are skipped.
"""
import json
import select
import socket
import struct
import time


class QmpError(Exception):
    """QEMU answered a command with an error."""


class QmpClient:
    def __init__(self, path, timeout=30):
        self.timeout = timeout
        self.buffer = b""
        self.socket = socket.socket(socket.AF_UNIX)
        try:
            self.socket.connect(path)
            self._read_line(time.monotonic() + timeout, "the greeting")
            self.command("qmp_capabilities")
        except BaseException:
            self.socket.close()
            raise

    def peer_pid(self):
        """The process that listens on the socket: QEMU makes its socket
        anew at each power on, so this tells one boot's QEMU from the next."""
        credentials = self.socket.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", credentials)[0]

    def command(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        deadline = time.monotonic() + self.timeout
        self.socket.sendall(json.dumps(request).encode() + b"\n")
        while True:
            answer = json.loads(self._read_line(deadline, name))
            if "error" in answer:
                raise QmpError("QMP %s: %s" % (name, answer["error"]))
            if "return" in answer:
                return answer["return"]

    def _read_line(self, deadline, what):
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("QMP did not answer %s within %d s" % (what, self.timeout))
            ready, _, _ = select.select([self.socket], [], [], min(remaining, 1.0))
            if ready:
                chunk = self.socket.recv(65536)
                if not chunk:
                    raise ConnectionError("QMP closed during " + what)
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def close(self):
        self.socket.close()
