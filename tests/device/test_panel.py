"""The panel recorder against a stand-in for QEMU's QMP socket, and the
panel report's judgement of recordings that show a fault.

A power cut ends QEMU and with it the recorder's connection; the next
machine comes up on the same socket path. The recorder must go on sampling
across those reconnections: a recorder that died at the first cut would let
every later panel check report that the splash never showed. And each
sample must say which machine it came from, so that a recording begun
before a reboot is not read as the boot after it.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import unittest

from panel import INTERVAL, PanelRecorder, PanelReport, Sample, classify
from pictures import read_ppm
from polling import poll_until

PANEL = (80, 48)
# The mode QEMU's display has before the kernel's first mode set.
QEMU_TEXT_MODE = (64, 48)
LIMIT = 0.3
HERE = os.path.dirname(os.path.abspath(__file__))


def ppm(colour, lit_pixels=0, size=PANEL):
    """A binary PPM in one colour, with a few white pixels."""
    width, height = size
    pixels = bytearray(bytes(colour) * (width * height))
    for i in range(lit_pixels):
        pixels[3 * i : 3 * i + 3] = b"\xff\xff\xff"
    return b"P6\n%d %d\n255\n" % size + bytes(pixels)


SPLASH_BLUE = (32, 64, 128)
LOADER_RED = (200, 30, 30)
SPLASH = ppm(SPLASH_BLUE)
BLACK = ppm((0, 0, 0))


class BlueIsTheSplash:
    def shows_splash(self, picture):
        _, _, rows = picture
        return rows[len(rows) // 2][:3] == bytes(SPLASH_BLUE)

    # The loader's other screens do not occur here.
    def shows_prompt(self, picture):
        return False

    def shows_chooser(self, picture):
        return False

    def shows_splash_being_drawn(self, picture):
        return False


class StandInQmp(threading.Thread):
    """Answers QMP as QEMU does: a greeting, capabilities, screendumps of the
    pictures `frames` gives (frames[i] for the connection's i-th dump, the
    last one from there on). Each of the first `cuts` connections is closed
    after `dumps_per_connection` screendumps, as a power cut closes it."""

    def __init__(self, path, cuts=0, dumps_per_connection=None, frames=(SPLASH,)):
        super().__init__(daemon=True)
        self.path = path
        self.cuts = cuts
        self.dumps_per_connection = dumps_per_connection
        self.frames = list(frames)
        self.connections = 0
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(0.2)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.serve_one_connection()

    def serve_one_connection(self):
        try:
            connection, _ = self.listener.accept()
        except socket.timeout:
            return False
        self.connections += 1
        limit = self.dumps_per_connection if self.connections <= self.cuts else None
        with connection, connection.makefile("rw") as stream:
            self._serve(stream, limit)
        return True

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
                    f.write(self.frames[min(dumps, len(self.frames) - 1)])
                dumps += 1
            stream.write(json.dumps({"return": {}}) + "\n")
            stream.flush()

    def stop(self):
        self.stopping.set()
        if self.is_alive():
            self.join(5)
        self.listener.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


def serve_one_boot(path, dumps):
    """In a process of its own, as one power on's QEMU: the splash for
    `dumps` screendumps, then the cut."""
    qmp = StandInQmp(path, cuts=1, dumps_per_connection=dumps)
    while not qmp.serve_one_connection():
        pass
    qmp.stop()


def recorded(recorder, boot, count):
    """Waits for `count` samples of that boot; all samples taken so far."""
    samples = []

    def look():
        samples.extend(recorder.take())
        return sum(1 for s in samples if s.boot == boot)

    poll_until(look, 20, "%d samples of boot %d" % (count, boot), until=lambda n: n >= count or not recorder.is_alive(),
               interval=0.05)
    return samples


class RecorderOnTheSocket(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(self.folder, "panel.sock")

    def start_recorder(self):
        recorder = PanelRecorder(self.path, BlueIsTheSplash(), self.folder, self.folder)
        recorder.start()
        self.addCleanup(recorder.stop)
        return recorder

    def serve(self, **arguments):
        qmp = StandInQmp(self.path, **arguments)
        qmp.start()
        self.addCleanup(qmp.stop)
        return qmp

    def test_samples_every_machine_on_the_socket(self):
        qmp = self.serve(cuts=3, dumps_per_connection=3)
        recorder = self.start_recorder()
        samples = recorded(recorder, os.getpid(), 12)
        self.assertTrue(recorder.is_alive(), "the recorder died at a cut")
        self.assertGreaterEqual(qmp.connections, 4, "the recorder did not come back after the cuts")
        self.assertGreaterEqual(len(samples), 12)
        self.assertEqual({s.kind for s in samples}, {"splash"})

    def test_tags_each_sample_with_the_machine_that_answered(self):
        # The boot before a reboot is served by another process, as each
        # power on is another QEMU; then this process serves the next boot.
        before = subprocess.Popen(
            [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import test_panel;"
             " test_panel.serve_one_boot(sys.argv[2], 4)", HERE, self.path])
        self.addCleanup(lambda: before.poll() is None and (before.kill(), before.wait()))
        poll_until(lambda: os.path.exists(self.path), 20, "the first boot's socket", interval=0.02)
        recorder = self.start_recorder()
        before.wait(20)
        # The recorder's boot shows QEMU's text, then the loader's frames at
        # the panel's mode, and never the splash.
        self.serve(frames=[ppm((0, 0, 0), 30, QEMU_TEXT_MODE)] * 3 + [ppm(LOADER_RED)])
        samples = recorded(recorder, os.getpid(), 8)
        boots = [s.boot for s in samples]
        self.assertEqual(boots[:4], [before.pid] * 4, "the first boot's samples")
        self.assertEqual(set(boots[4:]), {os.getpid()}, "the next boot's samples")
        self.assertEqual({s.kind for s in samples[:4]}, {"splash"})

        # Taken with the boot before it, this boot would pass for one that
        # showed the splash; of its own samples, it never did.
        report = PanelReport(samples, PANEL, boot=os.getpid())
        self.assertIn("the splash never showed at the panel's mode", report.problems(LIMIT))
        self.assertEqual(len(report.samples), len(samples) - 4)
        # The modes each boot went through, kept after the samples were taken.
        self.assertEqual([s.mode for s in recorder.mode_changes(before.pid)], [PANEL])
        self.assertEqual([s.mode for s in recorder.mode_changes(os.getpid())], [QEMU_TEXT_MODE, PANEL])

    def test_samples_ten_times_a_second_and_black_without_waiting(self):
        self.serve(frames=[SPLASH] * 12 + [BLACK] * 30 + [SPLASH])
        recorder = self.start_recorder()
        samples = recorded(recorder, os.getpid(), 50)
        splashes = [s for s in samples if s.kind == "splash"][:12]
        blacks = [s for s in samples if s.kind == "black"]
        rate = (len(splashes) - 1) / (splashes[-1].taken - splashes[0].taken)
        self.assertGreaterEqual(rate, 5, "samples a second of a panel that is not black")
        gaps = [b.taken - a.taken for a, b in zip(blacks, blacks[1:])]
        self.assertLess(statistics.median(gaps), INTERVAL / 2, "the gaps between samples of a black panel")


class Classification(unittest.TestCase):
    def test_each_kind_of_panel(self):
        cases = [
            ("splash", ppm(SPLASH_BLUE)),
            ("black", ppm((0, 0, 0))),
            ("white", ppm((255, 255, 255))),
            ("text", ppm((0, 0, 0), lit_pixels=40)),  # a prompt and a cursor
            ("other", ppm(LOADER_RED)),
        ]
        for expected, data in cases:
            with self.subTest(expected):
                self.assertEqual(classify(read_ppm(data), BlueIsTheSplash()), expected)


def recording(kinds, step=0.15, dump=0.0, mode=PANEL, boot=1, start=0.0):
    """Samples of the given kinds every `step` s, each answered `dump` s
    after it was asked for. A kind may be (kind, mode) or (kind, seconds
    since the sample before)."""
    samples, when = [], start
    for i, kind in enumerate(kinds):
        this_mode, gap = mode, step
        if isinstance(kind, tuple):
            kind, other = kind
            this_mode, gap = (other, step) if isinstance(other, tuple) else (mode, other)
        when = when + gap if i else when
        samples.append(Sample(when, when + dump, kind, this_mode, boot))
    return samples


def black_problems(report):
    return [p for p in report.problems(LIMIT) if "black" in p]


# The checks' allowances on the device.
HANDOVER, UNSEEN = 1.5, 2.0


def allowances_broken(report, **x_server):
    """The limit that each black stretch over its limit was held to."""
    found = report.problems(LIMIT, 0.0, HANDOVER, UNSEEN, **x_server)
    return [float(re.search(r"at most ([0-9.]+) s is allowed", p).group(1)) for p in found if " is allowed" in p]


class BlackBounds(unittest.TestCase):
    def test_a_stretch_lasts_from_the_sample_before_it_to_the_sample_after_it(self):
        infinity = float("inf")
        cases = [
            ("black before the first splash does not count", ["black"] * 5 + ["splash"] * 3, 0.0, 0.15),
            ("no black: the longest gap", ["splash", "other", ("splash", 0.2)], 0.0, 0.2),
            ("one black sample", ["splash", "black", "other"], 0.0, 0.3),
            ("a splash still being drawn is no picture yet", ["splash", "black", "drawing", "splash"], 0.15, 0.45),
            ("the longest of two runs", ["splash", "black", "splash", "black", "black", "black", "other"], 0.3, 0.6),
            ("black to the end", ["splash", "other", "black", "black"], 0.15, infinity),
        ]
        for name, kinds, at_least, at_most in cases:
            with self.subTest(name):
                longest = PanelReport(recording(kinds), PANEL).longest_black()
                self.assertAlmostEqual(longest.at_least, at_least)
                self.assertAlmostEqual(longest.at_most, at_most)

    def test_the_screendumps_own_time_counts_against_the_bound(self):
        # Each picture was taken somewhere between the request and the
        # answer: the earliest request before and the latest answer after.
        longest = PanelReport(recording(["splash", "black", "black", "other"], step=0.05, dump=0.04), PANEL).longest_black()
        self.assertAlmostEqual(longest.at_most, 0.15 + 0.04)
        self.assertAlmostEqual(longest.at_least, 0.05 - 0.04)

    def test_fails_where_the_panel_may_have_been_black_too_long(self):
        fast = 0.08
        cases = [
            # As a CI run recorded it: samples every 0.16 s, one gap of
            # 1.09 s, black seen for 0.48 s. A limit of 0.3 s plus the
            # report's longest gap would let all of it pass.
            ("black seen for 0.48 s and a gap of 1.09 s", ["splash"] * 3 + ["black"] * 4 + ["other", ("other", 1.09), "other"],
             0.16, 2),
            ("one black sample between samples half a second apart", ["splash", ("black", 0.25), ("other", 0.25)],
             fast, 1),
            ("a gap of 0.5 s in which black could hide", ["splash", "splash", ("splash", 0.5), "splash"], fast, 1),
            ("black to the end of the recording", ["splash", "other", "black"], fast, 1),
        ]
        for name, kinds, step, problems in cases:
            with self.subTest(name):
                found = black_problems(PanelReport(recording(kinds, step), PANEL))
                self.assertEqual(len(found), problems, found)

    def test_a_gap_is_unseen_only_between_two_samples_of_the_same_picture(self):
        # Between two different pictures the panel changed somewhere in the
        # gap, and could have shown black or anything else on the way.
        cases = [
            ("the splash, then the prompt 1.09 s later", ["splash"] * 3 + [("other", 1.09)] + ["other"] * 3, [LIMIT]),
            ("the prompt, then the splash 1.09 s later", ["splash"] * 3 + ["other"] * 3 + [("splash", 1.09)], [LIMIT]),
            ("the splash on both sides, 1.09 s apart", ["splash"] * 3 + [("splash", 1.09)] + ["other"], []),
            ("the prompt on both sides, 1.52 s apart", ["splash", "other", ("other", 1.52), "other"], []),
            ("the splash on both sides, 2.1 s apart", ["splash", ("splash", 2.1), "other"], [UNSEEN]),
        ]
        for name, kinds, broken in cases:
            with self.subTest(name):
                self.assertEqual(allowances_broken(PanelReport(recording(kinds, 0.08), PANEL)), broken)

    def test_only_the_black_at_the_x_servers_start_may_last_longer(self):
        # Samples 0.08 s apart. A short black of the boot splash (0.24 s),
        # then the server's black from 1.12 s: 1.2 s long, or 1.68 s.
        flicker_then_server = ["splash"] * 3 + ["black"] * 2 + ["splash"] * 10 + ["black"] * 14 + ["splash"] * 3
        server_too_long = ["splash"] * 3 + ["black"] * 2 + ["splash"] * 10 + ["black"] * 20 + ["splash"] * 3
        # The first black after the splash, 0.88 s, over at 1.04 s.
        early_black = ["splash"] * 3 + ["black"] * 10 + ["splash"] * 40
        cases = [
            ("the server's black of 1.2 s, after a short one", flicker_then_server, 1.0, 0.0, []),
            ("the server's black of 1.68 s", server_too_long, 1.0, 0.0, [HANDOVER]),
            ("the first black after the splash, seconds before the server's start", early_black, 3.0, 0.0, [LIMIT]),
            ("the same black, no start of the server known", early_black, None, 0.0, [LIMIT]),
            ("the same black, 0.26 s before the server's start as tied within 0.5 s", early_black, 1.3, 0.5, []),
            ("the same black, 0.26 s before the server's start as tied exactly", early_black, 1.3, 0.0, [LIMIT]),
            ("the server's start in the middle of its black", ["splash"] * 3 + ["black"] * 12 + ["splash"] * 3, 0.5,
             0.0, []),
            ("a black after the loader's frame, the server started before it",
             ["splash"] * 3 + ["other"] * 5 + ["black"] * 10 + ["other"] * 3, 0.1, 0.0, [LIMIT]),
            ("a black after the splash, the server's own before the splash showed",
             ["black"] * 5 + ["splash"] * 20 + ["black"] * 12 + ["splash"] * 3, 0.1, 0.0, [LIMIT]),
            ("a second black as long as the server's", ["splash"] * 3 + ["black"] * 7 + ["splash"] * 3 + ["black"] * 7
             + ["other"], 0.2, 0.0, [LIMIT]),
        ]
        for name, kinds, start, within, broken in cases:
            with self.subTest(name):
                report = PanelReport(recording(kinds, 0.08), PANEL)
                self.assertEqual(allowances_broken(report, x_server_start=start, x_server_within=within), broken)

    def test_passes_short_black_between_close_samples(self):
        cases = [
            ("no black", ["splash"] * 10 + ["other"] * 10),
            ("the X server's clearing between samples 0.08 s apart", ["splash"] * 3 + ["black"] * 2 + ["splash"] * 3),
            ("black before the first splash", ["black"] * 20 + ["splash"] * 3),
        ]
        for name, kinds in cases:
            with self.subTest(name):
                self.assertEqual(black_problems(PanelReport(recording(kinds, 0.08), PANEL)), [])


class Modes(unittest.TestCase):
    def test_the_panel_keeps_one_mode_through_the_recording(self):
        text, large = ("text", QEMU_TEXT_MODE), ("other", (96, 64))
        cases = [
            ("from power on: QEMU's text, then the panel's mode", True, [text, text, "black", "splash", "other"], None),
            ("from power on: another mode after the first mode set", True, [text, "splash", large, "other"], "other modes"),
            ("from power on, begun after the first mode set", True, ["splash", "splash", "other"], "first mode set"),
            ("after an application: all at the panel's mode", False, ["splash", "splash", "other"], None),
            ("after an application: begun in another mode", False, [large, large, "splash", "other"], "other modes"),
        ]
        for name, from_power_on, kinds, problem in cases:
            with self.subTest(name):
                found = PanelReport(recording(kinds, 0.08), PANEL, from_power_on=from_power_on).problems(LIMIT)
                if problem is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(problem in p for p in found), found)


class FirmwareScreen(unittest.TestCase):
    def test_only_the_firmware_may_show_its_own_screen(self):
        # The firmware sets the panel's mode and shows its logo and boot
        # lines; from the boot loader on, the kernel's black comes first.
        qemu, large = ("text", QEMU_TEXT_MODE), ("text", (96, 64))
        cases = [
            ("the firmware's logo and lines, then black and the splash", [qemu, "other", "text", "black", "splash"], []),
            ("the firmware's screen straight to the splash", [qemu, "other", "text", "splash", "other"], []),
            ("the firmware's mode set black, then its logo", [qemu, "black", "black", "text", "black", "splash"], []),
            ("text after the firmware's logo and the kernel's black", [qemu, "black", "text", "black", "text", "splash"],
             ["1 samples of console"]),
            ("text after the kernel's black", [qemu, "other", "black", "text", "splash"], ["1 samples of console"]),
            ("text after the splash", [qemu, "other", "black", "splash", "text", "splash"], ["1 samples of console"]),
            ("white from the firmware", [qemu, "white", "black", "splash"], ["1 white samples"]),
            ("another mode in the firmware's screen", [qemu, "other", large, "black", "splash"], ["other modes"]),
            ("the firmware's screen to the end", [qemu, "other", "text", "text"], ["the splash never showed"]),
        ]
        for name, kinds, expected in cases:
            with self.subTest(name):
                found = PanelReport(recording(kinds, 0.08), PANEL).problems(LIMIT)
                self.assertEqual(len(found), len(expected), found)
                for problem, wanted in zip(found, expected):
                    self.assertIn(wanted, problem)


class OneBoot(unittest.TestCase):
    def test_a_recording_from_power_on_is_of_this_boot_alone(self):
        # The recorder was resumed before a reboot: the boot before shows the
        # splash, the loader's frames and console text as it goes down.
        before = recording(["splash", "other", "other", "text", "text"], 0.08, boot=1)
        text = ("text", QEMU_TEXT_MODE)
        cases = [
            ("a good boot", [text, text, "black", "splash", "splash", "other"], []),
            ("a boot without the splash", [text, text, "black", "other", "other"],
             ["the splash never showed at the panel's mode"]),
            ("a boot without the splash, recorded from its mode set", ["other", "other"],
             ["the splash never showed at the panel's mode",
              "the recording of this boot began at the panel's mode: its first mode set was not seen"]),
        ]
        for name, kinds, problems in cases:
            with self.subTest(name):
                this_boot = recording(kinds, 0.08, boot=2, start=1.0)
                self.assertEqual(PanelReport(before + this_boot, PANEL, boot=2).problems(LIMIT), problems)


if __name__ == "__main__":
    unittest.main()
