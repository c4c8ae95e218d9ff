"""The panel recorder against a stand-in for QEMU's QMP socket, and the
report's measure of black on the panel.

A power cut ends QEMU and with it the recorder's connection; the next
machine comes up on the same socket path. The recorder must go on sampling
across those reconnections: a recorder that died at the first cut would let
every later panel check report that the splash never showed.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import json
import os
import socket
import tempfile
import threading
import time
import unittest

from panel import PanelRecorder, PanelReport, classify
from pictures import read_ppm

PANEL = (80, 48)


def ppm(colour, lit_pixels=0):
    """A binary PPM of the panel in one colour, with a few white pixels."""
    width, height = PANEL
    pixels = bytearray(bytes(colour) * (width * height))
    for i in range(lit_pixels):
        pixels[3 * i : 3 * i + 3] = b"\xff\xff\xff"
    return b"P6\n%d %d\n255\n" % PANEL + bytes(pixels)


SPLASH_BLUE = (32, 64, 128)


class BlueIsTheSplash:
    def shows_splash(self, picture):
        _, _, rows = picture
        return rows[len(rows) // 2][:3] == bytes(SPLASH_BLUE)


class StandInQmp(threading.Thread):
    """Answers QMP as QEMU does: a greeting, capabilities, screendumps of a
    splash picture. Each of the first `cuts` connections is closed after
    `dumps_per_connection` screendumps, as a power cut closes it."""

    def __init__(self, path, cuts, dumps_per_connection):
        super().__init__(daemon=True)
        self.cuts = cuts
        self.dumps_per_connection = dumps_per_connection
        self.connections = 0
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(0.2)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections += 1
            limit = self.dumps_per_connection if self.connections <= self.cuts else None
            with connection, connection.makefile("rw") as stream:
                self._serve(stream, limit)

    def _serve(self, stream, limit):
        stream.write(json.dumps({"QMP": {"version": {}, "capabilities": []}}) + "\n")
        stream.flush()
        dumps = 0
        while not self.stopping.is_set():
            line = stream.readline()
            if not line:
                return
            request = json.loads(line)
            if request["execute"] == "screendump":
                if limit is not None and dumps == limit:
                    return  # the power cut: the connection ends mid-request
                with open(request["arguments"]["filename"], "wb") as f:
                    f.write(ppm(SPLASH_BLUE))
                dumps += 1
            stream.write(json.dumps({"return": {}}) + "\n")
            stream.flush()

    def stop(self):
        self.stopping.set()
        self.join(5)
        self.listener.close()


class RecorderAcrossPowerCuts(unittest.TestCase):
    def test_samples_every_machine_on_the_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "panel.sock")
            qmp = StandInQmp(path, cuts=3, dumps_per_connection=3)
            qmp.start()
            recorder = PanelRecorder(path, BlueIsTheSplash(), folder, folder)
            recorder.start()
            try:
                deadline = time.monotonic() + 20
                while (
                    time.monotonic() < deadline
                    and recorder.is_alive()
                    and (qmp.connections < 4 or len(recorder.samples) < 12)
                ):
                    time.sleep(0.05)
                self.assertTrue(recorder.is_alive(), "the recorder died at a cut")
                self.assertGreaterEqual(qmp.connections, 4, "the recorder did not come back after the cuts")
                samples = recorder.take()
                self.assertGreaterEqual(len(samples), 12)
                self.assertEqual({kind for _, kind, _ in samples}, {"splash"})
            finally:
                recorder.stop()
                qmp.stop()


class Classification(unittest.TestCase):
    def test_each_kind_of_panel(self):
        cases = [
            ("splash", ppm(SPLASH_BLUE)),
            ("black", ppm((0, 0, 0))),
            ("white", ppm((255, 255, 255))),
            ("text", ppm((0, 0, 0), lit_pixels=40)),  # a prompt and a cursor
            ("other", ppm((200, 30, 30))),
        ]
        for expected, data in cases:
            with self.subTest(expected):
                self.assertEqual(classify(read_ppm(data), BlueIsTheSplash()), expected)


class LongestBlack(unittest.TestCase):
    def test_counts_from_the_first_black_sample_to_the_next_other_one_after_the_splash(self):
        def samples(kinds, step=0.15):
            return [(i * step, kind, PANEL) for i, kind in enumerate(kinds)]

        cases = [
            ("black before the first splash does not count", ["black"] * 5 + ["splash"] * 3, 0.0),
            ("no black", ["splash", "other", "splash"], 0.0),
            ("one black sample lasts until the next sample", ["splash", "black", "other"], 0.15),
            ("the longest of two runs", ["splash", "black", "splash", "black", "black", "black", "other"], 0.45),
            ("black to the end", ["splash", "other", "black", "black"], 0.15),
        ]
        for name, kinds, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(PanelReport(samples(kinds), PANEL).longest_black_run(), expected)


if __name__ == "__main__":
    unittest.main()
